// Points, keys, the pen cursor and the title from the preview's mouse and key messages.
#include "handwork/capture.h"
#include "handwork/handwork_log.h"
#include "platform/portable_memory.h"
#include "shell/runtime_state.h"
#include "tests/window/window_fixture.h"

#include <vector>

namespace {

// Feeds mouse and key messages to the plug-in's window procedure and compares the hand-work log,
// the window title, the cursor and the pen_tip trackbar with tables of expected results. A logged
// point combines the host's current frame, the hold_frames and pen_tip trackbars, the Ctrl flag
// and the position in the message, so a test sets these before it sends the event. The log, the
// trackbars and the portable window model outlive a single event; the table loops therefore reset
// what they check before each case. Records are compared field by field.
bool same(const HandWorkRecord& a, const HandWorkRecord& b) {
    return a.frame == b.frame && a.hold == b.hold && a.pen == b.pen && a.x == b.x && a.y == b.y;
}

// Copies the first count() records, the used part of the log, so that the result no longer depends
// on it.
std::vector<HandWorkRecord> logged() {
    return std::vector<HandWorkRecord>(HandWorkLog.records, HandWorkLog.records + count());
}

// Starts each test with recording on and the pointer placed so that a message at image column 10
// gives zoom 1, for which the normal cursor is chosen.
class Capture : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        record(true);
        // Zoom 1: the pointer over image column 0 would be at 105, 5 pixels right of
        // the main window's left edge; column 10 is at 115.
        portable::set_cursor_pos(115, 300);
    }
};

struct PointCase {
    const char* what;
    int frame;
    int pen_tip;
    int hold_frames;
    WPARAM flags;
    int x, y;
    HandWorkRecord expected;
};

// Ctrl adds 100 to the stored pen, so tip 3 becomes 103. The tip is masked first: 13 & 7 is 5,
// stored as 105. A hold of 70000 keeps 70000 - 65536 = 4464. Positions must come out of the
// message as signed 16-bit values, hence the negative cases and 32767.
const PointCase POINTS[] = {
    {"plain press", 7, 1, 0, MK_LBUTTON, 3, 4, {7, 0, 1, 3, 4}},
    {"tip and hold", 120, 4, 300, MK_LBUTTON, 640, 360, {120, 300, 4, 640, 360}},
    {"Ctrl marks background", 9, 3, 0, MK_LBUTTON | MK_CONTROL, 1, 2, {9, 0, 103, 1, 2}},
    {"tip taken & 7", 0, 13, 0, MK_LBUTTON | MK_CONTROL, 0, 0, {0, 0, 105, 0, 0}},
    {"hold keeps its low 16 bits", 1, 2, 70000, MK_LBUTTON, 5, 5, {1, 4464, 2, 5, 5}},
    {"negative x", 2, 1, 0, MK_LBUTTON, -5, 6, {2, 0, 1, -5, 6}},
    {"negative y", 2, 1, 0, MK_LBUTTON, 3, -2, {2, 0, 1, 3, -2}},
    {"largest position", 2, 1, 0, MK_LBUTTON, 32767, 32767, {2, 0, 1, 32767, 32767}},
    {"other key flags ignored", 3, 5, 1, MK_LBUTTON | 0x2 | 0x10, 8, 9, {3, 1, 5, 8, 9}},
};

TEST_F(Capture, PressAndMoveLogOnePointEach) {
    for (int message = 0; message < 2; ++message)
        for (const PointCase& c : POINTS) {
            SCOPED_TRACE(c.what);
            // Emptying the log makes the event its first record, so the count and the title must
            // both say 1 whatever the previous case left.
            HandWorkLog.count = 0;
            host.edit.current = c.frame;
            host.track[Track::pen_tip] = c.pen_tip;
            host.track[Track::hold_frames] = c.hold_frames;
            // A press and a move with the button held must give the same record; only the message
            // differs.
            const BOOL r =
                message == 0 ? mouse_down(c.x, c.y, c.flags) : mouse_move(c.x, c.y, c.flags);
            EXPECT_EQ(r, TRUE);
            ASSERT_EQ(count(), 1);
            EXPECT_TRUE(same(HandWorkLog.records[0], c.expected));
            EXPECT_EQ(title(), title_for(1));
        }
}

