// The controls added on WM_FILTER_INIT and the commands behind them.
#include "engine/pipeline.h"
#include "handwork/handwork_log.h"
#include "tests/window/window_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Has the plug-in add its buttons and drop-down lists with WM_FILTER_INIT, then sends the commands
// behind them and checks the log, the title, the head_frame trackbar and the view selections. The
// control tests compare the child windows with a table in creation order; a control's height in
// the window comes from its row and from the layout chosen by the host's version text. Commands
// are told apart by control id and notification code, so several command tests send them without
// creating any control. The lists' selections reach RunTime.views only through a list's
// notification.
struct ControlCase {
    const char* window_class;
    const char* text;
    int id;
    int row;
    int height;
    DWORD style;
    std::vector<std::string> items;
    int selection;
};

const DWORD BUTTON = 0x50030C00;
const DWORD LIST = 0x50030003;

// In creation order.
const ControlCase CONTROLS[] = {
    {"BUTTON", "\x8E\xE8\x93\xAE\x8F\x43\x90\xB3Undo", 40123, 0, 18, BUTTON, {}, CB_ERR},
    {"BUTTON", "\x8E\xE8\x93\xAE\x8F\x43\x90\xB3LOAD", 40121, 1, 18, BUTTON, {}, CB_ERR},
    {"BUTTON", "\x8E\xE8\x93\xAE\x8F\x43\x90\xB3SAVE", 40122, 2, 18, BUTTON, {}, CB_ERR},
    {"BUTTON",
     "\x8C\xBB\xCC\xDA\xB0\xD1\x82\xF0\x94\xE4\x8Ar\x93\xAA"
     "F",
     40124,
     4,
     18,
     BUTTON,
     {},
     CB_ERR},
    {"COMBOBOX", "cb1", 40125, 5, 100, LIST, {"INPUT_A", "EGLINE_A"}, 0},
    {"COMBOBOX", "cb2", 40126, 6, 100, LIST, {"INPUT_B", "EGLINE_B"}, 0},
    {"COMBOBOX", "cb3", 40127, 7, 100, LIST, {"EGLINE_A", "EGLINE_B", "INNER_EG"}, 2},
};

// The vertical layout expected for one version text. A control's y is y0 + row * step: row 4 is at
// 350 + 4 * 22 = 438 in the one layout and at 324 + 4 * 20 = 404 in the other.
struct LayoutCase {
    const char* version;  // null: the host gives no version text
    int y0;
    int step;
};

// 1.99c is placed like 0.99c, so the first digit does not decide. One character more or less, as
// in 0.99c1 and 0.9c, already gives the common layout, as does a missing text.
const LayoutCase LAYOUTS[] = {
    {"0.99c", 350, 22}, {"1.99c", 350, 22},  {"0.99d", 324, 20},
    {"0.99", 324, 20},  {"0.99c1", 324, 20}, {"0.9c", 324, 20},
    {"", 324, 20},      {nullptr, 324, 20},  // no text: the common layout
};

// Allows several WM_FILTER_INIT messages in one test. Each needs a new window, since the controls
// of an earlier one would still be among the children and spoil the count of seven.
class FilterControls : public WindowTest {
  protected:
    // A fresh filter window for another WM_FILTER_INIT.
    void new_filter_window() {
        filter_window =
            portable::create_window("AviUtl", "Mokurina", main_window, FILTER_WINDOW_RECT);
        // The filter must name the new window as its own before the message is sent.
        host.filter.hwnd = filter_window;
    }
};

