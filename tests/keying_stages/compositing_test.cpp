// Output compositing: the palette handed to the host's converter, the three mask
// types and the values that act as type 1, the mask classes, and the pixels left alone.
#include "engine/compositing.h"

#include "tests/keying_stages/fixture.h"

namespace {

// The host's converter as the tests see it: records what it was given and returns a
// colour that encodes the input, so each palette entry is recognisable.
std::vector<PIXEL> Converted;

BOOL HOST_CALL record_rgb2yc(PIXEL_YC* ycp, PIXEL* pixelp, int w) {
    for (int i = 0; i < w; ++i) {
        Converted.push_back(pixelp[i]);
        ycp[i].y = static_cast<short>(pixelp[i].r * 16 + 1);
        ycp[i].cb = static_cast<short>(pixelp[i].g * 8 - 2048);
        ycp[i].cr = static_cast<short>(pixelp[i].b * 4 - 1000);
    }
    return TRUE;
}

class CompositingTest : public WorkBuffersTest {
  protected:
    void SetUp() override {
        WorkBuffersTest::SetUp();
        exfunc = EXFUNC{};
        exfunc.rgb2yc = record_rgb2yc;
        filter = FILTER{};
        filter.exfunc = &exfunc;
        Converted.clear();
    }

    // A frame of w x h pixels in rows of max_w, each pixel distinct.
    void make_frame(int w, int h, int max_w) {
        frame.assign(static_cast<size_t>(max_w) * (h + 1), PIXEL_YC{0, 0, 0});
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = PIXEL_YC{static_cast<short>(i % 4000), static_cast<short>(i % 97),
                                static_cast<short>(-static_cast<short>(i % 89))};
        original = frame;
        info = FILTER_PROC_INFO{};
        info.ycp_edit = frame.data();
        info.w = w;
        info.h = h;
        info.max_w = max_w;
    }

    static bool same(const PIXEL_YC& a, const PIXEL_YC& b) {
        return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
    }

    EXFUNC exfunc;
    FILTER filter;
    FILTER_PROC_INFO info;
    std::vector<PIXEL_YC> frame;
    std::vector<PIXEL_YC> original;
};

TEST_F(CompositingTest, PaletteBitsAreBlueRedGreen) {
    const int expected[8][3] = {{0, 0, 0},   {255, 0, 0},   {0, 0, 255},   {255, 0, 255},
                                {0, 255, 0}, {255, 255, 0}, {0, 255, 255}, {255, 255, 255}};
    for (int index = 0; index < 8; ++index) {
        Converted.clear();
        const PIXEL_YC yc = make_mask_colour(exfunc.rgb2yc, index);
        ASSERT_EQ(Converted.size(), 1u) << index;  // one conversion of one pixel
        EXPECT_EQ(Converted[0].b, expected[index][0]) << index;
        EXPECT_EQ(Converted[0].g, expected[index][1]) << index;
        EXPECT_EQ(Converted[0].r, expected[index][2]) << index;
        EXPECT_EQ(yc.y, expected[index][2] * 16 + 1) << index;  // the converter's result
        EXPECT_EQ(yc.cb, expected[index][1] * 8 - 2048) << index;
        EXPECT_EQ(yc.cr, expected[index][0] * 4 - 1000) << index;
    }
    // Only the three low bits count.
    make_mask_colour(exfunc.rgb2yc, 8 + 5);
    EXPECT_EQ(Converted.back().b, 255);
    EXPECT_EQ(Converted.back().g, 255);
    EXPECT_EQ(Converted.back().r, 0);
}

struct ComposeCase {
    int mask_type;
    bool subject_painted;     // with colour 2 for type 3, colour 1 otherwise
    bool background_painted;  // always with colour 1
};

TEST_F(CompositingTest, MaskTypesPaintTheirClasses) {
    const PIXEL_YC colour1 = {100, -200, 300};
    const PIXEL_YC colour2 = {4000, 50, -60};
    const ComposeCase cases[] = {
        {1, false, true}, {2, true, false}, {3, true, true},
        {0, false, true}, {4, false, true}, {-1, false, true},  // anything else acts as 1
    };
    // Mask values: below 2 is subject, 2 and above background; frames with rows longer
    // than the image (max_w > w), one of one pixel, widths around multiples of eight.
    // Each value is drawn per pixel, or held for runs of up to 40 pixels so that whole
    // groups of pixels of one class occur.
    const unsigned char values[] = {0, 1, 2, 3, 255};
    const int sizes[][3] = {{5, 3, 8},   {97, 61, 100}, {1, 1, 1},   {8, 2, 8},
                            {16, 3, 19}, {23, 5, 31},   {64, 4, 64}, {135, 7, 136}};
    for (const auto& size : sizes)
        for (const ComposeCase& c : cases)
            for (const int run : {1, 40}) {
                const int w = size[0];
                const int h = size[1];
                const int max_w = size[2];
                make_frame(w, h, max_w);
                Random random(static_cast<uint32_t>(w + c.mask_type + run));
                std::vector<unsigned char> drawn(static_cast<size_t>(w) * h);
                unsigned char value = 0;
                int left = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        if (left == 0) {
                            value = values[random.below(5)];
                            left = 1 + random.below(run);
                        }
                        --left;
                        drawn[y * w + x] = value;
                        KeyMask[y * MASK_STRIDE + x] = drawn[y * w + x];
                    }
                compose_output(info.ycp_edit, info.max_w, w, h, c.mask_type, colour1, colour2);
                int wrong = 0;
                for (int y = 0; y <= h; ++y)
                    for (int x = 0; x < max_w; ++x) {
                        const PIXEL_YC& p = frame[y * max_w + x];
                        const PIXEL_YC& before = original[y * max_w + x];
                        if (x >= w || y >= h) {
                            if (!same(p, before)) ++wrong;  // outside the image
                            continue;
                        }
                        const bool subject = drawn[y * w + x] < 2;
                        const bool painted = subject ? c.subject_painted : c.background_painted;
                        const PIXEL_YC& colour = subject && c.mask_type == 3 ? colour2 : colour1;
                        if (!same(p, painted ? colour : before)) ++wrong;
                    }
                EXPECT_EQ(wrong, 0)
                    << "type " << c.mask_type << " frame " << w << "x" << h << " runs " << run;
            }
}

TEST_F(CompositingTest, EqualColoursFlattenTheFrame) {
    const PIXEL_YC white = {4096, 0, 0};
    make_frame(4, 4, 4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) KeyMask[i * MASK_STRIDE + j] = (i ^ j) & 1 ? 2 : 0;
    compose_output(info.ycp_edit, info.max_w, 4, 4, 3, white, white);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(same(frame[i], white)) << i;
}

}  // namespace
