#include "engine/pipeline.h"

#include "engine/colour_key.h"
#include "engine/compositing.h"
#include "engine/contour_rounding.h"
#include "engine/diagnostic_views.h"
#include "engine/edge_completion.h"
#include "engine/edge_line_map.h"
#include "engine/inner_edges.h"
#include "engine/region_fill.h"
#include "handwork/apply_hand_work.h"
#include "shell/parameters.h"
#include "shell/work_buffers.h"
#include "window/controls.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

FrameCacheState FrameCache = {-1, -1, -1};
std::atomic<bool> PipelineBusy(false);
std::atomic<bool> FileDialogOpen(false);
int frame_w = 0;
int frame_h = 0;
int sel1 = 0;
int sel2 = 0;
int sel3 = 2;
PIXEL_YC mask_yc1 = {0, 0, 0};
PIXEL_YC mask_yc2 = {0, 0, 0};

namespace {

ParameterSnapshot take_snapshot(const FILTER* fp) {
    const int* t = fp->track;
    const int* c = fp->check;
    ParameterSnapshot s;
    s.chroma_width = t[Track::chroma_width];
    s.edge_sens_upper = t[Track::edge_sens_upper];
    s.edge_sens_lower = t[Track::edge_sens_lower];
    s.edge_split_pct = t[Track::edge_split_pct];
    s.edge_fill = t[Track::edge_fill];
    s.grain_pixels = t[Track::grain_pixels];
    s.round_strength = t[Track::round_strength];
    s.head_frame = t[Track::head_frame];
    s.mask_type = t[Track::mask_type];
    s.mask_color1 = t[Track::mask_color1];
    s.mask_color2 = t[Track::mask_color2];
    s.precise_chroma = c[Check::precise_chroma];
    s.despeckle_before_fill = c[Check::despeckle_before_fill];
    return s;
}

// Until the filter window has created its lists, the selections they start with.
int list_selection(HWND list, int first_selection) {
    if (list == nullptr) return first_selection;
    return static_cast<int>(SendMessageA(list, CB_GETCURSEL, 0, 0));
}

// 3 x grain_pixels, kept within 0 .. HAND_FILL_LIMIT: no frame has more cells, and a
// negative limit repaints nothing just as 0 does, so the result is the same as with the
// unbounded product, without its overflow.
int grain_fill_limit(int grain_pixels) {
    const int64_t limit = 3 * static_cast<int64_t>(grain_pixels);
    if (limit < 0) return 0;
    return limit > HAND_FILL_LIMIT ? HAND_FILL_LIMIT : static_cast<int>(limit);
}

void convert_rows(FILTER* fp, unsigned char* rgb, PIXEL_YC* yc, int w, int h, int stride) {
    for (int y = 0; y < h; ++y)
        fp->exfunc->yc2rgb(reinterpret_cast<PIXEL*>(rgb + static_cast<ptrdiff_t>(y) * RGB_STRIDE),
                           yc + static_cast<ptrdiff_t>(y) * stride, w);
}

}  // namespace

bool frame_fits_planes(const FILTER_PROC_INFO* fpip) {
    return fpip->w >= 1 && fpip->h >= 1 && fpip->w <= MAX_FRAME_W && fpip->h <= MAX_FRAME_H &&
           fpip->max_w >= fpip->w && fpip->ycp_edit != nullptr && fpip->ycp_temp != nullptr;
}

