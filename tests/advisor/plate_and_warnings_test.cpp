// The clean plate from footage, the image writer that replaces a file only when
// finished, the warnings after a key, and the commands run in process.
#include "cli/advisor.h"
#include "cli/commands.h"
#include "cli/media.h"
#include "cli/plate.h"
#include "tests/advisor/fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using advisor_test::rgb;
using advisor_test::same;
using cli::Frame;

// A gradient background; with a subject, a red square of 6 x 6 at (x0, 3).
Frame scene(int w, int h, int x0 = -100) {
    Frame f;
    f.w = w;
    f.h = h;
    f.px.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The default x0 of -100 asks for x < -94, which no column meets, so it draws the bare
            // background. The square is clipped by the frame: at a height of 8 its rows 3 to 7
            // remain, at a height of 6 only rows 3 to 5.
            bool subject = x >= x0 && x < x0 + 6 && y >= 3 && y < 9;
            f.px[static_cast<size_t>(y) * w + x] =
                subject ? rgb(230, 30, 40) : rgb(60 + 3 * x, 90 + 2 * y, 120 + (x ^ y) % 7);
        }
    return f;
}

// ---- The plate ----

TEST(Plate, MedianIgnoresASubjectThatPasses) {
    // The subject covers any pixel in at most two of five samples.
    std::vector<Frame> samples;
    // The squares stand side by side at columns 1 to 6, 7 to 12, 13 to 18, 19 to 24 and 25 to 30.
    // No pixel is covered twice, so at least four of its five values are the background's and the
    // median must fall on one of those.
    for (int k = 0; k < 5; ++k) samples.push_back(scene(32, 12, 1 + 6 * k));
    cli::Plate plate = cli::median_plate(samples);
    Frame clean = scene(32, 12);
    for (size_t i = 0; i < clean.px.size(); ++i)
        ASSERT_TRUE(same(plate.image.px[i], clean.px[i])) << "pixel " << i;
    // A passing subject changes a pixel in one sample of five, which must not be enough to mark
    // it.
    EXPECT_EQ(plate.unstill_count, 0);
}

TEST(Plate, PixelsNeverStillAreMarked) {
    // Pixels 0..3 of row 0 take a new colour in every sample: never still.
    std::vector<Frame> samples;
    for (int k = 0; k < 6; ++k) {
        Frame f = scene(16, 8);
        // The colours run from (0, 255, 0) at k = 0 to (200, 55, 100) at k = 5 and never repeat,
        // so no two samples agree on these pixels.
        for (int x = 0; x < 4; ++x) f.px[x] = rgb(40 * k, 255 - 40 * k, 20 * k);
        samples.push_back(f);
    }
    cli::Plate plate = cli::median_plate(samples);
    EXPECT_EQ(plate.unstill_count, 4);
    // Only row 0 is looked at here, so the index is x itself. Together with the count of 4 this
    // also rules out marks in the other rows.
    for (int x = 0; x < 16; ++x) EXPECT_EQ(plate.unstill[x], x < 4 ? 1 : 0) << "x " << x;
    // An even count takes the lower middle: of 0, 40, ..., 200 in red, 80.
    EXPECT_EQ(plate.image.px[0].r, 80);
}

TEST(Plate, OneSampleIsItsOwnPlate) {
    Frame f = scene(10, 6, 2);
    // The square stays in the plate: with a single sample there is no other value to outvote it.
    cli::Plate plate = cli::median_plate({f});
    for (size_t i = 0; i < f.px.size(); ++i) ASSERT_TRUE(same(plate.image.px[i], f.px[i]));
    // A lone sample has nothing to disagree with, so none of its pixels may count as never still.
    EXPECT_EQ(plate.unstill_count, 0);
}

