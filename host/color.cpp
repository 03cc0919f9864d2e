#include "host/color.h"

#include <cstdint>

namespace host {

namespace {

// n / d rounded to nearest, halves away from zero; d > 0.
int64_t round_div(int64_t n, int64_t d) {
    return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

unsigned char clamp_byte(int64_t v) {
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The luma weights in thousandths: 299 + 587 + 114 = 1000. 1772 = 2 (1000 - 114) and
// 1402 = 2 (1000 - 299) are the chroma divisors in the same unit.
const int64_t KR = 299, KG = 587, KB = 114;
const int64_t CB_DIV = 1772, CR_DIV = 1402;
const int64_t SCALE = 4096;  // the host's white
const int64_t FULL = 255;    // 8-bit white

}  // namespace

PIXEL_YC rgb_to_yc(PIXEL p) {
    const int64_t r = p.r, g = p.g, b = p.b;
    PIXEL_YC c;
    c.y = static_cast<short>(round_div((KR * r + KG * g + KB * b) * SCALE, 1000 * FULL));
    c.cb = static_cast<short>(round_div((886 * b - KR * r - KG * g) * SCALE, CB_DIV * FULL));
    c.cr = static_cast<short>(round_div((701 * r - KG * g - KB * b) * SCALE, CR_DIV * FULL));
    return c;
}

PIXEL yc_to_rgb(PIXEL_YC c) {
    // In units of 1 / (1000 * 4096) of an 8-bit step, times 255:
    //   R = Y + 1.402 Cr, B = Y + 1.772 Cb, G = (Y - 0.299 R - 0.114 B) / 0.587.
    const int64_t y = c.y, cb = c.cb, cr = c.cr;
    const int64_t d = 1000 * SCALE;
    PIXEL p;
    p.r = clamp_byte(round_div((1000 * y + CR_DIV * cr) * FULL, d));
    p.b = clamp_byte(round_div((1000 * y + CB_DIV * cb) * FULL, d));
    p.g =
        clamp_byte(round_div((KG * 1000 * y - KR * CR_DIV * cr - KB * CB_DIV * cb) * FULL, KG * d));
    return p;
}

void rgb_to_yc_row(PIXEL_YC* dst, const PIXEL* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = rgb_to_yc(src[i]);
}

void yc_to_rgb_row(PIXEL* dst, const PIXEL_YC* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = yc_to_rgb(src[i]);
}

}  // namespace host
