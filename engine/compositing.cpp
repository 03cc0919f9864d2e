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

// The whole frame, eight pixels at a time, the last w % 8 of each row one at a time.
// Colour A goes to the painted class (the background, or the subject when only it is
// painted); with both classes painted, colour B (the subject's) to the others, else
// they are rewritten with their own value. A group all of one class is stored flat
// or left alone.
void compose_sse2(const Painting& paint, PIXEL_YC* frame, int stride, int w, int h) {
    const bool both = paint.subject && paint.background;
    // Colour A is the background colour unless only the subject is painted.
    const bool a_is_background = paint.background;
    const EightPixels a = repeat(a_is_background ? paint.background_colour : paint.subject_colour);
    const EightPixels b = repeat(paint.subject_colour);
    const __m128i subject_limit = _mm_set1_epi8(static_cast<char>(KEY_BACKGROUND - 1));
    const int groups = w / 8;
    for (int y = 0; y < h; ++y) {
        const unsigned char* mask = KeyMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        PIXEL_YC* row = frame + static_cast<ptrdiff_t>(y) * stride;
        for (int g = 0; g < groups; ++g) {
            const __m128i m = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + 8 * g));
            // Subject: m <= 1, where m minus 1 saturates to 0.
            const __m128i subject =
                _mm_cmpeq_epi8(_mm_subs_epu8(m, subject_limit), _mm_setzero_si128());
            const int subject_bits = _mm_movemask_epi8(subject) & 0xFF;
            const int pattern = a_is_background ? subject_bits ^ 0xFF : subject_bits;
            __m128i* out = reinterpret_cast<__m128i*>(row + 8 * g);
            if (pattern == 0xFF) {
                for (int k = 0; k < 3; ++k) _mm_storeu_si128(out + k, a.v[k]);
                continue;
            }
            if (pattern == 0) {
                if (both)
                    for (int k = 0; k < 3; ++k) _mm_storeu_si128(out + k, b.v[k]);
                continue;
            }
            const __m128i* lanes = reinterpret_cast<const __m128i*>(LANE_MASKS.lanes[pattern]);
            for (int k = 0; k < 3; ++k) {
                const __m128i pick = _mm_load_si128(lanes + k);
                const __m128i other = both ? b.v[k] : _mm_loadu_si128(out + k);
                _mm_storeu_si128(out + k, _mm_or_si128(_mm_and_si128(pick, a.v[k]),
                                                       _mm_andnot_si128(pick, other)));
            }
        }
        compose_pixels(paint, mask, row, 8 * groups, w);
    }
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
