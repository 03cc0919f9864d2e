#include "host/color.h"

#include "engine/simd.h"

#include <cstdint>
#include <cstring>

#if defined(MOKURINA_SIMD_AVX2)
#include <immintrin.h>
#endif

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

// ---- The kernels ---------------------------------------------------------------------
//
// The SIMD kernels compute the same integers as the plain one, by this argument.
//
// RGB -> YC. The sums S = 299 R + 587 G + 114 B, 886 B - 299 R - 587 G = 1000 B - S and
// 701 R - 587 G - 114 B = 1000 R - S are exact in 32-bit lanes (pmaddwd). The plain
// rounding of 4096 S / 255000 (and of the chroma sums over 451860 and 357510) never
// meets a half: 2 * 4096 S = (2k + 1) * 255000 would make an even number odd after
// dividing by the common power of two (8, 4 and 2 for the three divisors). So halves
// away from zero and rounding to nearest agree, and the exact quotient lies at least
// 8/510000, 4/903720 and 2/715020 from a half.
// SSE2: S times the double nearest 4096/255000 (and the like) is off by less than 1e-12,
// so converting it to the nearest integer (cvtpd2dq) gives the plain value.
// AVX2: (S * MUL + ADD) >> SHIFT in 64-bit lanes (pmuldq), MUL the integer nearest
// 2^SHIFT times 4096/255000 (and the like): over |S| <= 255000, 225930 and 178755 the
// product is off from S times the exact factor by less than a quarter of the margin above
// (checked below). ADD adds a half for Y; for Cb and Cr it adds 65536 and a half, so that
// the sum stays positive (the quotients lie in -2048..2048) and the logical shift gives
// the rounded value plus 65536, whose low 16 bits are the value.
//
// YC -> RGB. With tR = 1000 Y + 1402 Cr and tB = 1000 Y + 1772 Cb, the plain value is
// clamp(floor((255 t + D/2) / D)) for t >= 0 and at most 0 for t < 0, D = 4096000. For G,
// t = 587000 Y - 419198 Cr - 202008 Cb = 2 u with u = 293500 Y - 209599 Cr - 101004 Cb,
// and the plain value is the same expression in u with D' = 1202176000. Both kernels
// compute w = floor((255 t + D/2) / 2^15), and floor((255 u + D'/2) / 2^14) for G, exactly
// for every input: each coefficient times 255 splits into a high part times 2^15 (2^14)
// and a low part below it, both 16-bit (pmaddwd on (y, cr) and (y, cb) pairs), so that
// w = high sum + ((low sum + D/2) >> 15) with every sum in 32 bits (checked below).
// Then D = 2^15 * 125 and D' = 2^14 * 73375, so the plain value is floor(w / 125) (and
// floor(w / 73375)) clamped to 0..255; t < 0 gives w < D / 2^16 (D' / 2^15 for G), less
// than one divisor, so max(w, 0) before the division gives the plain 0.
// R and B: the packs saturate w to -32768..32767, max(w, 0) follows, and w * 33555 >> 22
// is w / 125 up to 31937 (checked below) and at least w / 125 above, which from 31875 on
// is 255 or more; the unsigned pack clamps to 255.
// G: max(w, 0) times G_MUL in 64-bit lanes (pmuludq), shifted by 42: G_MUL * 73375 =
// 2^42 + e with 0 <= e and w e < 2^42 for w < 2^25 (checked below), so the product exceeds
// w / 73375 by less than 1/73375 and cannot reach the next integer; above 2^25 the
// quotient is no less than w / 73375, far beyond 255 (and w < 2^29 keeps the product
// within 64 bits), and the packs clamp it to 255.

