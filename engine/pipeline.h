// The frame pipeline: admission, the frame's settings, image B, the frame cache and
// the keying stages in their fixed order.
#pragma once

#include "shell/host_interface.h"

#include <atomic>

// Which frame RgbA and the two edge line maps belong to. -1 = nothing cached.
struct FrameCacheState {
    int cached_frame;       // RgbA and the edge map of image A hold this frame
    int cached_head_frame;  // head_frame with which the edge map of image B was built
    int cached_precise;     // precise_chroma of the last frame that reached the cache check
};

extern FrameCacheState FrameCache;
extern std::atomic<bool> PipelineBusy;

// True when the pipeline can work on a frame of this geometry: 1 to 2048 pixels in
// each direction, with a row stride of at least the width.
bool frame_fits_planes(const FILTER_PROC_INFO* fpip);

BOOL HOST_CALL func_proc(FILTER* fp, FILTER_PROC_INFO* fpip);
void process_frame(FILTER* fp, FILTER_PROC_INFO* fpip);

// The cache describes no frame: the next frame rebuilds RgbA and both edge maps. Fresh
// working buffers hold none of the frames the cache names.
void forget_cached_frame();
// Back to the state of a freshly loaded plug-in (cache empty, flags clear).
void reset_pipeline_state();
