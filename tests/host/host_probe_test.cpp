// The host's side of the filter interface, seen by a probe filter that records what
// the host does and asks the host's services what a plug-in would.
#include "host/color.h"
#include "host/host.h"
#include "host/window_access.h"
#include "platform/portable_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- The probe filter ---------------------------------------------------------------
struct Probe {
    // The order of entries matters to the tests. The window's first message is entered as
    // "wm_filter_init", apart from the other messages.
    std::vector<std::string> calls;  // "init", "proc", "exit", "wndproc"
    // What func_init and WM_FILTER_INIT saw.
    FILTER seen_at_init;
    HWND init_window = nullptr;
    HWND init_owner = nullptr;
    // What the last func_proc saw.
    FILTER_PROC_INFO info{};
    std::vector<PIXEL_YC> edit_copy;  // ycp_edit as delivered
    std::vector<PIXEL_YC> temp_copy;  // ycp_temp as delivered
    int frame_seen = -1;
    BOOL editing_seen = FALSE, saving_seen = FALSE;
    // Kept only to compare the address with the edit's own frame; null when the last frame is
    // being filtered.
    const void* next_frame = nullptr;  // get_ycp(frame + 1)
    // What func_proc does to the frame.
    enum Action { NOTHING, PAINT, SWAP, STRAY } action = NOTHING;
    // The last message.
    UINT message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    void* editp = nullptr;
    // Returned for each message except WM_FILTER_INIT; TRUE makes the host filter the current
    // frame again.
    BOOL answer = FALSE;
    POINT cursor{};
};
// The table takes plain function pointers, which cannot carry a test object, so the callbacks
// write to this global. SetUp replaces it before each test.
Probe P;
// Memory that belongs to neither of the host's two frame buffers, for the STRAY action.
PIXEL_YC Stray[4];

BOOL probe_init(FILTER* fp) {
    P.calls.push_back("init");
    // Copies the record as it stands during func_init. The track and check pointers in it still
    // lead to the host's arrays, so they may be read only while that host lives.
    P.seen_at_init = *fp;
    return TRUE;
}
BOOL probe_exit(FILTER*) {
    P.calls.push_back("exit");
    return TRUE;
}
// Records everything first and acts on the frame last, so the copies show the buffers as the host
// delivered them, whatever the action then writes.
BOOL probe_proc(FILTER* fp, FILTER_PROC_INFO* fpip) {
    P.calls.push_back("proc");
    // Taken before SWAP or STRAY change the pointers, so P.info keeps the two buffer addresses the
    // host passed in.
    P.info = *fpip;
    // Covers the whole buffer, not just the picture: 6 x 5 = 30 pixels in this fixture, so the
    // black margin can be checked as well.
    size_t n = static_cast<size_t>(fpip->max_w) * fpip->max_h;
    P.edit_copy.assign(fpip->ycp_edit, fpip->ycp_edit + n);
    P.temp_copy.assign(fpip->ycp_temp, fpip->ycp_temp + n);
    P.frame_seen = fp->exfunc->get_frame(fpip->editp);
    P.editing_seen = fp->exfunc->is_editing(fpip->editp);
    P.saving_seen = fp->exfunc->is_saving(fpip->editp);
    P.next_frame = fp->exfunc->get_ycp(fpip->editp, P.frame_seen + 1);
    switch (P.action) {
        case Probe::PAINT:
            fpip->ycp_edit[0] = PIXEL_YC{111, 22, 33};
            break;
        case Probe::SWAP: {
            fpip->ycp_temp[0] = PIXEL_YC{444, 55, 66};
            // Exchanges the pointers, not the pixels: the marked spare frame becomes the result
            // and the copy of the edit's frame becomes the spare.
            PIXEL_YC* t = fpip->ycp_edit;
            fpip->ycp_edit = fpip->ycp_temp;
            fpip->ycp_temp = t;
            break;
        }
        case Probe::STRAY:
            fpip->ycp_edit = Stray;
            break;
        default:
            break;
    }
    return TRUE;
}
BOOL probe_wndproc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void* editp, FILTER* fp) {
    (void)fp;
    P.calls.push_back(message == WM_FILTER_INIT ? "wm_filter_init" : "wndproc");
    P.message = message;
    P.wparam = wparam;
    P.lparam = lparam;
    P.editp = editp;
    // Read while the message is being handled, so it shows where the host had placed the mouse by
    // the time it delivered the message.
    GetCursorPos(&P.cursor);
    if (message == WM_FILTER_INIT) {
        P.init_window = hwnd;
        P.init_owner = GetWindow(hwnd, GW_OWNER);
        return FALSE;
    }
    return P.answer;
}