// ---- Files ----

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X characters, so the pattern has to be a
        // writable array and not a pointer to a literal. Each test gets a folder of its own, which
        // is why files() can expect exact counts.
        char pattern[] = "/tmp/mokurina-advisor-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // ASSERT_TRUE returns from this helper only. The calling test is marked failed but goes on to
    // its next line.
    void image(const std::string& name, const Frame& f) {
        std::string error;
        ASSERT_TRUE(cli::write_image(path(name), f.w, f.h, f.px.data(), &error)) << error;
    }
    // ASSERT_TRUE works only in functions returning void, so a failed read is recorded with
    // EXPECT_TRUE and the frame is returned as it stands.
    Frame read(const std::string& name) {
        Frame f;
        std::string error;
        EXPECT_TRUE(cli::read_image(path(name), &f.w, &f.h, &f.px, &error)) << error;
        return f;
    }
    // Counts the entries of the test's folder through the shell. With -A names starting with a dot
    // count too, so a hidden temporary would be noticed. The number goes to a file beside the
    // folder, because inside it the file would count itself, and the process id keeps test
    // programs running at the same time apart.
    int files() {
        std::string command =
            "ls -A '" + dir + "' | wc -l > '" + dir + "/../count-" + std::to_string(getpid()) + "'";
        std::system(command.c_str());
        FILE* f = std::fopen((dir + "/../count-" + std::to_string(getpid())).c_str(), "r");
        // Stays -1 when the count cannot be opened or parsed. No test expects -1, so a failed
        // count cannot pass for an empty folder.
        int n = -1;
        if (f != nullptr) {
            if (std::fscanf(f, "%d", &n) != 1) n = -1;
            std::fclose(f);
        }
        return n;
    }
    int run(const std::vector<std::string>& args) {
        // Both streams are emptied first, so out and err hold the text of the latest run only. A
        // test has to check one run's messages before it starts the next.
        out.str("");
        err.str("");
        return cli::cli_main(args, out, err, false);
    }
    std::string dir;
    std::ostringstream out, err;
};

TEST_F(Files, ReplacingWriterLeavesOnlyTheFinishedImage) {
    image("plate.png", scene(8, 8));
    // Differs from the first image by the square at columns 1 to 6, so reading back the old
    // content would fail the comparison.
    Frame f = scene(8, 8, 1);
    std::string error;
    ASSERT_TRUE(cli::write_image(path("plate.png"), 8, 8, f.px.data(), &error)) << error;
    Frame back = read("plate.png");
    for (size_t i = 0; i < f.px.size(); ++i) ASSERT_TRUE(same(back.px[i], f.px[i]));
    EXPECT_EQ(files(), 1);  // no temporary left beside it
}

// The folder "missing" is never made, so the writer has no place to put even an unfinished file.
// It must return false and give a reason.
TEST_F(Files, ReplacingWriterFailsWithoutTouchingAnything) {
    Frame f = scene(8, 8);
    std::string error;
    EXPECT_FALSE(cli::write_image(path("missing/plate.png"), 8, 8, f.px.data(), &error));
    EXPECT_FALSE(error.empty());
    // Zero entries means that neither a partial image nor the absent folder was created.
    EXPECT_EQ(files(), 0);
}

TEST_F(Files, PlateCommandWritesPlateAndMask) {
    for (int k = 0; k < 5; ++k) {
        char name[32];
        // The names follow the same pattern that the command gets as its input, so the five files
        // are read as frames 0 to 4 of one sequence.
        std::snprintf(name, sizeof(name), "shot_%04d.png", k);
        image(name, scene(32, 12, 1 + 6 * k));
    }
    // The samples are those of the median test above, so the same clean scene is expected, this
    // time through files and the command line. The run is asserted because the code below reads
    // what it wrote.
    ASSERT_EQ(run({"plate", path("shot_%04d.png"), "-o", path("plate.png"), "--unstill-mask",
                   path("mask.png")}),
              0)
        << err.str();
    EXPECT_NE(err.str().find("0 pixels (0.00%) were never still"), std::string::npos) << err.str();
    Frame plate = read("plate.png"), clean = scene(32, 12), mask = read("mask.png");
    for (size_t i = 0; i < clean.px.size(); ++i) {
        ASSERT_TRUE(same(plate.px[i], clean.px[i]));
        // No pixel was marked, so the mask must be black everywhere. The green channel alone is
        // compared.
        ASSERT_EQ(mask.px[i].g, 0);
    }
}

