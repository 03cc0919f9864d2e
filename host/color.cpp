#include "host/color.h"

#include "engine/simd.h"

#include <cstdint>
#include <cstring>
#include <utility>

#if defined(MOKURINA_SIMD_AVX2)
#include <immintrin.h>
#endif

// The 32-bit build has eight vector registers for the SSE2 kernels' dozen live values:
// GCC's scheduling before register allocation, weighed by register pressure, orders them
// with fewer spills there (about 6 % faster both ways; no gain measured in the 64-bit
// build). For the whole file, so that the kernels' pieces still inline into each other.
#if defined(__i386__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("schedule-insns", "sched-pressure")
#endif

namespace host {

namespace {

// n / d rounded to nearest, halves away from zero; d > 0.
constexpr int64_t round_div(int64_t n, int64_t d) {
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
// SSE2: the sums come from each pixel's four bytes b g r (next) as the word pairs (b, r)
// and (g, next), the next pixel's byte weighted 0, and each quotient is the high 32 bits
// of a 64-bit value: an unsigned 32 x 32-bit product (pmuludq) plus a constant (paddq),
// read in two's complement. Y = floor((S * Y_M32 + 2^31) / 2^32): S Y_M32 / 2^32 is off
// from 4096 S / 255000 by less than the margin 1/63750 for S <= 255000 (checked below),
// and the sum stays below 2^48, so the high half is Y itself. Cr: with C = 1000 R - S and
// C + 178755 >= 0, floor(((C + 178755) * CR_M32 + CR_ADD64) / 2^32) is the plain Cr for
// each of the 357511 values of C (checked below one by one; the margin bound alone does
// not reach), negative values as the two's complement the low word keeps. Cb: T = 2048
// (1000 B - S) + 2048 * 225930 + 112965 and d = 225930, T / d the exact quotient plus
// 2048 and a half (which keeps T positive), so it lies at least the margin above from an
// integer; with M the integer nearest 2^48 / d, T M / 2^48 is off from T / d by less than
// that margin over the range of T, below 2^32 (checked below), so the high 16 bits of the
// product are Cb + 2048. Y's constant also takes 2048 * 2^48 off, so Y's high half holds
// Y less 2048 in its high word, and adding Cb + 2048 there gives the word pair (Y, Cb).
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
// compute w = floor((255 u + D'/2) / 2^14) for G exactly for every input: each coefficient
// times 255 splits into a high part times 2^14 and a low part below it, both 16-bit
// (pmaddwd on word pairs of the inputs), so that w = high sum + ((low sum + D'/2) >> 14)
// with every sum in 32 bits and |w| < 2^29 (checked below). Then D' = 2^14 * 73375, so the
// plain value is floor(max(w, 0) / 73375) clamped to 0..255 (t < 0 gives w < D' / 2^15,
// less than one divisor, so 0).
// AVX2: R and B likewise as w = floor((255 t + D/2) / 2^15) on (y, cr) and (y, cb) pairs;
// with D = 2^15 * 125 the plain value is floor(w / 125) clamped. The packs saturate w to
// -32768..32767, max(w, 0) follows, and w * 33555 >> 22 is w / 125 up to 31937 (checked
// below) and at least w / 125 above, which from 31875 on is 255 or more; the unsigned
// pack clamps to 255. G: max(w, 0) times G_MUL in 64-bit lanes (pmuludq), shifted by 42:
// G_MUL * 73375 = 2^42 + e with 0 <= e and w e < 2^42 for w < 2^25 (checked below), so
// the product exceeds w / 73375 by less than 1/73375 and cannot reach the next integer;
// above 2^25 the quotient is no less than w / 73375, far beyond 255 (and w < 2^29 keeps
// the product within 64 bits), and the packs clamp it to 255.
// SSE2: the pairs are (y, cb) and (cb, cr), the 32-bit lanes of loads at a pixel's first
// and second word. 255 t and D share the factor 20 for B and 10 for R: the plain B is
// clamp(floor(nB / 204800)) with nB = 12750 Y + 22593 Cb + 102400 (one pmaddwd), and the
// plain R is clamp(floor((2 a + Cr) / 409600)) = clamp(floor((a + floor(Cr / 2)) / 204800))
// with a = 12750 Y + 17875 Cr + 102400 = nB + (-22593 Cb + 17875 Cr): halving an even
// divisor and the numerator, rounded down, keeps the floor. Both sums fit 32 bits (checked
// below). 204800 = 2^13 * 25, so w = sum >> 13 and the value is floor(w / 25) clamped:
// the packs saturate w to 16 bits, pmulhw by 20972 and >> 3 give floor(w / 25) for
// 0 <= w <= 32767 and a negative value for w < 0 (checked below), and the unsigned pack
// clamps to 0..255 (w from 6375 on gives 255 or more). G: floor(c * G_M48 / 2^48) is
// floor(c / 73375) for every unsigned 32-bit c (checked below); w >= 0 as c gives the
// plain quotient, at most 7316, and w < 0 reads as c >= 2^32 - 2^29, whose quotient is at
// least 51217, a negative 16-bit word that the unsigned pack turns into 0.

namespace {

void rgb_to_yc_row_plain(PIXEL_YC* dst, const PIXEL* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = rgb_to_yc(src[i]);
}

void yc_to_rgb_row_plain(PIXEL* dst, const PIXEL_YC* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = yc_to_rgb(src[i]);
}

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

// The blocks of a row that fit in place, in two halves: the first half of a block (its
// loads and sums, into a State) runs one block ahead of the second half of the one before
// (the rest and the stores), so that two blocks' independent chains are in flight at once;
// a block alone keeps the processor waiting on its own chain. The halves read and write
// what the whole block would; returns the pixels done.
template <class State, int STEP, int TOUCH, int IN_BYTES, int OUT_BYTES>
int convert_overlapped(const Row& r, int n, void (*first)(const unsigned char*, State*),
                       void (*second)(unsigned char*, const State&)) {
    if (n < TOUCH) return 0;
    State a, b;
    first(r.s, &a);
    for (int i = 0;; i += 2 * STEP) {
        if (i + STEP + TOUCH > n) {
            second(r.d + OUT_BYTES * i, a);
            return i + STEP;
        }
        first(r.s + IN_BYTES * (i + STEP), &b);
        second(r.d + OUT_BYTES * i, a);
        if (i + 2 * STEP + TOUCH > n) {
            second(r.d + OUT_BYTES * (i + STEP), b);
            return i + 2 * STEP;
        }
        first(r.s + IN_BYTES * (i + 2 * STEP), &a);
        second(r.d + OUT_BYTES * (i + STEP), b);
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

inline __m128i load16(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// 32-bit lanes 0 and 3 of a, then of b.
inline __m128i lanes_03(__m128i a, __m128i b) {
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 0, 3, 0)));
}

// 32-bit lanes 1 and 3 of a, then of b.
inline __m128i lanes_13(__m128i a, __m128i b) {
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}

inline void store_low8(unsigned char* d, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
}

// movhps: no alignment asked of d.
inline void store_high8(unsigned char* d, __m128i v) {
    _mm_storeh_pi(reinterpret_cast<__m64*>(d), _mm_castsi128_ps(v));
}

// Cb's division floor(T / d) of the argument above as floor(T * M / 2^48): T's offset and
// the nearest M.
const int T_CB_ADD = 462817605;
const uint32_t CB_M48 = 1245850382u;
static_assert(T_CB_ADD == 2048 * 225930 + 225930 / 2 && 2 * 225930 == 451860,
              "Cb: 2048 and a half of d, 2048 / d = 4096 / 451860");
static_assert(-2048LL * 225930 + T_CB_ADD >= 0 && 2048LL * 225930 + T_CB_ADD < (1LL << 32),
              "T is an unsigned 32-bit value");

// |M / 2^48 - 1 / d| * t_top < margin_num / margin_den, for T up to t_top, d = den * scale /
// 4096 and T = scale * (sum + offset): in integers, with T / scale in place of T.
constexpr bool divides_exactly(int64_t m, int64_t den, int scale_bits, int64_t t_top,
                               int64_t margin_num, int64_t margin_den) {
    const int64_t diff = m * den - (int64_t(4096) << (48 - scale_bits));
    return (diff < 0 ? -diff : diff) * t_top * margin_den <
           margin_num * den * (int64_t(1) << (48 - scale_bits));
}

// Y: floor((S * Y_M32 + 2^31) / 2^32) for 0 <= S <= 255000, the high 32 bits of the sum;
// Y_ADD64 also takes 2048 off the high word.
const uint32_t Y_M32 = 68988965u;
const int64_t Y_ADD64 = (int64_t(1) << 31) - (int64_t(2048) << 48);
static_assert((int64_t(Y_M32) * 31875 - (int64_t(512) << 32) < 0
                   ? (int64_t(512) << 32) - int64_t(Y_M32) * 31875
                   : int64_t(Y_M32) * 31875 - (int64_t(512) << 32)) *
                      255000 * 63750 <
                  (int64_t(31875) << 32),
              "S * Y_M32 / 2^32 is off from 512 S / 31875 by less than 1 / 63750");
static_assert(255000LL * Y_M32 + (1LL << 31) < (1LL << 48), "Y in the low word of the high half");
static_assert(divides_exactly(CB_M48, 451860, 11, 451916, 4, 903720), "Cb multiplier");

// Cr: floor(((C + 178755) * CR_M32 + CR_ADD64) / 2^32) is the plain Cr for every C =
// 701 R - 587 G - 114 B from -178755 to 178755 (checked below, one by one: the margin bound
// alone does not reach), its low 16 bits the value.
const uint32_t CR_M32 = 49207536u;
const int64_t CR_ADD64 = -8793945614032LL;
constexpr int64_t floor_div32(int64_t v) {
    return v >= 0 ? v / (int64_t(1) << 32) : -((-v + (int64_t(1) << 32) - 1) / (int64_t(1) << 32));
}
constexpr bool cr_exact(int64_t from, int64_t to) {
    for (int64_t c = from; c <= to; ++c)
        if (floor_div32((c + 178755) * CR_M32 + CR_ADD64) != round_div(c * 4096, 357510))
            return false;
    return true;
}
// In chunks, each a constant evaluation of its own: one loop over all of C exceeds the
// compilers' step limits for a single evaluation (clang's in particular).
constexpr int CR_CHUNKS = 64;
constexpr int64_t CR_CHUNK = (2 * 178755 + 1 + CR_CHUNKS - 1) / CR_CHUNKS;
template <int K>
struct CrChunk {
    static constexpr int64_t FROM = -178755 + K * CR_CHUNK;
    static constexpr int64_t TO = FROM + CR_CHUNK - 1 < 178755 ? FROM + CR_CHUNK - 1 : 178755;
    static constexpr bool EXACT = cr_exact(FROM, TO);
};
template <int... K>
constexpr bool cr_chunks_exact(std::integer_sequence<int, K...>) {
    return (CrChunk<K>::EXACT && ...);
}
static_assert(CrChunk<CR_CHUNKS - 1>::TO == 178755 && CrChunk<CR_CHUNKS - 1>::FROM <= 178755,
              "the chunks cover every C");
static_assert(cr_chunks_exact(std::make_integer_sequence<int, CR_CHUNKS>()), "Cr multiplier");

// floor(T * m / 2^48) of four T in the high 16 bits of their 32-bit lanes, in the lane
// order 0 2 1 3.
inline __m128i quotients_sse2(__m128i t, uint32_t m) {
    const __m128i mm = _mm_set1_epi32(static_cast<int>(m));
    const __m128i odd = _mm_mul_epu32(_mm_shuffle_epi32(t, _MM_SHUFFLE(3, 3, 1, 1)), mm);
    return lanes_13(_mm_mul_epu32(t, mm), odd);
}

// The high 32 bits of t * m + add (64 bits, two's complement) of four unsigned t, in the
// lane order 0 2 1 3.
inline __m128i high_halves_sse2(__m128i t, uint32_t m, int64_t add) {
    const __m128i mm = _mm_set1_epi32(static_cast<int>(m));
    const int high = static_cast<int>(add >> 32);
    const int low = static_cast<int>(static_cast<uint32_t>(add));
    const __m128i a = _mm_set_epi32(high, low, high, low);
    const __m128i even = _mm_add_epi64(_mm_mul_epu32(t, mm), a);
    const __m128i odd =
        _mm_add_epi64(_mm_mul_epu32(_mm_shuffle_epi32(t, _MM_SHUFFLE(3, 3, 1, 1)), mm), a);
    return lanes_13(even, odd);
}

// Four pixels, each as the four bytes from its first: the sums that the quotients divide.
struct Yc4Sums {
    __m128i s, t, c;  // S, Cb's T, and C + 178755
};
inline Yc4Sums rgb_to_yc4_sums_sse2(__m128i px) {
    const __m128i br = _mm_and_si128(px, _mm_set1_epi32(0x00FF00FF));  // (b, r)
    const __m128i gn = _mm_srli_epi16(px, 8);                          // (g, next)
    const __m128i g = _mm_madd_epi16(gn, _mm_set1_epi32(587));
    const __m128i cb = _mm_sub_epi32(_mm_madd_epi16(br, _mm_set1_epi32(pair(886, -299))), g);
    const __m128i cr = _mm_sub_epi32(_mm_madd_epi16(br, _mm_set1_epi32(pair(-114, 701))), g);
    Yc4Sums v;
    v.s = _mm_add_epi32(_mm_madd_epi16(br, _mm_set1_epi32(pair(114, 299))), g);
    v.t = _mm_add_epi32(_mm_slli_epi32(cb, 11), _mm_set1_epi32(T_CB_ADD));
    v.c = _mm_add_epi32(cr, _mm_set1_epi32(178755));
    return v;
}

// The four pixels' quotients; lo and hi receive them as y cb cr and two more bytes in the
// 64-bit lanes, in the order 0 2 and 1 3.
inline void rgb_to_yc4_sse2(const Yc4Sums& v, __m128i* lo, __m128i* hi) {
    // Y less 2048 in the high word, which the added Cb + 2048 there puts right.
    const __m128i qy = high_halves_sse2(v.s, Y_M32, Y_ADD64);
    const __m128i qcb = quotients_sse2(v.t, CB_M48);
    const __m128i qcr = high_halves_sse2(v.c, CR_M32, CR_ADD64);
    const __m128i ycb = _mm_add_epi32(qy, _mm_and_si128(qcb, _mm_set1_epi32(-65536)));
    *lo = _mm_unpacklo_epi32(ycb, qcr);
    *hi = _mm_unpackhi_epi32(ycb, qcr);
}

// Eight pixels as two groups of four (0 4 2 6 and 1 5 3 7); the loads read one byte past
// them, the 8-byte stores at 6-byte steps (each one's last two bytes written again by the
// next) two bytes.
struct Yc8Sums {
    Yc4Sums a, b;
};
inline void rgb_to_yc8_sums_sse2(const unsigned char* s, Yc8Sums* v) {
    v->a = rgb_to_yc4_sums_sse2(lanes_03(load16(s), load16(s + 6)));
    v->b = rgb_to_yc4_sums_sse2(lanes_03(load16(s + 3), load16(s + 9)));
}

inline void rgb_to_yc8_rest_sse2(unsigned char* o, const Yc8Sums& v) {
    __m128i a[2], b[2];
    rgb_to_yc4_sse2(v.a, &a[0], &a[1]);
    rgb_to_yc4_sse2(v.b, &b[0], &b[1]);
    for (int h = 0; h < 2; ++h) {
        unsigned char* d = o + 24 * h;
        store_low8(d, a[h]);
        store_low8(d + 6, b[h]);
        store_high8(d + 12, a[h]);
        store_high8(d + 18, b[h]);
    }
}

inline void rgb_to_yc8_sse2(unsigned char* o, const unsigned char* s) {
    Yc8Sums v;
    rgb_to_yc8_sums_sse2(s, &v);
    rgb_to_yc8_rest_sse2(o, v);
}

void rgb_to_yc_row_sse2(PIXEL_YC* dst, const PIXEL* src, int n) {
    const Row r(dst, src);
    const int i =
        convert_overlapped<Yc8Sums, 8, 9, 3, 6>(r, n, rgb_to_yc8_sums_sse2, rgb_to_yc8_rest_sse2);
    convert_rest<8, 9, 3, 6>(r, i, n, rgb_to_yc8_sse2);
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
const int G_Y_HIGH = 4568, G_Y_LOW = 388, G_CR_HIGH = -3263, G_CR_LOW = 13247, G_CB_HIGH = -1573,
          G_CB_LOW = 16012;
const int G_HALF = 601088000;
static_assert(G_Y_HIGH * 16384 + G_Y_LOW == 255 * 293500 &&
                  G_CR_HIGH * 16384 + G_CR_LOW == -255 * 209599 &&
                  G_CB_HIGH * 16384 + G_CB_LOW == -255 * 101004,
              "the parts of 255 u");
static_assert((int64_t(G_Y_LOW) + G_CR_LOW + G_CB_LOW) * 32768 + G_HALF < (1LL << 31) &&
                  -(int64_t(G_Y_LOW) + G_CR_LOW + G_CB_LOW) * 32768 + G_HALF > -(1LL << 31),
              "the low part fits 32 bits");
static_assert((int64_t(G_Y_HIGH) - G_CR_HIGH - G_CB_HIGH) * 32768 + ((1LL << 31) >> 14) <
                  (1LL << 29),
              "|w| < 2^29");
// On (y, cr) and (y, cb) pairs (AVX2).
const int G_HIGH_YCR = pair(G_Y_HIGH, G_CR_HIGH), G_HIGH_YCB = pair(0, G_CB_HIGH);
const int G_LOW_YCR = pair(G_Y_LOW, G_CR_LOW), G_LOW_YCB = pair(0, G_CB_LOW);
// floor(w * G_MUL / 2^G_SHIFT) is w / 73375 for 0 <= w < 2^25, and at least that above.
const int64_t G_MUL = 59939306;
const int G_SHIFT = 42;
static_assert(G_MUL * 73375 - (int64_t(1) << G_SHIFT) >= 0 &&
                  (G_MUL * 73375 - (int64_t(1) << G_SHIFT)) << 25 < (int64_t(1) << G_SHIFT),
              "w * G_MUL >> 42 is w / 73375 below 2^25");

// B and R: the sums nB and a of the argument above.
const int B_PAIR = pair(12750, 22593), R_FROM_B = pair(-22593, 17875), RB_ADD = 102400;
static_assert(20 * 12750 == 255 * 1000 && 20 * 22593 == 255 * 1772 && 20 * RB_ADD == 2048000 &&
                  20 * 204800 == 4096000 && 8192 * 25 == 204800,
              "B: 255 tB, D/2 and D over 20");
static_assert(10 * (2 * 12750) == 255 * 1000 && 10 * (2 * 17875 + 1) == 255 * 1402 &&
                  10 * 2 * RB_ADD == 2048000 && 10 * 409600 == 4096000,
              "R: 255 tR, D/2 and D over 10");
static_assert((12750LL + 22593) * 32768 + RB_ADD < (1LL << 31) &&
                  (12750LL + 17875) * 32768 + RB_ADD + 16384 < (1LL << 31),
              "the sums fit 32 bits");

// pmulhw by BY_25 and >> 3: floor(w / 25) for 0 <= w <= 32767, negative below 0.
const int BY_25 = 20972;
constexpr bool divides_by_25_up_to(int top) {
    for (int w = 0; w <= top; ++w)
        if ((((w * BY_25) >> 16) >> 3) != w / 25) return false;
    return (((-1 * BY_25) >> 16) >> 3) < 0;
}
static_assert(divides_by_25_up_to(32767), "pmulhw by 20972, >> 3 is w / 25");

// G: floor(c * G_M48 / 2^48) = floor(c / 73375) for c < 2^32, since G_M48 * 73375 = 2^48 + e
// with 0 <= e and c e < 2^48; the quotients fit 16 bits.
const uint32_t G_M48 = 3836115526u;
static_assert(int64_t(G_M48) * 73375 - (int64_t(1) << 48) >= 0 &&
                  (int64_t(G_M48) * 73375 - (int64_t(1) << 48)) << 32 < (int64_t(1) << 48),
              "c * G_M48 >> 48 is c / 73375");
static_assert(((1LL << 29) - 1) / 73375 < 32768 && ((1LL << 32) - (1LL << 29)) / 73375 >= 32768 &&
                  ((1LL << 32) - 1) / 73375 < 65536,
              "w >= 0 gives a positive word, w < 0 a negative one");

// floor(c / 73375) of four c as 32-bit values, in order.
inline __m128i g_quotients_sse2(__m128i c) {
    const __m128i m = _mm_set1_epi32(static_cast<int>(G_M48));
    const __m128i e = _mm_mul_epu32(_mm_shuffle_epi32(c, _MM_SHUFFLE(1, 1, 0, 0)), m);
    const __m128i o = _mm_mul_epu32(_mm_shuffle_epi32(c, _MM_SHUFFLE(3, 3, 2, 2)), m);
    return _mm_srai_epi32(lanes_13(e, o), 16);
}

// w of four pixels from their (y, cb) pairs p and (cb, cr) pairs q.
struct Rgb4Sums {
    __m128i b, r, g;
};
inline Rgb4Sums yc_to_rgb4_sse2(__m128i p, __m128i q) {
    Rgb4Sums w;
    const __m128i nb =
        _mm_add_epi32(_mm_madd_epi16(p, _mm_set1_epi32(B_PAIR)), _mm_set1_epi32(RB_ADD));
    const __m128i a = _mm_add_epi32(nb, _mm_madd_epi16(q, _mm_set1_epi32(R_FROM_B)));
    w.b = _mm_srai_epi32(nb, 13);
    w.r = _mm_srai_epi32(_mm_add_epi32(a, _mm_srai_epi32(q, 17)), 13);
    const __m128i high = _mm_add_epi32(_mm_madd_epi16(p, _mm_set1_epi32(pair(G_Y_HIGH, G_CB_HIGH))),
                                       _mm_madd_epi16(q, _mm_set1_epi32(pair(0, G_CR_HIGH))));
    const __m128i low =
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p, _mm_set1_epi32(pair(G_Y_LOW, G_CB_LOW))),
                                    _mm_set1_epi32(G_HALF)),
                      _mm_madd_epi16(q, _mm_set1_epi32(pair(0, G_CR_LOW))));
    w.g = g_quotients_sse2(_mm_add_epi32(high, _mm_srai_epi32(low, 14)));
    return w;
}

// Eight 16-bit w to floor(w / 25), negative for w < 0.
inline __m128i by_25_sse2(__m128i w) {
    return _mm_srai_epi16(_mm_mulhi_epi16(w, _mm_set1_epi16(BY_25)), 3);
}

// Eight pixels: the loads read their 48 bytes, the 8-byte stores at 6-byte steps of two
// pixels each two bytes past them. First the words w of b, r and g (those of g their
// quotients already) of the pixels 0 2 4 6 1 3 5 7.
struct Rgb8Words {
    __m128i b, r, g;
};
inline void yc_to_rgb8_words_sse2(const unsigned char* s, Rgb8Words* w) {
    // Pixels 0 2 4 6 from the loads at their first and second words, then 1 3 5 7.
    const Rgb4Sums e = yc_to_rgb4_sse2(lanes_03(load16(s), load16(s + 24)),
                                       lanes_03(load16(s + 2), load16(s + 26)));
    const Rgb4Sums od = yc_to_rgb4_sse2(lanes_03(load16(s + 6), load16(s + 30)),
                                        lanes_03(load16(s + 8), load16(s + 32)));
    w->b = _mm_packs_epi32(e.b, od.b);
    w->r = _mm_packs_epi32(e.r, od.r);
    w->g = _mm_packs_epi32(e.g, od.g);
}

inline void yc_to_rgb8_rest_sse2(unsigned char* o, const Rgb8Words& w) {
    const __m128i b = by_25_sse2(w.b);
    const __m128i br = _mm_packus_epi16(b, by_25_sse2(w.r));  // b, then r
    // g, then b of the odd pixels: their bytes pair with r of the even pixels below.
    const __m128i gb = _mm_packus_epi16(w.g, _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 2, 3, 2)));
    const __m128i bg = _mm_unpacklo_epi8(br, gb), rb = _mm_unpackhi_epi8(br, gb);
    // Each even pixel's b g r and the next one's b, then each odd pixel's g r; a pair's six
    // bytes in 64 bits.
    const __m128i low = _mm_unpacklo_epi16(bg, rb);
    const __m128i high = _mm_srli_epi32(_mm_unpackhi_epi16(bg, rb), 8);
    const __m128i pairs01 = _mm_unpacklo_epi32(low, high), pairs23 = _mm_unpackhi_epi32(low, high);
    store_low8(o, pairs01);
    store_high8(o + 6, pairs01);
    store_low8(o + 12, pairs23);
    store_high8(o + 18, pairs23);
}

inline void yc_to_rgb8_sse2(unsigned char* o, const unsigned char* s) {
    Rgb8Words w;
    yc_to_rgb8_words_sse2(s, &w);
    yc_to_rgb8_rest_sse2(o, w);
}

void yc_to_rgb_row_sse2(PIXEL* dst, const PIXEL_YC* src, int n) {
    const Row r(dst, src);
    const int i = convert_overlapped<Rgb8Words, 8, 9, 6, 3>(r, n, yc_to_rgb8_words_sse2,
                                                            yc_to_rgb8_rest_sse2);
    convert_rest<8, 9, 6, 3>(r, i, n, yc_to_rgb8_sse2);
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
