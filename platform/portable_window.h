// The portable model's windows, controls, fonts, cursors and message boxes, for
// hosts and tests (not on Windows).
//
// Every window, font, cursor and module is a plain record owned by the model; a
// handle is the record's address. Records are never freed, so a handle kept across
// reset() stays readable, but the Win32 calls treat it as invalid (as Windows does
// with the handle of a destroyed window): they do nothing and return 0 or FALSE.
#pragma once

#if !defined(_WIN32)
#include "platform/platform.h"

#include <string>
#include <vector>

struct PortableModule {
    std::string name;
    std::vector<int> cursor_ids;  // numeric cursor resources the module holds
    bool alive;
};

struct PortableCursor {
    HINSTANCE module;
    int id;
};

// Everything CreateFontA was given.
struct PortableFont {
    int height;
    int width;
    int escapement;
    int orientation;
    int weight;
    DWORD italic;
    DWORD underline;
    DWORD strike_out;
    DWORD char_set;
    DWORD out_precision;
    DWORD clip_precision;
    DWORD quality;
    DWORD pitch_and_family;
    std::string face_name;
};

struct PortableWindow {
    std::string class_name;  // as given; "BUTTON", "COMBOBOX", ...
    std::string text;        // window text: a control's caption, a window's title
    DWORD style;
    DWORD ex_style;
    int x, y, width, height;  // as created; a child's x, y are in its parent's client area
    RECT screen_rect;         // what GetWindowRect gives
    HWND parent;              // child windows (WS_CHILD) only
    HWND owner;               // top-level windows only
    int id;                   // a child's control ID (the menu argument)
    HINSTANCE instance;
    HFONT font;  // last WM_SETFONT
    int font_redraw;
    std::vector<std::string> items;  // drop-down lists
    int selection;                   // CB_ERR when nothing is selected
    bool alive;
};

namespace portable {

struct MessageBoxRecord {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

// Forgets every window, font, cursor, module and message box, and puts the mouse
// position and the current cursor back to none.
void reset();

// A module handle holding the numeric cursor resources `cursor_ids` (a host that links
// the plug-in in passes the plug-in's own).
HINSTANCE create_module(const char* name, const std::vector<int>& cursor_ids);

// A top-level window (a host's main window, or a filter window owned by it), with
// its rectangle on the screen.
HWND create_window(const char* class_name, const char* title, HWND owner, RECT screen_rect);
void set_window_rect(HWND window, RECT screen_rect);

// False for a null handle, one from before reset(), or anything not made by the model.
bool is_window(HWND window);
// The live children of a window, in creation order, and the first with a control ID.
std::vector<HWND> children(HWND parent);
HWND find_child(HWND parent, int id);

// What a user's choice in a drop-down list does to it; false (no change) for an item
// the list does not have. The host then forwards WM_COMMAND with
// command_wparam(list, CBN_SELCHANGE) to the filter.
bool select_item(HWND list, int index);
WPARAM command_wparam(HWND control, int notification);

// The mouse position GetCursorPos reports; the cursor SetCursor made current.
void set_cursor_pos(int x, int y);
HCURSOR current_cursor();
int set_cursor_calls();

// Fonts in creation order; message boxes in the order shown.
std::vector<HFONT> fonts();
std::vector<MessageBoxRecord> message_boxes();

}  // namespace portable
#endif
