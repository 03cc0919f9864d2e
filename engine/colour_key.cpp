#include "engine/colour_key.h"

#include "engine/colour_key_roots.h"
#include "shell/work_buffers.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The L*a*b* key must give, pixel for pixel, the decision of the plain double formula,
// and both builds must give the same bits. The formula's cube roots therefore come from
// power_one_third, our own correctly rounded power built from IEEE double arithmetic
// alone (the C libraries' pow functions differ from it, and from each other, in the
// last bit of about one input in a thousand).
//
// Evaluating the formula costs six powers per pixel, so the key decides most pixels by
// bounds that prove the outcome, and evaluates the formula only where the bounds leave
// the outcome open:
//
// 1. Near-identical colours: the distance is at most Lip * |A - B|, with Lip an upper
//    bound of the Jacobian's norm over the region the two colours can span. Lip is
//    tabulated per cell of colour B; per call it becomes a threshold on the squared
//    raw channel difference.
// 2. Everything else: a float estimate of the three cube roots of both colours, whose
//    error is bounded by LAB_CUBE_ROOT_ERROR (checked over every colour by the tests),
//    gives the distance up to a known margin. It uses no table, so the compiler runs it
//    over four pixels at a time.
// 3. Within that margin of the threshold: the formula with the double estimate of the
//    cube roots, within LAB_DOUBLE_ROOT_ERROR of the exact ones.
// 4. Within 1e-9 (relative) of the threshold: the plain formula, with the L*a*b* values
//    of the colours met in this call memoised.
//
// The tables (about 0.3 MB of static storage, the largest the memo and the per-cell
// bounds at 128 KB each) are built on the first call, in a few milliseconds, and never
// change afterwards; the row buffers take 60 KB more. Nothing is allocated.

