// Start and end of the filter: the working buffers and the pen cursors.
#pragma once

#include "shell/host_interface.h"

// Allocates the working buffers and loads the pen cursors into RunTime.pen_cursors.
BOOL HOST_CALL func_init(FILTER* fp);
// Releases the working buffers.
BOOL HOST_CALL func_exit(FILTER* fp);
