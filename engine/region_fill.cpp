// Size-limited scan-line flood fill over KeyMask and the two large-grain passes.
//
// The fill explores the whole 4-connected region of the seed's value, marking every
// visited cell 1 in WorkMask and listing up to `limit` of them in PointList; only when
// the region turned out to have at most `limit` cells are the listed cells repainted.
#include "engine/region_fill.h"

#include "shell/work_buffers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct Seed {
    int32_t x;
    int32_t y;
};

// The full-stack test is made once per popped seed, but the span that follows can push
// one seed per run of qualifying cells above and below it: at most 2 x ceil(n / 2) for
// a span of n cells, so 2048 in the widest frame. The storage takes those pushes; the
// capacity that ends a fill stays 50,000.
const int SEED_STACK_STORAGE = SEED_STACK_CAPACITY + MAX_FRAME_W + 16;
Seed SeedStack[SEED_STACK_STORAGE];

}  // namespace

void region_fill(int x, int y, int w, int h, int limit, unsigned char value) {
    // A seed outside the frame or a frame larger than the planes has no region.
    if (w > MAX_FRAME_W || h > MAX_FRAME_H || x < 0 || y < 0 || x >= w || y >= h) return;
    unsigned char* const key = KeyMask;
    unsigned char* const work = WorkMask;
    if (work[static_cast<ptrdiff_t>(y) * MASK_STRIDE + x] != 0) return;

    const unsigned char target = key[static_cast<ptrdiff_t>(y) * MASK_STRIDE + x];
    uint32_t* const list = PointList;
    int count = 0;
    int top = 0;
    SeedStack[top++] = {x, y};

    for (;;) {
        if (top >= SEED_STACK_CAPACITY) break;  // full stack: the fill ends here
        const Seed seed = SeedStack[--top];
        const int sy = seed.y;
        unsigned char* const krow = key + static_cast<ptrdiff_t>(sy) * MASK_STRIDE;
        unsigned char* const wrow = work + static_cast<ptrdiff_t>(sy) * MASK_STRIDE;
        int sx = seed.x;
        if (wrow[sx] != 0) {  // stale: reached by another span since it was pushed
            if (top == 0) break;
            continue;
        }
        while (sx > 0 && krow[sx - 1] == target && wrow[sx - 1] == 0) --sx;

        // One seed per run of qualifying cells in the row above and in the row below,
        // at the run's leftmost cell under the span; the row above is tested first.
        const bool has_above = sy > 0;
        const bool has_below = sy < h - 1;
        const unsigned char* const kup = krow - MASK_STRIDE;
        const unsigned char* const wup = wrow - MASK_STRIDE;
        const unsigned char* const kdown = krow + MASK_STRIDE;
        const unsigned char* const wdown = wrow + MASK_STRIDE;
        bool above_open = false;
        bool below_open = false;
        const uint32_t row_ref = cell_ref(0, sy);
        for (int cx = sx; cx < w && krow[cx] == target && wrow[cx] == 0; ++cx) {
            wrow[cx] = 1;
            ++count;
            if (count <= limit) list[count - 1] = row_ref + static_cast<uint32_t>(cx);
            if (has_above) {
                if (kup[cx] == target && wup[cx] == 0) {
                    if (!above_open) SeedStack[top++] = {cx, sy - 1};
                    above_open = true;
                } else {
                    above_open = false;
                }
            }
            if (has_below) {
                if (kdown[cx] == target && wdown[cx] == 0) {
                    if (!below_open) SeedStack[top++] = {cx, sy + 1};
                    below_open = true;
                } else {
                    below_open = false;
                }
            }
        }
        if (top == 0) break;
    }

    // Paint only a region within the limit; the marks stay either way.
    if (count > limit) return;
    for (int i = 0; i < count; ++i) key[list[i]] = value;
}

namespace {

const uint64_t LOW7 = UINT64_C(0x7F7F7F7F7F7F7F7F);
const uint64_t HIGH = UINT64_C(0x8080808080808080);

// The high bit of every byte of v that is not zero.
inline uint64_t nonzero_bytes(uint64_t v) {
    return (((v & LOW7) + LOW7) | v) & HIGH;
}

// Calls region_fill at every free cell whose KeyMask value is (SeedOnEqual) or is not
// `seed_value`, in raster order, after clearing WorkMask.
template <bool SeedOnEqual>
void fill_grains(int w, int h, int limit, unsigned char seed_value, unsigned char paint) {
    if (w < 1 || h < 1 || w > MAX_FRAME_W || h > MAX_FRAME_H) return;
    std::memset(WorkMask, 0, static_cast<size_t>(h) * MASK_STRIDE);
    const uint64_t seed_word = UINT64_C(0x0101010101010101) * seed_value;
    for (int y = 0; y < h; ++y) {
        const unsigned char* const krow = KeyMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        const unsigned char* const wrow = WorkMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        int x = 0;
        while (x < w) {
            // Skip eight cells at a time while none of them is a free seed cell. The
            // words are read afresh after every fill, which marks whole regions.
            while (x + 8 <= w) {
                uint64_t keys;
                uint64_t marks;
                std::memcpy(&keys, krow + x, sizeof(keys));
                std::memcpy(&marks, wrow + x, sizeof(marks));
                const uint64_t differs = nonzero_bytes(keys ^ seed_word);
                const uint64_t seeds = SeedOnEqual ? ~differs & HIGH : differs;
                if ((seeds & ~nonzero_bytes(marks)) != 0) break;
                x += 8;
            }
            if (x >= w) break;
            const bool seeds = SeedOnEqual ? krow[x] == seed_value : krow[x] != seed_value;
            if (wrow[x] == 0 && seeds) region_fill(x, y, w, h, limit, paint);
            ++x;
        }
    }
}

}  // namespace

void fill_background_grains(int w, int h, int limit) {
    fill_grains<false>(w, h, limit, KEY_SUBJECT, KEY_SUBJECT);
}

void erase_subject_grains(int w, int h, int limit) {
    fill_grains<true>(w, h, limit, KEY_SUBJECT, KEY_BACKGROUND);
}