BOOL HOST_CALL func_proc(FILTER* fp, FILTER_PROC_INFO* fpip) {
    bool multi_threaded_host = fp != nullptr && fp->exfunc != nullptr &&
                               fp->exfunc->exec_multi_thread_func != nullptr;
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
    // 1. Admission.
    if (fp == nullptr || fpip == nullptr || fp->exfunc == nullptr || fp->track == nullptr ||
        fp->check == nullptr)
        return;
    const EXFUNC* ex = fp->exfunc;
    void* editp = fpip->editp;
    if (!ex->is_editing(editp) && !ex->is_saving(editp)) return;
    if (FileDialogOpen.load()) return;
    if (!work_buffers_exist()) return;
    // The planes hold 2048 x 2048 pixels: any other geometry passes unchanged.
    if (!frame_fits_planes(fpip)) return;

    // 2. Snapshot and frame size.
    const ParameterSnapshot p = take_snapshot(fp);
    const int w = fpip->w;
    const int h = fpip->h;
    frame_w = w;
    frame_h = h;

    // 3. List selections; 4. mask colours.
    sel1 = list_selection(ComboBox1, 0);
    sel2 = list_selection(ComboBox2, 0);
    sel3 = list_selection(ComboBox3, 2);
    mask_yc1 = make_mask_colour(fp, p.mask_color1);
    mask_yc2 = make_mask_colour(fp, p.mask_color2);

    // 5. Switching precise_chroma invalidates the cache.
    if (FrameCache.cached_precise != p.precise_chroma) {
        FrameCache.cached_frame = -1;
        FrameCache.cached_head_frame = -1;
    }
    FrameCache.cached_precise = p.precise_chroma;

    // 6. Image B, the comparison head frame.
    const int cur = ex->get_frame(editp);
    // The host does not clamp head_frame: a sum beyond the int range names no frame.
    const int64_t head = static_cast<int64_t>(cur) + p.head_frame;
    if (head < INT32_MIN || head > INT32_MAX) return;
    PIXEL_YC* image_b = static_cast<PIXEL_YC*>(ex->get_ycp(editp, static_cast<int>(head)));
    if (image_b == nullptr) return;

    // 7. Image B into RgbB, row by row, with the stride of the frame being filtered.
    convert_rows(fp, RgbB, image_b, w, h, fpip->max_w);

    // 8. Background view; 9. mask_type 0 ends the frame unchanged.
    if (fp->check[Check::show_background]) {
        background_view(fp, fpip, RgbB);
        return;
    }
    if (p.mask_type == 0) return;

    // 10. Edge line maps under the frame cache.
    if (FrameCache.cached_frame != cur || FrameCache.cached_head_frame != p.head_frame) {
        build_edge_line_map(w, h, RgbB, 0, 1);
        FrameCache.cached_head_frame = p.head_frame;
    }
    if (FrameCache.cached_frame != cur) {
        convert_rows(fp, RgbA, fpip->ycp_edit, w, h, fpip->max_w);
        build_edge_line_map(w, h, RgbA, 2, 3);
        FrameCache.cached_frame = cur;
    }

    // 11. Clear the mask rows of the frame (whole rows, so columns beyond w read 0).
    std::memset(KeyMask, 0, static_cast<size_t>(h) * MASK_STRIDE);

    // 12. Colour-difference key.
    if (p.precise_chroma)
        lab_distance_key(w, h, p.chroma_width);
    else
        rgb_box_key(w, h, p.chroma_width);

    // 13. Refinement, in this order.
    const int* check = fp->check;
    const int grain_limit = grain_fill_limit(p.grain_pixels);
    build_inner_edge_map(w, h, p.edge_sens_upper, p.edge_sens_lower, p.edge_split_pct);
    if (p.despeckle_before_fill) despeckle_inner_edges(w, h);
    if (p.edge_fill != 0) complete_edges(w, h, p.edge_fill);
    if (check[Check::inner_edge_overlay]) overlay_inner_edges(w, h);
    smooth_key_mask(w, h);
    if (check[Check::erase_large_grains]) {
        fill_background_grains(w, h, grain_limit);
        erase_subject_grains(w, h, grain_limit);
    }
    if (check[Check::strong_rounding]) {
        close_thin_gaps(w, h);
        round_contours(w, h, p.round_strength);
    }
    smooth_key_mask(w, h);
    if (check[Check::erase_large_grains]) fill_background_grains(w, h, grain_limit);
    apply_hand_work(fp, editp, w, h);

    // 14. to 16. Output, inside the split view when it is on.
    const bool split = check[Check::debug_split] != 0;
    if (split) split_view_top_left(fp, fpip, sel1);
    compose_output(fpip, w, h, p.mask_type, mask_yc1, mask_yc2);
    if (split) split_view_finish(fp, fpip, image_b, sel2, sel3);
}

void reset_pipeline_state() {
    FrameCache.cached_frame = -1;
    FrameCache.cached_head_frame = -1;
    FrameCache.cached_precise = -1;
    PipelineBusy.store(false);
    FileDialogOpen.store(false);
}
