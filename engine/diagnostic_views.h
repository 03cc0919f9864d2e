// The four-way split view and the background view; both replace the frame the
// host gets back.
#pragma once

#include "engine/host_frame.h"

// Top-left quadrant of frame.temp: image A as delivered (selection 0) or its edge line
// map. Must run before compositing overwrites frame.edit.
void split_view_top_left(RgbToYc rgb2yc, const HostFrame& frame, int top_left);

// The other three quadrants (image B or its map by `top_right`; the map `bottom_left`
// chooses; the composed output), then frame.edit and frame.temp are exchanged so that
// the host takes the split image.
void split_view_finish(RgbToYc rgb2yc, HostFrame& frame, const PIXEL_YC* image_b, int top_right,
                       int bottom_left);

// frame.edit <- image B through its RGB plane, one row per conversion.
void background_view(RgbToYc rgb2yc, const HostFrame& frame, const unsigned char* rgb_b);