// Writable arrays, because the table's name fields are plain char pointers, to which a string
// literal does not convert.
char ProbeName[] = "Probe";
char* TrackNames[2] = {ProbeName, ProbeName};
// Both defaults differ from zero and lie within their ranges, 0 to 10 and -10 to 10, so a track
// that was never filled in would be noticed.
int TrackDefaults[2] = {5, -3};
int TrackS[2] = {0, -10};
int TrackE[2] = {10, 10};
char* CheckNames[3] = {ProbeName, ProbeName, ProbeName};
int CheckDefaults[3] = {1, 0, 1};

FILTER_DLL probe_table() {
    FILTER_DLL t;
    // Fields not set below stay zero or null, so the host sees them as absent rather than as
    // random memory.
    std::memset(&t, 0, sizeof(t));
    t.flag = FILTER_FLAG_MAIN_MESSAGE;
    t.name = ProbeName;
    t.track_n = 2;
    t.track_name = TrackNames;
    t.track_default = TrackDefaults;
    t.track_s = TrackS;
    t.track_e = TrackE;
    t.check_n = 3;
    t.check_name = CheckNames;
    t.check_default = CheckDefaults;
    t.func_proc = probe_proc;
    t.func_init = probe_init;
    t.func_exit = probe_exit;
    t.func_WndProc = probe_wndproc;
    return t;
}

// The fixed cb and cr set picture pixels apart from black even where y is 0, as in the first pixel
// of frame 0.
PIXEL_YC px(int v) {
    return PIXEL_YC{static_cast<short>(v), 1, 2};
}

// Leaves building the host to each test, so that a test can alter the table or pass a
// configuration first. A host made inside a test is gone before the table and the edit it points
// to.
class HostProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        portable::reset();
        module = portable::create_module("probe.auf", {});
        P = Probe();
        table = probe_table();
        // Three frames of 4 x 3 in buffers of 6 x 5; pixel value 100 * frame + 10 y + x.
        for (int f = 0; f < 3; ++f) {
            std::vector<PIXEL_YC> pic(12);
            // i runs through the 4 x 3 picture row by row: in frame 1, i = 6 is row 1, column 2
            // and gets 112.
            for (int i = 0; i < 12; ++i) pic[i] = px(100 * f + 10 * (i / 4) + i % 4);
            edit.append_frame(pic.data(), 4);
        }
        edit.editing = true;
        edit.file_name = "/videos/take1.avi";
    }
    FILTER_DLL table;
    host::Edit edit{4, 3, 6, 5};
    HINSTANCE module = nullptr;
};

TEST_F(HostProbe, StartFillsTheFilterRecordThenInitsAndAnnouncesTheWindow) {
    host::Host h(&table, module, &edit);
    std::string error;
    ASSERT_TRUE(h.start(&error)) << error;
    // func_init must come before the first window message, and starting must not filter any frame.
    EXPECT_EQ(P.calls, (std::vector<std::string>{"init", "wm_filter_init"}));
    const FILTER& f = P.seen_at_init;
    ASSERT_NE(f.track, nullptr);
    ASSERT_NE(f.check, nullptr);
    EXPECT_EQ(f.track[0], 5);
    EXPECT_EQ(f.track[1], -3);
    EXPECT_EQ(f.check[0], 1);
    EXPECT_EQ(f.check[1], 0);
    EXPECT_EQ(f.check[2], 1);
    EXPECT_EQ(f.exfunc, h.exfunc());
    EXPECT_EQ(f.dll_hinst, module);
    EXPECT_EQ(f.hwnd, h.filter_window());
    EXPECT_EQ(f.func_proc, table.func_proc);
    EXPECT_EQ(f.name, table.name);
    // The filter window is owned by the host's main window, where the preview is.
    EXPECT_EQ(P.init_window, h.filter_window());
    EXPECT_EQ(P.init_owner, h.main_window());
    // The host passes itself as editp; the service calls in the other tests hand the same pointer
    // back.
    EXPECT_EQ(P.editp, &h);
    h.stop();
    // A second stop must do nothing: the total stays at three calls, with a single "exit".
    h.stop();
    EXPECT_EQ(P.calls.back(), "exit");
    EXPECT_EQ(P.calls.size(), 3u);
}

