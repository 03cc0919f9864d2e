/*
 * Gives a host one set of window helpers with two implementations, chosen at compile time: Win32
 * messages and calls on Windows, the in-memory model elsewhere. A host creates its window, finds a
 * control in it by ID, then reads or changes that control's list. Choosing an item only sets the
 * selection and fills in a WPARAM; delivering WM_COMMAND is left to the caller. List lookups
 * report failure as a value, false or -1, so a missing control can be passed straight on.
 */
#include "host/window_access.h"

#if !defined(_WIN32)
#include "platform/portable_window.h"
#include "shell/cursor_ids.h"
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

// CB_SETCURSEL sends no CBN_SELCHANGE to the parent, so the caller gets the WPARAM to send itself.
// It is left unwritten when the result is false.
bool choose_list_item(HWND list, int control_id, int index, WPARAM* wparam) {
    if (list == nullptr) return false;
    LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
    // A failed CB_GETCOUNT gives CB_ERR (-1), which this test also turns away, since 0 >= -1.
    if (index < 0 || index >= count) return false;
    SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    *wparam = MAKEWPARAM(control_id, CBN_SELCHANGE);
    return true;
}

int list_selection(HWND list) {
    return list != nullptr ? static_cast<int>(SendMessageA(list, CB_GETCURSEL, 0, 0)) : CB_ERR;
}

int find_list_item(HWND list, const std::string& text) {
    if (list == nullptr) return -1;
    LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        LRESULT n = SendMessageA(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // An item whose length can't be read, or that exceeds 1000 characters, is skipped and so
        // never matches.
        if (n == CB_ERR || n < 0 || n > 1000) continue;
        std::string item(static_cast<size_t>(n) + 1, '\0');
        SendMessageA(list, CB_GETLBTEXT, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&item[0]));
        // Drops the extra character that held the terminating NUL; with it the lengths would
        // differ and no item would equal text.
        item.resize(static_cast<size_t>(n));
        if (item == text) return static_cast<int>(i);
    }
    return -1;
}

std::string window_text(HWND window) {
    char text[512] = {0};
    // Longer titles are cut to 511 characters plus the NUL; a null window gives an empty string.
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
    // The linked-in module holds the plug-in's cursor resources.
    return portable::create_module(
        "Mokurina.auf", std::vector<int>(PEN_CURSOR_IDS, PEN_CURSOR_IDS + PEN_CURSOR_COUNT));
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
    // The model's SendMessageA returns 0 for a dead window, which would read as the first item
    // being selected, hence the check first.
    return portable::is_window(list) ? static_cast<int>(SendMessageA(list, CB_GETCURSEL, 0, 0))
                                     : CB_ERR;
}

int find_list_item(HWND list, const std::string& text) {
    if (!portable::is_window(list)) return -1;
    for (size_t i = 0; i < list->items.size(); ++i)
        if (list->items[i] == text) return static_cast<int>(i);
    return -1;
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