// Four refusals in a row. Exit code 1 is for well-formed commands whose files collide, 2 for
// arguments that cannot be accepted at all. The input is compared only after the last run, so it
// must have survived all four.
TEST_F(Files, PlateCommandRefusesToOverwriteItsInput) {
    image("still.png", scene(16, 8));
    Frame before = read("still.png");
    EXPECT_EQ(run({"plate", path("still.png"), "-o", path("still.png")}), 1);
    EXPECT_NE(err.str().find("would overwrite an input: INPUT '" + path("still.png") + "'"),
              std::string::npos)
        << err.str();
    // The two outputs may not share a path either, since the one written second would replace the
    // first.
    EXPECT_EQ(
        run({"plate", path("still.png"), "-o", path("p.png"), "--unstill-mask", path("p.png")}), 1);
    // The plate is a single picture, so a video name is turned down as a usage error.
    EXPECT_EQ(run({"plate", path("still.png"), "-o", path("p.mkv")}), 2);
    EXPECT_EQ(run({"plate", path("still.png"), "-o", path("p.png"), "-y", "-n"}), 2);
    EXPECT_NE(err.str().find("-y and -n contradict"), std::string::npos) << err.str();
    Frame after = read("still.png");
    for (size_t i = 0; i < before.px.size(); ++i) ASSERT_TRUE(same(before.px[i], after.px[i]));
}

TEST_F(Files, SuggestPrintsSettingsAndJson) {
    image("take.png", scene(32, 24, 10));
    image("clean.png", scene(32, 24));
    ASSERT_EQ(run({"suggest", path("take.png"), "-b", path("clean.png")}), 0) << err.str();
    EXPECT_NE(out.str().find("paste: --set chroma_width="), std::string::npos) << out.str();
    ASSERT_EQ(run({"suggest", path("take.png"), "-b", path("clean.png"), "--json"}), 0);
    // rfind with position 0 can match only at the very start, so this demands that the JSON comes
    // first, with no text before it that a parser would trip over.
    EXPECT_EQ(out.str().rfind("{", 0), 0u);
    EXPECT_NE(out.str().find("\"set_options\""), std::string::npos);
    // The clean take inside INPUT: frames 2 and 3 are the empty scene for frames 0 and 1.
    for (int k = 0; k < 4; ++k) {
        char name[32];
        std::snprintf(name, sizeof(name), "seq_%04d.png", k);
        image(name, k < 2 ? scene(32, 24, 8 + 4 * k) : scene(32, 24));
    }
    // With --head-frame 2 frame n is compared with frame n + 2, giving the pairs 0 with 2 and 1
    // with 3. Frames 2 and 3 would need frames 4 and 5, which do not exist, hence two pairs. Both
    // hold the square, hence two subjects.
    ASSERT_EQ(run({"suggest", path("seq_%04d.png"), "--head-frame", "2", "--json"}), 0)
        << err.str();
    EXPECT_NE(out.str().find("\"pairs\": 2"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\"subject_count\": 2"), std::string::npos) << out.str();
    // The clean take must be given, one way only.
    EXPECT_EQ(run({"suggest", path("take.png")}), 2);
    // A clean take from -b and one from inside INPUT exclude each other, so giving both is a usage
    // error like giving neither.
    EXPECT_EQ(run({"suggest", path("take.png"), "-b", path("clean.png"), "--head-frame", "3"}), 2);
    EXPECT_NE(err.str().find("\n(mokurina suggest --help shows the options)\n"), std::string::npos)
        << err.str();
    EXPECT_EQ(err.str().find("usage:"), std::string::npos) << "one line, not the whole usage";
}

// ---- Warnings ----

