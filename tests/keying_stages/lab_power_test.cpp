// The cube roots behind the L*a*b* key: power_one_third against the C library's pow over
// every value the formula forms, with a quad-precision power as the judge wherever the
// two differ; the double and the float estimates against their bounds over the same
// values; power_one_third over the whole range of doubles; the key's cells of colours
// against their radii over every colour.
#include "engine/colour_key.h"
#include "engine/colour_key_roots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#if MOKURINA_HAVE_QUADMATH
#include <quadmath.h>
#endif

namespace {

// One raw value for each of the 238 lifted levels 18..255.
struct Level {
    int raw;
    double lifted;
};
std::vector<Level> lifted_levels() {
    std::vector<Level> levels;
    for (int v = 0, last = -1; v < 256; ++v) {
        const int lifted = (v + 20) * 255 / 275;
        if (lifted != last) levels.push_back({v, static_cast<double>(lifted)});
        last = lifted;
    }
    return levels;
}

#if MOKURINA_HAVE_QUADMATH
// t^(1.0 / 3.0) in 113-bit precision, rounded to double: the correctly rounded power
// unless the true one lies within 2^-60 units of a midpoint between doubles.
double judged_power(double t) {
    const __float128 exponent = 1.0 / 3.0;
    return static_cast<double>(powq(static_cast<__float128>(t), exponent));
}
#endif

std::string text(double v) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.3g", v);
    return buffer;
}

TEST(LabCubeRoots, EveryValueTheFormulaForms) {
    const std::vector<Level> levels = lifted_levels();
    ASSERT_EQ(levels.size(), 238u);
    long evaluated = 0;
    long library_differs = 0;  // power_one_third and the C library's pow
    long judged = 0;
    long mine_wrong = 0;  // power_one_third and the judge
    long library_wrong = 0;
    double worst_double = 0;
    double worst_float = 0;
    for (const Level& r : levels)
        for (const Level& g : levels)
            for (const Level& b : levels) {
                // X, Y, Z exactly as the formula forms them.
                const double t[3] = {
                    ((0.412453 * r.lifted + 0.35758 * g.lifted) + 0.180423 * b.lifted) / 255 /
                        0.9504,
                    ((0.212671 * r.lifted + 0.71516 * g.lifted) + 0.072169 * b.lifted) / 255,
                    ((0.019334 * r.lifted + 0.119193 * g.lifted) + 0.950227 * b.lifted) / 255 /
                        1.0889};
                const RootEstimate e = estimate_cube_roots(static_cast<unsigned char>(b.raw),
                                                           static_cast<unsigned char>(g.raw),
                                                           static_cast<unsigned char>(r.raw));
                const float estimate[3] = {e.x, e.y, e.z};
                for (int k = 0; k < 3; ++k) {
                    const double mine = power_one_third(t[k]);
                    const double library = std::pow(t[k], 1.0 / 3.0);
                    ++evaluated;
                    if (mine != library) ++library_differs;
#if MOKURINA_HAVE_QUADMATH
                    // Every difference, and one value in 4096 besides.
                    if (mine != library || evaluated % 4096 == 0) {
                        ++judged;
                        const double right = judged_power(t[k]);
                        if (mine != right) {
                            if (++mine_wrong <= 10)
                                ADD_FAILURE()
                                    << "t = " << t[k] << ": " << mine << ", judged " << right;
                        }
                        if (library != right) ++library_wrong;
                    }
#endif
                    const double double_error = std::fabs(estimate_power_one_third(t[k]) - mine);
                    if (double_error > worst_double) worst_double = double_error;
                    const double float_error = std::fabs(estimate[k] - mine);
                    if (float_error > worst_float) worst_float = float_error;
                }
            }
    EXPECT_EQ(evaluated, 3L * 238 * 238 * 238);
    EXPECT_EQ(mine_wrong, 0);
    // Where the two powers differ, the library's is the one off (by the judge).
    EXPECT_EQ(library_wrong, library_differs);
    EXPECT_LE(worst_double, LAB_DOUBLE_ROOT_ERROR);
    EXPECT_LE(worst_float, LAB_CUBE_ROOT_ERROR);
    RecordProperty("library_pow_differs", std::to_string(library_differs));
    RecordProperty("judged", std::to_string(judged));
    RecordProperty("worst_double_estimate_error", text(worst_double));
    RecordProperty("worst_float_estimate_error", text(worst_float));
    std::printf(
        "%ld values: the library's pow differs on %ld (judged wrong on %ld), %ld judged; "
        "worst estimate errors %s (double), %s (float)\n",
        evaluated, library_differs, library_wrong, judged, text(worst_double).c_str(),
        text(worst_float).c_str());
#if !MOKURINA_HAVE_QUADMATH
    GTEST_SKIP() << "no quad-precision power: the differences were counted, not judged";
#endif
}

