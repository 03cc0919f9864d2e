#include "engine/colour_key.h"

#include "engine/byte_arithmetic.h"
#include "engine/colour_key_roots.h"
#include "engine/simd.h"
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
//    tabulated per cell of colour B; per chroma_width it becomes a threshold on the
//    squared raw channel difference. In SSE2 lanes, 16 pixels at a time, a quick
//    threshold from the smallest channel of B (a line fitted below the cells' thresholds)
//    settles most groups without looking up a cell per pixel; the others are looked up.
// 2. Cells of both colours: the formula's L*a*b* value at the centre of the box of
//    lifted values of each 8 x 8 x 8 cell of raw colours, with a radius that bounds how
//    far any colour of the cell lies from it (from the Jacobian at the corners of the
//    box), settles pixels whose distance is far from the threshold by both radii (most
//    subject pixels), from two table lookups and float arithmetic.
// 3. Everything else: a float estimate of the three cube roots of both colours, whose
//    error is bounded by LAB_CUBE_ROOT_ERROR (checked over every colour by the tests),
//    gives the distance up to a known margin. It uses no table; the SSE2 version runs
//    the same single-precision steps over four pixels at a time.
// 4. Within that margin of the threshold: the formula with the double estimate of the
//    cube roots, within LAB_DOUBLE_ROOT_ERROR of the exact ones.
// 5. Within 1e-9 (relative) of the threshold: the plain formula, with the L*a*b* values
//    of the colours met in this call memoised.
//
// The tables (about 0.8 MB of static storage: the cells of stage 2 at 512 KB, the memo
// and the per-cell bounds of stage 1 at 128 KB each) are built on the first call, in about
// 20 milliseconds, and never change afterwards; the row lists take 32 KB more, the box
// key's table 16 KB. Nothing is allocated.
//
// Where the time goes (1920 x 1080 bench scene, chroma_width 80, SSE2): stage 1 visits
// every pixel and costs about twice the box key (two splits of 48 interleaved bytes and
// the sums of squares, plus the cell look-ups in the groups the quick threshold leaves);
// about a third of the pixels (the subject, 702,000) reach stage 2, whose cost is its
// per-pixel work (two cells loaded and transposed), about one box key; 128,000 reach
// stage 3, six float cube roots per pixel, about 0.9 box keys. A test of whole groups
// of 16 does not pay on such a scene: the largest channel difference that proves a
// match for every pixel of a group (from B's smallest byte in it) settles 45 % of the
// pixels but only 4 % of the groups, and the cells of the boxes of a subject group's
// colours settle 14 % of the groups that reach stage 2 (texture widens the boxes).

namespace {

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

// The double estimate at lifted values that need not be whole (r, g, b), by the formula's
// steps.
LabColour lab_estimate_lifted(double r, double g, double b) {
    const double x = ((COEFF_X[2] * r + COEFF_X[1] * g) + COEFF_X[0] * b) / 255 / WHITE_X;
    const double y = ((COEFF_Y[2] * r + COEFF_Y[1] * g) + COEFF_Y[0] * b) / 255;
    const double z = ((COEFF_Z[2] * r + COEFF_Z[1] * g) + COEFF_Z[0] * b) / 255 / WHITE_Z;
    return lab_from_roots(estimate_power_one_third(x), estimate_power_one_third(y),
                          estimate_power_one_third(z));
}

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

// The largest squared raw difference that surely matches, per cell of B (at most 64^2),
// for the chroma_width of the last call.
uint16_t AcceptSquared[CELL_COUNT];
int AcceptWidth = 0;
bool AcceptReady = false;

// Stage 1's quick test, which needs no look-up per pixel: with m the smallest channel of
// B, the sum of squared differences is at most R(m)^2, R(m) = ((m * slope + raise) -
// lower) >> 8 in saturating 16-bit steps, fitted so that R(m)^2 never exceeds AcceptSquared
// of any cell whose colours all have their smallest channel at least m (every channel of
// the cell's colours at least m: its nibbles at least m >> 4). Pixels it leaves with a sum
// of at most `largest` (the largest AcceptSquared) are tested against their cell.
struct QuickLine {
    uint16_t slope;
    uint16_t raise;
    uint16_t lower;
    uint16_t largest;
};
QuickLine Quick;

int isqrt(int v) {
    int r = static_cast<int>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
}

// Of all lines in 8.8 fixed point below the square roots of the bounds, the one whose
// squares sum highest over the 256 values of m.
void fit_quick_line() {
    int by_nibble[16];
    for (int n = 0; n < 16; ++n) by_nibble[n] = 65535;
    int largest = 0;
    for (int cell = 0; cell < CELL_COUNT; ++cell) {
        const int r = cell >> 8, g = (cell >> 4) & 15, b = cell & 15;
        const int n = r < g ? (r < b ? r : b) : (g < b ? g : b);
        if (AcceptSquared[cell] < by_nibble[n]) by_nibble[n] = AcceptSquared[cell];
        if (AcceptSquared[cell] > largest) largest = AcceptSquared[cell];
    }
    for (int n = 14; n >= 0; --n)  // cells with every nibble at least n
        if (by_nibble[n + 1] < by_nibble[n]) by_nibble[n] = by_nibble[n + 1];
    int root[256];
    for (int m = 0; m < 256; ++m) root[m] = isqrt(by_nibble[m >> 4]);
    long best_score = -1;
    for (int slope = 0; slope < 256; ++slope) {
        int intercept = 1 << 30;  // R(m) = (slope * m + intercept) >> 8 <= root[m]
        for (int m = 0; m < 256; ++m) {
            const int most = (root[m] + 1) * 256 - 1 - slope * m;
            if (most < intercept) intercept = most;
        }
        long score = 0;
        for (int m = 0; m < 256; ++m) {
            const int v = slope * m + intercept;
            const long r = v > 0 ? v >> 8 : 0;
            score += r * r;
        }
        if (score > best_score) {
            best_score = score;
            Quick.slope = static_cast<uint16_t>(slope);
            Quick.raise = static_cast<uint16_t>(intercept > 0 ? intercept : 0);
            Quick.lower = static_cast<uint16_t>(intercept < 0 ? -intercept : 0);
        }
    }
    Quick.largest = static_cast<uint16_t>(largest);
}

// Squared differences are formed from channel differences capped at this value: three
// squares then fit 16 bits, and a capped difference alone exceeds every accepted sum.
const int DIFFERENCE_CAP = 147;
static_assert(3 * DIFFERENCE_CAP * DIFFERENCE_CAP <= 65535, "three squares fit 16 bits");
static_assert(DIFFERENCE_CAP * DIFFERENCE_CAP > 64 * 64, "a capped difference is never accepted");
static_assert(RGB_STRIDE > 3 * MAX_FRAME_W, "a pixel's bytes and the next one lie in its row");
static_assert(KEY_SUBJECT == 0, "a mask of matches times KEY_BACKGROUND is the key");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "pixel words hold b, g, r from the low byte");

