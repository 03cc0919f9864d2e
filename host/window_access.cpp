#include "host/window_access.h"

#if !defined(_WIN32)
#include "platform/portable_window.h"
#endif

namespace host {

HWND create_host_window(const char* title, HWND owner, int x, int y, int width, int height) {
    // Style 0: an overlapped top-level window, owned when a parent is given, not shown.
    HWND w = CreateWindowExA(0, "STATIC", title, 0, x, y, width, height, owner, nullptr, nullptr,
                             nullptr);
#if !defined(_WIN32)
    if (w != nullptr) portable::set_window_rect(w, RECT{x, y, x + width, y + height});
#endif
    return w;
}

#if defined(_WIN32)

HINSTANCE linked_plugin_module() {
    return GetModuleHandleA(nullptr);
}

HWND find_control(HWND parent, int control_id) {
    return parent != nullptr ? GetDlgItem(parent, control_id) : nullptr;
}

bool choose_list_item(HWND list, int control_id, int index, WPARAM* wparam) {
    if (list == nullptr) return false;
    LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
    if (index < 0 || index >= count) return false;
    SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    *wparam = MAKEWPARAM(control_id, CBN_SELCHANGE);
    return true;
}

int list_selection(HWND list) {
    return list != nullptr ? static_cast<int>(SendMessageA(list, CB_GETCURSEL, 0, 0)) : CB_ERR;
}

std::string window_text(HWND window) {
    char text[512] = {0};
    if (window != nullptr) GetWindowTextA(window, text, sizeof(text));
    return text;
}

bool window_rect(HWND window, RECT* rect) {
    return GetWindowRect(window, rect) != FALSE;
}

void place_mouse(int x, int y) {
    SetCursorPos(x, y);
}

#else

HINSTANCE linked_plugin_module() {
    return portable::create_module("Mokurina.auf");
}

HWND find_control(HWND parent, int control_id) {
    return portable::is_window(parent) ? portable::find_child(parent, control_id) : nullptr;
}

bool choose_list_item(HWND list, int control_id, int index, WPARAM* wparam) {
    (void)control_id;
    if (!portable::is_window(list) || !portable::select_item(list, index)) return false;
    *wparam = portable::command_wparam(list, CBN_SELCHANGE);
    return true;
}

int list_selection(HWND list) {
    return portable::is_window(list) ? static_cast<int>(SendMessageA(list, CB_GETCURSEL, 0, 0))
                                     : CB_ERR;
}

std::string window_text(HWND window) {
    return portable::is_window(window) ? window->text : "";
}

bool window_rect(HWND window, RECT* rect) {
    return GetWindowRect(window, rect) != FALSE;
}

void place_mouse(int x, int y) {
    portable::set_cursor_pos(x, y);
}

#endif

}  // namespace host
