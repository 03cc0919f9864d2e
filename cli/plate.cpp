/*
 * Builds a still background from sampled frames in two passes over the pixels. The first takes the
 * per-channel median and gathers deviations on a sparse grid; their median sets the tolerance,
 * which the second pass needs to count how many samples agree with the plate at each pixel.
 */
#include "cli/plate.h"

#include <algorithm>
#include <cmath>

namespace cli {

namespace {

inline uint8_t& channel(PIXEL& p, int c) {
    return c == 0 ? p.b : (c == 1 ? p.g : p.r);
}
inline uint8_t channel_of(const PIXEL& p, int c) {
    return c == 0 ? p.b : (c == 1 ? p.g : p.r);
}

}  // namespace

// No samples give an empty plate. The other frames are indexed by the first one's size, so all
// must match it.
Plate median_plate(const std::vector<Frame>& samples) {
    Plate plate;
    if (samples.empty()) return plate;
    const int w = samples[0].w, h = samples[0].h;
    const size_t n = samples.size(), cells = static_cast<size_t>(w) * h;
    plate.image.w = w;
    plate.image.h = h;
    plate.image.px.assign(cells, PIXEL{0, 0, 0});
    plate.unstill.assign(cells, 0);
    std::vector<uint8_t> values(n);
    // Temporal noise: the median, over a grid of pixels, of each pixel's median absolute
    // deviation from its own median (a passing subject moves neither).
    std::vector<int> deviations;
    std::vector<uint8_t> dev(n);
    // At 1920x1080 this is 2073600 / 20000 = 103, so every 103rd pixel is measured.
    const size_t grid = std::max<size_t>(1, cells / 20000);  // about 20000 pixels
    for (size_t i = 0; i < cells; ++i) {
        PIXEL& out = plate.image.px[i];
        for (int c = 0; c < 3; ++c) {
            for (size_t k = 0; k < n; ++k) values[k] = channel_of(samples[k].px[i], c);
            // Channels are ranked separately, so the resulting colour need not occur in any
            // sample. Values 10, 12, 200, 205 give index 1, hence 12.
            std::nth_element(values.begin(), values.begin() + (n - 1) / 2, values.end());
            channel(out, c) = values[(n - 1) / 2];
        }
        // With two samples the lower middle deviation is always 0 and would tell nothing about
        // noise.
        if (n >= 3 && i % grid == 0) {
            for (size_t k = 0; k < n; ++k)
                dev[k] = static_cast<uint8_t>(std::abs(samples[k].px[i].g - out.g));
            std::nth_element(dev.begin(), dev.begin() + (n - 1) / 2, dev.end());
            deviations.push_back(dev[(n - 1) / 2]);
        }
    }
    if (!deviations.empty()) {
        std::nth_element(deviations.begin(), deviations.begin() + deviations.size() / 2,
                         deviations.end());
        // 1.4826 turns a median absolute deviation into a standard deviation for normal noise; the
        // added 0.5 keeps sigma above zero when the deviation is 0.
        plate.noise_sigma = 1.4826 * (deviations[deviations.size() / 2] + 0.5);
    }
    // Four sigma of the temporal noise, at least 6 levels, so that noise alone leaves a
    // pixel still.
    plate.tolerance = std::max(6, static_cast<int>(std::ceil(4 * plate.noise_sigma)));
    if (n < 2) return plate;
    for (size_t i = 0; i < cells; ++i) {
        const PIXEL& m = plate.image.px[i];
        size_t near = 0;
        for (size_t k = 0; k < n; ++k) {
            const PIXEL& p = samples[k].px[i];
            int d =
                std::max(std::abs(p.b - m.b), std::max(std::abs(p.g - m.g), std::abs(p.r - m.r)));
            near += d <= plate.tolerance;
        }
        // Exactly half counts as still: 2 of 4 passes, 2 of 5 is marked.
        if (2 * near < n) {
            plate.unstill[i] = 1;
            ++plate.unstill_count;
        }
    }
    return plate;
}

}  // namespace cli