// ---- Cells of both colours (stage 2) --------------------------------------------------------

// Cells of 8 x 8 x 8 raw colours: the formula's L*a*b* value of the cell's centre colour
// (raw 8i + 4 in each channel) in float, and a radius: no colour of the cell lies
// farther from that value than the radius, the float rounding of the value included.
// Index from the pixel word: (r >> 3) << 10 | (g >> 3) << 5 | b >> 3.
const int GRID_COUNT = 32 * 32 * 32;
struct alignas(16) GridCell {
    float l;
    float a;
    float b;
    float radius;
};
GridCell Grid[GRID_COUNT];
inline int grid_of(uint32_t colour) {
    return static_cast<int>(((colour >> 19) & 31) << 10 | ((colour >> 11) & 31) << 5 |
                            ((colour >> 3) & 31));
}

// ---- Memo of the plain formula (stage 5) -------------------------------------------------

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

// t^(-2/3) / 3, the derivative of the cube root, from the double estimate of the root
// (within 1e-15 relative, far inside the bounds' slack of 1e-12).
double root_slope(double t) {
    const double root = estimate_power_one_third(t);
    return 1 / (root * root) / 3;
}

// Bound of the squared norm of the Jacobian of L*a*b* in the lifted r, g, b over the box
// low..high (lifted r, g, b). The Jacobian is W * diag(f'(t)) * M, with t the vector X,
// Y, Z and f'(t) = t^(-2/3) / 3, which falls as t grows; M's entries are positive, so t
// spans m * low .. m * high over the box.
void slope_range(const double low[3], const double high[3], const double m[3][3], double d_low[3],
                 double d_high[3]) {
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
}
double lipschitz_squared_bound(const double low[3], const double high[3], const double m[3][3]) {
    double d_low[3];
    double d_high[3];
    slope_range(low, high, m, d_low, d_high);
    return jacobian_norm_squared_bound(d_low, d_high, m);
}

// Bound of |J(s) v| over s in the box low..high and v in the box low - centre .. high -
// centre (lifted r, g, b): J = W * diag(d) * M with d in the box of lipschitz_squared_bound,
// and |W * diag(d) * M * v| is convex in d and in v, so its maximum lies at a pair of
// corners. It bounds |Lab(p) - Lab(centre)| for every p of the box.
double cell_radius(const double low[3], const double high[3], const double centre[3],
                   const double m[3][3]) {
    static const double W[3][3] = {{0, 116, 0}, {500, -500, 0}, {0, 200, -200}};
    double d_low[3];
    double d_high[3];
    slope_range(low, high, m, d_low, d_high);
    double moved[8][3];  // M * v at the corners of v
    for (int v_corner = 0; v_corner < 8; ++v_corner)
        for (int k = 0; k < 3; ++k) {
            double sum = 0;
            for (int c = 0; c < 3; ++c)
                sum += m[k][c] * ((v_corner >> c & 1) ? high[c] - centre[c] : low[c] - centre[c]);
            moved[v_corner][k] = sum;
        }
    double worst = 0;
    for (int d_corner = 0; d_corner < 8; ++d_corner)
        for (int v_corner = 0; v_corner < 8; ++v_corner) {
            double scaled[3];  // diag(d) * M * v
            for (int k = 0; k < 3; ++k)
                scaled[k] = moved[v_corner][k] * ((d_corner >> k & 1) ? d_high[k] : d_low[k]);
            double length_squared = 0;
            for (int row = 0; row < 3; ++row) {
                double e = 0;
                for (int k = 0; k < 3; ++k) e += W[row][k] * scaled[k];
                length_squared += e * e;
            }
            if (length_squared > worst) worst = length_squared;
        }
    return std::sqrt(worst);
}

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

