#include "engine/compositing.h"

#include "engine/simd.h"
#include "shell/work_buffers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

PIXEL_YC make_mask_colour(RgbToYc rgb2yc, int index) {
    PIXEL rgb;
    rgb.b = (index & 1) ? 255 : 0;
    rgb.r = (index & 2) ? 255 : 0;
    rgb.g = (index & 4) ? 255 : 0;
    PIXEL_YC yc = {0, 0, 0};
    rgb2yc(&yc, &rgb, 1);
    return yc;
}

namespace {

// Which classes are painted, and with what.
struct Painting {
    bool subject;
    bool background;
    PIXEL_YC subject_colour;
    PIXEL_YC background_colour;
};

// Columns from..w-1 of one row, one pixel at a time.
void compose_pixels(const Painting& paint, const unsigned char* mask, PIXEL_YC* row, int from,
                    int w) {
    for (int x = from; x < w; ++x) {
        const bool background = mask[x] >= KEY_BACKGROUND;
        if (background ? paint.background : paint.subject)
            row[x] = background ? paint.background_colour : paint.subject_colour;
    }
}

#if defined(MOKURINA_SIMD_SSE2)
static_assert(sizeof(PIXEL_YC) == 6, "PIXEL_YC is three packed 16-bit fields");

// Eight pixels (48 bytes, three registers) at a time. Per pattern of the eight pixels'
// classes (bit i set: pixel i is painted with colour A), the three registers of 16-bit
// lane masks that pick colour A's lanes.
struct LaneMasks {
    alignas(16) uint16_t lanes[256][24];
};

constexpr LaneMasks make_lane_masks() {
    LaneMasks masks{};
    for (int pattern = 0; pattern < 256; ++pattern)
        for (int lane = 0; lane < 24; ++lane)
            masks.lanes[pattern][lane] = ((pattern >> (lane / 3)) & 1) ? 0xFFFF : 0;
    return masks;
}

constexpr LaneMasks LANE_MASKS = make_lane_masks();

struct EightPixels {
    __m128i v[3];
};

EightPixels repeat(PIXEL_YC colour) {
    PIXEL_YC pixels[8];
    for (PIXEL_YC& p : pixels) p = colour;
    EightPixels out;
    std::memcpy(out.v, pixels, sizeof pixels);
    return out;
}

// Colour A goes to the painted class (the background, or the subject when only it is
// painted); with both classes painted, colour B (the subject's) to the others, else
// they are rewritten with their own value.
struct Sse2Paint {
    bool both;
    bool a_is_background;
    EightPixels a;
    EightPixels b;
};

Sse2Paint sse2_paint(const Painting& paint) {
    Sse2Paint p;
    p.both = paint.subject && paint.background;
    p.a_is_background = paint.background;
    p.a = repeat(p.a_is_background ? paint.background_colour : paint.subject_colour);
    p.b = repeat(paint.subject_colour);
    return p;
}

// Bit i set where cell i of `m` is painted with colour A (subject: m <= 1, where m minus
// 1 saturates to 0).
inline int colour_a_bits(const Sse2Paint& p, __m128i m) {
    const __m128i subject =
        _mm_cmpeq_epi8(_mm_subs_epu8(m, _mm_set1_epi8(static_cast<char>(KEY_BACKGROUND - 1))),
                       _mm_setzero_si128());
    const int subject_bits = _mm_movemask_epi8(subject);
    return p.a_is_background ? subject_bits ^ 0xFFFF : subject_bits;
}
inline int colour_a_bits8(const Sse2Paint& p, const unsigned char* mask) {
    return colour_a_bits(p, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask))) & 0xFF;
}
inline int colour_a_bits16(const Sse2Paint& p, const unsigned char* mask) {
    return colour_a_bits(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask)));
}

// Eight pixels at `out` by `pattern` (bit i: pixel i takes colour A). A group all of one
// class is stored flat or left alone.
inline void compose_group(const Sse2Paint& p, int pattern, PIXEL_YC* pixels) {
    __m128i* out = reinterpret_cast<__m128i*>(pixels);
    if (pattern == 0xFF) {
        for (int k = 0; k < 3; ++k) _mm_storeu_si128(out + k, p.a.v[k]);
        return;
    }
    if (pattern == 0) {
        if (p.both)
            for (int k = 0; k < 3; ++k) _mm_storeu_si128(out + k, p.b.v[k]);
        return;
    }
    const __m128i* lanes = reinterpret_cast<const __m128i*>(LANE_MASKS.lanes[pattern]);
    for (int k = 0; k < 3; ++k) {
        const __m128i pick = _mm_load_si128(lanes + k);
        const __m128i other = p.both ? p.b.v[k] : _mm_loadu_si128(out + k);
        _mm_storeu_si128(
            out + k, _mm_or_si128(_mm_and_si128(pick, p.a.v[k]), _mm_andnot_si128(pick, other)));
    }
}

