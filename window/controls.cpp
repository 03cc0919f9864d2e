/*
 * Defines the window and font handles that create_filter_controls fills and note_view_selections
 * reads.
 */
#include "window/controls.h"

HWND HandWorkUndoButton = nullptr;
HWND HandWorkLoadButton = nullptr;
HWND HandWorkSaveButton = nullptr;
HWND HeadFrameButton = nullptr;
HWND ComboBox1 = nullptr;
HWND ComboBox2 = nullptr;
HWND ComboBox3 = nullptr;
HFONT ControlFont = nullptr;