void build_tables() {
    for (int v = 0; v < 256; ++v) {
        const double lifted = lift(v);
        for (int c = 0; c < 3; ++c) {
            Products.x[c][v] = COEFF_X[c] * lifted;
            Products.y[c][v] = COEFF_Y[c] * lifted;
            Products.z[c][v] = COEFF_Z[c] * lifted;
        }
    }

    // M: the matrix over the lifted r, g, b, divided by 255 and the white point.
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
            LipSquared[i][cell] = lipschitz_squared_bound(low, high, m);
        }
    }

    // Stage 2: the centre q of a cell is the midpoint of its box of lifted values; every
    // colour p of the cell and q span a segment inside the box, so Lab(p) - Lab(q) is the
    // mean of J (p - q) along it (cell_radius). The slack covers the formula's own rounding
    // (far below 1e-9), the double estimate of q's value (within 1e-11) and its float
    // rounding (at most 2^-24 of components below 200).
    for (int cell = 0; cell < GRID_COUNT; ++cell) {
        const int raw_low[3] = {(cell >> 10) << 3, ((cell >> 5) & 31) << 3, (cell & 31) << 3};
        double low[3];
        double high[3];  // lifted r, g, b over the cell
        double centre[3];
        for (int c = 0; c < 3; ++c) {
            low[c] = lift(raw_low[c]);
            high[c] = lift(raw_low[c] + 7);
            centre[c] = 0.5 * (low[c] + high[c]);
        }
        const double radius = cell_radius(low, high, centre, m) * (1 + 1e-9) + 1e-4;
        const LabColour value = lab_estimate_lifted(centre[0], centre[1], centre[2]);
        GridCell& g = Grid[cell];
        g.l = static_cast<float>(value.l);
        g.a = static_cast<float>(value.a);
        g.b = static_cast<float>(value.b);
        g.radius = float_at_least(radius);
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
    float grid_low;    // at most sqrt(t_low), or -1 where t_low <= 0 (stage 2)
    float grid_high;   // at least sqrt(t_high)
};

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

    // Stage 1, unless the last call had the same threshold. A zero difference gives the
    // distance 0 exactly, so 0 always matches.
    if (chroma_width != AcceptWidth || !AcceptReady) {
        AcceptWidth = chroma_width;
        AcceptReady = true;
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
        fit_quick_line();
    }

    // Stage 3. Each estimated cube root is within e of the formula's; the float steps
    // that follow add at most a unit of 2^-23 per operation on their magnitudes. The
    // estimated vector (dL, da, db) is then within `margin` of the formula's.
    th.grid_low = th.t_low > 0 ? float_at_most(std::sqrt(th.t_low)) : -1.0f;
    th.grid_high = float_at_least(std::sqrt(th.t_high));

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

// Per row: the pixels stage 1 left open, their columns and their colours in A and B as
// words b | g << 8 | r << 16, each in an array of its own so that four entries load into
// one register; and the columns stage 3 left open.
int32_t OpenColumns[MAX_FRAME_W];
uint32_t OpenA[MAX_FRAME_W];
uint32_t OpenB[MAX_FRAME_W];
int32_t CloseColumns[MAX_FRAME_W];

// Entry i of the lists moved to entry `to` (to <= i).
inline void keep_open(int i, int to) {
    OpenColumns[to] = OpenColumns[i];
    OpenA[to] = OpenA[i];
    OpenB[to] = OpenB[i];
}

unsigned char decide(double d2, double t) {
    return d2 <= t ? KEY_BACKGROUND : KEY_SUBJECT;
}

double distance_squared(const LabColour& la, const LabColour& lb) {
    const double dl = la.l - lb.l;
    const double da = la.a - lb.a;
    const double db = la.b - lb.b;
    return (da * da + dl * dl) + db * db;
}

// Stage 2 for one pixel from the cells of its colours: 0 surely subject, 2 surely
// background, 1 open. With D the distance of the cells' values and R their radii summed,
// the formula's distance lies within D - R .. D + R. The float steps err by a few units
// of 2^-24 relative, far inside the factors 1 +- 1e-5.
const float GRID_ABOVE = 1.00001f;
const float GRID_BELOW = 0.99999f;
inline unsigned char grid_verdict(const GridCell& ca, const GridCell& cb, const LabThresholds& th) {
    const float dl = ca.l - cb.l;
    const float da = ca.a - cb.a;
    const float db = ca.b - cb.b;
    const float d2 = (da * da + dl * dl) + db * db;
    const float radii = ca.radius + cb.radius;
    const float outer = th.grid_high + radii;
    const float inner = th.grid_low - radii;
    if (d2 > outer * outer * GRID_ABOVE) return KEY_SUBJECT;
    if (inner > 0 && d2 <= inner * inner * GRID_BELOW) return KEY_BACKGROUND;
    return 1;
}

// Stage 2 over the open pixels from .. open-1: the mask of those it settles, and the
// others moved down to the front of the lists at `kept`.
void settle_by_cells_plain(unsigned char* mask, int from, int open, const LabThresholds& th,
                           int& kept) {
    for (int i = from; i < open; ++i) {
        const unsigned char v = grid_verdict(Grid[grid_of(OpenA[i])], Grid[grid_of(OpenB[i])], th);
        if (v == KEY_BACKGROUND) mask[OpenColumns[i]] = KEY_BACKGROUND;
        if (v == 1) keep_open(i, kept++);
    }
}

#if defined(MOKURINA_SIMD_SSE2)