TEST_F(HostProbe, TheDestructorEndsAStartedFilter) {
    {
        host::Host h(&table, module, &edit);
        // A null error pointer is accepted when the caller does not want the reason.
        ASSERT_TRUE(h.start(nullptr));
    }
    EXPECT_EQ(P.calls.back(), "exit");
}

TEST_F(HostProbe, AnIncompleteTableIsRefused) {
    // Changed before the host is built. The empty call list below shows that the refusal comes
    // before func_init could run.
    table.func_proc = nullptr;
    host::Host h(&table, module, &edit);
    std::string error;
    EXPECT_FALSE(h.start(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(P.calls.empty());
}

TEST_F(HostProbe, ProcessHandsACopyOfTheFrameAndTheEditsState) {
    host::Host h(&table, module, &edit);
    ASSERT_TRUE(h.start(nullptr));
    const PIXEL_YC* out = h.process(1);
    ASSERT_NE(out, nullptr);
    const FILTER_PROC_INFO& i = P.info;
    EXPECT_EQ(i.w, 4);
    EXPECT_EQ(i.h, 3);
    EXPECT_EQ(i.max_w, 6);
    EXPECT_EQ(i.max_h, 5);
    EXPECT_EQ(i.frame, 1);
    EXPECT_EQ(i.frame_n, 3);
    EXPECT_EQ(i.editp, &h);
    EXPECT_EQ(P.frame_seen, 1);
    EXPECT_TRUE(P.editing_seen);
    EXPECT_FALSE(P.saving_seen);
    // Compares addresses: the service hands out the edit's own frame, unlike ycp_edit, which must
    // be a copy.
    EXPECT_EQ(P.next_frame, edit.frame(2));
    EXPECT_NE(i.ycp_edit, edit.frame(1));  // a copy: the edit's frame stays as it is
    EXPECT_NE(i.ycp_edit, i.ycp_temp);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            // The margin, column 4 and up or row 3 and up, must be black in the copy as it is in
            // the edit.
            int want = (x < 4 && y < 3) ? 100 + 10 * y + x : 0;
            EXPECT_EQ(P.edit_copy[y * 6 + x].y, want) << x << "," << y;
            EXPECT_EQ(P.temp_copy[y * 6 + x].y, 0);  // the spare frame is black
        }
    EXPECT_EQ(out[6 + 2].y, 112);  // row 1, column 2, at the stride of 6
    EXPECT_EQ(edit.current, 1);
}

TEST_F(HostProbe, TheResultIsWhereverYcpEditPointsAfterTheCall) {
    host::Host h(&table, module, &edit);
    ASSERT_TRUE(h.start(nullptr));
    struct Case {
        Probe::Action action;
        bool result;
        int first_y;
    };
    // All cases share one host and filter frame 2, whose first pixel is 200. PAINT changes the
    // delivered copy, SWAP returns the other buffer with its 444, and after both the edit's frame
    // must still hold 200.
    const Case cases[] = {
        {Probe::NOTHING, true, 200},
        {Probe::PAINT, true, 111},
        {Probe::SWAP, true, 444},
        {Probe::STRAY, false, 0},  // not one of the host's buffers: no frame
    };
    for (const Case& c : cases) {
        P.action = c.action;
        const PIXEL_YC* out = h.process(2);
        // Fatal on purpose, since a mismatch makes the later values meaningless; the null check
        // after it serves the STRAY case, where null is the right answer.
        ASSERT_EQ(out != nullptr, c.result) << c.action;
        if (out != nullptr) {
            EXPECT_EQ(out[0].y, c.first_y) << c.action;
        }
        EXPECT_EQ(edit.frame(2)[0].y, 200) << c.action;
    }
}

TEST_F(HostProbe, EveryCallGetsAFreshCopyAndABlackSpareWhateverTheLastOneWrote) {
    host::Host h(&table, module, &edit);
    ASSERT_TRUE(h.start(nullptr));
    // A filter that paints ycp_edit, then one that paints ycp_temp and exchanges the two.
    for (Probe::Action a : {Probe::PAINT, Probe::SWAP, Probe::NOTHING}) {
        // The order matters: PAINT dirties one buffer, SWAP dirties the spare and returns it, and
        // only NOTHING writes nothing. Each call overwrites the probe's copies, so the loop below
        // looks at what the third call was given.
        P.action = a;
        ASSERT_NE(h.process(1), nullptr) << a;
    }
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const PIXEL_YC e = P.edit_copy[y * 6 + x], t = P.temp_copy[y * 6 + x];
            EXPECT_EQ(e.y, (x < 4 && y < 3) ? 100 + 10 * y + x : 0) << x << "," << y;
            EXPECT_TRUE(t.y == 0 && t.cb == 0 && t.cr == 0) << x << "," << y;
        }
}