// The key's cells of colours: every colour's L*a*b* value lies within its cell's radius
// of the cell's value. Also reports how much of the radius the worst colour uses.
TEST(LabCells, EveryColourLiesWithinItsCellsRadius) {
    long outside = 0;
    double worst_share = 0;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                const LabColour lab = lab_of_colour(b, g, r);
                const LabCell cell = lab_cell_of(b, g, r);
                const double dl = lab.l - cell.l;
                const double da = lab.a - cell.a;
                const double db = lab.b - cell.b;
                const double distance = std::sqrt(dl * dl + da * da + db * db);
                if (distance > cell.radius && ++outside <= 5)
                    ADD_FAILURE() << "colour " << b << "," << g << "," << r << " lies " << distance
                                  << " from its cell, radius " << cell.radius;
                if (distance / cell.radius > worst_share) worst_share = distance / cell.radius;
            }
    EXPECT_EQ(outside, 0);
    std::printf("cells: the farthest colour uses %.2f of its cell's radius\n", worst_share);
}

TEST(LabCubeRoots, SpecialValues) {
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(power_one_third(0.0), 0.0);
    EXPECT_EQ(power_one_third(infinity), infinity);
    EXPECT_TRUE(std::isnan(power_one_third(-1.0)));
    EXPECT_TRUE(std::isnan(power_one_third(-infinity)));
    EXPECT_TRUE(std::isnan(power_one_third(std::numeric_limits<double>::quiet_NaN())));
    // Cubes of powers of two: the exponent falls short of 1/3 by 2^-54 / 3, which moves
    // the power by the relative amount 2^-54 / 3 * ln t, 0.35 units of 2^-53 for t = 8 (too
    // little to leave 2), 0.69 for t = 64 (one double below 4; the cube root would be 4).
    const double cubes[][2] = {
        {1, 1}, {8, 2}, {0.125, 0.5}, {0x1p-6, 0.25}, {64, std::nextafter(4.0, 0.0)}};
    for (const auto& c : cubes) EXPECT_EQ(power_one_third(c[0]), c[1]) << c[0];
}

#if MOKURINA_HAVE_QUADMATH
TEST(LabCubeRoots, RoundedCorrectlyAcrossTheDoubles) {
    // Random doubles of every binade from the smallest subnormal to the largest.
    uint64_t state = 88172645463325252ull;
    int wrong = 0;
    int library_differs = 0;
    for (int i = 0; i < 60000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double fraction = 1 + static_cast<double>(state >> 11) * 0x1p-53;
        const double t = std::ldexp(fraction, static_cast<int>(state % 2098) - 1074);
        const double mine = power_one_third(t);
        if (mine != judged_power(t) && ++wrong <= 10)
            ADD_FAILURE() << "t = " << t << ": " << mine << ", judged " << judged_power(t);
        if (mine != std::pow(t, 1.0 / 3.0)) ++library_differs;
    }
    EXPECT_EQ(wrong, 0);
    RecordProperty("library_pow_differs", std::to_string(library_differs));
}
#endif

}  // namespace