// grid_of of four colour words.
inline __m128i grid_of_sse2(__m128i colours) {
    const __m128i r = _mm_and_si128(_mm_srli_epi32(colours, 9), _mm_set1_epi32(31 << 10));
    const __m128i g = _mm_and_si128(_mm_srli_epi32(colours, 6), _mm_set1_epi32(31 << 5));
    const __m128i b = _mm_and_si128(_mm_srli_epi32(colours, 3), _mm_set1_epi32(31));
    return _mm_or_si128(_mm_or_si128(r, g), b);
}

// The four 32-bit lanes of v, each below 2^16.
inline void lanes(__m128i v, int out[4]) {
    out[0] = _mm_cvtsi128_si32(v);
    out[1] = _mm_extract_epi16(v, 2);
    out[2] = _mm_extract_epi16(v, 4);
    out[3] = _mm_extract_epi16(v, 6);
}

// The same four pixels at a time, the cells' values turned into one register per
// component; returns the first pixel it left to the plain version.
int settle_by_cells_sse2(unsigned char* mask, int open, const LabThresholds& th, int& kept_count) {
    int kept = kept_count;  // a local, which the stores to the lists cannot alias
    const __m128 high = _mm_set1_ps(th.grid_high);
    const __m128 low = _mm_set1_ps(th.grid_low);
    const __m128 above = _mm_set1_ps(GRID_ABOVE);
    const __m128 below = _mm_set1_ps(GRID_BELOW);
    const __m128 zero = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= open; i += 4) {
        // The cells' indices taken from the registers: a store and four loads would wait
        // for the store to reach the loads.
        int cells_a[4];
        int cells_b[4];
        lanes(grid_of_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(OpenA + i))), cells_a);
        lanes(grid_of_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(OpenB + i))), cells_b);
        __m128 ca[4];
        __m128 cb[4];
        for (int k = 0; k < 4; ++k) {
            ca[k] = _mm_load_ps(&Grid[cells_a[k]].l);
            cb[k] = _mm_load_ps(&Grid[cells_b[k]].l);
        }
        _MM_TRANSPOSE4_PS(ca[0], ca[1], ca[2], ca[3]);  // l, a, b, radius of four pixels
        _MM_TRANSPOSE4_PS(cb[0], cb[1], cb[2], cb[3]);
        const __m128 dl = _mm_sub_ps(ca[0], cb[0]);
        const __m128 da = _mm_sub_ps(ca[1], cb[1]);
        const __m128 db = _mm_sub_ps(ca[2], cb[2]);
        const __m128 d2 =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(da, da), _mm_mul_ps(dl, dl)), _mm_mul_ps(db, db));
        const __m128 radii = _mm_add_ps(ca[3], cb[3]);
        const __m128 outer = _mm_add_ps(high, radii);
        const __m128 inner = _mm_sub_ps(low, radii);
        const int subject =
            _mm_movemask_ps(_mm_cmpgt_ps(d2, _mm_mul_ps(_mm_mul_ps(outer, outer), above)));
        const int background = _mm_movemask_ps(
            _mm_and_ps(_mm_cmpgt_ps(inner, zero),
                       _mm_cmple_ps(d2, _mm_mul_ps(_mm_mul_ps(inner, inner), below))));
        if ((subject | background) == 15) {
            // Settled all four: only the background ones to write.
            for (int k = 0; k < 4; ++k)
                if (background >> k & 1) mask[OpenColumns[i + k]] = KEY_BACKGROUND;
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            mask[OpenColumns[i + k]] = (background >> k & 1) ? KEY_BACKGROUND : KEY_SUBJECT;
            keep_open(i + k, kept);
            kept += ((subject | background) >> k & 1) ^ 1;
        }
    }
    kept_count = kept;
    return i;
}

#endif  // MOKURINA_SIMD_SSE2

// Stages 4 and 5 for one pixel; a and b point at its b, g, r bytes.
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

// The estimated squared distance from the estimated cube roots, and its verdict: 0 the
// pixel is surely subject, 2 surely background, 1 open.
inline float estimated_distance(const RootEstimate& ea, const RootEstimate& eb) {
    const float du = ea.x - eb.x;
    const float dv = ea.y - eb.y;
    const float dw = ea.z - eb.z;
    const float dl = 116.0f * dv;
    const float da = 500.0f * (du - dv);
    const float db = 200.0f * (dv - dw);
    return (da * da + dl * dl) + db * db;
}
inline unsigned char verdict(float estimate, const LabThresholds& th) {
    return static_cast<unsigned char>((estimate <= th.reject_min ? 1 : 0) +
                                      (estimate <= th.accept_max ? 1 : 0));
}

// Stage 3 over the open pixels from .. open-1: the mask of those the estimate settles as
// background (stage 1 left them subject), the columns of those it leaves open appended
// to CloseColumns at `close`.
void estimate_open_plain(unsigned char* mask, int from, int open, const LabThresholds& th,
                         int& close) {
    for (int i = from; i < open; ++i) {
        const unsigned char v =
            verdict(estimated_distance(estimate_roots(OpenA[i]), estimate_roots(OpenB[i])), th);
        if (v == 2) mask[OpenColumns[i]] = KEY_BACKGROUND;
        if (v == 1) CloseColumns[close++] = OpenColumns[i];
    }
}

#if defined(MOKURINA_SIMD_SSE2)

// The float estimate of four colours (the low three bytes of each 32-bit lane: b, g, r)
// in the same IEEE single steps, in the same order, as estimate_roots: the same bits.
inline __m128 lifted_float_sse2(__m128i v) {
    const __m128 scaled =
        _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(v, _mm_set1_epi32(20))), _mm_set1_ps(LIFT_SCALE));
    return _mm_cvtepi32_ps(_mm_cvttps_epi32(scaled));
}

