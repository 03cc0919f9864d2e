#include "engine/frame_settings.h"

#include "engine/region_fill.h"
#include "shell/parameters.h"

#include <cstdint>

namespace {

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// 3 x grain_pixels, kept within 0 .. HAND_FILL_LIMIT: no frame has more cells, and a
// negative limit repaints nothing just as 0 does, so the result is the same as with the
// unbounded product, without its overflow.
int grain_fill_limit(int grain_pixels) {
    const int64_t limit = 3 * static_cast<int64_t>(grain_pixels);
    if (limit < 0) return 0;
    return limit > HAND_FILL_LIMIT ? HAND_FILL_LIMIT : static_cast<int>(limit);
}

// No channel differs by more than 255, so a width above it matches as 255 does; any
// negative width matches nothing. The L*a*b* key squares its width and takes any value.
int chroma_width(int width, bool precise) {
    return precise ? width : clamp(width, -1, 255);
}

// A row's threshold is 255 - sensitivity: at 255 or above no difference exceeds it, below
// 0 every one does.
int edge_sensitivity(int v) {
    return clamp(v, 0, 256);
}

// The split row is h * pct / 100: from 100 on it lies at or below the last row, from 0
// down at or above the first.
int edge_split(int pct) {
    return clamp(pct, 0, 100);
}

// 0 closes nothing, 2 and above close gaps of one and two cells, 1 and the negative
// values gaps of one cell.
int edge_fill_level(int level) {
    return level == 0 ? 0 : (level >= 2 ? 2 : 1);
}

// Compositing paints the subject for 2 and 3 only, the background for all but 2, and
// uses colour 2 for 3 only: any value but 0, 2 and 3 acts as 1.
int mask_type(int type) {
    return type >= 0 && type <= 3 ? type : 1;
}

}  // namespace

FrameSettings read_frame_settings(const int* track, const int* check) {
    FrameSettings s;
    s.head_frame = track[Track::head_frame];
    s.cache_precise = check[Check::precise_chroma];
    s.precise_chroma = check[Check::precise_chroma] != 0;
    s.chroma_width = chroma_width(track[Track::chroma_width], s.precise_chroma);
    s.edge_sens_upper = edge_sensitivity(track[Track::edge_sens_upper]);
    s.edge_sens_lower = edge_sensitivity(track[Track::edge_sens_lower]);
    s.edge_split_pct = edge_split(track[Track::edge_split_pct]);
    s.despeckle_before_fill = check[Check::despeckle_before_fill] != 0;
    s.edge_fill = edge_fill_level(track[Track::edge_fill]);
    s.inner_edge_overlay = check[Check::inner_edge_overlay] != 0;
    s.erase_large_grains = check[Check::erase_large_grains] != 0;
    s.grain_limit = grain_fill_limit(track[Track::grain_pixels]);
    s.strong_rounding = check[Check::strong_rounding] != 0;
    // Below 1 acts as 1; above the track bar's 10 it is used as given.
    s.round_strength = track[Track::round_strength] < 1 ? 1 : track[Track::round_strength];
    s.show_background = check[Check::show_background] != 0;
    s.mask_type = mask_type(track[Track::mask_type]);
    // Only the three colour bits count.
    s.mask_color1 = track[Track::mask_color1] & 7;
    s.mask_color2 = track[Track::mask_color2] & 7;
    s.debug_split = check[Check::debug_split] != 0;
    return s;
}