TEST_F(Capture, StrokeLogsEveryChangeOnly) {
    host.edit.current = 4;
    EXPECT_EQ(mouse_down(1, 1), TRUE);
    EXPECT_EQ(mouse_move(2, 1), TRUE);
    // TRUE means that the point was accepted, not that the log grew, so the count is checked
    // separately.
    EXPECT_EQ(mouse_move(2, 1), TRUE);  // repeat: reported, not appended
    EXPECT_EQ(mouse_move(3, 1), TRUE);
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(mouse_move(4, 1), TRUE);
    EXPECT_EQ(mouse_move(3, 1), TRUE);
    // A point is compared with the newest record only. (4, 1) is already in the log, but (3, 1)
    // came after it, so it is appended again and the count goes from 3 to 6.
    EXPECT_EQ(mouse_move(4, 1), TRUE);  // wiggling back and forth: a record at every change
    EXPECT_EQ(count(), 6);
    EXPECT_EQ(title(), title_for(6));
}

// Six events give five records: the frame, the tip, the hold and Ctrl change one after another
// while the pixel stays at (5, 5), and only the last move repeats its predecessor in every field.
TEST_F(Capture, SamePixelIsNewAfterAnyOtherFieldChanged) {
    mouse_down(5, 5);
    host.edit.current = 1;
    mouse_move(5, 5);
    host.track[Track::pen_tip] = 2;
    mouse_move(5, 5);
    host.track[Track::hold_frames] = 3;
    mouse_move(5, 5);
    mouse_move(5, 5, MK_LBUTTON | MK_CONTROL);
    mouse_move(5, 5, MK_LBUTTON | MK_CONTROL);
    const HandWorkRecord expected[] = {
        {0, 0, 1, 5, 5}, {1, 0, 1, 5, 5}, {1, 0, 2, 5, 5}, {1, 3, 2, 5, 5}, {1, 3, 102, 5, 5}};
    std::vector<HandWorkRecord> log = logged();
    ASSERT_EQ(log.size(), 5u);
    for (size_t i = 0; i < log.size(); ++i) EXPECT_TRUE(same(log[i], expected[i])) << i;
}

// Events that log nothing: what they return and whether the title and the cursor change.
TEST_F(Capture, RefusedEvents) {
    struct Case {
        const char* what;
        void (*arrange)(TestHost&, Capture&);
        WPARAM flags;
        bool title_rewritten;
        bool cursor_set;
    };
    // The cases show the order of the checks. A host that is not editing, is saving or has the
    // filter off stops the event before any effect. With recording off the cursor stays, but a
    // held button still rewrites the title. With recording on the cursor is set even without the
    // button, and a full log refuses the point only after both cursor and title were handled.
    const Case CASES[] = {
        {"not editing", [](TestHost& h, Capture&) { h.edit.editing = false; }, MK_LBUTTON, false,
         false},
        {"saving", [](TestHost& h, Capture&) { h.edit.saving = true; }, MK_LBUTTON, false, false},
        {"filter off", [](TestHost& h, Capture&) { h.edit.filter_active = false; }, MK_LBUTTON,
         false, false},
        {"recording off, button held",
         [](TestHost& h, Capture&) { h.check[Check::record_hand_work] = 0; }, MK_LBUTTON, true,
         false},
        {"recording off, no button",
         [](TestHost& h, Capture&) { h.check[Check::record_hand_work] = 0; }, 0, false, false},
        {"no button", [](TestHost&, Capture&) {}, 0, false, true},
        {"only Ctrl", [](TestHost&, Capture&) {}, MK_CONTROL, false, true},
        {"log full", [](TestHost&, Capture&) { HandWorkLog.count = HANDWORK_LOG_CAPACITY; },
         MK_LBUTTON, true, true},
    };
    for (const Case& c : CASES)
        for (UINT message : {WM_FILTER_MAIN_MOUSE_DOWN, WM_FILTER_MAIN_MOUSE_MOVE}) {
            SCOPED_TRACE(c.what);
            // Each case spoils one condition, so all of them are put back first.
            host.edit.editing = true;
            host.edit.saving = false;
            host.edit.filter_active = true;
            record(true);
            HandWorkLog.count = 0;
            c.arrange(host, *this);
            // Taken after the case's own arrangement: for the full log it is the capacity, which
            // the title must then show, and otherwise 0.
            const int before = count();
            SetWindowTextA(filter_window, "before");
            // The counter keeps running from case to case, so only its growth is compared.
            const int cursor_calls = portable::set_cursor_calls();

            EXPECT_EQ(send(message, c.flags, position(10, 10)), FALSE);
            EXPECT_EQ(count(), before);
            EXPECT_EQ(title(), c.title_rewritten ? title_for(before) : "before");
            EXPECT_EQ(portable::set_cursor_calls() - cursor_calls, c.cursor_set ? 1 : 0);
        }
}

