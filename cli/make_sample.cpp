// Generates the demo's sample scene procedurally: a room seen by a locked-off camera,
// a take in which a figure walks across it, and a clean take of the empty room, both
// with their own sensor noise. Written losslessly (FFV1 in Matroska).
//
//   mokurina_make_sample OUTDIR [FRAMES [WIDTHxHEIGHT]]
//
// writes OUTDIR/take.mkv and OUTDIR/clean.mkv, 640x360 (or the size given: the same
// scene scaled, with noise of its own per pixel) at 30 frames per second.
#include "cli/media.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_perlin.h>
#pragma GCC diagnostic pop

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int W = 640, H = 360;
const int FLOOR_Y = 236;  // where the wall meets the floor

struct Colour {
    float r, g, b;
};

Colour mix(Colour a, Colour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Colour scale(Colour a, float s) {
    return {a.r * s, a.g * s, a.b * s};
}

float clamp01(float v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// Coverage of a shape from its signed distance in pixels (negative inside): a one-pixel
// soft edge, as a lens and sensor give.
float coverage(float d) {
    return clamp01(0.5f - d);
}

float segment_distance(float px, float py, float ax, float ay, float bx, float by, float r) {
    float dx = bx - ax, dy = by - ay;
    float len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? clamp01(((px - ax) * dx + (py - ay) * dy) / len2) : 0;
    float qx = ax + t * dx - px, qy = ay + t * dy - py;
    return std::sqrt(qx * qx + qy * qy) - r;
}

float ellipse_distance(float px, float py, float cx, float cy, float rx, float ry) {
    // A good approximation near the outline, which is all the edge needs.
    float nx = (px - cx) / rx, ny = (py - cy) / ry;
    float k = std::sqrt(nx * nx + ny * ny);
    float g = std::sqrt(nx * nx / (rx * rx) + ny * ny / (ry * ry));
    return g > 0 ? (k - 1) * k / g : -std::min(rx, ry);
}

// ---- The empty room -------------------------------------------------------------------------
std::vector<Colour> room() {
    std::vector<Colour> img(W * H);
    const Colour wall_top = {206, 192, 168}, wall_low = {184, 166, 140};
    const Colour plank_a = {138, 92, 58}, plank_b = {118, 76, 46};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Colour c;
            if (y < FLOOR_Y) {
                // Plaster: a vertical gradient with a soft fractal texture.
                float t = static_cast<float>(y) / FLOOR_Y;
                c = mix(wall_top, wall_low, t);
                float n = stb_perlin_fbm_noise3(x / 48.0f, y / 48.0f, 0.5f, 2.0f, 0.5f, 4);
                c = scale(c, 1.0f + 0.05f * n);
                // A skirting board along the bottom of the wall.
                if (y > FLOOR_Y - 14)
                    c = scale(Colour{236, 232, 222}, y > FLOOR_Y - 3 ? 0.8f : 1.f);
            } else {
                // Floorboards in perspective: planks fan out from a vanishing point.
                float depth = static_cast<float>(y - FLOOR_Y) / (H - FLOOR_Y);
                float u = (x - W * 0.5f) / (0.35f + depth) / 44.0f;
                int plank = static_cast<int>(std::floor(u));
                float grain = stb_perlin_noise3(u * 0.3f, y / 3.0f, plank * 1.7f, 0, 0, 0);
                c = mix(plank_a, plank_b, (plank & 1) ? 0.7f : 0.2f);
                c = scale(c, 0.92f + 0.08f * grain + 0.1f * depth);
                if (u - plank < 0.04f) c = scale(c, 0.6f);  // the gap between planks
            }
            img[y * W + x] = c;
        }
    // A framed picture on the wall: a landscape in miniature.
    for (int y = 40; y < 150; ++y)
        for (int x = 400; x < 560; ++x) {
            Colour c;
            if (x < 408 || x >= 552 || y < 48 || y >= 142) {
                c = {70, 48, 30};
            } else {
                float t = (y - 48) / 94.0f;
                c = mix(Colour{120, 170, 220}, Colour{230, 210, 170}, t * 1.4f > 1 ? 1 : t * 1.4f);
                float hill = 110 + 14 * std::sin(x / 17.0f) + 6 * std::sin(x / 5.0f);
                if (y > hill) c = mix(Colour{70, 120, 60}, Colour{40, 80, 40}, (y - hill) / 40.f);
            }
            img[y * W + x] = c;
        }
    // A potted plant at the left and a shelf with boxes at the right.
    for (int y = 120; y < H; ++y)
        for (int x = 20; x < 130; ++x) {
            float pot =
                std::max(std::abs(x - 75.0f) - (18 + (y - 250) * 0.15f), std::abs(y - 275.0f) - 25);
            Colour& p = img[y * W + x];
            if (pot < 0) p = mix(p, Colour{170, 80, 50}, coverage(pot));
            for (int leaf = 0; leaf < 7; ++leaf) {
                float a = -1.2f + leaf * 0.4f;
                float d = segment_distance(x, y, 75, 250, 75 + 70 * std::sin(a),
                                           250 - 100 * std::cos(a) + 10 * (leaf % 2), 7);
                float shade = 0.75f + 0.08f * leaf;
                p = mix(p, scale(Colour{60, 130, 55}, shade), coverage(d));
            }
        }
    const Colour boxes[3] = {{200, 60, 50}, {60, 90, 170}, {230, 190, 60}};
    for (int y = 0; y < FLOOR_Y; ++y)
        for (int x = 560; x < W; ++x) {
            Colour& p = img[y * W + x];
            if (y >= 170 && y < 178) p = {110, 80, 55};  // the shelf board
            for (int b = 0; b < 3; ++b) {
                int bx = 568 + b * 24, top = 130 + b * 9;
                if (x >= bx && x < bx + 20 && y >= top && y < 170)
                    p = scale(boxes[b], 1 - 0.1f * (x - bx) / 20);
            }
        }
    return img;
}

// ---- The figure -----------------------------------------------------------------------------
struct Layer {
    float d;  // signed distance
    Colour c;
};

// The figure at time t (frames), as layers painted back to front at pixel (x, y).
void figure(float t, float x, float y, Layer* layers, int* n) {
    float cx = 150 + t * 3.6f;                          // walks right
    float bob = 3.0f * std::fabs(std::sin(t * 0.21f));  // rises with each step
    float swing = std::sin(t * 0.21f);
    float hip_y = 250 - bob, shoulder_y = 160 - bob;
    const Colour skin = {226, 182, 150}, hair = {58, 38, 28}, shirt = {36, 128, 138},
                 trousers = {146, 146, 156}, shoe = {28, 26, 26};
    int k = 0;
    // A limb of two segments, upper part in `top`, lower part in `low`.
    auto limb = [&](float ax, float ay, float jx, float jy, float ex, float ey, float r, Colour top,
                    Colour low) {
        layers[k++] = {segment_distance(x, y, ax, ay, jx, jy, r), top};
        layers[k++] = {segment_distance(x, y, jx, jy, ex, ey, r * 0.85f), low};
    };
    // Far arm and leg first, a little darker; then the body; then the near limbs.
    float knee = 20 * swing, foot = 30 * swing;
    limb(cx, hip_y, cx - knee, 292 - bob, cx - foot - 4, 330, 12, scale(trousers, 0.8f),
         scale(trousers, 0.8f));
    layers[k++] = {segment_distance(x, y, cx - foot - 6, 334, cx - foot + 10, 335, 6), shoe};
    limb(cx, shoulder_y + 6, cx + 16 * swing, 200 - bob, cx + 28 * swing + 3, 236 - bob, 9,
         scale(shirt, 0.8f), scale(skin, 0.85f));
    layers[k++] = {segment_distance(x, y, cx, shoulder_y + 10, cx, hip_y - 8, 26), shirt};
    limb(cx, hip_y, cx + knee, 292 - bob, cx + foot - 4, 330, 12, trousers, trousers);
    layers[k++] = {segment_distance(x, y, cx + foot - 6, 334, cx + foot + 10, 335, 6), shoe};
    limb(cx, shoulder_y + 6, cx - 16 * swing, 200 - bob, cx - 28 * swing + 3, 236 - bob, 9,
         scale(shirt, 1.08f), skin);
    layers[k++] = {segment_distance(x, y, cx, shoulder_y - 4, cx, shoulder_y - 16, 8), skin};
    layers[k++] = {ellipse_distance(x, y, cx + 3, shoulder_y - 36, 19, 23), skin};
    layers[k++] = {ellipse_distance(x, y, cx - 1, shoulder_y - 47, 21, 16), hair};
    layers[k++] = {ellipse_distance(x, y, cx - 15, shoulder_y - 38, 7, 12), hair};
    *n = k;
}

// The figure's soft shadow on the floor darkens the room a little.
float shadow(float t, float x, float y) {
    float cx = 150 + t * 3.6f;
    float d = ellipse_distance(x, y, cx + 10, 336, 48, 9);
    return 1.0f - 0.28f * clamp01(0.5f - d / 10.0f);
}

// ---- Noise ----------------------------------------------------------------------------------
struct Random {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 16);
    }
    // About normal, standard deviation 1 (the sum of four uniforms).
    float gauss() {
        float sum = 0;
        for (int i = 0; i < 4; ++i) sum += (next() & 0xFFFF) / 65535.0f;
        return (sum - 2.0f) * 1.732f;
    }
};

