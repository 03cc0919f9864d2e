// Generates the demo's sample scene procedurally: a room seen by a locked-off camera,
// a take in which a figure walks across it, and a clean take of the empty room, both
// with their own sensor noise. Written losslessly (FFV1 in Matroska).
//
//   mokurina_make_sample [--size WxH] OUTDIR [FRAMES]
//
// writes OUTDIR/take.mkv and OUTDIR/clean.mkv, 640x360 (or the size given: the same
// scene scaled) at 30 frames per second.
//
//   mokurina_make_sample --scene NAME [--size WxH] [--frames N] [--step T] OUTDIR
//
// writes a variant of the scene for the quality benchmark (bench/quality) and the
// exact subject mask of every frame, OUTDIR/truth.mkv: the figure where it covers at
// least half a pixel; its shadow, the moving leaves and the screen are background.
#include "cli/media.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_perlin.h>
#pragma GCC diagnostic pop

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const int BASE_W = 640, BASE_H = 360;  // the demo's size; the room's own units
const int FLOOR_Y = 236;               // where the wall meets the floor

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

// ---- What a scene holds --------------------------------------------------------------------
// The demo's scene is the default; the quality benchmark varies it. Coordinates of
// the drawing are those of the 640x360 room; other sizes sample it at their pixel
// centres.
struct Actor {
    float s;       // size against the demo's figure
    float ax, ay;  // where the figure's feet are at its time 0
    float t0;      // its time at frame 0
    float speed;   // its time per frame
};

struct Scene {
    int w = BASE_W, h = BASE_H;
    float noise = 1;         // sensor noise against the demo's
    float flicker = 0;       // random gain per frame of the take, +-
    float drift = 0;         // gain lost from the first to the last frame of the take
    float shadow = 0.28f;    // darkening of the cast shadow at its centre
    float shadow_soft = 10;  // its soft edge
    float shadow_rx = 48, shadow_ry = 9, shadow_dx = 10;
    bool camouflage = false;  // clothing close to the wall's colour
    bool moving = false;      // swaying leaves and a flickering screen in both takes
    float plate_shift = 0;    // clean take off by this many pixels of the frame, both axes
    std::vector<Actor> actors{{1, 150, 336, 0, 1}};
};

