/*
 * Start-up allocates the working buffers, then loads the pen cursors; the end releases the buffers
 * alone. Both functions return TRUE whatever happened, so a failed step shows only as null
 * pointers.
 */
#include "shell/lifecycle.h"

#include "resources/cursor_ids.h"
#include "shell/work_buffers.h"

const int PEN_CURSOR_IDS[PEN_CURSOR_COUNT] = {
    IDC_PEN1_NORMAL, IDC_PEN1_LARGE, IDC_PEN2_NORMAL, IDC_PEN2_LARGE, IDC_PEN3_NORMAL,
    IDC_PEN3_LARGE,  IDC_PEN4_NORMAL, IDC_PEN4_LARGE, IDC_PEN5_NORMAL, IDC_PEN5_LARGE,
};

HCURSOR PenCursors[PEN_CURSOR_COUNT] = {};

BOOL HOST_CALL func_init(FILTER* fp) {
    // A failed allocation is silent: the filter stays loaded and passes frames unchanged.
    allocate_work_buffers();
    // With a null module LoadCursorA looks among the system's predefined cursors.
    HINSTANCE module = fp != nullptr ? fp->dll_hinst : nullptr;
    for (int i = 0; i < PEN_CURSOR_COUNT; ++i)
        PenCursors[i] = LoadCursorA(module, MAKEINTRESOURCEA(PEN_CURSOR_IDS[i]));
    return TRUE;
}

BOOL HOST_CALL func_exit(FILTER* fp) {
    (void)fp;
    release_work_buffers();
    return TRUE;
}