TEST_F(FilterControls, CreatedInOrderWithTheirPlaceTextAndStyle) {
    for (const LayoutCase& layout : LAYOUTS) {
        SCOPED_TRACE(layout.version != nullptr ? layout.version : "(no version text)");
        new_filter_window();
        host.edit.has_version = layout.version != nullptr;
        host.edit.version = layout.version != nullptr ? layout.version : "";
        // The model's list of fonts grows over the whole loop, so each round looks for exactly one
        // more.
        const size_t fonts_before = portable::fonts().size();

        EXPECT_EQ(send(WM_FILTER_INIT, 0, 0), FALSE);

        std::vector<HWND> children = portable::children(filter_window);
        ASSERT_EQ(children.size(), 7u);
        std::vector<HFONT> fonts = portable::fonts();
        ASSERT_EQ(fonts.size(), fonts_before + 1);
        // One new font per WM_FILTER_INIT, shared by all seven controls.
        const HFONT font = fonts.back();
        EXPECT_EQ(ControlFont, font);
        for (size_t i = 0; i < children.size(); ++i) {
            const ControlCase& c = CONTROLS[i];
            const PortableWindow& w = *children[i];
            SCOPED_TRACE(c.id);
            EXPECT_EQ(w.class_name, c.window_class);
            EXPECT_EQ(w.text, c.text);
            EXPECT_EQ(w.id, c.id);
            EXPECT_EQ(w.style, c.style);
            EXPECT_EQ(w.ex_style, 0u);
            EXPECT_EQ(w.x, 206);
            EXPECT_EQ(w.y, layout.y0 + c.row * layout.step);
            EXPECT_EQ(w.width, 100);
            EXPECT_EQ(w.height, c.height);
            EXPECT_EQ(w.parent, filter_window);
            EXPECT_EQ(w.instance, module);
            EXPECT_EQ(w.font, font);
            EXPECT_EQ(w.font_redraw, 0);
            EXPECT_EQ(w.items, c.items);
            EXPECT_EQ(w.selection, c.selection);
        }
        // The global handles, listed in creation order, must refer to the controls of the newest
        // window, not to those of an earlier round.
        HWND handles[] = {HandWorkUndoButton, HandWorkLoadButton, HandWorkSaveButton,
                          HeadFrameButton,    ComboBox1,          ComboBox2,
                          ComboBox3};
        for (size_t i = 0; i < 7; ++i) EXPECT_EQ(handles[i], children[i]);
    }
}

TEST_F(FilterControls, RowsOfBothLayouts) {
    // Written out as numbers, so that this test does not depend on the y0 and step formula used
    // above. The double gap between the third and the fourth value (394 to 438, 364 to 404) is the
    // empty row 3.
    const int FIRST[] = {350, 372, 394, 438, 460, 482, 504};
    const int SECOND[] = {324, 344, 364, 404, 424, 444, 464};
    for (int layout = 0; layout < 2; ++layout) {
        new_filter_window();
        host.edit.version = layout == 0 ? "0.99c" : "0.99d";
        send(WM_FILTER_INIT, 0, 0);
        std::vector<HWND> children = portable::children(filter_window);
        ASSERT_EQ(children.size(), 7u);
        for (size_t i = 0; i < 7; ++i)
            EXPECT_EQ(children[i]->y, layout == 0 ? FIRST[i] : SECOND[i]) << i;
    }
}

TEST_F(FilterControls, FontValues) {
    send(WM_FILTER_INIT, 0, 0);
    std::vector<HFONT> fonts = portable::fonts();
    ASSERT_EQ(fonts.size(), 1u);
    const PortableFont& f = *fonts[0];
    EXPECT_EQ(f.height, 12);
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.escapement, 0);
    EXPECT_EQ(f.orientation, 0);
    EXPECT_EQ(f.weight, 500);
    EXPECT_EQ(f.italic, 0u);
    EXPECT_EQ(f.underline, 0u);
    EXPECT_EQ(f.strike_out, 0u);
    EXPECT_EQ(f.char_set, 128u);
    EXPECT_EQ(f.out_precision, 0u);
    EXPECT_EQ(f.clip_precision, 0u);
    EXPECT_EQ(f.quality, 2u);
    EXPECT_EQ(f.pitch_and_family, 0x30u);
    // The literal is split before b, a hexadecimal digit that would otherwise be read as part of
    // the escape \x83.
    EXPECT_EQ(f.face_name,
              "\x82l\x82r \x82o\x83S\x83V\x83"
              "b\x83N");  // ＭＳ Ｐゴシック
}

