// The cube roots behind the L*a*b* key: the correctly rounded power t^(1/3) of the
// plain formula and the two estimates the key decides most pixels with. Inline, so
// that every user (the key, the tests' exhaustive checks) compiles them with its own
// optimisation; IEEE arithmetic without contraction gives the same bits everywhere.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// ---- The power t^(1/3) ------------------------------------------------------------------

// a * b = p + e exactly (Dekker's product; no fused multiply-add).
inline void two_product(double a, double b, double& p, double& e) {
    const double SPLIT = 134217729.0;  // 2^27 + 1
    p = a * b;
    const double ca = SPLIT * a;
    const double a_high = ca - (ca - a);
    const double a_low = a - a_high;
    const double cb = SPLIT * b;
    const double b_high = cb - (cb - b);
    const double b_low = b - b_high;
    e = ((a_high * b_high - p) + a_high * b_low + a_low * b_high) + a_low * b_low;
}

// 2^k for -1022 <= k <= 1023, from its bits.
inline double power_of_two(int k) {
    const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// For t > 0 finite: t = w * 2^e with w in [1, 2); s = w * 2^r in [1, 8) with e = 3q + r;
// y, the cube root of s to within about one unit in the last place. Scaling by powers
// of two is exact: all the values met are normal doubles.
struct CubeRootStart {
    double w;
    int e;
    double s;
    int q;
    double y;
};

inline CubeRootStart start_cube_root(double t) {
    CubeRootStart c;
    int scaled = 0;
    if (t < 0x1p-1022) {  // subnormal: make it normal first
        t *= 0x1p64;
        scaled = 64;
    }
    uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    c.e = static_cast<int>(bits >> 52) - 1023 - scaled;
    bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
    std::memcpy(&c.w, &bits, sizeof c.w);
    c.q = c.e >= 0 ? c.e / 3 : -((-c.e + 2) / 3);
    const int r = c.e - 3 * c.q;
    c.s = c.w * power_of_two(r);
    // The cube root of w (a polynomial in w - 1.5, within 3e-7), times that of 2^r,
    // then one step of Halley's iteration, which cubes the relative error.
    static const double CBRT_2R[3] = {1.0, 1.2599210498948732, 1.5874010519681994};
    static const double P[7] = {1.14471424,     0.254383445,   -0.0565305017, 0.0208571497,
                                -0.00926076807, 0.00516669964, -0.00270333397};
    const double x = c.w - 1.5;
    double y = P[6];
    for (int k = 5; k >= 0; --k) y = y * x + P[k];
    y *= CBRT_2R[r];
    const double y3 = y * y * y;
    c.y = y * (y3 + 2 * c.s) / (2 * y3 + c.s);
    return c;
}

// ln t to about 1e-16 (absolute, for small e) for t = w * 2^e, w in [1, 2): the series
// of atanh.
inline double log_of(double w, int e) {
    if (w > 1.4142135623730951) {
        w *= 0.5;
        ++e;
    }
    const double u = (w - 1) / (w + 1);  // |u| <= 0.1716
    const double u2 = u * u;
    static const double INVERSE_ODD[12] = {1.0,      1.0 / 3,  1.0 / 5,  1.0 / 7,
                                           1.0 / 9,  1.0 / 11, 1.0 / 13, 1.0 / 15,
                                           1.0 / 17, 1.0 / 19, 1.0 / 21, 1.0 / 23};
    double series = INVERSE_ODD[11];
    for (int k = 10; k >= 0; --k) series = series * u2 + INVERSE_ODD[k];
    const double LN2_HIGH = 0.6931471805599453;
    const double LN2_LOW = 2.3190468138462996e-17;  // ln 2 - LN2_HIGH
    return e * LN2_HIGH + (e * LN2_LOW + 2 * u * series);
}

// t raised to the power 1.0 / 3.0 (the double nearest one third), rounded correctly to
// double, from IEEE double +, -, *, / and exact scaling alone. Its error before the
// final rounding is below 2^-100 of the result for t in [2^-64, 2^64] (the formula uses
// t in [0.07, 1.01]), so it is the correctly rounded power unless the true power lies
// that close to the midpoint between two doubles. t = 0 and t = infinity give t, t < 0
// and NaN give NaN.
inline double power_one_third(double t) {
    if (!(t > 0) || t > std::numeric_limits<double>::max()) {
        if (t == 0 || t > 0) return t;
        return std::numeric_limits<double>::quiet_NaN();
    }
    const CubeRootStart c = start_cube_root(t);
    // One more Halley step, in double-double: the residual s - y^3 to about 2^-104 of s,
    // from the exact products y * y and (y * y) * y.
    double p, p_error, cube, cube_error;
    two_product(c.y, c.y, p, p_error);
    two_product(p, c.y, cube, cube_error);
    const double residual = ((c.s - cube) - cube_error) - p_error * c.y;
    const double step = residual * c.y / (2 * cube + c.s);
    // The exponent is 1/3 - DELTA, so t^exponent = t^(1/3) * exp(-k), k = DELTA ln t,
    // |k| < 1e-16 on the formula's range: exp(-k) = 1 - k + k^2 / 2 to far below 2^-106.
    const double DELTA = 1.0 / 3.0 * 5.551115123125783e-17;  // 2^-54 / 3
    const double k = DELTA * log_of(c.w, c.e);
    const double low = step - (c.y * k + step * k) + 0.5 * c.y * k * k;
    return (c.y + low) * power_of_two(c.q);  // |q| <= 358
}

// power_one_third to within LAB_DOUBLE_ROOT_ERROR for every t in [0.07, 1.01] (checked
// over every value the formula forms), at a third of its cost. t > 0 finite.
const double LAB_DOUBLE_ROOT_ERROR = 1e-15;
inline double estimate_power_one_third(double t) {
    const CubeRootStart c = start_cube_root(t);
    return c.y * power_of_two(c.q);
}

// ---- The float estimate ------------------------------------------------------------------

// The lifted value (v + 20) * 255 / 275 of a byte, in float arithmetic that loops
// vectorise: the product with LIFT_SCALE, a little above 255 / 275, truncates to the
// same integer for every byte.
constexpr float LIFT_SCALE = 0.927273f;
constexpr bool lift_scale_is_exact() {
    for (int v = 0; v < 256; ++v)
        if (static_cast<int>(static_cast<float>(v + 20) * LIFT_SCALE) != (v + 20) * 255 / 275)
            return false;
    return true;
}
static_assert(lift_scale_is_exact(), "the float lift gives the lifted values");

inline float lifted_float(int32_t v) {
    return static_cast<float>(static_cast<int32_t>(static_cast<float>(v + 20) * LIFT_SCALE));
}

// t^(1/3) for t in [2^-4, 2): t = m * 2^e with m in [1, 2), e in -4..0; the cube root of
// m by a polynomial in m - 1.5, times 2^(e/3) by the polynomial in e through its five
// values. Bit operations and arithmetic only, so that loops over it vectorise.
inline float estimate_root(float t) {
    uint32_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    const float e = static_cast<float>(static_cast<int32_t>(bits >> 23) - 127);
    const uint32_t mantissa_bits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &mantissa_bits, sizeof m);
    const float u = m - 1.5f;
    float p = -0.00270333397f;
    p = p * u + 0.00516669964f;
    p = p * u - 0.00926076807f;
    p = p * u + 0.0208571497f;
    p = p * u - 0.0565305017f;
    p = p * u + 0.254383445f;
    p = p * u + 1.14471424f;
    float s = 7.54711946e-05f;
    s = s * e + 0.00191615999f;
    s = s * e + 0.0264999177f;
    s = s * e + 0.2309587f;
    s = s * e + 1.0f;
    return p * s;
}

