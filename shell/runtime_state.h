// The plug-in's run-time state that more than one room uses, in one record. Every
// field has one writer; the readers only read.
//
//   views             written by the filter window when it creates its drop-down lists
//                     and whenever one of them reports a new selection (CBN_SELCHANGE);
//                     read by the pipeline for the split view.
//   file_dialog_open  set by the hand-work CSV commands while the host's file dialog is
//                     open; the pipeline passes frames unchanged meanwhile.
//   pen_cursors       loaded by func_init; read by the preview's mouse handling.
#pragma once

#include "platform/platform.h"
#include "shell/cursor_ids.h"

#include <atomic>

// The selections of the three drop-down lists (item index; -1 when a list has none).
struct ViewSelections {
    int top_left;     // cb1: INPUT_A, EGLINE_A
    int top_right;    // cb2: INPUT_B, EGLINE_B
    int bottom_left;  // cb3: EGLINE_A, EGLINE_B, INNER_EG
};

// What the lists start with; also what the split view uses before they exist.
constexpr ViewSelections FIRST_VIEW_SELECTIONS = {0, 0, 2};

struct RunTimeState {
    ViewSelections views = FIRST_VIEW_SELECTIONS;
    std::atomic<bool> file_dialog_open{false};
    // Never released; an entry stays null when loading failed.
    HCURSOR pen_cursors[PEN_CURSOR_COUNT] = {};
};

extern RunTimeState RunTime;