namespace {

void rgb_to_yc_row_plain(PIXEL_YC* dst, const PIXEL* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = rgb_to_yc(src[i]);
}

void yc_to_rgb_row_plain(PIXEL* dst, const PIXEL_YC* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = yc_to_rgb(src[i]);
}

// The doubles of the argument above.
const double Y_SCALE = 4096.0 / 255000.0;
const double CB_SCALE = 4096.0 / 451860.0;
const double CR_SCALE = 4096.0 / 357510.0;

// (y, cr) and the like as the two 16-bit halves of a 32-bit lane, the first one low.
constexpr int pair(int low, int high) {
    return static_cast<int>((static_cast<uint32_t>(high) << 16) | static_cast<uint16_t>(low));
}

// A row's bytes.
struct Row {
    unsigned char* d;
    const unsigned char* s;
    template <class D, class S>
    Row(D* dst, const S* src)
        : d(reinterpret_cast<unsigned char*>(dst)),
          s(reinterpret_cast<const unsigned char*>(src)) {}
};

// The pixels from i on that a kernel's block cannot convert in place: a block converts
// STEP pixels of IN_BYTES bytes into OUT_BYTES bytes each and reads or writes TOUCH
// pixels' bytes from its start. Each block of them runs on copies on the stack (the input
// padded with zeros) and only its own pixels are copied out.
template <int STEP, int TOUCH, int IN_BYTES, int OUT_BYTES>
void convert_rest(const Row& r, int i, int n, void (*block)(unsigned char*, const unsigned char*)) {
    for (; i < n; i += STEP) {
        const int k = n - i < STEP ? n - i : STEP;
        unsigned char in[TOUCH * IN_BYTES] = {}, out[TOUCH * OUT_BYTES];
        std::memcpy(in, r.s + IN_BYTES * i, static_cast<size_t>(IN_BYTES * k));
        block(out, in);
        std::memcpy(r.d + OUT_BYTES * i, out, static_cast<size_t>(OUT_BYTES * k));
    }
}

// The integer form of the same roundings: (S * MUL + ADD) >> SHIFT, chroma offset by
// 65536 so that the sum stays positive and its low 16 bits are the value.
const int Y_SHIFT = 36, CB_SHIFT = 37, CR_SHIFT = 37;
const int64_t Y_MUL = 1103823438, CB_MUL = 1245850382, CR_MUL = 1574641138;
const int64_t Y_ADD = int64_t(1) << 35;
const int64_t CB_ADD = (int64_t(65536) << 37) + (int64_t(1) << 36), CR_ADD = CB_ADD;

// |MUL / 2^SHIFT - 4096 / den| * s_top < margin_num / margin_den / 4, in integers.
constexpr bool exact_enough(int64_t mul, int shift, int64_t den, int64_t s_top, int64_t margin_num,
                            int64_t margin_den) {
    const int64_t diff = mul * den - (int64_t(4096) << shift);
    return (diff < 0 ? -diff : diff) * s_top * margin_den * 4 <
           margin_num * den * (int64_t(1) << shift);
}
static_assert(exact_enough(Y_MUL, Y_SHIFT, 255000, 255000, 8, 510000), "Y multiplier");
static_assert(exact_enough(CB_MUL, CB_SHIFT, 451860, 225930, 4, 903720), "Cb multiplier");
static_assert(exact_enough(CR_MUL, CR_SHIFT, 357510, 178755, 2, 715020), "Cr multiplier");

#if defined(MOKURINA_SIMD_SSE2)

// Four int32 lanes times k, rounded to nearest.
inline __m128i scale_round_sse2(__m128i v, __m128d k) {
    const __m128d low = _mm_mul_pd(_mm_cvtepi32_pd(v), k);
    const __m128d high = _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v)), k);
    return _mm_unpacklo_epi64(_mm_cvtpd_epi32(low), _mm_cvtpd_epi32(high));
}

// Pixels of one group of four into dst: 8 bytes per pixel at 6-byte steps, so each
// store's last two bytes are the next pixel's first, written again after it.
inline void store_yc4_sse2(unsigned char* d, __m128i y, __m128i cb, __m128i cr) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ycb = _mm_packs_epi32(y, cb);  // y0..3 cb0..3
    const __m128i pairs = _mm_unpacklo_epi16(ycb, _mm_unpackhi_epi64(ycb, ycb));
    const __m128i crs = _mm_unpacklo_epi16(_mm_packs_epi32(cr, zero), zero);  // cr 0
    const __m128i p01 = _mm_unpacklo_epi32(pairs, crs);                       // y cb cr 0, twice
    const __m128i p23 = _mm_unpackhi_epi32(pairs, crs);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), p01);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 6), _mm_unpackhi_epi64(p01, p01));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 12), p23);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 18), _mm_unpackhi_epi64(p23, p23));
}