inline __m128 horner(__m128 v, const float* c, int degree) {
    __m128 p = _mm_set1_ps(c[degree]);
    for (int k = degree - 1; k >= 0; --k) p = _mm_add_ps(_mm_mul_ps(p, v), _mm_set1_ps(c[k]));
    return p;
}

inline __m128 estimate_root_sse2(__m128 t) {
    static const float MANTISSA[7] = {1.14471424f,    0.254383445f,    -0.0565305017f,
                                      0.0208571497f,  -0.00926076807f, 0.00516669964f,
                                      -0.00270333397f};
    static const float EXPONENT[5] = {1.0f, 0.2309587f, 0.0264999177f, 0.00191615999f,
                                      7.54711946e-05f};
    const __m128i bits = _mm_castps_si128(t);
    const __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)));
    const __m128 m = _mm_castsi128_ps(
        _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000)));
    const __m128 u = _mm_sub_ps(m, _mm_set1_ps(1.5f));
    return _mm_mul_ps(horner(u, MANTISSA, 6), horner(e, EXPONENT, 4));
}

inline __m128 matrix_row(const float* row, __m128 r, __m128 g, __m128 b) {
    return _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(_mm_set1_ps(row[0]), r), _mm_mul_ps(_mm_set1_ps(row[1]), g)),
        _mm_mul_ps(_mm_set1_ps(row[2]), b));
}

struct RootEstimates {
    __m128 x, y, z;
};
inline RootEstimates estimate_roots_sse2(__m128i colours) {
    const __m128i byte = _mm_set1_epi32(255);
    const __m128 b = lifted_float_sse2(_mm_and_si128(colours, byte));
    const __m128 g = lifted_float_sse2(_mm_and_si128(_mm_srli_epi32(colours, 8), byte));
    const __m128 r = lifted_float_sse2(_mm_and_si128(_mm_srli_epi32(colours, 16), byte));
    RootEstimates e;
    e.x = estimate_root_sse2(matrix_row(MATRIX_X, r, g, b));
    e.y = estimate_root_sse2(matrix_row(MATRIX_Y, r, g, b));
    e.z = estimate_root_sse2(matrix_row(MATRIX_Z, r, g, b));
    return e;
}

// Stage 3 four pixels at a time, the steps of estimated_distance and verdict in SSE2
// lanes; returns the first pixel it left to the plain version.
int estimate_open_sse2(unsigned char* mask, int open, const LabThresholds& th, int& close_count) {
    int close = close_count;  // a local, which the stores to CloseColumns cannot alias
    const __m128 accept_max = _mm_set1_ps(th.accept_max);
    const __m128 reject_min = _mm_set1_ps(th.reject_min);
    int i = 0;
    for (; i + 4 <= open; i += 4) {
        const RootEstimates ea =
            estimate_roots_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(OpenA + i)));
        const RootEstimates eb =
            estimate_roots_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(OpenB + i)));
        const __m128 du = _mm_sub_ps(ea.x, eb.x);
        const __m128 dv = _mm_sub_ps(ea.y, eb.y);
        const __m128 dw = _mm_sub_ps(ea.z, eb.z);
        const __m128 dl = _mm_mul_ps(_mm_set1_ps(116.0f), dv);
        const __m128 da = _mm_mul_ps(_mm_set1_ps(500.0f), _mm_sub_ps(du, dv));
        const __m128 db = _mm_mul_ps(_mm_set1_ps(200.0f), _mm_sub_ps(dv, dw));
        const __m128 estimate =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(da, da), _mm_mul_ps(dl, dl)), _mm_mul_ps(db, db));
        const int background = _mm_movemask_ps(_mm_cmple_ps(estimate, accept_max));
        const int unsettled = _mm_movemask_ps(_mm_cmple_ps(estimate, reject_min)) & ~background;
        if ((background | unsettled) == 0) continue;
        for (int k = 0; k < 4; ++k) {
            const int column = OpenColumns[i + k];
            if (background >> k & 1) mask[column] = KEY_BACKGROUND;
            if (unsettled >> k & 1) CloseColumns[close++] = column;
        }
    }
    close_count = close;
    return i;
}

#endif  // MOKURINA_SIMD_SSE2

// The colour word of the pixel whose bytes start at p; the fourth byte read lies within
// the row's stride (RGB_STRIDE > 3 * MAX_FRAME_W).
inline uint32_t colour_word(const unsigned char* p) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    return word & 0xFFFFFFu;
}

// Lists pixel x as open.
inline void open_pixel(const unsigned char* a, const unsigned char* b, int x, int& open) {
    OpenColumns[open] = x;
    OpenA[open] = colour_word(a + 3 * x);
    OpenB[open] = colour_word(b + 3 * x);
    ++open;
}

// Stage 1's test of one pixel (pa, pb: its b, g, r bytes): is the sum of the squared
// capped channel differences at most AcceptSquared of B's cell. Lifting never widens a
// difference, so the raw difference bounds the lifted one.
inline bool near_by_cell(const unsigned char* pa, const unsigned char* pb) {
    int sum = 0;
    for (int c = 0; c < 3; ++c) {
        const int d = byte_difference(pa[c], pb[c]);
        const int capped = d < DIFFERENCE_CAP ? d : DIFFERENCE_CAP;
        sum += capped * capped;
    }
    return sum <= AcceptSquared[cell_of(pb[0], pb[1], pb[2])];
}