// ---- The empty room -------------------------------------------------------------------------
// The room at point (x, y), at time t for the parts that move.
Colour room_at(const Scene& scene, float x, float y, float t) {
    const Colour wall_top = {206, 192, 168}, wall_low = {184, 166, 140};
    const Colour plank_a = {138, 92, 58}, plank_b = {118, 76, 46};
    Colour c;
    if (y < FLOOR_Y) {
        // Plaster: a vertical gradient with a soft fractal texture.
        float ty = static_cast<float>(y) / FLOOR_Y;
        c = mix(wall_top, wall_low, ty);
        float n = stb_perlin_fbm_noise3(x / 48.0f, y / 48.0f, 0.5f, 2.0f, 0.5f, 4);
        c = scale(c, 1.0f + 0.05f * n);
        // A skirting board along the bottom of the wall.
        if (y > FLOOR_Y - 14) c = scale(Colour{236, 232, 222}, y > FLOOR_Y - 3 ? 0.8f : 1.f);
    } else {
        // Floorboards in perspective: planks fan out from a vanishing point.
        float depth = static_cast<float>(y - FLOOR_Y) / (BASE_H - FLOOR_Y);
        float u = (x - BASE_W * 0.5f) / (0.35f + depth) / 44.0f;
        int plank = static_cast<int>(std::floor(u));
        float grain = stb_perlin_noise3(u * 0.3f, y / 3.0f, plank * 1.7f, 0, 0, 0);
        c = mix(plank_a, plank_b, (plank & 1) ? 0.7f : 0.2f);
        c = scale(c, 0.92f + 0.08f * grain + 0.1f * depth);
        if (u - plank < 0.04f) c = scale(c, 0.6f);  // the gap between planks
    }
    // A framed picture on the wall: a landscape in miniature (a screen when it moves).
    if (y >= 40 && y < 150 && x >= 400 && x < 560) {
        if (x < 408 || x >= 552 || y < 48 || y >= 142) {
            c = {70, 48, 30};
        } else {
            float ty = (y - 48) / 94.0f;
            c = mix(Colour{120, 170, 220}, Colour{230, 210, 170}, ty * 1.4f > 1 ? 1 : ty * 1.4f);
            float hill = 110 + 14 * std::sin(x / 17.0f) + 6 * std::sin(x / 5.0f);
            if (y > hill) c = mix(Colour{70, 120, 60}, Colour{40, 80, 40}, (y - hill) / 40.f);
            if (scene.moving)
                c = scale(c,
                          1.0f + 0.25f * stb_perlin_noise3(x / 7.0f, y / 7.0f, t * 0.5f, 0, 0, 0));
        }
    }
    // A potted plant at the left (its leaves sway when the scene moves).
    if (y >= 120 && y < BASE_H && x >= 20 && x < 130) {
        float pot =
            std::max(std::abs(x - 75.0f) - (18 + (y - 250) * 0.15f), std::abs(y - 275.0f) - 25);
        if (pot < 0) c = mix(c, Colour{170, 80, 50}, coverage(pot));
        for (int leaf = 0; leaf < 7; ++leaf) {
            float a = -1.2f + leaf * 0.4f;
            if (scene.moving) a += 0.22f * std::sin(t * 0.45f + leaf * 1.3f);
            float d = segment_distance(x, y, 75, 250, 75 + 70 * std::sin(a),
                                       250 - 100 * std::cos(a) + 10 * (leaf % 2), 7);
            float shade = 0.75f + 0.08f * leaf;
            c = mix(c, scale(Colour{60, 130, 55}, shade), coverage(d));
        }
    }
    // A shelf with boxes at the right.
    const Colour boxes[3] = {{200, 60, 50}, {60, 90, 170}, {230, 190, 60}};
    if (y < FLOOR_Y && x >= 560 && x < BASE_W) {
        if (y >= 170 && y < 178) c = {110, 80, 55};  // the shelf board
        for (int b = 0; b < 3; ++b) {
            int bx = 568 + b * 24, top = 130 + b * 9;
            if (x >= bx && x < bx + 20 && y >= top && y < 170)
                c = scale(boxes[b], 1 - 0.1f * (x - bx) / 20);
        }
    }
    return c;
}

// Where pixel i of n samples the room's axis of `base` units: its centre, so that the
// demo's own size samples the integer points.
float sample_at(int i, int n, int base, float shift) {
    if (n == base && shift == 0) return static_cast<float>(i);
    return (i + 0.5f + shift) * base / n - 0.5f;
}

std::vector<Colour> room(const Scene& scene, float t, float shift) {
    std::vector<Colour> img(static_cast<size_t>(scene.w) * scene.h);
    for (int y = 0; y < scene.h; ++y)
        for (int x = 0; x < scene.w; ++x)
            img[static_cast<size_t>(y) * scene.w + x] =
                room_at(scene, sample_at(x, scene.w, BASE_W, shift),
                        sample_at(y, scene.h, BASE_H, shift), t);
    return img;
}

// ---- The figure -----------------------------------------------------------------------------
struct Layer {
    float d;  // signed distance
    Colour c;
};