TEST(Warnings, CountsFramesOfOneClass) {
    const int w = 40, h = 25;  // 1000 cells; one cell of the other class still counts as all
    // The counts below show the meaning of the values: a frame full of 2 is all background, a
    // frame full of 0 all subject.
    std::vector<uint8_t> key(w * h, 2);
    cli::KeySummary s;
    cli::count_key_frame(key.data(), w, w, h, &s);
    key[0] = 0;
    cli::count_key_frame(key.data(), w, w, h, &s);
    // Two cells of 1000 are now subject, which is one too many: this third frame belongs to
    // neither class. So four frames give two all background, one all subject and one mixed.
    key[1] = 0;
    cli::count_key_frame(key.data(), w, w, h, &s);
    std::vector<uint8_t> subject(w * h, 0);
    cli::count_key_frame(subject.data(), w, w, h, &s);
    EXPECT_EQ(s.frames, 4);
    EXPECT_EQ(s.all_background, 2);
    EXPECT_EQ(s.all_subject, 1);
}

TEST(Warnings, NameTheLikelySetting) {
    struct Case {
        const char* what;
        int frames, all_background, all_subject;
        int q999;  // measured background difference, -1 none
        int chroma_width, grain_pixels;
        bool auto_used;
        std::vector<std::string> expect;  // each must appear in some line
        // The exact number of lines. The expected texts are only searched for, so a superfluous
        // warning would show up here alone.
        size_t lines;
    };
    // The grain limit is three times the setting: 3 x 7000 = 21000 cells, and 21000 of 320 x 240 =
    // 76800 is 27.3%. In the first case the settings are just as unsuitable, but 2 and 3 frames of
    // 10 are too few to warn about; 6 of 10 are enough. When all is subject, chroma_width is
    // compared with the measured difference: 10 against 30 blames the setting, 40 against 12
    // points to the clean take.
    const Case cases[] = {
        {"sound key", 10, 2, 3, 12, 80, 7000, false, {}, 0},
        {"all background, grain too large for the frame",
         10,
         9,
         0,
         12,
         80,
         7000,
         false,
         {"all background on 9 of 10 frames",
          "grain_pixels=7000 erases every subject of up to "
          "21000 cells, 27.3% of the 320x240 frame",
          "chroma_width=80 counts as background", "--auto"},
         4},
        {"all background, settings fit",
         10,
         6,
         0,
         12,
         20,
         10,
         false,
         {"all background on 6 of 10 frames", "--auto"},
         2},
        {"all subject, tolerance below the noise",
         10,
         0,
         8,
         30,
         10,
         100,
         false,
         {"all subject on 8 of 10 frames", "chroma_width=10 is below", "99.9% within 30"},
         3},
        {"all subject, tolerance above the noise",
         10,
         0,
         8,
         12,
         40,
         100,
         true,
         {"all subject", "check that the clean take", "used --auto"},
         3},
        {"all subject, grain fills the background",
         10,
         0,
         8,
         12,
         40,
         7000,
         false,
         {"grain_pixels=7000 turns every background region of up to 21000 cells into subject",
          "check that the clean take"},
         4},
    };
    for (const Case& c : cases) {
        cli::KeySummary s;
        s.w = 320;
        s.h = 240;
        s.frames = c.frames;
        s.all_background = c.all_background;
        s.all_subject = c.all_subject;
        s.background_diff_q999 = c.q999;
        s.noise_sigma = 3;
        std::vector<std::string> lines =
            cli::key_warnings(s, c.chroma_width, c.grain_pixels, c.auto_used);
        EXPECT_EQ(lines.size(), c.lines) << c.what;
        // The lines are joined so that an expected text may stand in any of them. Their order is
        // not tested in this loop.
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        for (const std::string& e : c.expect)
            EXPECT_NE(all.find(e), std::string::npos) << c.what << ": " << e << " in\n" << all;
    }
    // On a frame smaller than the limit the warning says so instead of "683.6%".
    cli::KeySummary tiny;
    tiny.w = 64;
    tiny.h = 48;
    // All three frames count as background, which brings up the warnings about erased subjects.
    tiny.frames = tiny.all_background = 3;
    // The limit of 3 x 1000 = 3000 cells is still below the 64 x 48 = 3072 of the frame, so the
    // share is printed as a percentage.
    std::vector<std::string> lines = cli::key_warnings(tiny, 80, 1000, false);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "grain_pixels=1000 erases every subject of up to 3000 cells, 97.7% of the 64x48 "
              "frame");
    // Now 3 x 7000 = 21000 cells exceed the frame, and the wording changes from a share to a
    // comparison with the whole frame.
    lines = cli::key_warnings(tiny, 80, 7000, false);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "grain_pixels=7000 erases every subject of up to 21000 cells, more than the 3072 "
              "cells of the whole 64x48 frame");
}