namespace {

// Byte arithmetic that the compiler keeps in byte lanes (saturating subtraction) when
// it vectorises a loop over bytes: |a - b|, and 1 if d > t else 0.
inline unsigned char byte_difference(unsigned char a, unsigned char b) {
    const unsigned char up = static_cast<unsigned char>(a > b ? a - b : 0);
    const unsigned char down = static_cast<unsigned char>(b > a ? b - a : 0);
    return static_cast<unsigned char>(up | down);
}

inline unsigned char byte_exceeds(unsigned char d, unsigned char t) {
    const unsigned char excess = static_cast<unsigned char>(d > t ? d - t : 0);
    return excess != 0 ? 1 : 0;
}

// ---- The plain formula ---------------------------------------------------------------

int lift(int v) {
    return (v + 20) * 255 / 275;
}

double cube_root_branch(double t) {
    return t > 0.008856 ? power_one_third(t) : 7.787 * t + 16.0 / 116.0;
}

// The matrix coefficient times the lifted value, per raw byte: exactly the products
// the formula forms. Index 0 blue, 1 green, 2 red.
struct ExactProductTables {
    double x[3][256];
    double y[3][256];
    double z[3][256];
};
ExactProductTables Products;

// X, Y and Z of one colour, as the formula forms them.
struct Tristimulus {
    double x;
    double y;
    double z;
};

Tristimulus tristimulus(int b, int g, int r) {
    const ExactProductTables& p = Products;
    Tristimulus t;
    t.x = ((p.x[2][r] + p.x[1][g]) + p.x[0][b]) / 255 / 0.9504;
    t.y = ((p.y[2][r] + p.y[1][g]) + p.y[0][b]) / 255;
    t.z = ((p.z[2][r] + p.z[1][g]) + p.z[0][b]) / 255 / 1.0889;
    return t;
}

LabColour lab_from_roots(double fx, double fy, double fz) {
    LabColour lab;
    lab.l = 116 * fy - 16;
    lab.a = 500 * (fx - fy);
    lab.b = 200 * (fy - fz);
    return lab;
}

LabColour lab_from_products(int b, int g, int r) {
    const Tristimulus t = tristimulus(b, g, r);
    return lab_from_roots(cube_root_branch(t.x), cube_root_branch(t.y), cube_root_branch(t.z));
}

// The same with the double estimate of the cube roots (X, Y and Z always exceed 0.07).
LabColour lab_estimate(int b, int g, int r) {
    const Tristimulus t = tristimulus(b, g, r);
    return lab_from_roots(estimate_power_one_third(t.x), estimate_power_one_third(t.y),
                          estimate_power_one_third(t.z));
}

const double COEFF_X[3] = {0.180423, 0.35758, 0.412453};  // b, g, r
const double COEFF_Y[3] = {0.072169, 0.71516, 0.212671};
const double COEFF_Z[3] = {0.950227, 0.119193, 0.019334};
const double WHITE_X = 0.9504;
const double WHITE_Z = 1.0889;

// ---- Near-identical colours (stage 1) ----------------------------------------------------

// Cells of colour B: the top four bits of each raw channel, 16 x 16 x 16 cells.
const int CELL_COUNT = 4096;
inline int cell_of(int b, int g, int r) {
    return ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
}

// Accepted channel differences reach at most REACH[i] in every channel; a larger reach
// spans a larger region and so a larger Jacobian. Each cell keeps the bound of each reach.
const int REACH_COUNT = 4;
const int REACH[REACH_COUNT] = {8, 16, 32, 64};
double LipSquared[REACH_COUNT][CELL_COUNT];

// Per call: the largest squared raw difference that surely matches, per cell of B (at
// most 64^2).
uint16_t AcceptSquared[CELL_COUNT];

// Squared differences are formed from channel differences capped at this value: three
// squares then fit 16 bits, and a capped difference alone exceeds every accepted sum.
const int DIFFERENCE_CAP = 147;
static_assert(3 * DIFFERENCE_CAP * DIFFERENCE_CAP <= 65535, "three squares fit 16 bits");
static_assert(DIFFERENCE_CAP * DIFFERENCE_CAP > 64 * 64, "a capped difference is never accepted");

// ---- Memo of the plain formula (stage 4) --------------------------------------------------

const int MEMO_BITS = 12;
struct MemoEntry {
    uint32_t colour;      // b | g << 8 | r << 16
    uint32_t generation;  // call that stored it; 0 = never
    LabColour lab;
};
MemoEntry Memo[1 << MEMO_BITS];
uint32_t MemoGeneration = 0;

bool TablesReady = false;

// Bound of the squared spectral norm of J = W * diag(d) * M over the box of d given
// by d_low, d_high: ||J||_2 is convex in d, so its maximum lies at a corner, and at
// each corner ||J||_2^2 <= ||J^T J||_F.
double jacobian_norm_squared_bound(const double d_low[3], const double d_high[3],
                                   const double m[3][3]) {
    // Rows of W: L = 116 v - 16, a = 500 (u - v), b = 200 (v - w).
    static const double W[3][3] = {{0, 116, 0}, {500, -500, 0}, {0, 200, -200}};
    double worst = 0;
    for (int corner = 0; corner < 8; ++corner) {
        double d[3];
        for (int i = 0; i < 3; ++i) d[i] = (corner >> i & 1) ? d_high[i] : d_low[i];
        double j[3][3];
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                double sum = 0;
                for (int k = 0; k < 3; ++k) sum += W[row][k] * d[k] * m[k][col];
                j[row][col] = sum;
            }
        double frobenius = 0;
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q) {
                double entry = 0;
                for (int k = 0; k < 3; ++k) entry += j[k][p] * j[k][q];
                frobenius += entry * entry;
            }
        const double bound = std::sqrt(frobenius);
        if (bound > worst) worst = bound;
    }
    return worst * (1 + 1e-9);
}

// t^(-2/3) / 3, the derivative of the cube root.
double root_slope(double t) {
    const double root = power_one_third(t);
    return 1 / (root * root) / 3;
}