using FilterCommands = WindowTest;

TEST_F(FilterCommands, UndoRemovesOneRecordAndShowsTheCount) {
    send(WM_FILTER_INIT, 0, 0);
    add_records(3);
    EXPECT_EQ(command(ID_HANDWORK_UNDO), TRUE);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(title(), title_for(2));
    // The undo button acts on its id alone: a notification code that means a new selection for a
    // list must still remove one record, from 2 to 1.
    EXPECT_EQ(command(ID_HANDWORK_UNDO, CBN_SELCHANGE), TRUE);  // any notification code
    EXPECT_EQ(command(ID_HANDWORK_UNDO), TRUE);
    EXPECT_EQ(count(), 0);
    SetWindowTextA(filter_window, "stale");
    // FALSE because there was no record to remove; the title is rewritten all the same.
    EXPECT_EQ(command(ID_HANDWORK_UNDO), FALSE);
    EXPECT_EQ(title(), title_for(0));
}

TEST_F(FilterCommands, LoadCancelledStillShowsTheCount) {
    add_records(4);
    host.edit.dialog_ok = false;
    SetWindowTextA(filter_window, "stale");
    // A cancelled dialog still counts as a handled command, hence TRUE. The log keeps its 4
    // records and the title is refreshed from them.
    EXPECT_EQ(command(ID_HANDWORK_LOAD), TRUE);
    EXPECT_EQ(host.edit.dialog_calls, 1);
    EXPECT_EQ(count(), 4);
    EXPECT_EQ(title(), title_for(4));
}

TEST_F(FilterCommands, LoadShowsTheCountOfTheFile) {
    const std::string path = "/tmp/mokurina-window-test-load.csv";
    // Binary mode keeps the CR LF line ends exactly as written.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("  1234,     0, 103,   45,    6\r\n     5,     2,   3,    7,    8\r\n", f);
    std::fclose(f);
    // Nine records beforehand show that loading replaces the log: the count must be the file's 2,
    // not 11.
    add_records(9);
    host.edit.dialog_ok = true;
    host.edit.dialog_path = path;
    EXPECT_EQ(command(ID_HANDWORK_LOAD), TRUE);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(title(), title_for(2));
    std::remove(path.c_str());
}

TEST_F(FilterCommands, SaveLeavesTheTitle) {
    add_records(2);
    host.edit.dialog_ok = false;
    SetWindowTextA(filter_window, "untouched");
    EXPECT_EQ(command(ID_HANDWORK_SAVE), TRUE);
    EXPECT_EQ(host.edit.dialog_calls, 1);
    // Saving does not change the number of records, so the title must stay as it was, unlike after
    // a load.
    EXPECT_EQ(title(), "untouched");
}

TEST_F(FilterCommands, HeadFrameButtonStoresTheCurrentFrameUnclamped) {
    // Far beyond any frame this host holds, to show that the number is stored as it is. The one
    // window update lets the trackbar show its new value.
    host.edit.current = 12000;
    EXPECT_EQ(command(ID_HEAD_FRAME_BUTTON), TRUE);
    EXPECT_EQ(host.track[Track::head_frame], 12000);
    EXPECT_EQ(host.edit.window_updates, 1);
}

TEST_F(FilterCommands, OtherSourcesRedrawOnlyForNotificationOne) {
    struct Case {
        int id;
        int notification;
        BOOL result;
    };
    // The result depends on the notification code, not on the id: 1 gives TRUE even for ids that
    // belong to no control, and other codes give FALSE even for the lists.
    const Case CASES[] = {
        {ID_CB1, CBN_SELCHANGE, TRUE},
        {ID_CB2, CBN_SELCHANGE, TRUE},
        {ID_CB3, CBN_SELCHANGE, TRUE},
        {12345, 1, TRUE},  // an accelerator, for example
        {0, 1, TRUE},
        {ID_CB1, 0, FALSE},
        {ID_CB1, 7, FALSE},
        {ID_CB3, 8, FALSE},  // drop-down opened, closed
        {12345, 0, FALSE},
        {ID_CB2, 0xFFFF, FALSE},
    };
    for (const Case& c : CASES) {
        EXPECT_EQ(command(c.id, c.notification), c.result) << c.id << " " << c.notification;
    }
    // The redraw is requested through the return value alone, so the window update service must
    // not be called.
    EXPECT_EQ(host.edit.window_updates, 0);
    EXPECT_EQ(count(), 0);
}

