// The advisor's measurements on small pictures drawn here, where the right answer is
// known: the noise of a flat plate, the subjects' sizes, a background that moves.
#include "cli/advisor.h"
#include "tests/advisor/fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace {

using advisor_test::flat;
using advisor_test::noisy;
using advisor_test::rgb;
using cli::Advice;
using cli::Frame;

void square(Frame* f, int x0, int y0, int side, PIXEL colour) {
    for (int y = y0; y < y0 + side && y < f->h; ++y)
        for (int x = x0; x < x0 + side && x < f->w; ++x)
            f->px[static_cast<size_t>(y) * f->w + x] = colour;
}

int setting(const Advice& a, const std::string& name) {
    for (const cli::Proposal& p : a.settings)
        if (p.name == name) return p.value;
    ADD_FAILURE() << "no proposal for " << name;
    return -1;
}

const PIXEL GREY = rgb(120, 118, 116);

TEST(Noise, FitFindsSigmaGainAndOffset) {
    struct Case {
        double sigma, gain, offset;
    };
    const Case cases[] = {
        {1.0, 1.0, 0}, {2.0, 1.0, 0}, {4.0, 1.0, 0}, {2.0, 1.05, 3}, {2.0, 0.9, -4}};
    // A plate with every level from 20 to 220, so that gain and offset separate.
    Frame plate = flat(200, 120, GREY);
    for (int y = 0; y < plate.h; ++y)
        for (int x = 0; x < plate.w; ++x) {
            int v = 20 + x;
            plate.px[static_cast<size_t>(y) * plate.w + x] = rgb(v, v, v);
        }
    for (const Case& c : cases) {
        Frame frame = plate;
        for (PIXEL& p : frame.px) {
            int v = static_cast<int>(std::lround(c.gain * p.g + c.offset));
            p = rgb(v, v, v);
        }
        frame = noisy(frame, c.sigma, 7);
        cli::NoiseFit fit = cli::fit_noise(frame, plate);
        EXPECT_NEAR(fit.sigma, c.sigma, 0.15 * c.sigma + 0.2) << "sigma " << c.sigma;
        EXPECT_NEAR(fit.gain, c.gain, 0.01) << "gain " << c.gain;
        EXPECT_NEAR(fit.offset, c.offset, 1.5) << "offset " << c.offset;
    }
}

// With noise sigma in the frame alone, the largest of three channel differences stays
// within 3.6 sigma on 99.9 % of the pixels: the tolerance lies about there, whole
// levels rounded up.
TEST(Noise, FlatPlateWithKnownNoiseGivesKnownTolerance) {
    for (double sigma : {1.0, 2.0, 3.0, 5.0}) {
        Frame plate = flat(160, 120, GREY);
        Frame frame = noisy(plate, sigma, 11);
        Advice a = cli::advise({frame}, {plate});
        int width = setting(a, "chroma_width");
        EXPECT_GE(width, std::max(6.0, 3.2 * sigma)) << "sigma " << sigma;
        EXPECT_LE(width, std::max(6.0, 4.0 * sigma + 2)) << "sigma " << sigma;
        EXPECT_NEAR(a.measured.noise_sigma, sigma, 0.15 * sigma + 0.2);
    }
}

TEST(Noise, ToleranceStaysBelowTheSubjectsDifference) {
    Frame plate = flat(160, 120, GREY);
    Frame frame = plate;
    square(&frame, 40, 30, 50, rgb(160, 118, 116));  // 40 levels off in red
    frame = noisy(frame, 2, 3);
    Advice a = cli::advise({frame}, {plate});
    EXPECT_LT(setting(a, "chroma_width"), 30);
    EXPECT_EQ(a.measured.subject_count, 1);
}

// Subjects of a known size: the fill limit (3 x grain_pixels) must lie below them, or
// the large-grain pass would erase them, and above the noise specks.
TEST(Grain, LimitLiesBelowTheSubjects) {
    for (int side : {12, 20, 40, 70}) {
        Frame plate = flat(240, 160, GREY);
        Frame frame = plate;
        square(&frame, 10, 10, side, rgb(30, 200, 60));
        square(&frame, 120, 40, side, rgb(200, 40, 200));
        square(&frame, 60, 90, side + 8, rgb(20, 20, 220));
        frame = noisy(frame, 2, 5);
        Advice a = cli::advise({frame}, {noisy(plate, 1, 9)});
        int grain = setting(a, "grain_pixels");
        EXPECT_LT(3 * grain, side * side) << "side " << side;
        EXPECT_GE(3 * grain, 3 * a.measured.largest_noise_blob) << "side " << side;
        EXPECT_EQ(a.measured.smallest_subject, side * side) << "side " << side;
    }
}