void build_tables() {
    for (int v = 0; v < 256; ++v) {
        const double lifted = lift(v);
        for (int c = 0; c < 3; ++c) {
            Products.x[c][v] = COEFF_X[c] * lifted;
            Products.y[c][v] = COEFF_Y[c] * lifted;
            Products.z[c][v] = COEFF_Z[c] * lifted;
        }
    }

    // The Jacobian of L*a*b* in the lifted channels is W * diag(f'(t)) * M, with t the
    // vector X, Y, Z and f'(t) = t^(-2/3) / 3, which falls as t grows.
    double m[3][3];
    for (int c = 0; c < 3; ++c) {
        m[0][2 - c] = COEFF_X[c] / 255 / WHITE_X;
        m[1][2 - c] = COEFF_Y[c] / 255;
        m[2][2 - c] = COEFF_Z[c] / 255 / WHITE_Z;
    }
    for (int cell = 0; cell < CELL_COUNT; ++cell) {
        const int raw_low[3] = {(cell >> 8) << 4, ((cell >> 4) & 15) << 4, (cell & 15) << 4};
        for (int i = 0; i < REACH_COUNT; ++i) {
            double low[3];
            double high[3];  // lifted r, g, b over the region
            for (int c = 0; c < 3; ++c) {
                const int from = raw_low[c] - REACH[i];
                const int to = raw_low[c] + 15 + REACH[i];
                low[c] = lift(from < 0 ? 0 : from);
                high[c] = lift(to > 255 ? 255 : to);
            }
            double d_low[3];
            double d_high[3];
            for (int k = 0; k < 3; ++k) {
                double t_low = 0;
                double t_high = 0;
                for (int c = 0; c < 3; ++c) {
                    t_low += m[k][c] * low[c];
                    t_high += m[k][c] * high[c];
                }
                d_low[k] = root_slope(t_high * (1 + 1e-12)) * (1 - 1e-12);
                d_high[k] = root_slope(t_low * (1 - 1e-12)) * (1 + 1e-12);
            }
            LipSquared[i][cell] = jacobian_norm_squared_bound(d_low, d_high, m);
        }
    }
    TablesReady = true;
}

void ensure_tables() {
    if (!TablesReady) build_tables();
}

const LabColour& memo_lab(int b, int g, int r) {
    const uint32_t colour = static_cast<uint32_t>(b | g << 8 | r << 16);
    MemoEntry& e = Memo[(colour * 2654435761u) >> (32 - MEMO_BITS)];
    if (e.generation != MemoGeneration || e.colour != colour) {
        e.colour = colour;
        e.generation = MemoGeneration;
        e.lab = lab_from_products(b, g, r);
    }
    return e.lab;
}

// The thresholds of one call.
struct LabThresholds {
    double t;          // (0.1 * chroma_width)^2
    double t_low;      // below t and t_high above it by more than any rounding of the
    double t_high;     // formula and the double estimate can move the distance
    float accept_max;  // estimated squared distance at or below which the pixel surely matches
    float reject_min;  // estimated squared distance above which it surely does not
};

float float_at_most(double v) {
    float f = static_cast<float>(v);
    if (static_cast<double>(f) > v) f = std::nextafter(f, -1e30f);
    return f;
}

float float_at_least(double v) {
    float f = static_cast<float>(v);
    if (static_cast<double>(f) < v) f = std::nextafter(f, 1e30f);
    return f;
}

LabThresholds prepare_call(int chroma_width) {
    LabThresholds th;
    const double tolerance = 0.1 * chroma_width;
    th.t = tolerance * tolerance;
    // The plain formula's own rounding moves its distance by far less than this slack,
    // and so does the double estimate's error: each cube root within 1e-15 moves L, a
    // and b by less than 2e-12, the distance d by less than 1e-11 and d^2 near the
    // threshold by less than 1e-11 (t + 1).
    th.t_low = th.t - th.t * 1e-9 - 1e-9;
    th.t_high = th.t + th.t * 1e-9 + 1e-9;

    // Stage 1. A zero difference gives the distance 0 exactly, so 0 always matches.
    for (int cell = 0; cell < CELL_COUNT; ++cell) {
        double best = 0;
        for (int i = 0; i < REACH_COUNT; ++i) {
            double limit = th.t_low > 0 ? std::floor(th.t_low / LipSquared[i][cell]) : 0;
            const double reach_squared = static_cast<double>(REACH[i]) * REACH[i];
            if (limit > reach_squared) limit = reach_squared;
            if (limit > best) best = limit;
        }
        AcceptSquared[cell] = static_cast<uint16_t>(best);
    }

    // Stage 2. Each estimated cube root is within e of the formula's; the float steps
    // that follow add at most a unit of 2^-23 per operation on their magnitudes. The
    // estimated vector (dL, da, db) is then within `margin` of the formula's.
    const double e = LAB_CUBE_ROOT_ERROR;
    const double unit = 1.0 / (1 << 23);
    const double e_diff = 2 * e + 0.6 * unit;  // one difference of cube roots
    const double e_l = 116 * e_diff + 70 * unit;
    const double e_a = 500 * (2 * e_diff + 1.2 * unit) + 600 * unit;
    const double e_b = 200 * (2 * e_diff + 1.2 * unit) + 240 * unit;
    const double margin = std::sqrt(e_l * e_l + e_a * e_a + e_b * e_b) + 1e-9;
    const double rho = 4 * unit;  // relative error of the float sum of squares
    const double root_low = (th.t_low > 0 ? std::sqrt(th.t_low) : 0) - margin;
    th.accept_max = root_low > 0 ? float_at_most((1 - rho) * root_low * root_low) : -1.0f;
    const double root_high = std::sqrt(th.t_high) + margin;
    th.reject_min = float_at_least((1 + rho) * root_high * root_high);
    return th;
}

