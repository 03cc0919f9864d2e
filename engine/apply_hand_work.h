// Imposes the active hand-work records on KeyMask: stamps first, then fills.
#pragma once

#include "shell/pen_footprints.h"

// Decodes a pen code into the mask value (0 subject, 2 background) and the tip.
void decode_pen(int pen, unsigned char* value, int* tip);

// Runs once per processed frame: the records in force on frame `cur`, on a w x h frame.
void apply_hand_work(int cur, int w, int h);