// Sixteen pixels; the stores run two bytes past them. Cb and Cr take their sums as
// 1000 B - S and 1000 R - S of the luma sum S.
inline void rgb_to_yc16_sse2(unsigned char* o, const unsigned char* s) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i y_rg = _mm_set1_epi32(pair(299, 587)), y_b = _mm_set1_epi32(114);
    const __m128i thousand = _mm_set1_epi32(1000);  // (b, 0) and (r, g) to 1000 b, 1000 r
    const __m128d ky = _mm_set1_pd(Y_SCALE), kcb = _mm_set1_pd(CB_SCALE),
                  kcr = _mm_set1_pd(CR_SCALE);
    __m128i planes[3];
    simd::split3_bytes(s, planes);
    const __m128i b16 = planes[0], g16 = planes[1], r16 = planes[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i b8 = half == 0 ? _mm_unpacklo_epi8(b16, zero) : _mm_unpackhi_epi8(b16, zero);
        const __m128i g8 = half == 0 ? _mm_unpacklo_epi8(g16, zero) : _mm_unpackhi_epi8(g16, zero);
        const __m128i r8 = half == 0 ? _mm_unpacklo_epi8(r16, zero) : _mm_unpackhi_epi8(r16, zero);
        for (int quarter = 0; quarter < 2; ++quarter) {
            const __m128i rg =
                quarter == 0 ? _mm_unpacklo_epi16(r8, g8) : _mm_unpackhi_epi16(r8, g8);
            const __m128i b =
                quarter == 0 ? _mm_unpacklo_epi16(b8, zero) : _mm_unpackhi_epi16(b8, zero);
            const __m128i y = _mm_add_epi32(_mm_madd_epi16(rg, y_rg), _mm_madd_epi16(b, y_b));
            const __m128i cb = _mm_sub_epi32(_mm_madd_epi16(b, thousand), y);
            const __m128i cr = _mm_sub_epi32(_mm_madd_epi16(rg, thousand), y);
            store_yc4_sse2(o + 6 * (8 * half + 4 * quarter), scale_round_sse2(y, ky),
                           scale_round_sse2(cb, kcb), scale_round_sse2(cr, kcr));
        }
    }
}

void rgb_to_yc_row_sse2(PIXEL_YC* dst, const PIXEL* src, int n) {
    const Row r(dst, src);
    int i = 0;
    for (; i + 17 <= n; i += 16) rgb_to_yc16_sse2(r.d + 6 * i, r.s + 3 * i);
    convert_rest<16, 17, 3, 6>(r, i, n, rgb_to_yc16_sse2);
}

// w * 33555 >> 22 is w / 125 for 0 <= w <= 31937 (the multiplier is 71 / (125 * 2^22) too
// large, less than 1/125 over the range), and at least w / 125 above.
constexpr bool divides_by_125(int w) {
    return ((w * 33555) >> 22) == w / 125;
}
constexpr bool divides_by_125_up_to(int top) {
    for (int w = 0; w <= top; ++w)
        if (!divides_by_125(w)) return false;
    return true;
}
static_assert(divides_by_125_up_to(31937), "w * 33555 >> 22 is w / 125");

// The two parts of 255 t for R and B, on (y, cr) and (y, cb): 255 * 1000 = 7 * 2^15 +
// 25624, 255 * 1402 = 10 * 2^15 + 29830, 255 * 1772 = 13 * 2^15 + 25876.
const int R_HIGH = pair(7, 10), R_LOW = pair(25624, 29830);
const int B_HIGH = pair(7, 13), B_LOW = pair(25624, 25876);
const int RB_HALF = 2048000;
static_assert(7 * 32768 + 25624 == 255 * 1000 && 10 * 32768 + 29830 == 255 * 1402 &&
                  13 * 32768 + 25876 == 255 * 1772,
              "the parts of 255 t");
static_assert((25624LL + 29830) * 32768 + RB_HALF < (1LL << 31), "the low part fits 32 bits");

// The parts of 255 u for G, u = 293500 Y - 209599 Cr - 101004 Cb: 255 * 293500 = 4568 *
// 2^14 + 388, -255 * 209599 = -3263 * 2^14 + 13247, -255 * 101004 = -1573 * 2^14 + 16012.
const int G_HIGH_YCR = pair(4568, -3263), G_HIGH_YCB = pair(0, -1573);
const int G_LOW_YCR = pair(388, 13247), G_LOW_YCB = pair(0, 16012);
const int G_HALF = 601088000;
static_assert(4568 * 16384 + 388 == 255 * 293500 && -3263 * 16384 + 13247 == -255 * 209599 &&
                  -1573 * 16384 + 16012 == -255 * 101004,
              "the parts of 255 u");