TEST_F(FilterCommands, OtherMessagesDoNothing) {
    for (UINT message : {0u, 0x0010u, static_cast<UINT>(WM_FILTER_MAIN_MOUSE_UP), 0x47Cu})
        EXPECT_EQ(send(message, MK_LBUTTON, position(3, 3)), FALSE) << message;
    // Controls are created for WM_FILTER_INIT only, so none of these messages may leave a child
    // window.
    EXPECT_TRUE(portable::children(filter_window).empty());
}

// The lists are the source of truth, read whenever one of them sends a notification: a
// selection set without one (CB_SETCURSEL, as a program on Windows would) counts from
// the next notification of any of the three lists, not before, and a command from
// another control reads nothing.
TEST_F(FilterCommands, SelectionsAreReadWhenAListNotifies) {
    send(WM_FILTER_INIT, 0, 0);
    ASSERT_TRUE(portable::select_item(ComboBox2, 1));
    EXPECT_EQ(RunTime.views.top_right, 0);
    // Returns TRUE like a list's notification would, but comes from an id that is none of the
    // lists, so the new selection must not be picked up yet.
    EXPECT_EQ(command(12345, CBN_SELCHANGE), TRUE);
    EXPECT_EQ(RunTime.views.top_right, 0);
    // Sent for the first list, yet it must bring in the change made in the second: one
    // notification reads all three lists.
    EXPECT_EQ(command(ID_CB1, 8), FALSE);  // the list closed: no redraw, but read
    EXPECT_EQ(RunTime.views.top_left, 0);
    EXPECT_EQ(RunTime.views.top_right, 1);
    EXPECT_EQ(RunTime.views.bottom_left, 2);
    ASSERT_TRUE(portable::select_item(ComboBox1, 1));
    EXPECT_EQ(command(ID_CB3, CBN_SELCHANGE), TRUE);
    EXPECT_EQ(RunTime.views.top_left, 1);
    // A list without a selection reads as -1, which the split view shows as its last item.
    SendMessageA(ComboBox3, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(command(ID_CB3, CBN_SELCHANGE), TRUE);
    EXPECT_EQ(RunTime.views.bottom_left, -1);
}

TEST_F(FilterCommands, ThePipelineReadsTheChosenItems) {
    // run_frame works on a frame of the edit, so the edit needs some before it is called.
    host.fill_frames(2, [](int, int, int) { return PIXEL_YC{2048, 0, 0}; });
    send(WM_FILTER_INIT, 0, 0);
    host.run_frame();
    // The values before any notification, equal to the items the lists show when created: the
    // first, the first and the last.
    EXPECT_EQ(RunTime.views.top_left, 0);
    EXPECT_EQ(RunTime.views.top_right, 0);
    EXPECT_EQ(RunTime.views.bottom_left, 2);
    ASSERT_TRUE(portable::select_item(ComboBox1, 1));
    ASSERT_TRUE(portable::select_item(ComboBox3, 0));
    // select_item only moves the selection. This notification makes the plug-in read the lists,
    // and the next frame must run with the new values and leave them in place.
    EXPECT_EQ(send(WM_COMMAND, portable::command_wparam(ComboBox3, CBN_SELCHANGE), 0), TRUE);
    host.run_frame();
    EXPECT_EQ(RunTime.views.top_left, 1);
    EXPECT_EQ(RunTime.views.top_right, 0);
    EXPECT_EQ(RunTime.views.bottom_left, 0);
}

}  // namespace
