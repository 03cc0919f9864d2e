// The seven controls the filter adds to its window, and their font. Process-wide;
// null until the host announces the window (WM_FILTER_INIT).
#pragma once

#include "platform/platform.h"

const int ID_HANDWORK_LOAD = 40121;
const int ID_HANDWORK_SAVE = 40122;
const int ID_HANDWORK_UNDO = 40123;
const int ID_HEAD_FRAME_BUTTON = 40124;
const int ID_CB1 = 40125;
const int ID_CB2 = 40126;
const int ID_CB3 = 40127;

extern HWND HandWorkUndoButton;
extern HWND HandWorkLoadButton;
extern HWND HandWorkSaveButton;
extern HWND HeadFrameButton;
extern HWND ComboBox1;  // cb1: INPUT_A, EGLINE_A
extern HWND ComboBox2;  // cb2: INPUT_B, EGLINE_B
extern HWND ComboBox3;  // cb3: EGLINE_A, EGLINE_B, INNER_EG
extern HFONT ControlFont;
