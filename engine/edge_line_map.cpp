#include "engine/edge_line_map.h"

#include "shell/work_buffers.h"

#include <cmath>

void sobel_magnitude(const unsigned char* src, unsigned char* dst, int w, int h) {
    for (int y = 0; y < h; ++y) {
        // The missing row beyond the top or bottom border repeats the border row.
        const unsigned char* up;
        const unsigned char* down;
        if (y == 0) {
            up = src;
            down = src + MASK_STRIDE;
        } else if (y == h - 1) {
            up = src + (y - 1) * MASK_STRIDE;
            down = src + y * MASK_STRIDE;
        } else {
            up = src + (y - 1) * MASK_STRIDE;
            down = src + (y + 1) * MASK_STRIDE;
        }
        const unsigned char* mid = src + y * MASK_STRIDE;
        unsigned char* out = dst + y * MASK_STRIDE;
        for (int x = 0; x <= w - 2; ++x) {
            int left = x == 0 ? 0 : x - 1;
            int right = x + 1;
            int gx = (up[right] - up[left]) + 2 * (mid[right] - mid[left]) + (down[right] - down[left]);
            int gy = (down[left] + 2 * down[x] + down[right]) - (up[left] + 2 * up[x] + up[right]);
            int m = static_cast<int>(std::sqrt(static_cast<double>(gx * gx + gy * gy)));
            out[x] = static_cast<unsigned char>(m <= 255 ? m : 255);
        }
        // The last column copies its left neighbour's result.
        out[w - 1] = out[w - 2];
    }
}

namespace {

void copy_channel(const unsigned char* rgb, int channel, unsigned char* plane, int w, int h) {
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = rgb + y * RGB_STRIDE + channel;
        unsigned char* out = plane + y * MASK_STRIDE;
        for (int x = 0; x < w; ++x) out[x] = row[3 * x];
    }
}

void merge_max(const unsigned char* magnitude, unsigned char* target, int w, int h) {
    for (int y = 0; y < h; ++y) {
        const unsigned char* in = magnitude + y * MASK_STRIDE;
        unsigned char* out = target + y * MASK_STRIDE;
        for (int x = 0; x < w; ++x)
            if (in[x] > out[x]) out[x] = in[x];
    }
}

}  // namespace

void build_edge_line_map(int w, int h, const unsigned char* rgb, int scratch, int target) {
    unsigned char* scratch_plane = EdgePlanes[scratch];
    unsigned char* target_plane = EdgePlanes[target];
    unsigned char* channel_magnitude = EdgePlanes[4];
    copy_channel(rgb, 0, scratch_plane, w, h);
    sobel_magnitude(scratch_plane, target_plane, w, h);
    for (int channel = 1; channel <= 2; ++channel) {
        copy_channel(rgb, channel, scratch_plane, w, h);
        sobel_magnitude(scratch_plane, channel_magnitude, w, h);
        merge_max(channel_magnitude, target_plane, w, h);
    }
}