// Columns from .. to-1 of one row, eight pixels at a time, the last (to - from) % 8 one
// at a time.
void compose_span(const Painting& paint, const Sse2Paint& colours, const unsigned char* mask,
                  PIXEL_YC* row, int from, int to) {
    // A copy whose address is not taken: the stores into the frame cannot change it, so
    // the colours stay in registers.
    const Sse2Paint p = colours;
    int x = from;
    for (; x + 8 <= to; x += 8) compose_group(p, colour_a_bits8(p, mask + x), row + x);
    compose_pixels(paint, mask, row, x, to);
}

// Thirty-two pixels are 192 bytes, three whole cache lines when the first pixel starts
// one. Such a block of one flat colour is streamed past the caches: the lines are
// written whole, so they need not be read first, which halves the traffic to memory of
// the frame's flat parts (compositing is the last stage to touch the frame).
const int BLOCK_PIXELS = 32;
const uintptr_t LINE_BYTES = 64;

// The first column of a row whose pixel starts a cache line: at most 31 columns in, as
// 32 pixels span three lines; none (-1) for a row at an odd address.
int first_line_column(const PIXEL_YC* row) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(row);
    for (int x = 0; x < BLOCK_PIXELS; ++x)
        if ((at + sizeof(PIXEL_YC) * static_cast<uintptr_t>(x)) % LINE_BYTES == 0) return x;
    return -1;
}

inline void stream_block(const EightPixels& colour, PIXEL_YC* pixels) {
    __m128i* out = reinterpret_cast<__m128i*>(pixels);
    for (int group = 0; group < BLOCK_PIXELS / 8; ++group)
        for (int k = 0; k < 3; ++k) _mm_stream_si128(out + 3 * group + k, colour.v[k]);
}

void compose_sse2(const Painting& paint, PIXEL_YC* frame, int stride, int w, int h) {
    const Sse2Paint colours = sse2_paint(paint);
    for (int y = 0; y < h; ++y) {
        const Sse2Paint p = colours;  // as in compose_span
        const unsigned char* mask = KeyMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        PIXEL_YC* row = frame + static_cast<ptrdiff_t>(y) * stride;
        const int first = first_line_column(row);
        if (p.both || first < 0 || first + BLOCK_PIXELS > w) {
            compose_span(paint, colours, mask, row, 0, w);
            continue;
        }
        compose_span(paint, colours, mask, row, 0, first);
        int x = first;
        for (; x + BLOCK_PIXELS <= w; x += BLOCK_PIXELS) {
            const int low = colour_a_bits16(p, mask + x);
            const int high = colour_a_bits16(p, mask + x + 16);
            if ((low & high) == 0xFFFF) {
                stream_block(p.a, row + x);
            } else if ((low | high) != 0) {
                compose_group(p, low & 0xFF, row + x);
                compose_group(p, low >> 8, row + x + 8);
                compose_group(p, high & 0xFF, row + x + 16);
                compose_group(p, high >> 8, row + x + 24);
            }
        }
        compose_span(paint, colours, mask, row, x, w);
    }
    // The streamed stores reach memory before the host reads the frame.
    _mm_sfence();
}
#endif

}  // namespace

void compose_output(PIXEL_YC* frame, int stride, int w, int h, int mask_type, PIXEL_YC mask_yc1,
                    PIXEL_YC mask_yc2) {
    Painting paint;
    paint.subject = mask_type == 2 || mask_type == 3;
    paint.background = mask_type != 2;
    paint.subject_colour = mask_type == 3 ? mask_yc2 : mask_yc1;
    paint.background_colour = mask_yc1;
#if defined(MOKURINA_SIMD_SSE2)
    compose_sse2(paint, frame, stride, w, h);
#else
    for (int y = 0; y < h; ++y)
        compose_pixels(paint, KeyMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE,
                       frame + static_cast<ptrdiff_t>(y) * stride, 0, w);
#endif
}