// Stage 1 for pixels from .. w-1, one at a time.
void near_pixels_plain(const unsigned char* a, const unsigned char* b, unsigned char* mask,
                       int from, int w, int& open) {
    for (int x = from; x < w; ++x) {
        const bool near = near_by_cell(a + 3 * x, b + 3 * x);
        mask[x] = near ? KEY_BACKGROUND : KEY_SUBJECT;
        if (!near) open_pixel(a, b, x, open);
    }
}

#if defined(MOKURINA_SIMD_SSE2)

// b, g, r of 16 pixels (48 bytes) in three registers of 16 bytes each.
struct Planes {
    __m128i c[3];
};
inline Planes deinterleave(const unsigned char* p) {
    Planes planes;
    simd::split3_bytes(p, planes.c);
    return planes;
}

// The colour words of 16 pixels from their planes, four to a register.
inline void colour_words(const Planes& p, __m128i words[4]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bg_low = _mm_unpacklo_epi8(p.c[0], p.c[1]);
    const __m128i bg_high = _mm_unpackhi_epi8(p.c[0], p.c[1]);
    const __m128i r_low = _mm_unpacklo_epi8(p.c[2], zero);
    const __m128i r_high = _mm_unpackhi_epi8(p.c[2], zero);
    words[0] = _mm_unpacklo_epi16(bg_low, r_low);
    words[1] = _mm_unpackhi_epi16(bg_low, r_low);
    words[2] = _mm_unpacklo_epi16(bg_high, r_high);
    words[3] = _mm_unpackhi_epi16(bg_high, r_high);
}

// Lists all 16 pixels from x on as open.
inline void list_sixteen(const Planes& pa, const Planes& pb, int x, int& open) {
    __m128i words_a[4];
    __m128i words_b[4];
    colour_words(pa, words_a);
    colour_words(pb, words_b);
    const __m128i first = _mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3));
    for (int k = 0; k < 4; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(OpenColumns + open + 4 * k),
                         _mm_add_epi32(first, _mm_set1_epi32(4 * k)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(OpenA + open + 4 * k), words_a[k]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(OpenB + open + 4 * k), words_b[k]);
    }
    open += 16;
}

// Per 16-bit lane: all ones where sum <= limit (unsigned).
inline __m128i at_most_epu16(__m128i sum, __m128i limit) {
    return _mm_cmpeq_epi16(_mm_subs_epu16(sum, limit), _mm_setzero_si128());
}

// The quick test for eight pixels: their sums of squared differences and the smallest
// channels of their B colours in 16-bit lanes.
inline __m128i quick_near(__m128i sum, __m128i smallest, const QuickLine& q) {
    const __m128i r = _mm_srli_epi16(
        _mm_subs_epu16(_mm_adds_epu16(_mm_mullo_epi16(smallest, _mm_set1_epi16(q.slope)),
                                      _mm_set1_epi16(static_cast<short>(q.raise))),
                       _mm_set1_epi16(static_cast<short>(q.lower))),
        8);
    return at_most_epu16(sum, _mm_mullo_epi16(r, r));
}

// AcceptSquared of the eight cells in the 16-bit lanes of `cells`.
inline __m128i accepted_sums(__m128i cells) {
    __m128i t = _mm_setzero_si128();
    t = _mm_insert_epi16(t, AcceptSquared[_mm_extract_epi16(cells, 0)], 0);
    t = _mm_insert_epi16(t, AcceptSquared[_mm_extract_epi16(cells, 1)], 1);
    t = _mm_insert_epi16(t, AcceptSquared[_mm_extract_epi16(cells, 2)], 2);
    t = _mm_insert_epi16(t, AcceptSquared[_mm_extract_epi16(cells, 3)], 3);
    t = _mm_insert_epi16(t, AcceptSquared[_mm_extract_epi16(cells, 4)], 4);
    t = _mm_insert_epi16(t, AcceptSquared[_mm_extract_epi16(cells, 5)], 5);
    t = _mm_insert_epi16(t, AcceptSquared[_mm_extract_epi16(cells, 6)], 6);
    t = _mm_insert_epi16(t, AcceptSquared[_mm_extract_epi16(cells, 7)], 7);
    return t;
}

// Per pixel of 16, all ones where the sum of squared differences is at most AcceptSquared
// of B's cell: the cell is the top four bits of r, g, b as r << 8 | g << 4 | b.
inline __m128i near_by_cells(const Planes& pb, __m128i sum_low, __m128i sum_high) {
    const __m128i low_nibble = _mm_set1_epi8(0x0F);
    const __m128i g_and_b = _mm_or_si128(_mm_andnot_si128(low_nibble, pb.c[1]),
                                         _mm_and_si128(_mm_srli_epi16(pb.c[0], 4), low_nibble));
    const __m128i r = _mm_and_si128(_mm_srli_epi16(pb.c[2], 4), low_nibble);
    return _mm_packs_epi16(at_most_epu16(sum_low, accepted_sums(_mm_unpacklo_epi8(g_and_b, r))),
                           at_most_epu16(sum_high, accepted_sums(_mm_unpackhi_epi8(g_and_b, r))));
}

