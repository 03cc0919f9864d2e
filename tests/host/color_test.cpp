// The host's colour conversion: exact round trip for every 8-bit colour, the scale's
// anchors, agreement with BT.601 in real arithmetic, and safe handling of strays.
#include "host/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

PIXEL rgb(int r, int g, int b) {
    PIXEL p;
    p.r = static_cast<unsigned char>(r);
    p.g = static_cast<unsigned char>(g);
    p.b = static_cast<unsigned char>(b);
    return p;
}

TEST(Color, EveryColourSurvivesTheRoundTrip) {
    // All 2^24 colours, one row of 256 blues per call as the plug-in converts rows.
    PIXEL row[256];
    PIXEL_YC yc[256];
    PIXEL back[256];
    int64_t mismatches = 0;
    int first_bad = -1;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) row[b] = rgb(r, g, b);
            host::rgb_to_yc_row(yc, row, 256);
            host::yc_to_rgb_row(back, yc, 256);
            for (int b = 0; b < 256; ++b)
                if (back[b].r != r || back[b].g != g || back[b].b != b) {
                    if (first_bad < 0) first_bad = (r << 16) | (g << 8) | b;
                    ++mismatches;
                }
        }
    EXPECT_EQ(mismatches, 0) << "first colour that changed: 0x" << std::hex << first_bad;
}

bool same(const PIXEL_YC& a, const PIXEL_YC& b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}
bool same(const PIXEL& a, const PIXEL& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// Every kernel this machine runs gives the plain conversion's values: both ways on all
// 2^24 colours (and their round trip), rows of 256 pixels and odd lengths alike.
TEST(Color, EveryKernelMatchesThePlainOneOnEveryColour) {
    int count = 0;
    const host::ColorKernel* kernels = host::color_kernels(&count);
    ASSERT_GE(count, 1);
    EXPECT_STREQ(kernels[0].name, "plain");
    PIXEL row[256];
    PIXEL_YC yc[256], yc_ref[256];
    PIXEL back[256];
    for (int k = 1; k < count; ++k) {
        const host::ColorKernel& kernel = kernels[k];
        int64_t forward_bad = 0, round_trip_bad = 0;
        for (int r = 0; r < 256; ++r)
            for (int g = 0; g < 256; ++g) {
                for (int b = 0; b < 256; ++b) row[b] = rgb(r, g, b);
                // Lengths 256 and 253 put the row's end at each place in a kernel's step.
                const int n = (g & 1) != 0 ? 253 : 256;
                kernels[0].to_yc(yc_ref, row, n);
                kernel.to_yc(yc, row, n);
                kernel.to_rgb(back, yc, n);
                for (int b = 0; b < n; ++b) {
                    forward_bad += !same(yc[b], yc_ref[b]);
                    round_trip_bad += !same(back[b], row[b]);
                }
            }
        EXPECT_EQ(forward_bad, 0) << kernel.name;
        EXPECT_EQ(round_trip_bad, 0) << kernel.name;
    }
}

// Back to RGB from any three shorts, not only the host's range: every extreme
// combination and millions of random ones, wide and near the range, against the plain
// conversion. (The kernels' argument of exactness covers all 2^48; these catch slips.)
TEST(Color, EveryKernelMatchesThePlainOneBackFromAnyValues) {
    int count = 0;
    const host::ColorKernel* kernels = host::color_kernels(&count);
    const short extremes[] = {-32768, -32767, -4097, -2049, -2048, -1,   0,     1,
                              2047,   2048,   2049,  4095,  4096,  4097, 32766, 32767};
    std::vector<PIXEL_YC> in;
    for (short y : extremes)
        for (short cb : extremes)
            for (short cr : extremes) in.push_back({y, cb, cr});
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < (1 << 22); ++i) {
        const uint64_t v = next();
        in.push_back(
            {static_cast<short>(v), static_cast<short>(v >> 16), static_cast<short>(v >> 32)});
        in.push_back({static_cast<short>(static_cast<int>((v >> 48) % 4800) - 350),
                      static_cast<short>(static_cast<int>(v % 5000) - 2500),
                      static_cast<short>(static_cast<int>((v >> 20) % 5000) - 2500)});
    }
    const int n = static_cast<int>(in.size());
    std::vector<PIXEL> ref(in.size()), out(in.size());
    kernels[0].to_rgb(ref.data(), in.data(), n);
    for (int k = 1; k < count; ++k) {
        kernels[k].to_rgb(out.data(), in.data(), n);
        int64_t bad = 0;
        for (int i = 0; i < n; ++i) bad += !same(out[i], ref[i]);
        EXPECT_EQ(bad, 0) << kernels[k].name;
    }
}