static_assert((388LL + 13247 + 16012) * 32768 + G_HALF < (1LL << 31) &&
                  -(388LL + 13247 + 16012) * 32768 + G_HALF > -(1LL << 31),
              "the low part fits 32 bits");
static_assert((4568LL + 3263 + 1573) * 32768 + ((1LL << 31) >> 14) < (1LL << 29), "|w| < 2^29");
// floor(w * G_MUL / 2^G_SHIFT) is w / 73375 for 0 <= w < 2^25, and at least that above.
const int64_t G_MUL = 59939306;
const int G_SHIFT = 42;
static_assert(G_MUL * 73375 - (int64_t(1) << G_SHIFT) >= 0 &&
                  (G_MUL * 73375 - (int64_t(1) << G_SHIFT)) << 25 < (int64_t(1) << G_SHIFT),
              "w * G_MUL >> 42 is w / 73375 below 2^25");

// floor((255 t + 2048000) / 2^15) from the (y, cr) or (y, cb) pairs v and the two parts.
inline __m128i rb_w_sse2(__m128i v, int high, int low) {
    const __m128i l =
        _mm_add_epi32(_mm_madd_epi16(v, _mm_set1_epi32(low)), _mm_set1_epi32(RB_HALF));
    return _mm_add_epi32(_mm_madd_epi16(v, _mm_set1_epi32(high)), _mm_srai_epi32(l, 15));
}

// floor((255 u + 601088000) / 2^14) from the (y, cr) and (y, cb) pairs.
inline __m128i g_w_sse2(__m128i ycr, __m128i ycb) {
    const __m128i high = _mm_add_epi32(_mm_madd_epi16(ycr, _mm_set1_epi32(G_HIGH_YCR)),
                                       _mm_madd_epi16(ycb, _mm_set1_epi32(G_HIGH_YCB)));
    const __m128i low = _mm_add_epi32(_mm_madd_epi16(ycr, _mm_set1_epi32(G_LOW_YCR)),
                                      _mm_madd_epi16(ycb, _mm_set1_epi32(G_LOW_YCB)));
    return _mm_add_epi32(high, _mm_srai_epi32(_mm_add_epi32(low, _mm_set1_epi32(G_HALF)), 14));
}

// Eight 16-bit w to max(w, 0) / 125 (at least 255 from 31875 on).
inline __m128i by_125_sse2(__m128i w) {
    return _mm_srli_epi16(_mm_mulhi_epu16(_mm_max_epi16(w, _mm_setzero_si128()),
                                          _mm_set1_epi16(static_cast<short>(33555))),
                          6);
}

// G of four pixels from their w, before the packs: max(w, 0) / 73375.
inline __m128i g4_sse2(__m128i w) {
    const __m128i c = _mm_andnot_si128(_mm_srai_epi32(w, 31), w);
    const __m128i m = _mm_set1_epi64x(G_MUL);
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(c, m), G_SHIFT);
    const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(c, 32), m), G_SHIFT);
    return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

// Four pixels, one 32-bit lane each (b g r 0), as 12 bytes in the low bytes of a register.
inline __m128i compact_bgr4_sse2(__m128i p) {
    const __m128i low3 = _mm_set1_epi64x(0x0000000000FFFFFFLL);
    const __m128i next3 = _mm_set1_epi64x(0x0000FFFFFF000000LL);
    const __m128i six =
        _mm_or_si128(_mm_and_si128(p, low3), _mm_and_si128(_mm_srli_epi64(p, 8), next3));
    return _mm_or_si128(_mm_move_epi64(six), _mm_slli_si128(_mm_srli_si128(six, 8), 6));
}