TEST_F(Capture, WithoutOwnerWindowEventsAreDropped) {
    // The null owner leaves no main window from which the pointer's place over the image could be
    // worked out. While recording, choosing the cursor then fails, and the event ends before the
    // log and the title.
    filter_window = portable::create_window("AviUtl", "Mokurina", nullptr, FILTER_WINDOW_RECT);
    SetWindowTextA(filter_window, "before");
    EXPECT_EQ(mouse_down(10, 10), FALSE);
    EXPECT_EQ(mouse_move(11, 10), FALSE);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(title(), "before");
    EXPECT_EQ(portable::set_cursor_calls(), 0);
    EXPECT_FALSE(select_pen_cursor(filter_window, &host.filter, 10));

    // Not recording: the owner is not needed, and nothing is logged either.
    record(false);
    EXPECT_EQ(mouse_down(10, 10), FALSE);
    EXPECT_EQ(title(), title_for(0));
}

TEST_F(Capture, WithoutTheLogNothingIsTaken) {
    // The fixture has already started the host with a log, so it must be stopped and started again
    // while allocation is made to fail.
    host.stop();
    portable::fail_allocation(1);
    host.start();
    portable::fail_allocation(0);
    ASSERT_FALSE(handwork_log_exists());
    SetWindowTextA(filter_window, "before");
    // Without a log the press ends before the title is touched, while the undo key below still
    // rewrites it with a count of 0.
    EXPECT_EQ(mouse_down(10, 10), FALSE);
    EXPECT_EQ(title(), "before");
    const POINT p = {1, 1};
    EXPECT_FALSE(capture_hand_work_point(&host.filter, &host.edit, MK_LBUTTON, &p));
    EXPECT_EQ(key('U'), FALSE);
    EXPECT_EQ(title(), title_for(0));
}

TEST_F(Capture, MissingArgumentsAreRefused) {
    const POINT p = {1, 1};
    EXPECT_FALSE(capture_hand_work_point(&host.filter, &host.edit, MK_LBUTTON, nullptr));
    EXPECT_FALSE(capture_hand_work_point(nullptr, &host.edit, MK_LBUTTON, &p));
    // Calls the table's window procedure directly in order to pass a null filter pointer.
    EXPECT_EQ(host.filter.func_WndProc(filter_window, WM_FILTER_MAIN_MOUSE_DOWN, MK_LBUTTON,
                                       position(1, 1), &host.edit, nullptr),
              FALSE);
    EXPECT_EQ(count(), 0);
}

// One pointer position and the pen cursor it must select. The zoom follows from how far the
// pointer is from image column 0 on the screen, divided by the image column in the message.
struct CursorCase {
    const char* what;
    int pen_tip;
    int image_x;
    int pointer_x;  // screen x; the main window's left edge is at 100
    int expected;   // 0 normal, 1 large, -1 none
};

