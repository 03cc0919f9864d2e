// Small pictures for the advisor's tests.
#pragma once

#include "cli/advisor.h"

#include <cmath>
#include <random>

namespace advisor_test {

// Clamps each channel before narrowing, so 260 becomes 255 instead of wrapping to 4, and -3
// becomes 0.
inline PIXEL rgb(int r, int g, int b) {
    PIXEL p;
    p.r = static_cast<unsigned char>(r < 0 ? 0 : (r > 255 ? 255 : r));
    p.g = static_cast<unsigned char>(g < 0 ? 0 : (g > 255 ? 255 : g));
    p.b = static_cast<unsigned char>(b < 0 ? 0 : (b > 255 ? 255 : b));
    return p;
}

inline bool same(const PIXEL& a, const PIXEL& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

inline cli::Frame flat(int w, int h, PIXEL colour) {
    cli::Frame f;
    f.w = w;
    f.h = h;
    f.px.assign(static_cast<size_t>(w) * h, colour);
    return f;
}

// Adds normal noise of `sigma` levels to every channel.
inline cli::Frame noisy(cli::Frame f, double sigma, unsigned seed) {
    // A fixed seed repeats the same noise on every run with the same standard library.
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0, sigma);
    for (PIXEL& p : f.px) {
        // The draws run in the order b, g, r; changing it would change the picture a seed gives.
        double b = p.b + n(rng), g = p.g + n(rng), r = p.r + n(rng);
        p = rgb(static_cast<int>(std::lround(r)), static_cast<int>(std::lround(g)),
                static_cast<int>(std::lround(b)));
    }
    return f;
}

}  // namespace advisor_test
