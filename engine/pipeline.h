// The frame pipeline: admission, parameter snapshot, image B, the frame cache and
// the keying stages in their fixed order.
#pragma once

#include "shell/host_interface.h"

#include <atomic>

// The parameters a frame uses, copied from the host's arrays when it starts.
struct ParameterSnapshot {
    int chroma_width;
    int edge_sens_upper;
    int edge_sens_lower;
    int edge_split_pct;
    int edge_fill;
    int grain_pixels;
    int round_strength;
    int head_frame;
    int mask_type;
    int mask_color1;
    int mask_color2;
    int precise_chroma;
    int despeckle_before_fill;
};

// Which frame RgbA and the two edge line maps belong to. -1 = nothing cached.
struct FrameCacheState {
    int cached_frame;       // RgbA and edge plane 3 hold this frame
    int cached_head_frame;  // head_frame with which edge plane 1 was built
    int cached_precise;     // precise_chroma of the last frame that reached the cache check
};

extern FrameCacheState FrameCache;
extern std::atomic<bool> PipelineBusy;
extern std::atomic<bool> FileDialogOpen;

// Size of the frame in process (read by the contour-rounding chord callback).
extern int frame_w;
extern int frame_h;

// The selections of the three drop-down lists, read once per processed frame.
extern int sel1;
extern int sel2;
extern int sel3;

extern PIXEL_YC mask_yc1;
extern PIXEL_YC mask_yc2;

// True when the pipeline can work on a frame of this geometry: 1 to 2048 pixels in
// each direction, with a row stride of at least the width.
bool frame_fits_planes(const FILTER_PROC_INFO* fpip);

BOOL HOST_CALL func_proc(FILTER* fp, FILTER_PROC_INFO* fpip);
void process_frame(FILTER* fp, FILTER_PROC_INFO* fpip);

// Back to the state of a freshly loaded plug-in (cache empty, flags clear).
void reset_pipeline_state();
