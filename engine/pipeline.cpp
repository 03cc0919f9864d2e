#include "engine/pipeline.h"

#include "engine/apply_hand_work.h"
#include "engine/colour_key.h"
#include "engine/compositing.h"
#include "engine/contour_rounding.h"
#include "engine/diagnostic_views.h"
#include "engine/edge_completion.h"
#include "engine/edge_line_map.h"
#include "engine/frame_settings.h"
#include "engine/host_frame.h"
#include "engine/inner_edges.h"
#include "engine/region_fill.h"
#include "shell/runtime_state.h"
#include "shell/work_buffers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

FrameCacheState FrameCache = {-1, -1, -1};
std::atomic<bool> PipelineBusy(false);

namespace {

// A frame is keyed when the host is editing or saving, no file dialog of the filter is
// open, the working buffers exist and the frame fits the planes.
bool admitted(const FILTER* fp, const FILTER_PROC_INFO* fpip) {
    if (fp == nullptr || fpip == nullptr || fp->exfunc == nullptr || fp->track == nullptr ||
        fp->check == nullptr)
        return false;
    const EXFUNC* ex = fp->exfunc;
    if (!ex->is_editing(fpip->editp) && !ex->is_saving(fpip->editp)) return false;
    if (RunTime.file_dialog_open.load()) return false;
    if (!work_buffers_exist()) return false;
    // The planes hold 2048 x 2048 pixels: any other geometry passes unchanged.
    return frame_fits_planes(fpip);
}

HostFrame host_frame(const FILTER_PROC_INFO* fpip) {
    return HostFrame{fpip->ycp_edit, fpip->ycp_temp, fpip->w, fpip->h, fpip->max_w};
}

// Switching precise_chroma empties the cache.
void note_precise_setting(int precise) {
    if (FrameCache.cached_precise != precise) {
        FrameCache.cached_frame = -1;
        FrameCache.cached_head_frame = -1;
    }
    FrameCache.cached_precise = precise;
}

// Image B, the frame head_frame after the current one; null when the host has none. The
// host does not clamp head_frame: a sum beyond the int range names no frame.
PIXEL_YC* comparison_frame(const EXFUNC* ex, void* editp, int cur, int head_frame) {
    const int64_t head = static_cast<int64_t>(cur) + head_frame;
    if (head < INT32_MIN || head > INT32_MAX) return nullptr;
    return static_cast<PIXEL_YC*>(ex->get_ycp(editp, static_cast<int>(head)));
}

// Rows from .. to-1 of a host frame into an RGB plane, row by row, with the stride of the
// frame being filtered.
void convert_rows(YcToRgb yc2rgb, unsigned char* rgb, PIXEL_YC* yc, const HostFrame& frame,
                  int from, int to) {
    for (int y = from; y < to; ++y)
        yc2rgb(reinterpret_cast<PIXEL*>(rgb + static_cast<ptrdiff_t>(y) * RGB_STRIDE),
               yc + static_cast<ptrdiff_t>(y) * frame.stride, frame.w);
}
void convert_rows(YcToRgb yc2rgb, unsigned char* rgb, PIXEL_YC* yc, const HostFrame& frame) {
    convert_rows(yc2rgb, rgb, yc, frame, 0, frame.h);
}

// The inner edge map after despeckling and edge completion depends only on the two edge
// line maps and the settings below, not on the key: while neither map is rebuilt and
// these stay, the plane still holds it (no other stage writes it), and a re-key that
// changes only the key's settings keeps it.
struct InnerMapSource {
    bool valid;
    int w, h, edge_sens_upper, edge_sens_lower, edge_split_pct, despeckle, edge_fill;
};
InnerMapSource InnerMap = {false, 0, 0, 0, 0, 0, 0, 0};

InnerMapSource inner_map_source(const FrameSettings& s, int w, int h) {
    return InnerMapSource{true,
                          w,
                          h,
                          s.edge_sens_upper,
                          s.edge_sens_lower,
                          s.edge_split_pct,
                          s.despeckle_before_fill ? 1 : 0,
                          s.edge_fill};
}

bool same_source(const InnerMapSource& a, const InnerMapSource& b) {
    return a.valid && b.valid && a.w == b.w && a.h == b.h &&
           a.edge_sens_upper == b.edge_sens_upper && a.edge_sens_lower == b.edge_sens_lower &&
           a.edge_split_pct == b.edge_split_pct && a.despeckle == b.despeckle &&
           a.edge_fill == b.edge_fill;
}

// The edge line maps of images B and A, each rebuilt only when its frame changed.
void update_edge_maps(YcToRgb yc2rgb, const HostFrame& frame, int cur, int head_frame) {
    if (FrameCache.cached_frame != cur || FrameCache.cached_head_frame != head_frame) {
        InnerMap.valid = false;
        build_edge_line_map(frame.w, frame.h, RgbB, EDGE_MAP_B);
        FrameCache.cached_head_frame = head_frame;
    }
    if (FrameCache.cached_frame != cur) {
        InnerMap.valid = false;
        convert_rows(yc2rgb, RgbA, frame.edit, frame);
        build_edge_line_map(frame.w, frame.h, RgbA, EDGE_MAP_A);
        FrameCache.cached_frame = cur;
    }
}

// The first mask for rows from .. to-1: the colour-difference key, which writes every
// cell of columns 0 .. w-1, and the rest of each row cleared, so that columns beyond w
// read 0. Then the inner edges laid over those rows while they are in cache (the RGB box
// key lays them in its own pass): the inner edge map is complete before the key (it does
// not read KeyMask, nor the key it).
void key_rows(const FrameSettings& s, int w, int from, int to) {
    for (int y = from; y < to; ++y)
        std::memset(KeyMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE + w, 0,
                    static_cast<size_t>(MASK_STRIDE - w));
    if (s.precise_chroma) {
        lab_distance_key_rows(w, from, to, s.chroma_width);
        if (s.inner_edge_overlay) overlay_inner_edges_rows(w, from, to);
    } else if (s.inner_edge_overlay) {
        rgb_box_key_overlay_rows(w, from, to, s.chroma_width);
    } else {
        rgb_box_key_rows(w, from, to, s.chroma_width);
    }
}

// A re-key (image A and both edge maps cached, so nothing reads RgbB before the key):
// image B converted and keyed a band of rows at a time, while the band is in cache, which
// spares the key a pass over RgbB. The planes end as those of converting the whole frame
// and keying it afterwards.
// Row y of image A is asked into cache after converting row y of B, so that it arrives
// while the host converts the next rows and the key finds the band's rows of both
// images in cache. The low-locality hint (the outer caches) stalls the conversion less
// than a fetch into the nearest cache. Bands of 16 rows (about 90 KB of each image at
// 1920 pixels) measured faster than bands of 8, 24, 32 or 64.
const int KEY_BAND_ROWS = 16;
void prefetch_rgb_row(const unsigned char* rgb, int y, int w) {
    const unsigned char* row = rgb + static_cast<ptrdiff_t>(y) * RGB_STRIDE;
    for (int i = 0; i < 3 * w; i += 64) __builtin_prefetch(row + i, 0, 1);
}
void convert_and_key(YcToRgb yc2rgb, PIXEL_YC* image_b, const HostFrame& frame,
                     const FrameSettings& s) {
    for (int from = 0; from < frame.h; from += KEY_BAND_ROWS) {
        const int to = from + KEY_BAND_ROWS < frame.h ? from + KEY_BAND_ROWS : frame.h;
        for (int y = from; y < to; ++y) {
            convert_rows(yc2rgb, RgbB, image_b, frame, y, y + 1);
            prefetch_rgb_row(RgbA, y, frame.w);
        }
        key_rows(s, frame.w, from, to);
    }
}

// The inner edge map from both edge line maps, unless the plane holds it already.
void update_inner_map(const FrameSettings& s, int w, int h) {
    const InnerMapSource source = inner_map_source(s, w, h);
    if (same_source(InnerMap, source)) return;
    build_inner_edge_map(w, h, s.edge_sens_upper, s.edge_sens_lower, s.edge_split_pct);
    if (s.despeckle_before_fill) despeckle_inner_edges(w, h);
    if (s.edge_fill != 0) complete_edges(w, h, s.edge_fill);
    InnerMap = source;
}

// The refinement stages after the key and the overlay, in this order, then the hand
// work of frame `cur`. The grain passes leave their WorkMask marks out: the stages after
// them that read WorkMask (contour rounding, the hand work) clear it first.
void refine_mask(const FrameSettings& s, int w, int h, int cur) {
    smooth_key_mask(w, h);
    if (s.erase_large_grains) {
        fill_background_grains_unmarked(w, h, s.grain_limit);
        erase_subject_grains_unmarked(w, h, s.grain_limit);
    }
    if (s.strong_rounding) {
        close_thin_gaps(w, h);
        round_contours(w, h, s.round_strength);
    }
    smooth_key_mask(w, h);
    if (s.erase_large_grains) fill_background_grains_unmarked(w, h, s.grain_limit);
    apply_hand_work(cur, w, h);
}

}  // namespace

