// Start and end of the filter: working buffers and the pen cursors.
#pragma once

#include "shell/host_interface.h"

const int PEN_CURSOR_COUNT = 10;
// Resource IDs in table order: normal and large cursor of pen tips 1 to 5.
extern const int PEN_CURSOR_IDS[PEN_CURSOR_COUNT];
// Loaded at start-up and never released; an entry stays null when loading failed.
extern HCURSOR PenCursors[PEN_CURSOR_COUNT];

BOOL HOST_CALL func_init(FILTER* fp);
BOOL HOST_CALL func_exit(FILTER* fp);
