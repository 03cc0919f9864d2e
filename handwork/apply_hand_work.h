// Imposes the active hand-work records on KeyMask: stamps first, then fills.
#pragma once

#include "handwork/pen_footprints.h"
#include "shell/host_interface.h"


// Decodes a pen code into the mask value (0 subject, 2 background) and the tip.
void decode_pen(int pen, unsigned char* value, int* tip);

// Runs once per processed frame; `editp` gives the current frame number.
void apply_hand_work(FILTER* fp, void* editp, int w, int h);
