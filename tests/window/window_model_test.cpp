// The portable window model behaves as the plug-in expects each Win32 call to.
#include "platform/portable_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Pins down the return values and side effects of the Win32 calls in the portable model: path and
// text helpers, windows, drop-down lists, fonts, message boxes and cursors. Tests act through the
// Win32 names and then look at the result through the portable:: functions or the fields of the
// handle's record. The model's state is global, so it is reset both before and after each test;
// handles must not be carried from one test to the next.
class WindowModel : public ::testing::Test {
  protected:
    void SetUp() override { portable::reset(); }
    void TearDown() override { portable::reset(); }
};

TEST_F(WindowModel, PathRemoveExtension) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case CASES[] = {
        {"D:\\movie\\take1.avi", "D:\\movie\\take1"},
        {"/tmp/take1.avi", "/tmp/take1"},
        {"take1", "take1"},
        {"take1.tar.gz", "take1.tar"},
        {"D:\\movie.d\\take1", "D:\\movie.d\\take1"},  // the dot is in a directory
        {"/tmp/movie.d/take1", "/tmp/movie.d/take1"},
        {"D:\\movie\\.avi", "D:\\movie\\"},
        {"take1.", "take1"},
        {"movie.v2 final", "movie.v2 final"},  // a space after the dot: no extension
        {"my take.avi", "my take"},
        {"", ""},
    };
    for (const Case& c : CASES) {
        char buffer[64];
        // The call edits its argument in place, so each path is copied into a writable buffer
        // first. A new case must fit into 64 bytes with its terminator.
        std::strcpy(buffer, c.path);
        PathRemoveExtensionA(buffer);
        EXPECT_STREQ(buffer, c.expected) << c.path;
    }
    PathRemoveExtensionA(nullptr);  // harmless
}

TEST_F(WindowModel, WsprintfWritesAtMost1024Bytes) {
    char buffer[1100];
    // The filler makes stray writes visible: a byte that is still 'x' was not touched.
    std::memset(buffer, 'x', sizeof(buffer));
    // The result counts the characters without the terminator: "-42-ab" has 6.
    EXPECT_EQ(wsprintfA(buffer, "%d-%s", -42, "ab"), 6);
    EXPECT_STREQ(buffer, "-42-ab");

    std::memset(buffer, 'x', sizeof(buffer));
    const std::string long_text(2000, 'a');
    // Of the 2000 characters 1023 are kept, and the terminator takes byte 1023. That makes 1024
    // bytes in all, so the loop below expects the filler to be intact from index 1024 on.
    EXPECT_EQ(wsprintfA(buffer, "%s", long_text.c_str()), 1023);
    EXPECT_EQ(std::strlen(buffer), 1023u);
    for (size_t i = 1024; i < sizeof(buffer); ++i) ASSERT_EQ(buffer[i], 'x') << i;
}

TEST_F(WindowModel, DropDownList) {
    HWND parent = portable::create_window("Host", "filter", nullptr, RECT{10, 20, 300, 400});
    HWND list = CreateWindowExA(0, "COMBOBOX", "cb", WS_CHILD | CBS_DROPDOWNLIST, 5, 6, 100, 50,
                                parent, reinterpret_cast<HMENU>(77), nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(portable::find_child(parent, 77), list);
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), CB_ERR);  // nothing selected yet
    // The answer is the index of the new item, hence 0 and then 1.
    EXPECT_EQ(SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("one")), 0);
    EXPECT_EQ(SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("two")), 1);
    EXPECT_EQ(SendMessageA(list, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageA(list, CB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 1);
    // With two items, index 2 is out of range. select_item refuses it and keeps selection 1,
    // unlike CB_SETCURSEL further down, which drops the selection.
    EXPECT_FALSE(portable::select_item(list, 2));
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 1);
    EXPECT_TRUE(portable::select_item(list, 0));
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 0);
    // Out of range clears the selection.
    EXPECT_EQ(SendMessageA(list, CB_SETCURSEL, 2, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), CB_ERR);
    // The notification sits in the high word and the control ID in the low word: 65536 + 77 =
    // 65613.
    EXPECT_EQ(portable::command_wparam(list, CBN_SELCHANGE), (WPARAM(1) << 16) | 77);

    // A button ignores list messages.
    HWND button = CreateWindowExA(0, "BUTTON", "b", WS_CHILD, 0, 0, 10, 10, parent,
                                  reinterpret_cast<HMENU>(78), nullptr, nullptr);
    // For a list, 0 would also be the index of a first item, so the return value alone proves
    // nothing; the check that items is empty does.
    EXPECT_EQ(SendMessageA(button, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("x")), 0);
    EXPECT_TRUE(button->items.empty());
    EXPECT_FALSE(portable::select_item(button, 0));
}

