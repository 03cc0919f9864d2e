// The hand-work CSV file: saved and loaded through the host's file dialogs.
#pragma once

#include "shell/host_interface.h"

// "<video name without extension>_HandWork.csv", into a buffer of `size` bytes.
void hand_work_default_name(FILTER* fp, void* editp, char* name, int size);

// Replaces the log with the records of a chosen file.
bool load_hand_work_csv(FILTER* fp, void* editp);
// What loading `path` would find: the pieces read (a line, or 511 bytes of a longer
// one) and how many of them hold a record. False when the file cannot be opened.
struct HandWorkFileCount {
    long long pieces;
    long long records;
};
bool count_hand_work_csv(const char* path, HandWorkFileCount* count);
// Writes the log to a chosen file; false (with the message box) when it cannot be written.
bool save_hand_work_csv(FILTER* fp, void* editp);