// Column 0 of the image is at screen x 105, so zoom is (pointer_x - 105) / image_x: 255 with
// column 100 gives exactly 1.5, still the normal cursor, and 256 gives 1.51, the large one. Up to
// 2.5 the large one stays; above it no cursor is set. Column 0 would divide by zero and counts as
// zoom 1. Zooms below zero, such as 80 / -40, take the normal cursor, and tips outside 1 to 5 have
// none.
const CursorCase CURSORS[] = {
    {"zoom 1", 1, 100, 205, 0},
    {"zoom exactly 1.5", 2, 100, 255, 0},
    {"just above 1.5", 3, 100, 256, 1},
    {"zoom exactly 2.5", 4, 100, 355, 1},
    {"above 2.5", 5, 100, 356, -1},
    {"zoom 4", 1, 50, 305, -1},
    {"image x 0 counts as zoom 1", 3, 0, 5000, 0},
    {"negative zoom", 5, -40, 185, 0},
    {"pointer left of the image", 2, 10, 90, 0},
    {"tip 0", 0, 100, 205, -1},
    {"tip 6", 6, 100, 205, -1},
    {"tip -1", -1, 100, 205, -1},
};

TEST_F(Capture, CursorFollowsTipAndZoom) {
    for (const CursorCase& c : CURSORS)
        for (WPARAM flags : {WPARAM(0), WPARAM(MK_LBUTTON)}) {
            SCOPED_TRACE(c.what);
            SetCursor(nullptr);
            // Read after the cursor was cleared, so that the clearing itself cannot count as a
            // call by the plug-in.
            const int calls = portable::set_cursor_calls();
            host.track[Track::pen_tip] = c.pen_tip;
            portable::set_cursor_pos(c.pointer_x, 300);
            mouse_move(c.image_x, 20, flags);
            if (c.expected < 0) {
                EXPECT_EQ(portable::set_cursor_calls(), calls);
                EXPECT_EQ(portable::current_cursor(), nullptr);
            } else {
                // Two slots per tip, normal before large: tip 3 with the large cursor is slot 2 *
                // 2 + 1 = 5, with id 50000 + 30 + 1 + 1 = 50032.
                const HCURSOR want = RunTime.pen_cursors[2 * (c.pen_tip - 1) + c.expected];
                ASSERT_NE(want, nullptr);
                EXPECT_EQ(portable::current_cursor(), want);
                EXPECT_EQ(want->id, 50000 + 10 * c.pen_tip + 1 + c.expected);
            }
        }
}

TEST_F(Capture, CursorUntouchedWhileNotRecording) {
    record(false);
    mouse_move(10, 10, 0);
    mouse_move(10, 10, MK_LBUTTON);
    EXPECT_EQ(portable::set_cursor_calls(), 0);
}

TEST_F(Capture, CursorThatFailedToLoadLeavesTheHostsCursor) {
    host.stop();
    // The reset clears the window model, so the windows and the module are made again and handed
    // to the filter before the start, which loads the cursors.
    portable::reset();
    main_window = portable::create_window("AviUtl", "AviUtl", nullptr, MAIN_WINDOW_RECT);
    filter_window = portable::create_window("AviUtl", "Mokurina", main_window, FILTER_WINDOW_RECT);
    std::vector<int> ids(PEN_CURSOR_IDS, PEN_CURSOR_IDS + 10);
    // Index 4 is id 50031. Its slot must stay null without moving the cursors after it.
    ids.erase(ids.begin() + 4);  // no normal cursor of tip 3
    host.filter.hwnd = filter_window;
    host.filter.dll_hinst = portable::create_module("Mokurina.auf", ids);
    host.start();
    ASSERT_EQ(RunTime.pen_cursors[4], nullptr);
    portable::set_cursor_pos(115, 300);
    host.track[Track::pen_tip] = 3;
    // Column 10 with the pointer at 115 is zoom 1, so the choice falls on the missing normal
    // cursor of tip 3.
    EXPECT_EQ(mouse_down(10, 10), TRUE);  // the point is still taken
    EXPECT_EQ(portable::set_cursor_calls(), 0);
    EXPECT_EQ(count(), 1);
}

