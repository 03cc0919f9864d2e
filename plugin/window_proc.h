// The filter window procedure: routes the host's messages to the filter window (its
// controls and their commands) and the preview's mouse and key messages to the capture
// of hand work.
#pragma once

#include "shell/host_interface.h"

BOOL HOST_CALL func_WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void* editp,
                            FILTER* fp);
