// The four-way split view and the background view; both replace the frame the
// host gets back.
#pragma once

#include "shell/host_interface.h"

// Top-left quadrant of ycp_temp: image A as delivered (sel1 0) or its edge line map.
// Must run before compositing overwrites ycp_edit.
void split_view_top_left(FILTER* fp, FILTER_PROC_INFO* fpip, int sel1);

// The other three quadrants (image B or its map; a chosen map; the composed output),
// then ycp_edit and ycp_temp are exchanged so that the host takes the split image.
void split_view_finish(FILTER* fp, FILTER_PROC_INFO* fpip, const PIXEL_YC* image_b, int sel2,
                       int sel3);

// ycp_edit <- image B through its RGB plane, one row per conversion.
void background_view(FILTER* fp, FILTER_PROC_INFO* fpip, const unsigned char* rgb_b);