struct KeyCase {
    int code;
    BOOL result;
    int removed;  // records removed from a log of 2
    int pen_tip;  // pen_tip afterwards (it starts at 1)
};

// Only the top bit is dropped before the comparison: 0xB3 & 0x7F is 0x33, tip 3, but 0xE1 becomes
// 0x61, a keypad digit, and is ignored. Only an undo that removed a record returns TRUE; a tip key
// returns FALSE although it changes the trackbar.
const KeyCase KEYS[] = {
    {0x55, TRUE, 1, 1},
    {0xD5, TRUE, 1, 1},  // "U", also with the high bit
    {0x31, FALSE, 0, 1},
    {0x32, FALSE, 0, 2},
    {0x33, FALSE, 0, 3},
    {0x34, FALSE, 0, 4},
    {0x35, FALSE, 0, 5},
    {0xB1, FALSE, 0, 1},
    {0xB2, FALSE, 0, 2},
    {0xB3, FALSE, 0, 3},
    {0xB4, FALSE, 0, 4},
    {0xB5, FALSE, 0, 5},
    // Keypad digits and other keys do nothing.
    {0x61, FALSE, 0, 1},
    {0x62, FALSE, 0, 1},
    {0x65, FALSE, 0, 1},
    {0xE1, FALSE, 0, 1},
    {0x30, FALSE, 0, 1},
    {0x36, FALSE, 0, 1},
    {0x75, FALSE, 0, 1},
    {0x15, FALSE, 0, 1},
};

TEST_F(Capture, Keys) {
    // The keys must work the same whether recording is on or off.
    for (bool recording : {false, true})
        for (const KeyCase& c : KEYS) {
            SCOPED_TRACE(c.code);
            record(recording);
            HandWorkLog.count = 0;
            add_records(2);
            host.track[Track::pen_tip] = 1;
            host.edit.window_updates = 0;
            SetWindowTextA(filter_window, "before");

            EXPECT_EQ(key(c.code), c.result);
            EXPECT_EQ(count(), 2 - c.removed);
            EXPECT_EQ(host.track[Track::pen_tip], c.pen_tip);
            // A tip key refreshes the window once even if it picks the tip already set, as 0x31
            // does here.
            const bool tip_key = (c.code & 0x7F) >= 0x31 && (c.code & 0x7F) <= 0x35;
            EXPECT_EQ(host.edit.window_updates, tip_key ? 1 : 0);
            EXPECT_EQ(title(), c.removed ? title_for(1) : "before");
        }
}

TEST_F(Capture, UndoKeyOnEmptyLogShowsZero) {
    SetWindowTextA(filter_window, "before");
    // Nothing can be removed, hence FALSE, yet the title is rewritten with 0.
    EXPECT_EQ(key('U'), FALSE);
    EXPECT_EQ(title(), title_for(0));
}

TEST_F(Capture, KeysNeedAnEditingHost) {
    add_records(2);
    host.edit.editing = false;
    EXPECT_EQ(key('U'), FALSE);
    EXPECT_EQ(key('3'), FALSE);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(host.track[Track::pen_tip], 1);
    EXPECT_EQ(host.edit.window_updates, 0);
}

TEST_F(Capture, TitleBytes) {
    for (int n : {0, 7, 1234, 1000000}) {
        // Only the count is set; the title is made from it without adding any records.
        HandWorkLog.count = n;
        show_hand_work_count(filter_window);
        EXPECT_EQ(title(), title_for(n));
    }
    // Checks the helper title_for itself against literal bytes, since the other title checks rely
    // on it. The literal is split before C because C is a hexadecimal digit and would be read as
    // part of the escape \x8F.
    EXPECT_EQ(title_for(12), std::string("Mokurina(\x8E\xE8\x93\xAE\x8F"
                                         "C\x90\xB3Step\x90\x94=12)"));
}

}  // namespace
