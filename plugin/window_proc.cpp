/*
 * Picks the handler by message number alone and passes the handler's result back to the host,
 * except in the set-up case, which returns FALSE.
 */
#include "plugin/window_proc.h"

#include "handwork/capture.h"
#include "window/filter_window.h"

BOOL HOST_CALL func_WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void* editp,
                            FILTER* fp) {
    switch (message) {
        case WM_FILTER_INIT:
            create_filter_controls(hwnd, editp, fp);
            return FALSE;
        case WM_COMMAND:
            return filter_window_command(hwnd, wparam, editp, fp);
        case WM_FILTER_MAIN_MOUSE_DOWN:
        case WM_FILTER_MAIN_MOUSE_MOVE:
            return preview_mouse_message(hwnd, wparam, lparam, editp, fp);
        case WM_FILTER_MAIN_KEY_DOWN:
            return preview_key_message(hwnd, wparam, editp, fp);
        // WM_FILTER_MAIN_MOUSE_UP has no case of its own, so it ends here too.
        default:
            return FALSE;
    }
}