bool frame_fits_planes(const FILTER_PROC_INFO* fpip) {
    return fpip->w >= 1 && fpip->h >= 1 && fpip->w <= MAX_FRAME_W && fpip->h <= MAX_FRAME_H &&
           fpip->max_w >= fpip->w && fpip->ycp_edit != nullptr && fpip->ycp_temp != nullptr;
}

BOOL HOST_CALL func_proc(FILTER* fp, FILTER_PROC_INFO* fpip) {
    bool multi_threaded_host =
        fp != nullptr && fp->exfunc != nullptr && fp->exfunc->exec_multi_thread_func != nullptr;
    // One atomic step: a call that finds the pipeline busy is turned away.
    bool was_busy = PipelineBusy.exchange(true);
    if (was_busy && multi_threaded_host) return TRUE;
    process_frame(fp, fpip);
    // Leave the flag set if another call owned it (only possible on a host that never
    // tests it, where the flag carries no meaning).
    if (!was_busy) PipelineBusy.store(false);
    return TRUE;
}

void process_frame(FILTER* fp, FILTER_PROC_INFO* fpip) {
    if (!admitted(fp, fpip)) return;
    const EXFUNC* ex = fp->exfunc;
    const FrameSettings s = read_frame_settings(fp->track, fp->check);
    HostFrame frame = host_frame(fpip);
    const ViewSelections views = RunTime.views;
    note_precise_setting(s.cache_precise);

    const int cur = ex->get_frame(fpip->editp);
    PIXEL_YC* image_b = comparison_frame(ex, fpip->editp, cur, s.head_frame);
    if (image_b == nullptr) return;
    const bool rekey = !s.show_background && s.mask_type != 0 && FrameCache.cached_frame == cur &&
                       FrameCache.cached_head_frame == s.head_frame;
    if (!rekey) convert_rows(ex->yc2rgb, RgbB, image_b, frame);
    if (s.show_background) {
        background_view(ex->rgb2yc, frame, RgbB);
        return;
    }
    if (s.mask_type == 0) return;
    const PIXEL_YC colour1 = make_mask_colour(ex->rgb2yc, s.mask_color1);
    const PIXEL_YC colour2 = make_mask_colour(ex->rgb2yc, s.mask_color2);

    if (rekey) {
        update_inner_map(s, frame.w, frame.h);
        convert_and_key(ex->yc2rgb, image_b, frame, s);
    } else {
        update_edge_maps(ex->yc2rgb, frame, cur, s.head_frame);
        update_inner_map(s, frame.w, frame.h);
        key_rows(s, frame.w, 0, frame.h);
    }
    refine_mask(s, frame.w, frame.h, cur);

    // The output, inside the split view when it is on; the host takes the split image
    // from ycp_edit.
    if (s.debug_split) split_view_top_left(ex->rgb2yc, frame, views.top_left);
    compose_output(frame.edit, frame.stride, frame.w, frame.h, s.mask_type, colour1, colour2);
    if (s.debug_split) {
        split_view_finish(ex->rgb2yc, frame, image_b, views.top_right, views.bottom_left);
        fpip->ycp_edit = frame.edit;
        fpip->ycp_temp = frame.temp;
    }
}

void forget_cached_frame() {
    InnerMap.valid = false;
    FrameCache.cached_frame = -1;
    FrameCache.cached_head_frame = -1;
    FrameCache.cached_precise = -1;
}

void reset_pipeline_state() {
    forget_cached_frame();
    PipelineBusy.store(false);
    RunTime.file_dialog_open.store(false);
}
