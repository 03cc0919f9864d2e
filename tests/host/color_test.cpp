// The host's colour conversion: exact round trip for every 8-bit colour, the scale's
// anchors, agreement with BT.601 in real arithmetic, and safe handling of strays.
#include "host/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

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
