#include "tests/windows/scene.h"

#include "tests/windows/image_io.h"

#include <cstdint>
#include <cstdio>

namespace winhost {

namespace {

// Large enough that, at the default grain size (regions up to 21,000 cells are
// grains), both the subject and the background survive as regions of their own.
const int W = 250;
const int H = 190;

// A small deterministic noise source, so that every take carries a grain of its own.
struct Noise {
    uint32_t state;
    int next(int amplitude) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 16) % static_cast<uint32_t>(2 * amplitude + 1)) -
               amplitude;
    }
};

unsigned char clamp_byte(int v) {
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void put(RgbImage* image, int x, int y, int r, int g, int b) {
    if (x < 0 || y < 0 || x >= image->w || y >= image->h) return;
    unsigned char* p = &image->rgb[(static_cast<size_t>(y) * image->w + x) * 3];
    p[0] = clamp_byte(r);
    p[1] = clamp_byte(g);
    p[2] = clamp_byte(b);
}

int background_r(int x) {
    return 40 + x / 2;
}
int background_g(int y) {
    return 90 + y / 2;
}
int background_b(int x, int y) {
    return 130 + (x + y) / 6;
}

// The background: a gradient with the dark frame of a window and a pale post.
RgbImage draw_background(uint32_t seed) {
    RgbImage image;
    image.w = W;
    image.h = H;
    image.rgb.resize(static_cast<size_t>(W) * H * 3);
    Noise noise{seed};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int r = background_r(x), g = background_g(y), b = background_b(x, y);
            const bool frame_row = (y == 20 || y == 80) && x >= 170 && x <= 240;
            const bool frame_column = (x == 170 || x == 240) && y >= 20 && y <= 80;
            if (frame_row || frame_column) {
                r = 30;
                g = 30;
                b = 40;
            }
            if (x >= 14 && x <= 20) {
                r = 210;
                g = 210;
                b = 200;
            }
            put(&image, x, y, r + noise.next(3), g + noise.next(3), b + noise.next(3));
        }
    return image;
}

// The footage: the background taken again (new grain) with the subject `shift` pixels
// to the right: a warm striped body with a hole, a thin arm to a small blob, a lower
// part close to the background's colour, and a few loose specks.
RgbImage draw_subject(int shift, uint32_t seed) {
    RgbImage image = draw_background(seed);
    Noise noise{seed ^ 0x5A5A5A5Au};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int cx = x - shift;
            const int ex = cx - 110, ey = y - 112;
            const bool body = ex * ex * 72 * 72 + ey * ey * 100 * 100 <= 100 * 100 * 72 * 72;
            const int hx = cx - 125, hy = y - 95;
            const bool hole = hx * hx + hy * hy <= 36;
            const bool arm = (y == 58 || y == 59) && cx >= 170 && cx <= 216;
            const int bx = cx - 222, by = y - 55;
            const bool blob = bx * bx + by * by <= 81;
            if ((body && !hole) || arm || blob) {
                int r = 200, g = 95, b = 60;
                if (body && ey > 40) {  // close to the background's colour
                    r = background_r(x) + 45;
                    g = background_g(y) - 20;
                    b = background_b(x, y) - 10;
                }
                if (body && (cx + y) % 9 == 0) g += 40;  // stripes inside the subject
                put(&image, x, y, r + noise.next(4), g + noise.next(4), b + noise.next(4));
            }
        }
    const int specks[][2] = {{30, 170}, {31, 170}, {60, 8}, {235, 150}, {236, 151}, {150, 186}};
    for (const auto& s : specks) put(&image, s[0] + shift, s[1], 220, 60, 200);
    return image;
}

// Points of every kind on frame 0: stamps of each tip marking subject and background
// (one held over frame 1, one at the frame's corner, one far outside), a background
// pocket filled back as subject; on frame 1 a background fill of the whole figure.
const char* const HAND_WORK_CSV =
    "     0,     0, 103,  110,  112\r\n"
    "     0,     1,   5,   30,   30\r\n"
    "     0,     0,   2,  249,  189\r\n"
    "     0,     0, 104,  212,   59\r\n"
    "     0,     0, 105,   70,  100\r\n"
    "     0,     0,   1,   70,  100\r\n"
    "     0,     0,   4, 5000,   10\r\n"
    "     1,     0, 101,  227,   55\r\n"
    "     1,     0,   3,    0,    0\r\n";

}  // namespace

bool write_scene(const std::string& directory) {
    const std::string d = directory + "/";
    if (!save_png(d + "background.png", draw_background(1)) ||
        !save_png(d + "subject0.png", draw_subject(0, 2)) ||
        !save_png(d + "subject1.png", draw_subject(5, 3)))
        return false;
    FILE* f = fopen((d + "hand_work.csv").c_str(), "wb");
    if (f == nullptr) return false;
    fputs(HAND_WORK_CSV, f);
    return fclose(f) == 0;
}

}  // namespace winhost