// Stage 1 in groups of 16 pixels. The quick test settles most groups: those whose pixels
// all pass it, or fail it with sums no cell accepts. The others are tested against their
// cells, which the quick test never contradicts. Squares of raw differences fit 16 bits
// and their sums saturate above every bound. Returns the first pixel it left to the plain
// version.
int near_pixels_sse2(const unsigned char* a, const unsigned char* b, unsigned char* mask, int w,
                     int& open_count) {
    int open = open_count;  // a local, which the stores to the lists cannot alias
    const QuickLine q = Quick;
    const __m128i zero = _mm_setzero_si128();
    const __m128i largest = _mm_set1_epi16(static_cast<short>(q.largest));
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const Planes pa = deinterleave(a + 3 * x);
        const Planes pb = deinterleave(b + 3 * x);
        __m128i sum_low = zero;
        __m128i sum_high = zero;
        for (int c = 0; c < 3; ++c) {
            const __m128i d =
                _mm_or_si128(_mm_subs_epu8(pa.c[c], pb.c[c]), _mm_subs_epu8(pb.c[c], pa.c[c]));
            const __m128i d_low = _mm_unpacklo_epi8(d, zero);
            const __m128i d_high = _mm_unpackhi_epi8(d, zero);
            sum_low = _mm_adds_epu16(sum_low, _mm_mullo_epi16(d_low, d_low));
            sum_high = _mm_adds_epu16(sum_high, _mm_mullo_epi16(d_high, d_high));
        }
        const __m128i smallest = _mm_min_epu8(_mm_min_epu8(pb.c[0], pb.c[1]), pb.c[2]);
        __m128i near = _mm_packs_epi16(quick_near(sum_low, _mm_unpacklo_epi8(smallest, zero), q),
                                       quick_near(sum_high, _mm_unpackhi_epi8(smallest, zero), q));
        const __m128i can_pass =
            _mm_packs_epi16(at_most_epu16(sum_low, largest), at_most_epu16(sum_high, largest));
        if (_mm_movemask_epi8(_mm_andnot_si128(near, can_pass)) != 0)
            near = near_by_cells(pb, sum_low, sum_high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mask + x),
                         _mm_and_si128(near, _mm_set1_epi8(KEY_BACKGROUND)));
        const unsigned far = ~_mm_movemask_epi8(near) & 0xFFFFu;
        if (far == 0xFFFFu) {
            list_sixteen(pa, pb, x, open);
            continue;
        }
        for (unsigned rest = far; rest != 0; rest &= rest - 1)
            open_pixel(a, b, x + __builtin_ctz(rest), open);
    }
    open_count = open;
    return x;
}

#endif  // MOKURINA_SIMD_SSE2

// One row. Each stage runs over the pixels the previous one left open and lists the
// ones it leaves open itself.
void lab_key_row(const unsigned char* a, const unsigned char* b, unsigned char* mask, int w,
                 const LabThresholds& th) {
    // Stage 1: pixels near enough to B are background, the others subject until a later
    // stage finds otherwise.
    int open = 0;
    int close = 0;
    int x = 0;
#if defined(MOKURINA_SIMD_SSE2)
    x = near_pixels_sse2(a, b, mask, w, open);
#endif
    near_pixels_plain(a, b, mask, x, w, open);

    // Stage 2 settles most of them from the cells of their colours.
    int kept = 0;
    x = 0;
#if defined(MOKURINA_SIMD_SSE2)
    x = settle_by_cells_sse2(mask, open, th, kept);
#endif
    settle_by_cells_plain(mask, x, open, th, kept);
    open = kept;

    // Stage 3 for the listed pixels.
    x = 0;
#if defined(MOKURINA_SIMD_SSE2)
    x = estimate_open_sse2(mask, open, th, close);
#endif
    estimate_open_plain(mask, x, open, th, close);

    // Stages 4 and 5 where the estimate's margin leaves the outcome open.
    for (int i = 0; i < close; ++i) {
        const int column = CloseColumns[i];
        mask[column] = close_decision(a + 3 * column, b + 3 * column, th);
    }
}

// ---- The RGB box key -------------------------------------------------------------------
//
// A pixel matches (background) when no channel differs by more than the tolerance. A
// tolerance below 0 matches nothing, one above 255 everything.

// Pixels from .. w-1 in three passes over contiguous bytes, which the compiler keeps in
// byte lanes: per byte, does this channel differ by more than the tolerance; per byte,
// does it or one of the next two (at byte 3x: any channel of pixel x); per pixel, the
// answer at byte 3x.
// With `edges` (a row of the inner edge map, or null) a pixel whose edge cell is set is
// subject too: the overlay laid over the key's row while it is in cache.
void box_key_row_plain(const unsigned char* a, const unsigned char* b, const unsigned char* edges,
                       unsigned char* mask, int from, int w, unsigned char tolerance) {
    static unsigned char Over[3 * MAX_FRAME_W];
    static unsigned char PixelOver[3 * MAX_FRAME_W];
    const int first = 3 * from;
    const int bytes = 3 * w;
    for (int i = first; i < bytes; ++i)
        Over[i] = byte_exceeds(byte_difference(a[i], b[i]), tolerance);
    for (int i = first; i < bytes - 2; ++i) PixelOver[i] = Over[i] | Over[i + 1] | Over[i + 2];
    for (int x = from; x < w; ++x)
        mask[x] =
            PixelOver[3 * x] || (edges != nullptr && edges[x] != 0) ? KEY_SUBJECT : KEY_BACKGROUND;
}

#if defined(MOKURINA_SIMD_SSE2)