TEST(Grain, WithoutSubjectTheLimitScalesWithTheFrame) {
    Frame plate = flat(400, 200, GREY);
    Advice a = cli::advise({noisy(plate, 2, 1)}, {plate});
    EXPECT_EQ(a.measured.subject_count, 0);
    EXPECT_EQ(setting(a, "grain_pixels"), 34);  // a fill limit of area / 800 = 100 cells
}

// A plant whose leaves sway: the clean take itself moves there, so its differences are
// background, and the overlay (which would paint their edges into the subject) is off.
// The subject is striped with the plate's colour, so that on a still background the
// overlay is proposed.
Frame leaves(int phase) {
    Frame f = flat(200, 140, rgb(90, 100, 110));
    for (int y = 10; y < 70; ++y)
        for (int x = 10; x < 90; ++x) {
            int u = x + phase * ((y / 10) % 2 ? 1 : -1);
            if ((u / 4) % 2) f.px[static_cast<size_t>(y) * f.w + x] = rgb(40, 170, 50);
        }
    return f;
}

Frame with_close_subject(Frame f) {
    for (int y = 60; y < 120; ++y)
        for (int x = 120; x < 170; ++x)
            if ((x / 5) % 2) f.px[static_cast<size_t>(y) * f.w + x] = rgb(200, 60, 40);
    return f;
}

TEST(Overlay, MovingLeavesTurnItOff) {
    std::vector<Frame> frames, takes;
    for (int k = 0; k < 4; ++k) {
        frames.push_back(noisy(with_close_subject(leaves(3 * k + 1)), 1.5, 20 + k));
        takes.push_back(noisy(leaves(3 * k + 6), 1.5, 40 + k));
    }
    Advice moving = cli::advise(frames, takes);
    EXPECT_EQ(setting(moving, "inner_edge_overlay"), 0);
    EXPECT_GT(moving.measured.moving_regions, 0);

    frames.clear();
    takes.clear();
    for (int k = 0; k < 4; ++k) {
        frames.push_back(noisy(with_close_subject(leaves(0)), 1.5, 20 + k));
        takes.push_back(noisy(leaves(0), 1.5, 40 + k));
    }
    Advice still = cli::advise(frames, takes);
    EXPECT_EQ(still.measured.moving_regions, 0);
    EXPECT_GE(still.measured.subject_within_tolerance, 0.15);
    EXPECT_EQ(setting(still, "inner_edge_overlay"), 1);
}

TEST(Overlay, SubjectThatStandsOutLeavesItOff) {
    Frame plate = flat(160, 120, GREY);
    Frame frame = plate;
    square(&frame, 40, 30, 40, rgb(20, 200, 30));
    Advice a = cli::advise({noisy(frame, 2, 1)}, {noisy(plate, 1, 2)});
    EXPECT_LT(a.measured.subject_within_tolerance, 0.05);
    EXPECT_EQ(setting(a, "inner_edge_overlay"), 0);
}

TEST(Advice, NothingMeasuredGivesTheDefaults) {
    Advice a = cli::advise({}, {});
    EXPECT_EQ(setting(a, "chroma_width"), 80);
    EXPECT_EQ(setting(a, "grain_pixels"), 7000);
    EXPECT_EQ(setting(a, "inner_edge_overlay"), 1);
}

TEST(Advice, TextAndJsonCarryTheSetOptions) {
    Frame plate = flat(64, 48, GREY);
    Advice a = cli::advise({noisy(plate, 2, 4)}, {plate});
    std::string options = cli::set_options(a.settings);
    EXPECT_EQ(options.rfind("--set chroma_width=", 0), 0u) << options;
    EXPECT_NE(cli::advice_text(a).find(options), std::string::npos);
    std::string json = cli::advice_json(a);
    EXPECT_NE(json.find("\"set_options\": \"" + options + "\""), std::string::npos);
    EXPECT_NE(json.find("\"noise_sigma\": "), std::string::npos);
}

TEST(Regions, SizesAreFourConnected) {
    // Two cells touching at a corner are two regions.
    std::vector<uint8_t> m = {1, 0, 0,  //
                              0, 1, 1,  //
                              0, 0, 1};
    std::vector<int> sizes = cli::region_sizes(m, 3, 3, 1);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], 1);
    EXPECT_EQ(sizes[1], 3);
}

TEST(Edges, StrengthOfAStepIsTheSobelMagnitude) {
    Frame f = flat(8, 8, rgb(0, 0, 0));
    for (int y = 0; y < 8; ++y)
        for (int x = 4; x < 8; ++x) f.px[static_cast<size_t>(y) * 8 + x] = rgb(0, 0, 50);
    std::vector<uint8_t> e = cli::edge_strength(f);
    EXPECT_EQ(e[3 * 8 + 1], 0);
    EXPECT_EQ(e[3 * 8 + 3], 200);  // (1 + 2 + 1) x 50
    EXPECT_EQ(e[3 * 8 + 4], 200);
}

}  // namespace
