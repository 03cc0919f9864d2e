/*
 * Draws a synthetic frame pair into RgbB and RgbA: B holds a textured backdrop, and A the same
 * backdrop with an elliptical subject blended over it. For each pixel the backdrop is computed
 * once, the subject's coverage and colour follow from its place in the ellipse, and each image
 * then adds noise from its own generator. Everything derives from the size and the seed, so equal
 * arguments give equal pictures. The planes must be allocated beforehand, and bytes beyond 3 * w
 * in a row are left untouched.
 */
#include "bench/bench_scene.h"

#include "shell/work_buffers.h"

#include <cmath>
#include <cstddef>

namespace {

uint32_t hash32(uint32_t v) {
    // Each step can be undone (the multipliers are odd), so different inputs never share a result;
    // zero stays zero.
    v ^= v >> 16;
    v *= 0x7feb352du;
    v ^= v >> 15;
    v *= 0x846ca68bu;
    v ^= v >> 16;
    return v;
}

// Smooth value noise in [-1, 1] with lattice spacing `cell` pixels.
double value_noise(double x, double y, double cell, uint32_t salt) {
    const double fx = x / cell;
    const double fy = y / cell;
    const int ix = static_cast<int>(std::floor(fx));
    const int iy = static_cast<int>(std::floor(fy));
    const double tx = fx - ix;
    const double ty = fy - iy;
    auto lattice = [&](int px, int py) {
        // The casts make the products wrap as unsigned values. The salt gives separate patterns at
        // the same coordinates.
        const uint32_t v = hash32(static_cast<uint32_t>(px) * 73856093u ^
                                  static_cast<uint32_t>(py) * 19349663u ^ salt);
        return v / 2147483647.5 - 1.0;
    };
    // This easing has zero slope at both ends, so no creases show along lattice lines: 0.25
    // becomes 0.15625, 0.5 stays 0.5.
    const double sx = tx * tx * (3 - 2 * tx);
    const double sy = ty * ty * (3 - 2 * ty);
    const double top = lattice(ix, iy) + (lattice(ix + 1, iy) - lattice(ix, iy)) * sx;
    const double bottom =
        lattice(ix, iy + 1) + (lattice(ix + 1, iy + 1) - lattice(ix, iy + 1)) * sx;
    return top + (bottom - top) * sy;
}

struct Noise {
    uint32_t state;
    // About normal with standard deviation 2: a scaled sum of four uniform values.
    double next() {
        double sum = 0;
        for (int i = 0; i < 4; ++i) {
            // A zero state would stay zero forever, so generators must start nonzero.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            sum += (state >> 8) * (1.0 / 16777216.0);
        }
        // Four uniform values sum to mean 2 and variance 1/3; multiplying by the square root of 12
        // gives deviation 2 and limits of about 6.9 either way.
        return (sum - 2.0) * 3.4641;
    }
};

unsigned char to_byte(double v) {
    const long r = std::lround(v);
    // Clamping comes before the cast, which would otherwise wrap 260 to 4.
    return static_cast<unsigned char>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

void background(int x, int y, uint32_t seed, double out[3]) {
    const double texture = 22 * value_noise(x, y, 12, seed) + 9 * value_noise(x, y, 3, seed + 1);
    const bool grout = (x % 96) < 2 || (y % 64) < 2;
    const double shade = grout ? -45 : 0;
    out[0] = 105 + 45 * std::sin(x * 0.011 + y * 0.006) + texture + shade;      // b
    out[1] = 125 + 40 * std::sin(y * 0.010 - x * 0.004 + 1) + texture + shade;  // g
    out[2] = 110 + 35 * std::sin((x + y) * 0.008 + 2) + 0.8 * texture + shade;  // r
}

}  // namespace

void make_bench_scene(int w, int h, uint32_t seed) {
    Noise noise_a = {hash32(seed * 2 + 1) | 1u};
    Noise noise_b = {hash32(seed * 2 + 2) | 1u};
    // An ellipse of area w * h / 3.
    const double cx = 0.5 * w;
    const double cy = 0.55 * h;
    const double rx = 0.36 * w;
    // With rx = 0.36 * w, pi * rx * ry comes to w * h / 3.
    const double ry = h / (3 * 3.14159265358979 * 0.36);
    for (int y = 0; y < h; ++y) {
        unsigned char* a = RgbA + static_cast<ptrdiff_t>(y) * RGB_STRIDE;
        unsigned char* b = RgbB + static_cast<ptrdiff_t>(y) * RGB_STRIDE;
        for (int x = 0; x < w; ++x) {
            double bg[3];
            background(x, y, seed, bg);
            // Coverage of the subject: 1 inside, 0 outside, a ramp of about 1.5 pixels.
            const double ex = (x - cx) / rx;
            const double ey = (y - cy) / ry;
            const double radial = std::sqrt(ex * ex + ey * ey);
            // The outline itself gets 0.5. The ramp is 1.5 pixels along the shorter radius and
            // proportionally wider along the longer one.
            double cover = (1 - radial) * std::fmin(rx, ry) / 1.5 + 0.5;
            cover = cover < 0 ? 0 : (cover > 1 ? 1 : cover);
            double fg[3] = {bg[0], bg[1], bg[2]};
            if (cover > 0) {
                const double t = 14 * value_noise(x, y, 7, seed + 2);
                const double v = (y - (cy - ry)) / (2 * ry);  // 0 at the top of the subject
                if (v < 0.35) {                               // skin
                    fg[0] = 120 + t;
                    fg[1] = 150 + t;
                    fg[2] = 205 + t;
                } else if (std::fabs(ex) < 0.18) {  // a panel close to the backdrop
                    fg[0] = bg[0] + 14 + 0.5 * t;
                    fg[1] = bg[1] - 10 + 0.5 * t;
                    fg[2] = bg[2] + 8;
                } else {  // cloth
                    fg[0] = 150 + 2 * t;
                    fg[1] = 70 + t;
                    fg[2] = 45 + t;
                }
            }
            for (int c = 0; c < 3; ++c) {
                b[3 * x + c] = to_byte(bg[c] + noise_b.next());
                // Noise is drawn even where cover is 0, so the images differ slightly on bare
                // backdrop too.
                a[3 * x + c] = to_byte(cover * fg[c] + (1 - cover) * bg[c] + noise_a.next());
            }
        }
    }
}
