// The filter window procedure: the controls it adds, their commands, and the
// preview's mouse and key messages.
#pragma once

#include "shell/host_interface.h"

BOOL HOST_CALL func_WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void* editp,
                            FILTER* fp);