TEST_F(HostProbe, FramesThatCannotBeFilteredAreRefusedBeforeTheFilterSeesThem) {
    // One pixel wider than the limit. Starting the filter still works; it is process that turns
    // the frame away.
    host::Edit big(host::MAX_FRAME_SIDE + 1, 2);
    std::vector<PIXEL_YC> pic(static_cast<size_t>(host::MAX_FRAME_SIDE + 1) * 2);
    big.append_frame(pic.data(), host::MAX_FRAME_SIDE + 1);
    host::Host h(&table, module, &big);
    ASSERT_TRUE(h.start(nullptr));
    EXPECT_EQ(h.process(0), nullptr);
    host::Host small(&table, module, &edit);
    EXPECT_EQ(small.process(0), nullptr);  // not started
    ASSERT_TRUE(small.start(nullptr));
    EXPECT_EQ(small.process(3), nullptr);
    EXPECT_EQ(small.process(-1), nullptr);
    // Both hosts report to the same probe, so this one list covers the refusals of both.
    for (const std::string& c : P.calls) EXPECT_NE(c, "proc");
}

TEST_F(HostProbe, ServicesAnswerFromTheEdit) {
    host::HostConfig config;
    config.version_text = "0.99c";
    host::Host h(&table, module, &edit, config);
    ASSERT_TRUE(h.start(nullptr));
    EXFUNC* ex = h.exfunc();
    void* editp = &h;
    EXPECT_EQ(ex->get_ycp(editp, 0), edit.frame(0));
    EXPECT_EQ(ex->get_ycp(editp, 3), nullptr);
    EXPECT_EQ(ex->get_ycp(editp, -1), nullptr);
    // Changed after the start, so the answers below show that the services look at the edit at
    // each call and keep no earlier state.
    edit.saving = true;
    edit.current = 2;
    EXPECT_TRUE(ex->is_editing(editp));
    EXPECT_TRUE(ex->is_saving(editp));
    EXPECT_EQ(ex->get_frame(editp), 2);
    EXPECT_TRUE(ex->is_filter_active(h.filter()));
    EXPECT_TRUE(ex->filter_window_update(h.filter()));
    EXPECT_EQ(h.window_updates, 1);
    EXPECT_EQ(ex->exec_multi_thread_func, nullptr);

    FILE_INFO fi;
    ASSERT_TRUE(ex->get_file_info(editp, &fi));
    EXPECT_STREQ(fi.name, "/videos/take1.avi");
    EXPECT_EQ(fi.w, 4);
    EXPECT_EQ(fi.h, 3);
    EXPECT_EQ(fi.frame_n, 3);
    fi.name[0] = 'X';  // the plug-in's copy is its own
    EXPECT_EQ(edit.file_name, "/videos/take1.avi");

    SYS_INFO si;
    ASSERT_TRUE(ex->get_sys_info(editp, &si));
    EXPECT_STREQ(si.info, "0.99c");
    EXPECT_EQ(si.max_w, host::MAX_FRAME_SIDE);
    EXPECT_EQ(si.max_h, host::MAX_FRAME_SIDE);
    // The system information does not depend on an edit, so a null editp is accepted.
    ASSERT_TRUE(ex->get_sys_info(nullptr, &si));

    // PIXEL lists blue first: {10, 20, 30} must come back as b 10, g 20, r 30. A mix-up of the
    // channels would not show with the white pixel, which is there for the top of the y range,
    // 4096.
    PIXEL in[2] = {{10, 20, 30}, {255, 255, 255}};
    PIXEL_YC yc[2];
    PIXEL back[2];
    EXPECT_TRUE(ex->rgb2yc(yc, in, 2));
    EXPECT_EQ(yc[1].y, 4096);
    EXPECT_TRUE(ex->yc2rgb(back, yc, 2));
    EXPECT_EQ(back[0].b, 10);
    EXPECT_EQ(back[0].g, 20);
    EXPECT_EQ(back[0].r, 30);
}