// Per row: the capped channel differences and the cells of B per byte (at byte 3x:
// pixel x); the columns the stages so far left open; the bytes of the open pixels, one
// array per channel (A's b, g, r, then B's); the estimated distance per open pixel.
unsigned char Differences[3 * MAX_FRAME_W];
uint16_t SquaredSums[3 * MAX_FRAME_W];
uint16_t Cells[3 * MAX_FRAME_W];
int32_t OpenColumns[MAX_FRAME_W];
unsigned char OpenBytes[6][MAX_FRAME_W];
float Estimates[MAX_FRAME_W];

unsigned char decide(double d2, double t) {
    return d2 <= t ? KEY_BACKGROUND : KEY_SUBJECT;
}

double distance_squared(const LabColour& la, const LabColour& lb) {
    const double dl = la.l - lb.l;
    const double da = la.a - lb.a;
    const double db = la.b - lb.b;
    return (da * da + dl * dl) + db * db;
}

// Stages 3 and 4 for one pixel; a and b point at its b, g, r bytes.
unsigned char close_decision(const unsigned char* a, const unsigned char* b,
                             const LabThresholds& th) {
    const double estimate =
        distance_squared(lab_estimate(a[0], a[1], a[2]), lab_estimate(b[0], b[1], b[2]));
    if (estimate <= th.t_low) return KEY_BACKGROUND;
    if (estimate > th.t_high) return KEY_SUBJECT;
    // Equal lifted colours have the distance 0 exactly.
    if (lift(a[0]) == lift(b[0]) && lift(a[1]) == lift(b[1]) && lift(a[2]) == lift(b[2]))
        return KEY_BACKGROUND;
    // Copies: both colours may share one memo entry.
    const LabColour la = memo_lab(a[0], a[1], a[2]);
    const LabColour lb = memo_lab(b[0], b[1], b[2]);
    return decide(distance_squared(la, lb), th.t);
}

