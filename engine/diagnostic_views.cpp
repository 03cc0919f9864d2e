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

PIXEL_YC* temp_cell(const HostFrame& frame, const Quadrant& q, int c, int r) {
    return frame.temp + static_cast<ptrdiff_t>(q.top + r) * frame.stride + q.left + c;
}

// Copies the host pixels of a frame with the frame's stride, unchanged.
void copy_quadrant(const HostFrame& frame, const Quadrant& q, const PIXEL_YC* source) {
    for (int r = 0; r < q.hh; ++r)
        for (int c = 0; c < q.hw; ++c)
            *temp_cell(frame, q, c, r) =
                source[static_cast<ptrdiff_t>(2 * r) * frame.stride + 2 * c];
}

// Shows a byte plane as grey, each value scaled (x 128 for the inner edge map,
// wrapping at 256), one host conversion per cell.
void grey_quadrant(RgbToYc rgb2yc, const HostFrame& frame, const Quadrant& q,
                   const unsigned char* plane, int scale) {
    for (int r = 0; r < q.hh; ++r)
        for (int c = 0; c < q.hw; ++c) {
            unsigned char v = static_cast<unsigned char>(
                (plane[static_cast<ptrdiff_t>(2 * r) * MASK_STRIDE + 2 * c] * scale) & 0xFF);
            PIXEL grey = {v, v, v};
            rgb2yc(temp_cell(frame, q, c, r), &grey, 1);
        }
}

}  // namespace

void split_view_top_left(RgbToYc rgb2yc, const HostFrame& frame, int top_left) {
    const int hw = frame.w / 2, hh = frame.h / 2;
    const Quadrant quadrant = {0, 0, hw, hh};
    if (top_left == 0)
        copy_quadrant(frame, quadrant, frame.edit);
    else
        grey_quadrant(rgb2yc, frame, quadrant, EdgePlanes[EDGE_MAP_A], 1);
}

void split_view_finish(RgbToYc rgb2yc, HostFrame& frame, const PIXEL_YC* image_b, int top_right,
                       int bottom_left) {
    const int hw = frame.w / 2, hh = frame.h / 2;
    const Quadrant right = {hw, 0, hw, hh};
    const Quadrant left_below = {0, hh, hw, hh};
    const Quadrant right_below = {hw, hh, hw, hh};

    if (top_right == 0)
        copy_quadrant(frame, right, image_b);
    else
        grey_quadrant(rgb2yc, frame, right, EdgePlanes[EDGE_MAP_B], 1);

    if (bottom_left == 0)
        grey_quadrant(rgb2yc, frame, left_below, EdgePlanes[EDGE_MAP_A], 1);
    else if (bottom_left == 1)
        grey_quadrant(rgb2yc, frame, left_below, EdgePlanes[EDGE_MAP_B], 1);
    else
        grey_quadrant(rgb2yc, frame, left_below, EdgePlanes[EDGE_INNER], 128);

    copy_quadrant(frame, right_below, frame.edit);

    PIXEL_YC* composed = frame.edit;
    frame.edit = frame.temp;
    frame.temp = composed;
}

void background_view(RgbToYc rgb2yc, const HostFrame& frame, const unsigned char* rgb_b) {
    for (int y = 0; y < frame.h; ++y)
        rgb2yc(frame.edit + static_cast<ptrdiff_t>(y) * frame.stride,
               reinterpret_cast<PIXEL*>(const_cast<unsigned char*>(rgb_b) +
                                        static_cast<ptrdiff_t>(y) * RGB_STRIDE),
               frame.w);
}
