// The few window operations a host needs beyond the plug-in's door (platform.h):
// real Win32 calls on Windows, the portable model's inspection API elsewhere.
#pragma once

#include "platform/platform.h"

#include <string>

namespace host {

// A top-level window of the host, owned by `owner` (null for none), hidden, placed
// at (x, y) on the screen with the given size. Created with CreateWindowExA.
HWND create_host_window(const char* title, HWND owner, int x, int y, int width, int height);
// The module handle the linked-in plug-in uses for its resources (Linux only; on
// Windows the host passes the handle LoadLibrary gave).
HINSTANCE linked_plugin_module();  // a new handle on each call

HWND find_control(HWND parent, int control_id);
// Makes item `index` the list's selection as a user's choice would; false if the
// list has no such item. *wparam: what WM_COMMAND carries for CBN_SELCHANGE.
bool choose_list_item(HWND list, int control_id, int index, WPARAM* wparam);
int list_selection(HWND list);
// The index of the list's item with exactly this text, -1 if it has none.
int find_list_item(HWND list, const std::string& text);
std::string window_text(HWND window);
bool window_rect(HWND window, RECT* rect);
// Puts the mouse at (x, y) on the screen, where GetCursorPos will find it.
void place_mouse(int x, int y);

}  // namespace host
