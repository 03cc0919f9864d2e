// Shared pieces of the fuzz targets: frame sizes drawn from the input, masks made
// from a few bytes (tiles, rectangles, generated shapes), checks of the cells around
// the frame, and a stop that prints what went wrong.
#pragma once

#include "shell/work_buffers.h"
#include "tests/hostile/shapes.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzz {

// Ends the run with a message; libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* what, long a = 0, long b = 0, long c = 0) {
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s (%ld, %ld, %ld)\n", what, a, b, c);
    std::abort();
}

// MOKURINA_FUZZ_VERBOSE=1 prints what each input decodes to (for checking seeds).
inline bool verbose() {
    static const bool on = std::getenv("MOKURINA_FUZZ_VERBOSE") != nullptr;
    return on;
}
#define FUZZ_SAY(...)                                           \
    do {                                                        \
        if (fuzz::verbose()) std::fprintf(stderr, __VA_ARGS__); \
    } while (0)

// MOKURINA_FUZZ_TOLERATE=name,...: known, reported faults the targets step around.
inline bool tolerated(const char* name) {
    static const char* list = std::getenv("MOKURINA_FUZZ_TOLERATE");
    if (list == nullptr) return false;
    const size_t n = std::strlen(name);
    for (const char* p = std::strstr(list, name); p != nullptr; p = std::strstr(p + 1, name))
        if ((p == list || p[-1] == ',') && (p[n] == 0 || p[n] == ',')) return true;
    return false;
}

// Frames of more cells than this take the reference rounding (tests/engine_b) minutes
// under the sanitizers when a region's outline is too long to keep (every start cell on
// it walks 30,000 steps); with "slow-reference-rounding" tolerated fuzz_contour rounds
// larger frames and checks their bounds, but does not run the reference on them.
const long long SLOW_ROUNDING_CELLS = 128 * 128;

// A size of 1 to `largest`, mostly small so that runs stay fast, sometimes the largest
// sizes of all, where the row and stack limits are met.
inline int pick_size(FuzzedDataProvider& in, int largest) {
    const int kind = in.ConsumeIntegralInRange(0, 31);
    int v;
    if (kind < 4)
        v = in.ConsumeIntegralInRange(1, 3);
    else if (kind < 18)
        v = in.ConsumeIntegralInRange(1, 16);
    else if (kind < 25)
        v = in.ConsumeIntegralInRange(1, 64);
    else if (kind < 30)
        v = in.ConsumeIntegralInRange(1, 300);
    else if (kind == 30)
        v = in.ConsumeIntegralInRange(1, largest);
    else
        v = largest - in.ConsumeIntegralInRange(0, 2);
    return v < 1 ? 1 : (v > largest ? largest : v);
}

// A frame size, each side from pick_size. Frames of more than 256 x 256 cells cost
// seconds under the sanitizers, so most of them are cut down to that area (keeping
// their width, which is where the row and stride limits lie); one in 32 stays.
inline void pick_frame(FuzzedDataProvider& in, int largest, int* w, int* h) {
    *w = pick_size(in, largest);
    *h = pick_size(in, largest);
    if (static_cast<long long>(*w) * *h > 65536 && in.ConsumeIntegralInRange(0, 31) != 0) {
        const int cut = 65536 / *w;
        *h = cut < 1 ? 1 : cut;
    }
}

inline int saturate(long long v) {
    return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : static_cast<int>(v));
}

// Any int, mostly from a few interesting groups.
inline int pick_int(FuzzedDataProvider& in, int lo, int hi) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0:
            return in.ConsumeIntegral<int>();
        case 1: {
            const int edges[] = {
                INT32_MIN, INT32_MIN + 1, -65536, -32769, -32768,        -2,       -1, 0, 1,
                2,         32767,         32768,  65535,  INT32_MAX - 1, INT32_MAX};
            return edges[in.ConsumeIntegralInRange<size_t>(0,
                                                           sizeof(edges) / sizeof(edges[0]) - 1)];
        }
        case 2:
            return saturate(static_cast<long long>(lo) - in.ConsumeIntegralInRange(0, 3));
        case 3:
            return saturate(static_cast<long long>(hi) + in.ConsumeIntegralInRange(0, 3));
        default:
            return in.ConsumeIntegralInRange(lo, hi);
    }
}