// One row. Each stage runs over the columns the previous one left open and lists the
// ones it leaves open itself, so that its loop has no unpredictable branch.
void lab_key_row(const unsigned char* a, const unsigned char* b, unsigned char* mask, int w,
                 const LabThresholds& th) {
    // Stage 1: pixels near enough to B are background, the others subject until a later
    // stage finds otherwise. Lifting never widens a difference, so the raw difference
    // bounds the lifted one. Per byte i, in byte and 16-bit lanes: the capped difference;
    // the sum of the squares at i, i + 1, i + 2 and the cell of bytes i, i + 1, i + 2 of
    // B, which at i = 3x are those of pixel x.
    const int bytes = 3 * w;
    for (int i = 0; i < bytes; ++i) {
        const unsigned char d = byte_difference(a[i], b[i]);
        Differences[i] = d < DIFFERENCE_CAP ? d : static_cast<unsigned char>(DIFFERENCE_CAP);
    }
    for (int i = 0; i < bytes - 2; ++i) {
        const uint16_t d0 = Differences[i];
        const uint16_t d1 = Differences[i + 1];
        const uint16_t d2 = Differences[i + 2];
        SquaredSums[i] = static_cast<uint16_t>(d0 * d0 + d1 * d1 + d2 * d2);
        Cells[i] = static_cast<uint16_t>(cell_of(b[i], b[i + 1], b[i + 2]));
    }
    int open = 0;
    for (int x = 0; x < w; ++x) {
        // Arithmetic rather than a branch: whether a noisy pixel passes is unpredictable.
        const int far = SquaredSums[3 * x] > AcceptSquared[Cells[3 * x]];
        mask[x] = static_cast<unsigned char>(KEY_BACKGROUND - (KEY_BACKGROUND - KEY_SUBJECT) * far);
        OpenColumns[open] = x;
        open += far;
    }

    // Stage 2: the float estimate of the distance, over the open pixels' bytes.
    for (int i = 0; i < open; ++i) {
        const int x = OpenColumns[i];
        for (int c = 0; c < 3; ++c) {
            OpenBytes[c][i] = a[3 * x + c];
            OpenBytes[3 + c][i] = b[3 * x + c];
        }
    }
    for (int i = 0; i < open; ++i) {
        const RootEstimate ea =
            estimate_roots(lifted_float(OpenBytes[2][i]), lifted_float(OpenBytes[1][i]),
                           lifted_float(OpenBytes[0][i]));
        const RootEstimate eb =
            estimate_roots(lifted_float(OpenBytes[5][i]), lifted_float(OpenBytes[4][i]),
                           lifted_float(OpenBytes[3][i]));
        const float du = ea.x - eb.x;
        const float dv = ea.y - eb.y;
        const float dw = ea.z - eb.z;
        const float dl = 116.0f * dv;
        const float da = 500.0f * (du - dv);
        const float db = 200.0f * (dv - dw);
        Estimates[i] = (da * da + dl * dl) + db * db;
    }
    int close = 0;
    for (int i = 0; i < open; ++i) {
        const float s = Estimates[i];
        mask[OpenColumns[i]] = s <= th.accept_max ? KEY_BACKGROUND : KEY_SUBJECT;
        OpenColumns[close] = OpenColumns[i];
        close += (s > th.accept_max) & (s <= th.reject_min);
    }

    // Stages 3 and 4 where the estimate's margin leaves the outcome open.
    for (int i = 0; i < close; ++i) {
        const int x = OpenColumns[i];
        mask[x] = close_decision(a + 3 * x, b + 3 * x, th);
    }
}

}  // namespace

LabColour lab_of_colour(int b, int g, int r) {
    ensure_tables();
    return lab_from_products(b & 255, g & 255, r & 255);
}

void rgb_box_key(int w, int h, int chroma_width) {
    // Three passes per row, the first two over contiguous bytes in byte arithmetic: per
    // byte, does this channel differ by more than the tolerance; per byte, does it or
    // one of the next two (at byte 3x: any channel of pixel x); per pixel, the answer
    // at byte 3x. A tolerance below 0 matches nothing, one above 255 everything.
    static unsigned char Over[3 * MAX_FRAME_W];
    static unsigned char PixelOver[3 * MAX_FRAME_W];
    const int bytes = 3 * w;
    for (int y = 0; y < h; ++y) {
        const unsigned char* a = RgbA + static_cast<ptrdiff_t>(y) * RGB_STRIDE;
        const unsigned char* b = RgbB + static_cast<ptrdiff_t>(y) * RGB_STRIDE;
        unsigned char* mask = KeyMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        if (chroma_width < 0) {
            for (int x = 0; x < w; ++x) mask[x] = KEY_SUBJECT;
            continue;
        }
        const unsigned char tolerance =
            static_cast<unsigned char>(chroma_width > 255 ? 255 : chroma_width);
        for (int i = 0; i < bytes; ++i)
            Over[i] = byte_exceeds(byte_difference(a[i], b[i]), tolerance);
        for (int i = 0; i < bytes - 2; ++i) PixelOver[i] = Over[i] | Over[i + 1] | Over[i + 2];
        for (int x = 0; x < w; ++x) mask[x] = PixelOver[3 * x] ? KEY_SUBJECT : KEY_BACKGROUND;
    }
}

void lab_distance_key(int w, int h, int chroma_width) {
    ensure_tables();
    if (++MemoGeneration == 0) {
        std::memset(Memo, 0, sizeof Memo);
        MemoGeneration = 1;
    }
    const LabThresholds th = prepare_call(chroma_width);
    for (int y = 0; y < h; ++y) {
        const unsigned char* a = RgbA + static_cast<ptrdiff_t>(y) * RGB_STRIDE;
        const unsigned char* b = RgbB + static_cast<ptrdiff_t>(y) * RGB_STRIDE;
        unsigned char* mask = KeyMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        lab_key_row(a, b, mask, w, th);
    }
}
