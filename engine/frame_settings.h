// The settings of one frame: read from the host's track and check values once, when
// the frame starts, and mapped to the values the stages act on. The host does not
// clamp what it hands over, so every value outside a track bar's range becomes the
// value in range that the stage has always treated it as; the stages get plain values
// from here and never read the host's arrays.
#pragma once

struct FrameSettings {
    // Image B and the frame cache.
    int head_frame;     // as given: current + head_frame is formed in 64 bits
    int cache_precise;  // the precise_chroma check as given; any change empties the cache

    // Colour key.
    bool precise_chroma;  // L*a*b* distance instead of the RGB box
    int chroma_width;     // RGB box: -1 (nothing matches) to 255; L*a*b*: as given

    // Inner edge map: 0 to 256 (thresholds 255 - value: 255 sets nothing, -1 all),
    // the split at 0 to 100 per cent of the rows.
    int edge_sens_upper;
    int edge_sens_lower;
    int edge_split_pct;

    // Refinement, in the order the stages run.
    bool despeckle_before_fill;
    int edge_fill;  // 0 none, 1 one-cell gaps, 2 one- and two-cell gaps
    bool inner_edge_overlay;
    bool erase_large_grains;
    int grain_limit;  // cells a grain may have to be erased: 0 to HAND_FILL_LIMIT
    bool strong_rounding;
    int round_strength;  // 1 and above

    // Output.
    bool show_background;
    int mask_type;    // 0 (the frame passes unchanged), 1, 2 or 3
    int mask_color1;  // colour bits 0 to 7: 1 blue, 2 red, 4 green
    int mask_color2;
    bool debug_split;
};

// track[Track::COUNT] and check[Check::COUNT] as the host holds them.
FrameSettings read_frame_settings(const int* track, const int* check);