// splitmix64: a generator seeded from the input, for shapes larger than the input.
struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += UINT64_C(0x9E3779B97F4A7C15));
        z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
        z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
        return z ^ (z >> 31);
    }
    int below(int n) { return n <= 0 ? 0 : static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

// A w x h byte picture, row-major without stride.
struct Cells {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> v;
    uint8_t& at(int x, int y) { return v[static_cast<size_t>(y) * w + x]; }
};

// Fills `cells` (already sized) with a mask of the values in `alphabet`, drawn from
// the input: a tiled pattern, generated shapes, rectangles and noise.
inline void make_mask(FuzzedDataProvider& in, Cells& cells, const uint8_t* alphabet,
                      int alphabet_size) {
    const int w = cells.w, h = cells.h;
    const uint8_t on = alphabet[0], off = alphabet[1 % alphabet_size];
    Random rnd(in.ConsumeIntegral<uint64_t>());
    const int shape = in.ConsumeIntegralInRange(0, 9);
    FUZZ_SAY("mask %d x %d shape %d\n", w, h, shape);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool set = false;
            switch (shape) {
                case 0:
                    set = false;
                    break;
                case 1:
                    set = ((x + y) & 1) != 0;
                    break;  // checkerboard
                case 2:
                    set = (y & 1) == 0 || (x & 1) == 0;
                    break;  // comb
                case 3:
                    set = (y & 1) != 0;
                    break;  // rows
                case 4:
                    set = (x & 1) != 0;
                    break;  // columns
                case 5:
                    set = rnd.below(2) != 0;
                    break;  // half noise
                case 6:
                    set = rnd.below(8) == 0;
                    break;  // sparse noise
                case 7:
                    set = ((x / 3 + y / 3) & 1) != 0;
                    break;  // coarse board
                case 8:
                    set = ((x ^ y) & 3) == 0;
                    break;  // lattice
                default:
                    set = true;
                    break;
            }
            cells.at(x, y) = set ? on : off;
        }
    // A one-cell spiral path of `on` between walls of `off`.
    if (in.ConsumeIntegralInRange(0, 7) == 0) draw_spiral(cells.v, w, h, on, off);
    // A tile taken from the input, repeated over the frame (or over a part of it).
    if (in.ConsumeBool()) {
        const int tw = in.ConsumeIntegralInRange(1, 16), th = in.ConsumeIntegralInRange(1, 16);
        std::vector<uint8_t> tile(static_cast<size_t>(tw) * th);
        for (auto& t : tile) t = alphabet[in.ConsumeIntegralInRange(0, alphabet_size - 1)];
        const int x0 = in.ConsumeIntegralInRange(0, w - 1),
                  y0 = in.ConsumeIntegralInRange(0, h - 1);
        const int x1 = in.ConsumeIntegralInRange(x0, w - 1),
                  y1 = in.ConsumeIntegralInRange(y0, h - 1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) cells.at(x, y) = tile[(y % th) * tw + (x % tw)];
    }
    // Rectangles and single cells.
    const int rects = in.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < rects && in.remaining_bytes() > 0; ++i) {
        const int x0 = in.ConsumeIntegralInRange(0, w - 1),
                  y0 = in.ConsumeIntegralInRange(0, h - 1);
        const int x1 = in.ConsumeIntegralInRange(x0, w - 1),
                  y1 = in.ConsumeIntegralInRange(y0, h - 1);
        const uint8_t value = alphabet[in.ConsumeIntegralInRange(0, alphabet_size - 1)];
        const bool outline = in.ConsumeBool();
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (!outline || x == x0 || x == x1 || y == y0 || y == y1) cells.at(x, y) = value;
    }
    const int dots = in.ConsumeIntegralInRange(0, 32);
    for (int i = 0; i < dots && in.remaining_bytes() > 0; ++i)
        cells.at(in.ConsumeIntegralInRange(0, w - 1), in.ConsumeIntegralInRange(0, h - 1)) =
            alphabet[in.ConsumeIntegralInRange(0, alphabet_size - 1)];
}

// Copies a picture into rows 0..h-1 of a plane; the rest of those rows gets `beside`.
inline void load_rows(unsigned char* plane, const Cells& cells, uint8_t beside) {
    for (int y = 0; y < cells.h; ++y) {
        unsigned char* row = plane + static_cast<size_t>(y) * MASK_STRIDE;
        std::memcpy(row, cells.v.data() + static_cast<size_t>(y) * cells.w, cells.w);
        std::memset(row + cells.w, beside, MASK_STRIDE - cells.w);
    }
}

// True when the frame's cells of the plane equal the picture.
inline bool rows_equal(const unsigned char* plane, const Cells& cells) {
    for (int y = 0; y < cells.h; ++y)
        if (std::memcmp(plane + static_cast<size_t>(y) * MASK_STRIDE,
                        cells.v.data() + static_cast<size_t>(y) * cells.w, cells.w) != 0)
            return false;
    return true;
}

// The first cell outside the w x h frame, within rows 0..rows-1, that does not hold
// `expected`; -1 when there is none.
inline long outside_changed(const unsigned char* plane, int w, int h, int rows, uint8_t expected) {
    for (int y = 0; y < rows; ++y) {
        const unsigned char* row = plane + static_cast<size_t>(y) * MASK_STRIDE;
        for (int x = y < h ? w : 0; x < MASK_STRIDE; ++x)
            if (row[x] != expected) return static_cast<long>(y) * MASK_STRIDE + x;
    }
    return -1;
}

}  // namespace fuzz
