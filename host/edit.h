// The edit the host presents to the filter: an ordered list of frames of one size,
// the frame on show, whether the host is editing or saving, and the video's name.
//
// Every frame is a buffer of max_w x max_h pixels (row stride max_w), as the filter
// expects of the host's frames; the pixels beyond w x h are black. Frames are either
// held in memory or produced on demand by a loader (a video being decoded); loaded
// frames are kept in a small cache.
#pragma once

#include "shell/host_interface.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

// The largest frame the filter's working planes hold.
const int MAX_FRAME_SIDE = 2048;

// Writes frame `index` of its run (0 = the run's first frame) into `dst`, w x h
// pixels with a row stride of `stride` pixels. On failure returns false and says why.
using FrameLoader = std::function<bool(int index, PIXEL_YC* dst, int stride, std::string* error)>;

class Edit {
  public:
    // max_w, max_h: the size of every frame buffer, at least w x h (0 = w, h).
    Edit(int w, int h, int max_w = 0, int max_h = 0);

    int w() const { return w_; }
    int h() const { return h_; }
    int max_w() const { return max_w_; }
    int max_h() const { return max_h_; }
    int frame_count() const { return count_; }

    // Appends one frame held in memory: w x h pixels read with a row stride of
    // `stride` pixels.
    void append_frame(const PIXEL_YC* pixels, int stride);
    // Appends `count` frames that `loader` produces when they are first asked for.
    void append_frames(int count, FrameLoader loader);

    // Frame n (max_w x max_h, stride max_w), or null beyond the edit or when its loader
    // failed. The buffer stays valid until CACHE_SLOTS - 1 further frames were loaded.
    const PIXEL_YC* frame(int n);
    static constexpr int CACHE_SLOTS = 4;

    // The first loader failure, if any ("" when none).
    const std::string& error() const { return error_; }
    bool failed() const { return !error_.empty(); }

    int current = 0;        // the frame on show (get_frame)
    bool editing = false;   // an edit is open (is_editing)
    bool saving = false;    // the host is writing its output (is_saving)
    std::string file_name;  // the video being edited (get_file_info)
    int video_rate = 30;    // frames per second as rate / scale
    int video_scale = 1;

  private:
    struct Run {
        int first;
        int count;
        FrameLoader loader;            // null for a frame held in memory
        std::vector<PIXEL_YC> pixels;  // the frame held in memory
    };
    struct Slot {
        int frame = -1;
        uint64_t last_use = 0;
        std::vector<PIXEL_YC> pixels;
    };

    int w_, h_, max_w_, max_h_;
    int count_ = 0;
    std::vector<Run> runs_;
    Slot slots_[CACHE_SLOTS];
    uint64_t clock_ = 0;
    std::string error_;
};

}  // namespace host