// Rows of every length up to a few steps: each pixel converted, nothing written past
// the row's end.
TEST(Color, EveryKernelWritesExactlyTheRow) {
    int count = 0;
    const host::ColorKernel* kernels = host::color_kernels(&count);
    const int GUARD = 64;
    for (int k = 0; k < count; ++k)
        for (int n = 0; n <= 50; ++n) {
            std::vector<PIXEL> src(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                src[static_cast<size_t>(i)] = rgb(i * 5, 255 - i * 3, i * 7);
            std::vector<PIXEL_YC> yc(static_cast<size_t>(n + GUARD), PIXEL_YC{77, 77, 77});
            std::vector<PIXEL> back(static_cast<size_t>(n + GUARD), rgb(9, 9, 9));
            kernels[k].to_yc(yc.data(), src.data(), n);
            kernels[k].to_rgb(back.data(), yc.data(), n);
            for (int i = 0; i < n; ++i) {
                ASSERT_TRUE(
                    same(yc[static_cast<size_t>(i)], host::rgb_to_yc(src[static_cast<size_t>(i)])))
                    << kernels[k].name << " n " << n << " at " << i;
                ASSERT_TRUE(same(back[static_cast<size_t>(i)], src[static_cast<size_t>(i)]))
                    << kernels[k].name << " n " << n << " at " << i;
            }
            for (int i = n; i < n + GUARD; ++i) {
                ASSERT_TRUE(same(yc[static_cast<size_t>(i)], PIXEL_YC{77, 77, 77}))
                    << kernels[k].name << " n " << n << " wrote " << i;
                ASSERT_TRUE(same(back[static_cast<size_t>(i)], rgb(9, 9, 9)))
                    << kernels[k].name << " n " << n << " wrote " << i;
            }
        }
}

// Rows in buffers of exactly their size, both ways: the kernels' wide loads and stores
// stay inside the row (the sanitizer build turns a stray byte into a failure).
TEST(Color, EveryKernelStaysInsideExactRows) {
    int count = 0;
    const host::ColorKernel* kernels = host::color_kernels(&count);
    for (int k = 0; k < count; ++k)
        for (int n = 1; n <= 40; ++n) {
            std::vector<PIXEL> src(static_cast<size_t>(n)), back(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                src[static_cast<size_t>(i)] = rgb(255 - i * 6, i * 5, (i * 37) & 255);
            std::vector<PIXEL_YC> yc(static_cast<size_t>(n));
            kernels[k].to_yc(yc.data(), src.data(), n);
            kernels[k].to_rgb(back.data(), yc.data(), n);
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE(same(back[static_cast<size_t>(i)], src[static_cast<size_t>(i)]))
                    << kernels[k].name << " n " << n << " at " << i;
        }
}

TEST(Color, AnchorsOfTheTwelveBitScale) {
    struct Case {
        const char* name;
        PIXEL in;
        int y, cb, cr;
    };
    const Case cases[] = {
        {"black", rgb(0, 0, 0), 0, 0, 0},
        {"white", rgb(255, 255, 255), 4096, 0, 0},
        {"grey 128", rgb(128, 128, 128), 2056, 0, 0},
        {"blue", rgb(0, 0, 255), 467, 2048, -333},
        {"red", rgb(255, 0, 0), 1225, -691, 2048},
        {"yellow", rgb(255, 255, 0), 3629, -2048, 333},
        {"cyan", rgb(0, 255, 255), 2871, 691, -2048},
    };
    for (const Case& c : cases) {
        PIXEL_YC yc = host::rgb_to_yc(c.in);
        EXPECT_EQ(yc.y, c.y) << c.name;
        EXPECT_EQ(yc.cb, c.cb) << c.name;
        EXPECT_EQ(yc.cr, c.cr) << c.name;
    }
}

TEST(Color, ForwardConversionIsBt601RoundedToNearest) {
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 7) {
                double y = 0.299 * r + 0.587 * g + 0.114 * b;
                double s = 4096.0 / 255.0;
                PIXEL_YC yc = host::rgb_to_yc(rgb(r, g, b));
                ASSERT_LE(std::fabs(yc.y - y * s), 0.5 + 1e-9) << r << " " << g << " " << b;
                ASSERT_LE(std::fabs(yc.cb - (b - y) / 1.772 * s), 0.5 + 1e-9);
                ASSERT_LE(std::fabs(yc.cr - (r - y) / 1.402 * s), 0.5 + 1e-9);
            }
}

TEST(Color, StraysOutsideTheRangeClampPerChannel) {
    struct Case {
        PIXEL_YC in;
        int r, g, b;
    };
    const Case cases[] = {
        {{5000, 0, 0}, 255, 255, 255},        {{-300, 0, 0}, 0, 0, 0},
        {{32767, 32767, 32767}, 255, 0, 255}, {{-32768, -32768, -32768}, 0, 119, 0},
        {{2048, 4000, -4000}, 0, 220, 255},
    };
    for (const Case& c : cases) {
        PIXEL p = host::yc_to_rgb(c.in);
        EXPECT_EQ(p.r, c.r) << c.in.y << " " << c.in.cb << " " << c.in.cr;
        EXPECT_EQ(p.g, c.g);
        EXPECT_EQ(p.b, c.b);
    }
}

}  // namespace