TEST_F(WindowModel, OwnersParentsAndRectangles) {
    HWND main = portable::create_window("Host", "main", nullptr, RECT{100, 50, 900, 650});
    HWND filter = portable::create_window("Host", "filter", main, RECT{920, 50, 1240, 600});
    // A child's position is relative to its parent, while GetWindowRect answers in screen
    // coordinates. The left edge is therefore 920 + 206 = 1126, and the right edge adds the width
    // of 100.
    HWND child = CreateWindowExA(0, "BUTTON", "b", WS_CHILD, 206, 324, 100, 18, filter,
                                 reinterpret_cast<HMENU>(5), nullptr, nullptr);
    EXPECT_EQ(GetWindow(filter, GW_OWNER), main);
    EXPECT_EQ(GetWindow(main, GW_OWNER), nullptr);
    EXPECT_EQ(GetWindow(child, GW_OWNER), nullptr);  // a child has a parent, not an owner
    EXPECT_EQ(child->parent, filter);
    RECT r;
    ASSERT_TRUE(GetWindowRect(child, &r));
    EXPECT_EQ(r.left, 920 + 206);
    EXPECT_EQ(r.top, 50 + 324);
    EXPECT_EQ(r.right, 920 + 306);
    EXPECT_EQ(r.bottom, 50 + 342);
    // A window may lie partly left of the screen's origin, so negative coordinates must come back
    // unchanged.
    portable::set_window_rect(main, RECT{-10, 0, 10, 20});
    ASSERT_TRUE(GetWindowRect(main, &r));
    EXPECT_EQ(r.left, -10);
    EXPECT_FALSE(GetWindowRect(main, nullptr));
    // A child without a live parent is not created.
    EXPECT_EQ(
        CreateWindowExA(0, "BUTTON", "b", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
        nullptr);
}

TEST_F(WindowModel, TextsFontsAndMessageBoxes) {
    HWND w = portable::create_window("Host", "old", nullptr, RECT{0, 0, 10, 10});
    EXPECT_TRUE(SetWindowTextA(w, "new"));
    EXPECT_EQ(w->text, "new");
    HFONT f = CreateFontA(12, 0, 0, 0, 500, 0, 0, 0, 128, 0, 0, 2, 0x30, "face");
    SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(f), 1);
    EXPECT_EQ(w->font, f);
    // The lparam of WM_SETFONT is the redraw flag; the model records it next to the font.
    EXPECT_EQ(w->font_redraw, 1);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(w, WM_GETFONT, 0, 0)), f);
    EXPECT_EQ(f->face_name, "face");

    // The model prints the box to stderr and returns at once instead of waiting for a click.
    // Capturing the stream lets the test check that both texts were printed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(w, "text", "caption", MB_OK), IDOK);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("text"), std::string::npos);
    EXPECT_NE(err.find("caption"), std::string::npos);
    auto boxes = portable::message_boxes();
    // ASSERT rather than EXPECT, because boxes[0] below needs an entry to exist.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, w);
    EXPECT_EQ(boxes[0].text, "text");
    EXPECT_EQ(boxes[0].caption, "caption");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK));
}

TEST_F(WindowModel, Cursors) {
    HINSTANCE module = portable::create_module("Mokurina.auf", {50011, 50012, 50031, 50032});
    HCURSOR c = LoadCursorA(module, MAKEINTRESOURCEA(50031));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->module, module);
    EXPECT_EQ(c->id, 50031);
    EXPECT_EQ(LoadCursorA(module, MAKEINTRESOURCEA(50031)), c);  // shared, like Windows
    // 50013 is not among the IDs the module was created with, so there is nothing to load.
    EXPECT_EQ(LoadCursorA(module, MAKEINTRESOURCEA(50013)), nullptr);
    EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(50031)), nullptr);
    EXPECT_EQ(LoadCursorA(module, "PEN"), nullptr);  // named resources: none
    // Each module answers only for its own IDs: 7 loads from the second module, but 50031 does
    // not.
    HINSTANCE other = portable::create_module("Other.auf", {7});
    EXPECT_NE(LoadCursorA(other, MAKEINTRESOURCEA(7)), nullptr);
    EXPECT_EQ(LoadCursorA(other, MAKEINTRESOURCEA(50031)), nullptr);

    portable::set_cursor_pos(12, -3);
    POINT p;
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, 12);
    EXPECT_EQ(p.y, -3);
    // SetCursor returns the cursor it replaces: null the first time, then c. Setting null counts
    // as a call too, which makes two calls in all.
    EXPECT_EQ(SetCursor(c), nullptr);
    EXPECT_EQ(portable::current_cursor(), c);
    EXPECT_EQ(SetCursor(nullptr), c);
    EXPECT_EQ(portable::set_cursor_calls(), 2);
}

TEST_F(WindowModel, ResetInvalidatesEveryHandle) {
    HWND w = portable::create_window("Host", "t", nullptr, RECT{0, 0, 10, 10});
    HWND list = CreateWindowExA(0, "ComboBox", "cb", WS_CHILD, 0, 0, 1, 1, w,
                                reinterpret_cast<HMENU>(3), nullptr, nullptr);
    SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("a"));
    SendMessageA(list, CB_SETCURSEL, 0, 0);
    HINSTANCE module = portable::create_module("m", {50011});
    // Handles held by the test outlive this call. The model must recognise them as dead and still
    // keep their records in memory, because the checks below read through them.
    portable::reset();
    EXPECT_FALSE(portable::is_window(w));
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 0);  // an invalid window answers 0
    EXPECT_FALSE(SetWindowTextA(w, "x"));
    EXPECT_EQ(w->text, "t");  // the record stays readable
    EXPECT_EQ(LoadCursorA(module, MAKEINTRESOURCEA(50011)), nullptr);
    EXPECT_TRUE(portable::fonts().empty());
    EXPECT_TRUE(portable::children(w).empty());
    EXPECT_EQ(portable::current_cursor(), nullptr);
}

}  // namespace