TEST_F(Files, KeyWarnsWhenEveryFrameIsBackground) {
    image("take.png", scene(32, 24, 10));
    image("clean.png", scene(32, 24));
    // --auto finds the subject and says nothing more.
    ASSERT_EQ(
        run({"key", path("take.png"), "-b", path("clean.png"), "-o", path("auto.png"), "--auto"}),
        0)
        << err.str();
    EXPECT_NE(err.str().find("--auto: --set chroma_width="), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("warning"), std::string::npos) << err.str();
    // At the defaults the fill limit (21000 cells) exceeds the 768-cell frame.
    ASSERT_EQ(run({"key", path("take.png"), "-b", path("clean.png"), "-o", path("out.png")}), 0)
        << err.str();
    // The searched text stops before the name of the class, so either class would satisfy it. The
    // check on grain_pixels below ties the warning to the setting at fault.
    EXPECT_NE(err.str().find("warning: the key came out all "), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("grain_pixels=7000"), std::string::npos) << err.str();
    // An explicit --set wins over --auto: the default grain size again.
    ASSERT_EQ(run({"key", path("take.png"), "-b", path("clean.png"), "-o", path("set.png"),
                   "--auto", "--set", "grain_pixels=7000"}),
              0);
    EXPECT_NE(err.str().find("warning: the key came out all "), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("grain_pixels=7000"), std::string::npos) << err.str();
    // The warning also mentions --auto, since the user who asked for it would otherwise not expect
    // an unsuitable setting.
    EXPECT_NE(err.str().find("used --auto"), std::string::npos) << err.str();
}

TEST_F(Files, KeyWarnsWhenEveryFrameIsSubject) {
    // Noise of up to 8 levels against a tolerance of 3: the tolerance is the culprit.
    Frame take = scene(32, 24, 10);
    for (size_t i = 0; i < take.px.size(); ++i) {
        // Repeatable noise from -8 to 8. 7919 leaves 14 on division by 17, which shares no factor
        // with it, so any 17 pixels in a row take each of the 17 values once: the first is -8, the
        // second 6.
        int n = static_cast<int>((i * 7919) % 17) - 8;
        // Red and green move in opposite directions and blue by half as much. The values stay
        // within a byte: the square's red reaches 238 at most, its green falls to 22 at least.
        take.px[i] = rgb(take.px[i].r + n, take.px[i].g - n, take.px[i].b + n / 2);
    }
    image("take.png", take);
    image("clean.png", scene(32, 24));
    ASSERT_EQ(run({"key", path("take.png"), "-b", path("clean.png"), "-o", path("out.png"), "--set",
                   "chroma_width=3"}),
              0);
    EXPECT_NE(err.str().find("warning: the key came out all subject on 1 of 1 frames"),
              std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("chroma_width=3 is below"), std::string::npos) << err.str();
    // A clean take of another scene: nothing matches, whatever the tolerance.
    Frame other = scene(32, 24);
    // Column 0 has red 60, which becomes 195: a gap of 135 against the tolerance of 5 set below.
    for (PIXEL& p : other.px) p = rgb(255 - p.r, 255 - p.g, 255 - p.b);
    image("other.png", other);
    ASSERT_EQ(run({"key", path("take.png"), "-b", path("other.png"), "-o", path("out2.png"),
                   "--set", "chroma_width=5"}),
              0);
    EXPECT_NE(err.str().find("all subject"), std::string::npos) << err.str();
}

}  // namespace
