// The controls the filter adds below the host's track bars and check boxes, and the
// commands behind them.
#pragma once

#include "shell/host_interface.h"

// Top row and row pitch of the added controls, in the filter window's client area.
struct ControlLayout {
    int y0;
    int step;
};
// The host 0.99c ("xxx9c", five characters) lays its own controls out wider than the
// others; a missing version text takes the common layout.
ControlLayout control_layout(const char* version);

// Creates the font, the four buttons and the three drop-down lists (WM_FILTER_INIT).
void create_filter_controls(HWND filter_window, void* editp, FILTER* fp);
// WM_COMMAND: TRUE asks the host to filter and show the current frame again.
BOOL filter_window_command(HWND filter_window, WPARAM wparam, void* editp, FILTER* fp);
// The items of the drop-down list `control_id` in the order the list shows them, for
// hosts that offer the same choice: their count, the texts in *items (0: no such list).
int filter_list_items(int control_id, const char* const** items);
