// Windows, controls and cursors of the portable model. First cut: enough for the
// pipeline and start-up; the filter window's needs extend it.
#include "platform/platform.h"

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    (void)window;
    (void)message;
    (void)wparam;
    (void)lparam;
    return 0;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    (void)instance;
    (void)name;
    return nullptr;
}
