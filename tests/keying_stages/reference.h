// Plain versions of the first keying stages, written straight from their
// descriptions, without any of the speed-ups of the stages themselves. They work on
// planes of their own (same strides as the working buffers) so that tests can compare
// them with the stages cell for cell.
#pragma once

#include <vector>

namespace reference {

// A byte plane of MASK_STRIDE rows, or an RGB plane of RGB_STRIDE rows.
using Plane = std::vector<unsigned char>;
Plane byte_plane(unsigned char fill = 0);
Plane rgb_plane(unsigned char fill = 0);

void rgb_box_key(const Plane& a, const Plane& b, Plane& mask, int w, int h, int chroma_width);

struct Lab {
    double l;
    double a;
    double b;
};
Lab lab(int b, int g, int r);
// The squared distance and the match decision of one pixel pair.
double lab_distance_squared(const unsigned char* a, const unsigned char* b);
bool lab_match(const unsigned char* a, const unsigned char* b, int chroma_width);
void lab_distance_key(const Plane& a, const Plane& b, Plane& mask, int w, int h, int chroma_width);

void sobel_magnitude(const Plane& src, Plane& dst, int w, int h);
// The build with its three planes: the scratch plane, the target and plane 4.
void build_edge_line_map(const Plane& rgb, Plane& scratch, Plane& target, Plane& plane4, int w,
                         int h);

void build_inner_edge_map(const Plane& map_b, const Plane& map_a, Plane& inner, int w, int h,
                          int edge_sens_upper, int edge_sens_lower, int edge_split_pct);
void despeckle_inner_edges(Plane& inner, int w, int h);
void overlay_inner_edges(const Plane& inner, Plane& mask, int w, int h);
void smooth_key_mask(Plane& mask, int w, int h);

}  // namespace reference