unsigned char to_byte(float v) {
    int i = static_cast<int>(std::lround(v));
    return static_cast<unsigned char>(i < 0 ? 0 : (i > 255 ? 255 : i));
}

bool write_take(const std::string& path, const std::vector<Colour>& base, int frames,
                bool with_figure, uint64_t seed, int out_w, int out_h) {
    std::string error;
    auto writer = cli::create_writer(path, out_w, out_h, cli::Rate{30, 1}, &error);
    if (!writer) {
        std::fprintf(stderr, "make_sample: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    Random rnd{seed};
    std::vector<PIXEL> frame(static_cast<size_t>(out_w) * out_h);
    Layer layers[24];
    const float sx = static_cast<float>(W) / out_w, sy = static_cast<float>(H) / out_h;
    for (int f = 0; f < frames; ++f) {
        const float t = static_cast<float>(f), figure_x = 150 + t * 3.6f;
        for (int y = 0; y < out_h; ++y)
            for (int x = 0; x < out_w; ++x) {
                // The scene's pixel under this one, and the point in the scene.
                int bx = x * W / out_w, by = y * H / out_h;
                Colour c = base[by * W + bx];
                if (with_figure) {
                    float px = (x + 0.5f) * sx, py = (y + 0.5f) * sy;
                    if (by >= FLOOR_Y) c = scale(c, shadow(t, px, py));
                    int n = 0;
                    // The figure lies within 60 pixels of its centre line.
                    if (std::fabs(px - figure_x) < 90) figure(t, px, py, layers, &n);
                    for (int i = 0; i < n; ++i)
                        if (layers[i].d < 1.0f) c = mix(c, layers[i].c, coverage(layers[i].d));
                }
                // Sensor noise, stronger in the darks, the same in both takes.
                float sigma = 1.6f + 1.4f * (1.0f - (c.r + c.g + c.b) / 765.0f);
                PIXEL& p = frame[static_cast<size_t>(y) * out_w + x];
                p.r = to_byte(c.r + sigma * rnd.gauss());
                p.g = to_byte(c.g + sigma * rnd.gauss());
                p.b = to_byte(c.b + sigma * rnd.gauss());
            }
        if (!writer->write(f, frame.data(), &error)) {
            std::fprintf(stderr, "make_sample: %s: %s\n", path.c_str(), error.c_str());
            return false;
        }
    }
    if (!writer->finish(&error)) {
        std::fprintf(stderr, "make_sample: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: mokurina_make_sample OUTDIR [FRAMES [WIDTHxHEIGHT]]\n");
        return 2;
    }
    std::string dir = argv[1];
    int frames = argc >= 3 ? std::atoi(argv[2]) : 90;
    if (frames < 1 || frames > 10000) {
        std::fprintf(stderr, "make_sample: FRAMES must be 1 to 10000\n");
        return 2;
    }
    int out_w = W, out_h = H;
    if (argc == 4 && (std::sscanf(argv[3], "%dx%d", &out_w, &out_h) != 2 || out_w < 16 ||
                      out_h < 16 || out_w > 2048 || out_h > 2048)) {
        std::fprintf(stderr, "make_sample: the size must be WIDTHxHEIGHT, 16 to 2048 each\n");
        return 2;
    }
    std::vector<Colour> base = room();
    if (!write_take(dir + "/take.mkv", base, frames, true, 0x9E3779B97F4A7C15ull, out_w, out_h))
        return 1;
    if (!write_take(dir + "/clean.mkv", base, frames, false, 0xD1B54A32D192ED03ull, out_w, out_h))
        return 1;
    return 0;
}
