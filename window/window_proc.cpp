/*
 * Answers FALSE to every message and ignores its arguments, so nothing is handled here.
 */
#include "window/window_proc.h"

BOOL HOST_CALL func_WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void* editp,
                            FILTER* fp) {
    (void)hwnd;
    (void)message;
    (void)wparam;
    (void)lparam;
    (void)editp;
    (void)fp;
    return FALSE;
}