// The rows of the matrix over the lifted r, g, b, divided by 255 and the white point.
const float MATRIX_X[3] = {static_cast<float>(0.412453 / 255 / 0.9504),
                           static_cast<float>(0.35758 / 255 / 0.9504),
                           static_cast<float>(0.180423 / 255 / 0.9504)};
const float MATRIX_Y[3] = {static_cast<float>(0.212671 / 255), static_cast<float>(0.71516 / 255),
                           static_cast<float>(0.072169 / 255)};
const float MATRIX_Z[3] = {static_cast<float>(0.019334 / 255 / 1.0889),
                           static_cast<float>(0.119193 / 255 / 1.0889),
                           static_cast<float>(0.950227 / 255 / 1.0889)};

// The float estimate of f(X), f(Y), f(Z) of a colour, within LAB_CUBE_ROOT_ERROR of the
// formula's (checked over every colour): from its lifted r, g, b, or from the 32-bit
// word whose low three bytes are its b, g, r (the pixel's bytes loaded in the byte
// order of x86).
const double LAB_CUBE_ROOT_ERROR = 1e-6;
struct RootEstimate {
    float x;
    float y;
    float z;
};
inline RootEstimate estimate_roots(float r, float g, float b) {  // lifted values
    RootEstimate e;
    e.x = estimate_root((MATRIX_X[0] * r + MATRIX_X[1] * g) + MATRIX_X[2] * b);
    e.y = estimate_root((MATRIX_Y[0] * r + MATRIX_Y[1] * g) + MATRIX_Y[2] * b);
    e.z = estimate_root((MATRIX_Z[0] * r + MATRIX_Z[1] * g) + MATRIX_Z[2] * b);
    return e;
}
inline RootEstimate estimate_roots(uint32_t colour) {
    const int32_t bits = static_cast<int32_t>(colour & 0xFFFFFFu);
    return estimate_roots(lifted_float(bits >> 16), lifted_float((bits >> 8) & 255),
                          lifted_float(bits & 255));
}

// The same for the bytes of a colour.
inline RootEstimate estimate_cube_roots(unsigned char b, unsigned char g, unsigned char r) {
    return estimate_roots(static_cast<uint32_t>(b) | static_cast<uint32_t>(g) << 8 |
                          static_cast<uint32_t>(r) << 16);
}
