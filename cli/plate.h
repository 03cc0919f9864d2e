// A clean plate from footage in which the subject moves: the per-pixel temporal median
// of sampled frames, and the pixels that were never still.
#pragma once

#include "cli/advisor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct Plate {
    Frame image;
    // 1 where fewer than half of the samples lie within `tolerance` of the median in
    // every channel: the pixel moved (or was covered) most of the time, so the median
    // may show the subject or a moving background.
    std::vector<uint8_t> unstill;
    int64_t unstill_count = 0;
    int tolerance = 0;
    double noise_sigma = 0;  // temporal noise the tolerance was made from
};

// Samples of one size, at least one. The median of an even count is the lower middle.
Plate median_plate(const std::vector<Frame>& samples);

}  // namespace cli