// Eight pixels; the 16-byte stores of 12 bytes each run four bytes past them.
inline void yc_to_rgb8_sse2(unsigned char* o, const unsigned char* p) {
    const __m128i zero = _mm_setzero_si128();
    __m128i planes[3];
    simd::split3_words(p, planes);
    const __m128i y8 = planes[0], cb8 = planes[1], cr8 = planes[2];
    __m128i wr[2], wb[2], g[2];
    for (int q = 0; q < 2; ++q) {
        const __m128i ycr = q == 0 ? _mm_unpacklo_epi16(y8, cr8) : _mm_unpackhi_epi16(y8, cr8);
        const __m128i ycb = q == 0 ? _mm_unpacklo_epi16(y8, cb8) : _mm_unpackhi_epi16(y8, cb8);
        wr[q] = rb_w_sse2(ycr, R_HIGH, R_LOW);
        wb[q] = rb_w_sse2(ycb, B_HIGH, B_LOW);
        g[q] = g4_sse2(g_w_sse2(ycr, ycb));
    }
    const __m128i r8 = _mm_packus_epi16(by_125_sse2(_mm_packs_epi32(wr[0], wr[1])), zero);
    const __m128i b8 = _mm_packus_epi16(by_125_sse2(_mm_packs_epi32(wb[0], wb[1])), zero);
    const __m128i g8 = _mm_packus_epi16(_mm_packs_epi32(g[0], g[1]), zero);
    const __m128i bg = _mm_unpacklo_epi8(b8, g8);
    const __m128i r0 = _mm_unpacklo_epi8(r8, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), compact_bgr4_sse2(_mm_unpacklo_epi16(bg, r0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12),
                     compact_bgr4_sse2(_mm_unpackhi_epi16(bg, r0)));
}

void yc_to_rgb_row_sse2(PIXEL* dst, const PIXEL_YC* src, int n) {
    const Row r(dst, src);
    int i = 0;
    for (; i + 10 <= n; i += 8) yc_to_rgb8_sse2(r.d + 3 * i, r.s + 6 * i);
    convert_rest<8, 10, 6, 3>(r, i, n, yc_to_rgb8_sse2);
}

#endif  // MOKURINA_SIMD_SSE2

#if defined(MOKURINA_SIMD_AVX2)

MOKURINA_TARGET_AVX2 inline __m256i two_lanes(const unsigned char* low, const unsigned char* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// v >> by for by >= 0, v << -by otherwise, in 64-bit lanes.
template <int BY>
MOKURINA_TARGET_AVX2 inline __m256i shift64_avx2(__m256i v) {
    if constexpr (BY >= 0)
        return _mm256_srli_epi64(v, BY);
    else
        return _mm256_slli_epi64(v, -BY);
}

// The quotients (s m + c) >> SHIFT of eight int32 lanes s, the products exact in 64 bits:
// each 32-bit lane gets its own quotient at bit AT (the bits below it are not cleared).
template <int SHIFT, int AT>
MOKURINA_TARGET_AVX2 inline __m256i quotients_avx2(__m256i s, __m256i m, __m256i c) {
    const __m256i even = _mm256_add_epi64(_mm256_mul_epi32(s, m), c);
    const __m256i odd = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(s, 32), m), c);
    return _mm256_blend_epi32(shift64_avx2<SHIFT - AT>(even), shift64_avx2<SHIFT - 32 - AT>(odd),
                              0xAA);
}

// Eight pixels, four in each 128-bit lane; the loads read ten pixels' bytes.
MOKURINA_TARGET_AVX2 inline void rgb_to_yc8_avx2(unsigned char* o, const unsigned char* s) {
    const __m256i take_rg =
        _mm256_setr_epi8(2, -1, 1, -1, 5, -1, 4, -1, 8, -1, 7, -1, 11, -1, 10, -1, 2, -1, 1, -1, 5,
                         -1, 4, -1, 8, -1, 7, -1, 11, -1, 10, -1);
    const __m256i take_b =
        _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1, -1,
                         3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m256i v = two_lanes(s, s + 12);
    const __m256i rg = _mm256_shuffle_epi8(v, take_rg);
    const __m256i b = _mm256_shuffle_epi8(v, take_b);
    const __m256i sy = _mm256_add_epi32(_mm256_madd_epi16(rg, _mm256_set1_epi32((587 << 16) | 299)),
                                        _mm256_madd_epi16(b, _mm256_set1_epi32(114)));
    const __m256i scb = _mm256_sub_epi32(_mm256_madd_epi16(b, _mm256_set1_epi32(1000)), sy);
    const __m256i scr = _mm256_sub_epi32(_mm256_madd_epi16(rg, _mm256_set1_epi32(1000)), sy);
    // Y in the low words of the 32-bit lanes, Cb in the high ones, Cr in the low ones.
    const __m256i y =
        quotients_avx2<Y_SHIFT, 0>(sy, _mm256_set1_epi64x(Y_MUL), _mm256_set1_epi64x(Y_ADD));
    const __m256i cb =
        quotients_avx2<CB_SHIFT, 16>(scb, _mm256_set1_epi64x(CB_MUL), _mm256_set1_epi64x(CB_ADD));
    const __m256i cr =
        quotients_avx2<CR_SHIFT, 0>(scr, _mm256_set1_epi64x(CR_MUL), _mm256_set1_epi64x(CR_ADD));
    const __m256i ycb = _mm256_blend_epi16(y, cb, 0xAA);  // y0 cb0 y1 cb1 y2 cb2 y3 cb3
    // The 48 output bytes: lane 0's pixels 0..2 (and y2 cb2) in a's low lane, the last 16
    // bytes (cb5 cr5 .. cr7) in its high lane; the 16 between in b's two lanes.
    const __m256i a_ycb = _mm256_setr_epi8(0, 1, 2, 3, -1, -1, 4, 5, 6, 7, -1, -1, 8, 9, 10, 11, 6,
                                           7, -1, -1, 8, 9, 10, 11, -1, -1, 12, 13, 14, 15, -1, -1);
    const __m256i a_cr =
        _mm256_setr_epi8(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 4, 5, -1, -1, -1, -1, -1, -1, 4, 5,
                         -1, -1, -1, -1, 8, 9, -1, -1, -1, -1, 12, 13);
    const __m256i b_ycb =
        _mm256_setr_epi8(-1, -1, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, 0, 1, 2, 3, -1, -1, 4, 5);
    const __m256i b_cr =
        _mm256_setr_epi8(8, 9, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, -1, -1);
    const __m256i a =
        _mm256_or_si256(_mm256_shuffle_epi8(ycb, a_ycb), _mm256_shuffle_epi8(cr, a_cr));
    const __m256i bb =
        _mm256_or_si256(_mm256_shuffle_epi8(ycb, b_ycb), _mm256_shuffle_epi8(cr, b_cr));
    const __m256i first =
        _mm256_blend_epi32(a, _mm256_permute4x64_epi64(bb, _MM_SHUFFLE(3, 0, 1, 0)), 0xF0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm256_extracti128_si256(a, 1));
}