// Serves as a recognisable address: the test checks that the configured pointer arrives in the
// service table and does not call it.
BOOL HOST_CALL no_threads(MULTI_THREAD_FUNC, void*, void*) {
    return FALSE;
}

TEST_F(HostProbe, ConfigurationReachesTheServices) {
    host::HostConfig config;
    config.has_version_text = false;
    config.filter_active = false;
    config.exec_multi_thread_func = no_threads;
    host::Host h(&table, module, &edit, config);
    ASSERT_TRUE(h.start(nullptr));
    SYS_INFO si;
    ASSERT_TRUE(h.exfunc()->get_sys_info(&h, &si));
    EXPECT_EQ(si.info, nullptr);
    EXPECT_FALSE(h.exfunc()->is_filter_active(h.filter()));
    EXPECT_EQ(h.exfunc()->exec_multi_thread_func, no_threads);
    host::HostConfig defaults;
    EXPECT_STREQ(host::DEFAULT_VERSION_TEXT, defaults.version_text.c_str());
}

TEST_F(HostProbe, DialogsAreAnsweredAndRecorded) {
    host::Host h(&table, module, &edit);
    ASSERT_TRUE(h.start(nullptr));
    char filter[] = "CSVFile (*.csv)\0*.csv\0";
    char proposed[] = "/videos/take1_HandWork.csv";
    struct Case {
        bool load;
        bool ok;
        std::string path;
        bool result;
    };
    // The name buffer holds 260 bytes including the closing zero, so 259 characters are accepted.
    // With 260 the call fails although the user agreed, and the buffer stays empty instead of
    // holding a cut-off path.
    const Case cases[] = {
        {true, true, "/data/points.csv", true},      {false, true, "/data/out.csv", true},
        {true, false, "/data/points.csv", false},     // cancelled
        {true, true, std::string(259, 'a'), true},    // the longest that fits
        {false, true, std::string(260, 'a'), false},  // does not fit the buffer
    };
    for (const Case& c : cases) {
        host::DialogAnswer& a = c.load ? h.load_answer : h.save_answer;
        a.ok = c.ok;
        a.path = c.path;
        char name[260];
        // Cleared for each case, so that a failed call can be seen to have written nothing.
        std::memset(name, 0, sizeof(name));
        BOOL r = c.load ? h.exfunc()->dlg_get_load_name(name, filter, proposed)
                        : h.exfunc()->dlg_get_save_name(name, filter, proposed);
        EXPECT_EQ(r != FALSE, c.result) << c.path.size();
        EXPECT_EQ(std::string(name), c.result ? c.path : "");
        ASSERT_FALSE(h.dialog_requests.empty());
        EXPECT_EQ(h.dialog_requests.back().load, c.load);
        // The recorded filter must include the part behind the inner zero and one closing zero: 15
        // + 1 + 5 + 1 = 22 characters.
        EXPECT_EQ(h.dialog_requests.back().filter, std::string("CSVFile (*.csv)\0*.csv", 22));
        EXPECT_EQ(h.dialog_requests.back().proposed, proposed);
    }
    // Cancelled and oversized answers count too: a request is recorded whatever comes of it.
    EXPECT_EQ(h.dialog_requests.size(), 5u);
}

