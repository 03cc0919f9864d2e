// The host's frame as the stages that write into it see it, and the host's two colour
// conversions, which those stages call.
#pragma once

#include "shell/host_interface.h"

typedef BOOL(HOST_CALL* RgbToYc)(PIXEL_YC* ycp, PIXEL* pixelp, int w);
typedef BOOL(HOST_CALL* YcToRgb)(PIXEL* pixelp, PIXEL_YC* ycp, int w);

struct HostFrame {
    PIXEL_YC* edit;  // the frame the host takes back (ycp_edit)
    PIXEL_YC* temp;  // a spare frame of the same size (ycp_temp)
    int w;
    int h;
    int stride;  // row stride of both, in pixels (max_w)
};