// The figure at time t (frames), as layers painted back to front at pixel (x, y).
void figure(float t, float x, float y, bool camouflage, Layer* layers, int* n) {
    float cx = 150 + t * 3.6f;                          // walks right
    float bob = 3.0f * std::fabs(std::sin(t * 0.21f));  // rises with each step
    float swing = std::sin(t * 0.21f);
    float hip_y = 250 - bob, shoulder_y = 160 - bob;
    const Colour skin = {226, 182, 150}, hair = {58, 38, 28};
    // Camouflage: a shirt and trousers a few levels off the wall's plaster.
    const Colour shirt = camouflage ? Colour{201, 184, 158} : Colour{36, 128, 138};
    const Colour trousers = camouflage ? Colour{192, 176, 150} : Colour{146, 146, 156};
    const Colour shoe = {28, 26, 26};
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
float shadow(const Scene& scene, float t, float x, float y) {
    float cx = 150 + t * 3.6f;
    float d = ellipse_distance(x, y, cx + scene.shadow_dx, 336, scene.shadow_rx, scene.shadow_ry);
    return 1.0f - scene.shadow * clamp01(0.5f - d / scene.shadow_soft);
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

bool check(bool ok, const std::string& path, const std::string& error) {
    if (!ok) std::fprintf(stderr, "make_sample: %s: %s\n", path.c_str(), error.c_str());
    return ok;
}

// Writes one take; with the figure, also the exact subject mask of every frame to
// `truth` (white subject, black background) unless it is empty.
bool write_take(const std::string& path, const Scene& scene, int frames, float step,
                bool with_figure, uint64_t seed, const std::string& truth) {
    const int w = scene.w, h = scene.h;
    std::string error;
    auto writer = cli::create_writer(path, w, h, cli::Rate{30, 1}, &error);
    if (!check(writer != nullptr, path, error)) return false;
    std::unique_ptr<cli::FrameWriter> truth_writer;
    if (!truth.empty()) {
        truth_writer = cli::create_writer(truth, w, h, cli::Rate{30, 1}, &error);
        if (!check(truth_writer != nullptr, truth, error)) return false;
    }
    Random rnd{seed};
    Random flicker{seed ^ 0x5DEECE66Dull};
    std::vector<PIXEL> frame(static_cast<size_t>(w) * h), mask(frame.size());
    // Pixels of the frame per unit of the room, for the soft edges.
    const float k = std::sqrt(static_cast<float>(w) / BASE_W * static_cast<float>(h) / BASE_H);
    const float shift = with_figure ? 0 : scene.plate_shift;
    std::vector<Colour> base = room(scene, 0, shift);
    Layer layers[24];
    for (int f = 0; f < frames; ++f) {
        const float t = f * step;
        // The clean take's moving parts keep a phase of their own.
        if (scene.moving) base = room(scene, with_figure ? t : t + 37.0f, shift);
        float gain = 1;
        if (with_figure && scene.flicker > 0)
            gain += scene.flicker * ((flicker.next() & 0xFFFF) / 32767.5f - 1.0f);
        if (with_figure && scene.drift > 0 && frames > 1)
            gain -= scene.drift * static_cast<float>(f) / static_cast<float>(frames - 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Colour c = base[static_cast<size_t>(y) * w + x];
                float keep = 1;  // how much of the room shows through the figures
                if (with_figure) {
                    // The figure is drawn at the pixel centres, half a unit beyond the
                    // room's sampling points.
                    float px = (x + 0.5f) * BASE_W / w, py = (y + 0.5f) * BASE_H / h;
                    for (const Actor& a : scene.actors) {
                        bool plain = a.s == 1 && a.ax == 150 && a.ay == 336;
                        float fx = plain ? px : (px - a.ax) / a.s + 150;
                        float fy = plain ? py : (py - a.ay) / a.s + 336;
                        float ft = a.t0 + t * a.speed;
                        float dk = k * a.s;  // frame pixels per unit of the figure
                        if (py >= FLOOR_Y) c = scale(c, shadow(scene, ft, fx, fy));
                        int n = 0;
                        figure(ft, fx, fy, scene.camouflage, layers, &n);
                        for (int i = 0; i < n; ++i)
                            if (layers[i].d * dk < 1.0f) {
                                float cov = coverage(layers[i].d * dk);
                                c = mix(c, layers[i].c, cov);
                                keep *= 1 - cov;
                            }
                    }
                    c = scale(c, gain);
                }
                // Sensor noise, stronger in the darks, the same in both takes.
                float sigma = 1.6f + 1.4f * (1.0f - (c.r + c.g + c.b) / 765.0f);
                if (scene.noise != 1) sigma *= scene.noise;
                PIXEL& p = frame[static_cast<size_t>(y) * w + x];
                p.r = to_byte(c.r + sigma * rnd.gauss());
                p.g = to_byte(c.g + sigma * rnd.gauss());
                p.b = to_byte(c.b + sigma * rnd.gauss());
                unsigned char m = keep <= 0.5f ? 255 : 0;
                mask[static_cast<size_t>(y) * w + x] = PIXEL{m, m, m};
            }
        cli::OutputFrame out;
        out.number = f;
        out.rgb = frame.data();
        if (!check(writer->write_frame(out, &error), path, error)) return false;
        if (truth_writer) {
            cli::OutputFrame truth_frame;
            truth_frame.number = f;
            truth_frame.rgb = mask.data();
            if (!check(truth_writer->write_frame(truth_frame, &error), truth, error))
                return false;
        }
    }
    if (!check(writer->finish(&error), path, error)) return false;
    return !truth_writer || check(truth_writer->finish(&error), truth, error);
}

// The benchmark's conditions, each a change to the demo's scene.
bool make_scene(const std::string& name, Scene* s) {
    if (name == "base") return true;
    if (name == "large") {
        s->actors = {{1.7f, 60, 352, 0, 1}};
    } else if (name == "many") {
        s->actors.clear();
        for (int i = 0; i < 12; ++i)
            s->actors.push_back({0.2f + 0.02f * (i % 4), 30.0f + 47.0f * i,
                                 150.0f + 17.0f * ((i * 7) % 12), 5.0f * i, 0.6f + 0.1f * (i % 3)});
    } else if (name == "noisy") {
        s->noise = 3;
    } else if (name == "flicker") {
        s->flicker = 0.04f;
    } else if (name == "drift") {
        s->drift = 0.08f;
    } else if (name == "shadow") {
        s->shadow = 0.55f;
        s->shadow_soft = 24;
        s->shadow_rx = 95;
        s->shadow_ry = 20;
        s->shadow_dx = 60;
    } else if (name == "camouflage") {
        s->camouflage = true;
    } else if (name == "moving") {
        s->moving = true;
    } else if (name == "subpixel") {
        s->plate_shift = 0.4f;
    } else {
        return false;
    }
    return true;
}

const char* const USAGE =
    "usage: mokurina_make_sample [--size WxH] OUTDIR [FRAMES]\n"
    "       mokurina_make_sample --scene NAME [--size WxH] [--frames N] [--step T] OUTDIR\n"
    "  NAME: base large many noisy flicker drift shadow camouflage moving subpixel\n"
    "  the second form also writes OUTDIR/truth.mkv, the exact subject masks\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Scene scene;
    std::string dir, name;
    int frames = 90;
    float step = 1;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool has_value = i + 1 < args.size();
        if (a == "--scene" && has_value) {
            name = args[++i];
        } else if (a == "--size" && has_value) {
            if (std::sscanf(args[++i].c_str(), "%dx%d", &scene.w, &scene.h) != 2 || scene.w < 16 ||
                scene.h < 16 || scene.w > 2048 || scene.h > 2048) {
                std::fprintf(stderr, "make_sample: --size must be WxH, 16 to 2048 each\n");
                return 2;
            }
        } else if (a == "--frames" && has_value) {
            frames = std::atoi(args[++i].c_str());
        } else if (a == "--step" && has_value) {
            step = static_cast<float>(std::atof(args[++i].c_str()));
        } else {
            positional.push_back(a);
        }
    }
    // The demo's form: OUTDIR [FRAMES].
    if (name.empty() && positional.size() == 2) frames = std::atoi(positional[1].c_str());
    if (positional.empty() || positional.size() > (name.empty() ? 2u : 1u) ||
        (!name.empty() && !make_scene(name, &scene))) {
        std::fprintf(stderr, "%s", USAGE);
        return 2;
    }
    if (frames < 1 || frames > 10000) {
        std::fprintf(stderr, "make_sample: FRAMES must be 1 to 10000\n");
        return 2;
    }
    dir = positional[0];
    const std::string truth = name.empty() ? "" : dir + "/truth.mkv";
    if (!write_take(dir + "/take.mkv", scene, frames, step, true, 0x9E3779B97F4A7C15ull, truth))
        return 1;
    if (!write_take(dir + "/clean.mkv", scene, frames, step, false, 0xD1B54A32D192ED03ull, ""))
        return 1;
    return 0;
}