MOKURINA_TARGET_AVX2 void rgb_to_yc_row_avx2(PIXEL_YC* dst, const PIXEL* src, int n) {
    const Row r(dst, src);
    int i = 0;
    for (; i + 10 <= n; i += 8) rgb_to_yc8_avx2(r.d + 6 * i, r.s + 3 * i);
    convert_rest<8, 10, 3, 6>(r, i, n, rgb_to_yc8_avx2);
}

MOKURINA_TARGET_AVX2 inline __m256i rb_w_avx2(__m256i v, int high, int low) {
    const __m256i l =
        _mm256_add_epi32(_mm256_madd_epi16(v, _mm256_set1_epi32(low)), _mm256_set1_epi32(RB_HALF));
    return _mm256_add_epi32(_mm256_madd_epi16(v, _mm256_set1_epi32(high)),
                            _mm256_srai_epi32(l, 15));
}

MOKURINA_TARGET_AVX2 inline __m256i g_w_avx2(__m256i ycr, __m256i ycb) {
    const __m256i high = _mm256_add_epi32(_mm256_madd_epi16(ycr, _mm256_set1_epi32(G_HIGH_YCR)),
                                          _mm256_madd_epi16(ycb, _mm256_set1_epi32(G_HIGH_YCB)));
    const __m256i low = _mm256_add_epi32(_mm256_madd_epi16(ycr, _mm256_set1_epi32(G_LOW_YCR)),
                                         _mm256_madd_epi16(ycb, _mm256_set1_epi32(G_LOW_YCB)));
    return _mm256_add_epi32(
        high, _mm256_srai_epi32(_mm256_add_epi32(low, _mm256_set1_epi32(G_HALF)), 14));
}

// max(w, 0) / 73375 of eight w, the quotients in 64-bit lanes.
MOKURINA_TARGET_AVX2 inline __m256i g8_avx2(__m256i w) {
    const __m256i c = _mm256_max_epi32(w, _mm256_setzero_si256());
    const __m256i m = _mm256_set1_epi64x(G_MUL);
    return _mm256_blend_epi32(
        _mm256_srli_epi64(_mm256_mul_epu32(c, m), G_SHIFT),
        _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(c, 32), m), G_SHIFT - 32), 0xAA);
}

