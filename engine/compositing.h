// Output compositing: the final KeyMask painted into the host's frame.
#pragma once

#include "engine/host_frame.h"

// Colour index bits: 1 blue, 2 red, 4 green, each full or off; converted with the
// host's rgb2yc.
PIXEL_YC make_mask_colour(RgbToYc rgb2yc, int index);

// Paints rows 0..h-1, columns 0..w-1 of `frame` (row stride `stride` pixels).
// mask_type 1: background <- colour 1; 2: subject <- colour 1; 3: subject <- colour 2
// and background <- colour 1. Any other value acts as 1.
void compose_output(PIXEL_YC* frame, int stride, int w, int h, int mask_type, PIXEL_YC mask_yc1,
                    PIXEL_YC mask_yc2);