TEST_F(HostProbe, MessagesReachTheWindowProcedureAndTrueRedraws) {
    host::Host h(&table, module, &edit);
    ASSERT_TRUE(h.start(nullptr));
    h.process(1);
    // From here the two commands add one "wndproc" each and the redraw adds one "proc", which
    // makes the three further calls expected below.
    size_t procs = P.calls.size();

    P.answer = FALSE;
    EXPECT_FALSE(h.command(40121));
    EXPECT_EQ(P.message, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(P.wparam, 40121u);
    EXPECT_EQ(h.redraw_requests, 0);

    P.answer = TRUE;
    EXPECT_TRUE(h.command(40125, CBN_SELCHANGE));
    // The notification code sits in the high 16 bits and the control id in the low 16, as
    // WM_COMMAND packs them.
    EXPECT_EQ(P.wparam, (1u << 16) | 40125u);
    EXPECT_EQ(h.redraw_requests, 1);
    // The redraw filtered the current frame again.
    ASSERT_EQ(P.calls.size(), procs + 3);
    EXPECT_EQ(P.calls.back(), "proc");
    EXPECT_EQ(P.info.frame, 1);

    // Back to FALSE, so the key message does not set off another redraw.
    P.answer = FALSE;
    h.key_down(0x55);
    EXPECT_EQ(P.message, static_cast<UINT>(WM_FILTER_MAIN_KEY_DOWN));
    EXPECT_EQ(P.wparam, 0x55u);
}

TEST_F(HostProbe, MouseMessagesCarryImagePointsAndPlaceTheMouse) {
    host::Host h(&table, module, &edit);
    ASSERT_TRUE(h.start(nullptr));
    RECT r;
    // The cursor is read in screen coordinates, so the expected positions need the main window's
    // top left corner.
    ASSERT_TRUE(host::window_rect(h.main_window(), &r));
    struct Case {
        UINT message;
        int x, y;
        unsigned flags;
        LPARAM lparam;
    };
    // y is packed into the high 16 bits and x into the low 16: 3, 2 gives 0x00020003. A negative x
    // must not spill into y: -2 becomes FFFE, and with y = 5 the value is 0x0005FFFE.
    const Case cases[] = {
        {WM_FILTER_MAIN_MOUSE_DOWN, 3, 2, MK_LBUTTON, 0x00020003},
        {WM_FILTER_MAIN_MOUSE_MOVE, 1, 0, MK_LBUTTON | MK_CONTROL, 0x00000001},
        {WM_FILTER_MAIN_MOUSE_MOVE, -2, 5, 0, 0x0005FFFE},  // x as a signed 16-bit value
        {WM_FILTER_MAIN_MOUSE_UP, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        if (c.message == WM_FILTER_MAIN_MOUSE_DOWN) h.mouse_down(c.x, c.y, c.flags);
        if (c.message == WM_FILTER_MAIN_MOUSE_MOVE) h.mouse_move(c.x, c.y, c.flags);
        if (c.message == WM_FILTER_MAIN_MOUSE_UP) h.mouse_up(c.x, c.y, c.flags);
        EXPECT_EQ(P.message, c.message);
        EXPECT_EQ(P.wparam, c.flags);
        EXPECT_EQ(P.lparam, c.lparam) << c.x << "," << c.y;
        // Zoom 1: image column x is PREVIEW_LEFT + x screen pixels right of the edge.
        EXPECT_EQ(P.cursor.x, r.left + host::Host::PREVIEW_LEFT + c.x);
        EXPECT_EQ(P.cursor.y, r.top + host::Host::PREVIEW_TOP + c.y);
    }
}

}  // namespace