// Eight pixels: b g r of pixels 0..3 in the low 12 bytes of the low lane, of 4..7 in the
// high lane's. Each lane takes two pixels from each of two loads; the loads read 52 bytes.
MOKURINA_TARGET_AVX2 inline __m256i yc_to_rgb8_avx2(const unsigned char* p) {
    // Words of a lane from pixels A (bytes 0..5) and B (6..11): yA crA yB crB yA cbA yB cbB.
    const __m256i take = _mm256_setr_epi8(0, 1, 4, 5, 6, 7, 10, 11, 0, 1, 2, 3, 6, 7, 8, 9, 0, 1, 4,
                                          5, 6, 7, 10, 11, 0, 1, 2, 3, 6, 7, 8, 9);
    // Bytes r0..3 b0..3 g0..3 g0..3 of a lane as b g r b g r ...
    const __m256i order = _mm256_setr_epi8(4, 8, 0, 5, 9, 1, 6, 10, 2, 7, 11, 3, -1, -1, -1, -1, 4,
                                           8, 0, 5, 9, 1, 6, 10, 2, 7, 11, 3, -1, -1, -1, -1);
    const __m256i a = _mm256_shuffle_epi8(two_lanes(p, p + 24), take);       // 0 1 | 4 5
    const __m256i b = _mm256_shuffle_epi8(two_lanes(p + 12, p + 36), take);  // 2 3 | 6 7
    const __m256i ycr = _mm256_unpacklo_epi64(a, b);                         // y cr of 0..3 | 4..7
    const __m256i ycb = _mm256_unpackhi_epi64(a, b);
    const __m256i wr = rb_w_avx2(ycr, R_HIGH, R_LOW);
    const __m256i wb = rb_w_avx2(ycb, B_HIGH, B_LOW);
    const __m256i g = g8_avx2(g_w_avx2(ycr, ycb));
    const __m256i rb = _mm256_srli_epi16(
        _mm256_mulhi_epu16(_mm256_max_epi16(_mm256_packs_epi32(wr, wb), _mm256_setzero_si256()),
                           _mm256_set1_epi16(static_cast<short>(33555))),
        6);
    return _mm256_shuffle_epi8(_mm256_packus_epi16(rb, _mm256_packs_epi32(g, g)), order);
}

// Sixteen pixels, stored as 32 and 16 bytes; the loads read one pixel more.
MOKURINA_TARGET_AVX2 inline void yc_to_rgb16_avx2(unsigned char* o, const unsigned char* p) {
    const __m256i x =
        _mm256_permutevar8x32_epi32(yc_to_rgb8_avx2(p), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0));
    const __m256i y = _mm256_permutevar8x32_epi32(yc_to_rgb8_avx2(p + 48),
                                                  _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_blend_epi32(x, y, 0xC0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm256_castsi256_si128(y));
}

MOKURINA_TARGET_AVX2 void yc_to_rgb_row_avx2(PIXEL* dst, const PIXEL_YC* src, int n) {
    const Row r(dst, src);
    int i = 0;
    for (; i + 17 <= n; i += 16) yc_to_rgb16_avx2(r.d + 3 * i, r.s + 6 * i);
    convert_rest<16, 17, 6, 3>(r, i, n, yc_to_rgb16_avx2);
}

#endif  // MOKURINA_SIMD_AVX2

// Plain first, then what this build has, in that order; what the processor lacks is
// left off the end.
const ColorKernel KERNELS[] = {
    {"plain", rgb_to_yc_row_plain, yc_to_rgb_row_plain},
#if defined(MOKURINA_SIMD_SSE2)
    {"sse2", rgb_to_yc_row_sse2, yc_to_rgb_row_sse2},
#endif
#if defined(MOKURINA_SIMD_AVX2)
    {"avx2", rgb_to_yc_row_avx2, yc_to_rgb_row_avx2},
#endif
};

int usable_kernels() {
    int count = static_cast<int>(sizeof(KERNELS) / sizeof(KERNELS[0]));
#if defined(MOKURINA_SIMD_AVX2)
    if (!__builtin_cpu_supports("avx2")) --count;
#endif
    return count;
}

const ColorKernel& chosen_kernel() {
    static const ColorKernel& chosen = KERNELS[usable_kernels() - 1];
    return chosen;
}

}  // namespace

const ColorKernel* color_kernels(int* count) {
    *count = usable_kernels();
    return KERNELS;
}

void rgb_to_yc_row(PIXEL_YC* dst, const PIXEL* src, int n) {
    chosen_kernel().to_yc(dst, src, n);
}

void yc_to_rgb_row(PIXEL* dst, const PIXEL_YC* src, int n) {
    chosen_kernel().to_rgb(dst, src, n);
}

}  // namespace host
