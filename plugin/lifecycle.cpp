#include "plugin/lifecycle.h"

#include "engine/pipeline.h"
#include "shell/cursor_ids.h"
#include "shell/runtime_state.h"
#include "shell/work_buffers.h"

BOOL HOST_CALL func_init(FILTER* fp) {
    // A failed allocation is silent: the filter stays loaded and passes frames unchanged.
    allocate_work_buffers();
    // A host may end the filter and start it again in one process; the new buffers are
    // empty, whatever frame the cache remembers from before.
    forget_cached_frame();
    HINSTANCE module = fp != nullptr ? fp->dll_hinst : nullptr;
    for (int i = 0; i < PEN_CURSOR_COUNT; ++i)
        RunTime.pen_cursors[i] = LoadCursorA(module, MAKEINTRESOURCEA(PEN_CURSOR_IDS[i]));
    return TRUE;
}

BOOL HOST_CALL func_exit(FILTER* fp) {
    (void)fp;
    release_work_buffers();
    return TRUE;
}
