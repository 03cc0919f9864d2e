// Hand-work capture on the host's preview: points from the mouse, the undo and
// pen-tip keys, the pen cursor and the count in the filter window's title.
#pragma once

#include "shell/host_interface.h"

// Appends a point (frame, hold, pen, x, y) from the current track values; true when it
// was appended or repeated the last record, false when refused.
bool capture_hand_work_point(FILTER* fp, void* editp, WPARAM key_flags, const POINT* point);
// Makes the pen cursor of the current tip and preview zoom the current cursor; false
// when the filter window has no owner window.
bool select_pen_cursor(HWND filter_window, FILTER* fp, int image_x);
// "Mokurina(手動修正Step数=<count>)" as the filter window's title.
void show_hand_work_count(HWND filter_window);

// WM_FILTER_MAIN_MOUSE_DOWN and WM_FILTER_MAIN_MOUSE_MOVE: TRUE when a point was taken.
BOOL preview_mouse_message(HWND filter_window, WPARAM key_flags, LPARAM position, void* editp,
                           FILTER* fp);
// WM_FILTER_MAIN_KEY_DOWN: "U" undoes the last point, "1" to "5" choose the pen tip.
BOOL preview_key_message(HWND filter_window, WPARAM key_code, void* editp, FILTER* fp);
