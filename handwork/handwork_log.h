// The hand-work log: correction points, in the order recorded or loaded.
// The storage is one of the working buffers; without it every operation does nothing.
#pragma once

#include "shell/work_buffers.h"

const int BACKGROUND_PEN_OFFSET = 100;

bool handwork_log_exists();
// Appends unless the log is full (false) or the record equals the last one (true, no change).
bool append_distinct(const HandWorkRecord& record);
// Appends without comparison; refused (false) when the log is full.
bool append(const HandWorkRecord& record);
// Removes the last record; false when the log is empty.
bool undo_last();
void clear();
int count();