// The mask bytes of four pixels from the twelve bits that say, per byte of their b, g,
// r, whether the channel lies within the tolerance: KEY_BACKGROUND where all three do.
// 16 KB of static storage, built on the first call.
uint32_t FourPixelMasks[1 << 12];
bool FourPixelMasksReady = false;

void build_four_pixel_masks() {
    for (uint32_t bits = 0; bits < (1u << 12); ++bits) {
        uint32_t masks = 0;
        for (int pixel = 0; pixel < 4; ++pixel)
            if ((bits >> (3 * pixel) & 7) == 7) masks |= uint32_t{KEY_BACKGROUND} << (8 * pixel);
        FourPixelMasks[bits] = masks;
    }
    FourPixelMasksReady = true;
}

// Groups of 16 pixels: the per-byte answers as the bits of 48 bytes, read per pixel from
// the table four pixels at a time, and with EDGES the cells of set edge cells cleared
// (KEY_SUBJECT is 0). Returns the first pixel it left to the plain version.
template <bool EDGES>
int box_key_row_sse2(const unsigned char* a, const unsigned char* b, const unsigned char* edges,
                     unsigned char* mask, int w, unsigned char tolerance) {
    const __m128i limit = _mm_set1_epi8(static_cast<char>(tolerance));
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        uint32_t within[3];  // bit i: byte i of the register lies within the tolerance
        for (int i = 0; i < 3; ++i) {
            const __m128i va =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 3 * x + 16 * i));
            const __m128i vb =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 3 * x + 16 * i));
            const __m128i d = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
            within[i] = static_cast<uint32_t>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(d, limit), zero)));
        }
        const uint32_t first = within[0] | within[1] << 16;       // bytes 0..31: pixels 0..7
        const uint32_t second = within[1] >> 8 | within[2] << 8;  // bytes 24..47: pixels 8..15
        const uint32_t masks[4] = {FourPixelMasks[first & 0xFFF],
                                   FourPixelMasks[first >> 12 & 0xFFF],
                                   FourPixelMasks[second & 0xFFF], FourPixelMasks[second >> 12]};
        if (EDGES) {
            __m128i cells;
            std::memcpy(&cells, masks, sizeof masks);
            const __m128i set = _mm_loadu_si128(reinterpret_cast<const __m128i*>(edges + x));
            cells = _mm_and_si128(_mm_cmpeq_epi8(set, zero), cells);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(mask + x), cells);
        } else {
            std::memcpy(mask + x, masks, sizeof masks);
        }
    }
    return x;
}

#endif  // MOKURINA_SIMD_SSE2

}  // namespace

LabColour lab_of_colour(int b, int g, int r) {
    ensure_tables();
    return lab_from_products(b & 255, g & 255, r & 255);
}

LabCell lab_cell_of(int b, int g, int r) {
    ensure_tables();
    const GridCell& cell =
        Grid[grid_of(static_cast<uint32_t>((b & 255) | (g & 255) << 8 | (r & 255) << 16))];
    return LabCell{cell.l, cell.a, cell.b, cell.radius};
}

void rgb_box_key(int w, int h, int chroma_width) {
    rgb_box_key_rows(w, 0, h, chroma_width);
}

namespace {

void box_key_rows(int w, int from, int to, int chroma_width, bool overlay) {
#if defined(MOKURINA_SIMD_SSE2)
    if (!FourPixelMasksReady) build_four_pixel_masks();
#endif
    for (int y = from; y < to; ++y) {
        const unsigned char* a = RgbA + static_cast<ptrdiff_t>(y) * RGB_STRIDE;
        const unsigned char* b = RgbB + static_cast<ptrdiff_t>(y) * RGB_STRIDE;
        const unsigned char* edges =
            overlay ? EdgePlanes[EDGE_INNER] + static_cast<ptrdiff_t>(y) * MASK_STRIDE : nullptr;
        unsigned char* mask = KeyMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        if (chroma_width < 0) {
            for (int x = 0; x < w; ++x) mask[x] = KEY_SUBJECT;
            continue;
        }
        const unsigned char tolerance =
            static_cast<unsigned char>(chroma_width > 255 ? 255 : chroma_width);
        int x = 0;
#if defined(MOKURINA_SIMD_SSE2)
        x = overlay ? box_key_row_sse2<true>(a, b, edges, mask, w, tolerance)
                    : box_key_row_sse2<false>(a, b, edges, mask, w, tolerance);
#endif
        box_key_row_plain(a, b, edges, mask, x, w, tolerance);
    }
}

}  // namespace

void rgb_box_key_rows(int w, int from, int to, int chroma_width) {
    box_key_rows(w, from, to, chroma_width, false);
}

void rgb_box_key_overlay_rows(int w, int from, int to, int chroma_width) {
    box_key_rows(w, from, to, chroma_width, true);
}

void lab_distance_key(int w, int h, int chroma_width) {
    lab_distance_key_rows(w, 0, h, chroma_width);
}

void lab_distance_key_rows(int w, int from, int to, int chroma_width) {
    ensure_tables();
    if (++MemoGeneration == 0) {
        std::memset(Memo, 0, sizeof Memo);
        MemoGeneration = 1;
    }
    const LabThresholds th = prepare_call(chroma_width);
    for (int y = from; y < to; ++y) {
        const unsigned char* a = RgbA + static_cast<ptrdiff_t>(y) * RGB_STRIDE;
        const unsigned char* b = RgbB + static_cast<ptrdiff_t>(y) * RGB_STRIDE;
        unsigned char* mask = KeyMask + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        lab_key_row(a, b, mask, w, th);
    }
}
