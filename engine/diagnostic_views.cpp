#include "engine/diagnostic_views.h"

#include "shell/work_buffers.h"

#include <cstddef>

namespace {

// A quadrant of ycp_temp: hw x hh cells starting at (left, top); cell (c, r) shows
// source pixel (2c, 2r).
struct Quadrant {
    int left;
    int top;
    int hw;
    int hh;
};

PIXEL_YC* temp_cell(FILTER_PROC_INFO* fpip, const Quadrant& q, int c, int r) {
    return fpip->ycp_temp + static_cast<ptrdiff_t>(q.top + r) * fpip->max_w + q.left + c;
}

// Copies the host pixels of a frame with the frame's stride, unchanged.
void copy_quadrant(FILTER_PROC_INFO* fpip, const Quadrant& q, const PIXEL_YC* source) {
    for (int r = 0; r < q.hh; ++r)
        for (int c = 0; c < q.hw; ++c)
            *temp_cell(fpip, q, c, r) =
                source[static_cast<ptrdiff_t>(2 * r) * fpip->max_w + 2 * c];
}

// Shows a byte plane as grey, each value scaled (x 128 for the inner edge map,
// wrapping at 256), one host conversion per cell.
void grey_quadrant(FILTER* fp, FILTER_PROC_INFO* fpip, const Quadrant& q,
                   const unsigned char* plane, int scale) {
    for (int r = 0; r < q.hh; ++r)
        for (int c = 0; c < q.hw; ++c) {
            unsigned char v = static_cast<unsigned char>(
                (plane[static_cast<ptrdiff_t>(2 * r) * MASK_STRIDE + 2 * c] * scale) & 0xFF);
            PIXEL grey = {v, v, v};
            fp->exfunc->rgb2yc(temp_cell(fpip, q, c, r), &grey, 1);
        }
}

}  // namespace

void split_view_top_left(FILTER* fp, FILTER_PROC_INFO* fpip, int sel1) {
    const int hw = fpip->w / 2, hh = fpip->h / 2;
    const Quadrant top_left = {0, 0, hw, hh};
    if (sel1 == 0)
        copy_quadrant(fpip, top_left, fpip->ycp_edit);
    else
        grey_quadrant(fp, fpip, top_left, EdgePlanes[3], 1);
}

void split_view_finish(FILTER* fp, FILTER_PROC_INFO* fpip, const PIXEL_YC* image_b, int sel2,
                       int sel3) {
    const int hw = fpip->w / 2, hh = fpip->h / 2;
    const Quadrant top_right = {hw, 0, hw, hh};
    const Quadrant bottom_left = {0, hh, hw, hh};
    const Quadrant bottom_right = {hw, hh, hw, hh};

    if (sel2 == 0)
        copy_quadrant(fpip, top_right, image_b);
    else
        grey_quadrant(fp, fpip, top_right, EdgePlanes[1], 1);

    if (sel3 == 0)
        grey_quadrant(fp, fpip, bottom_left, EdgePlanes[3], 1);
    else if (sel3 == 1)
        grey_quadrant(fp, fpip, bottom_left, EdgePlanes[1], 1);
    else
        grey_quadrant(fp, fpip, bottom_left, EdgePlanes[5], 128);

    copy_quadrant(fpip, bottom_right, fpip->ycp_edit);

    PIXEL_YC* composed = fpip->ycp_edit;
    fpip->ycp_edit = fpip->ycp_temp;
    fpip->ycp_temp = composed;
}

void background_view(FILTER* fp, FILTER_PROC_INFO* fpip, const unsigned char* rgb_b) {
    for (int y = 0; y < fpip->h; ++y)
        fp->exfunc->rgb2yc(
            fpip->ycp_edit + static_cast<ptrdiff_t>(y) * fpip->max_w,
            reinterpret_cast<PIXEL*>(const_cast<unsigned char*>(rgb_b) +
                                     static_cast<ptrdiff_t>(y) * RGB_STRIDE),
            fpip->w);
}
