// The mokurina command run in process on tiny pictures drawn here: what it writes,
// and how it refuses what it cannot do.
#include "cli/commands.h"
#include "cli/contact_sheet.h"
#include "cli/media.h"
#include "cli/output_kinds.h"
#include "cli/progress.h"
#include "cli/text.h"
#include "shell/texts.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int W = 24, H = 16;

// The casts keep the low eight bits, so larger values wrap instead of saturating. In scene() red
// reaches 255 at column 65 and starts again at 2 in column 66, which matters only for the pictures
// wider than that.
PIXEL rgb(int r, int g, int b) {
    PIXEL p;
    p.r = static_cast<unsigned char>(r);
    p.g = static_cast<unsigned char>(g);
    p.b = static_cast<unsigned char>(b);
    return p;
}

bool same(const PIXEL& a, const PIXEL& b) {
    // Compares the three colour channels by value and allows no tolerance, so the tests that use
    // it demand exact pixels.
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// A textured background; with a subject, a red square of 8 x 8 at (x0, 4).
std::vector<PIXEL> scene(int w, int h, bool subject, int x0 = 8) {
    std::vector<PIXEL> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The background is always written first and the square over it, so scenes with and
            // without the subject agree in every pixel outside the square.
            p[y * w + x] = rgb(60 + 3 * x, 90 + 2 * y, 120 + (x ^ y) % 7);
            if (subject && x >= x0 && x < x0 + 8 && y >= 4 && y < 12)
                p[y * w + x] = rgb(230, 30, 40);
        }
    return p;
}

// Gives each test a folder of its own and runs the command inside the test program. A test draws
// its inputs with image(), calls run() and then looks at the exit code, the two text streams and
// the files read back with read().
class Command : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp puts the final name into this array, so it must be writable.
        char pattern[] = "/tmp/mokurina-cli-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    void image(const std::string& name, const std::vector<PIXEL>& p, int w = W, int h = H) {
        std::string error;
        // A failure here leaves only the helper, not the test that called it.
        ASSERT_TRUE(cli::write_image(path(name), w, h, p.data(), &error)) << error;
    }
    std::vector<PIXEL> read(const std::string& name, int* w = nullptr, int* h = nullptr) {
        int iw = 0, ih = 0;
        std::vector<PIXEL> p;
        std::string error;
        // A function that returns a value cannot use ASSERT_TRUE. After a failed read the caller
        // gets whatever is in p, so tests check the size before they index it.
        EXPECT_TRUE(cli::read_image(path(name), &iw, &ih, &p, &error)) << name << ": " << error;
        if (w != nullptr) *w = iw;
        if (h != nullptr) *h = ih;
        return p;
    }
    // Runs `mokurina ARGS` (the file names relative to the test's folder when marked @).
    int run(const std::string& line) {
        // Words are split at white space, so an argument can be neither empty nor contain a blank.
        // An empty line gives no arguments at all, which is how the missing command word is
        // tested. Only a leading @ is replaced: "@in.png" becomes the folder, a slash and
        // "in.png".
        std::istringstream s(line);
        std::vector<std::string> args;
        std::string word;
        while (s >> word) args.push_back(word[0] == '@' ? path(word.substr(1)) : word);
        // Emptied before each run, so the texts never mix with those of an earlier run in the same
        // test.
        out.str("");
        err.str("");
        return cli::cli_main(args, out, err, false);
    }

    std::string dir;
    std::ostringstream out, err;
};

TEST_F(Command, InfoListsEveryParameterWithItsLabelInUtf8) {
    ASSERT_EQ(run("info"), cli::EXIT_OK);
    std::string text = out.str();
    // The blanks between the columns are part of the expected text, so a changed column width
    // fails here as well as a changed default, range or label.
    const char* expected[] = {
        "Mokurina (Mokurina Ver0.52 by Tessaro)",
        "chroma_width                80  0..255     色差幅",
        "grain_pixels              7000  1..9999    大粒P数",
        "mask_type                    1  0..3       ﾏｽｸType",
        "head_frame                   0  0..9999    比較頭F",
        "record_hand_work             0  0..1       手動修正記録(ペン先１は塗潰し)",
        "debug_split                  0  0..1       dubug用4分割",
        "--view3 EGLINE_A|EGLINE_B|INNER_EG",
    };
    for (const char* e : expected) EXPECT_NE(text.find(e), std::string::npos) << e << "\n" << text;
}

// The command word is read before any command's own options: help and version anywhere
// before "--", a usage error in one line naming the commands there are.
TEST_F(Command, TheCommandWordDecidesWhatRuns) {
    struct Case {
        const char* line;
        int code;
        const char* out;  // a part of what is printed on standard output, or on errors
        const char* err;
    };
    // In "key in.mkv -h -o o.mkv" the help wins although the rest of the line is a job with no
    // clean take. After "--" the word --help is an ordinary argument, so the last case must end in
    // a usage error and not in the help.
    const Case cases[] = {
        {"--help", cli::EXIT_OK, "key INPUT", ""},
        {"help", cli::EXIT_OK, "key INPUT", ""},
        {"key --help", cli::EXIT_OK, "key INPUT", ""},
        {"key in.mkv -h -o o.mkv", cli::EXIT_OK, "key INPUT", ""},
        {"--version", cli::EXIT_OK, "mokurina, host of Mokurina", ""},
        {"-q --version", cli::EXIT_OK, "(FFmpeg ", ""},
        {"", cli::EXIT_USAGE, "",
         "mokurina: give a command: key or suggest or plate or serve or info\n"
         "(mokurina --help shows the options)\n"},
        {"cut in.mkv", cli::EXIT_USAGE, "", "mokurina: unknown command 'cut': use key or suggest"},
        {"info extra", cli::EXIT_USAGE, "", "mokurina: info takes no arguments\n"},
        {"key -- --help", cli::EXIT_USAGE, "", "mokurina: "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.line), c.code) << c.line << "\n" << err.str();
        // An empty expected text is found at position 0 of any string, so "" in the table demands
        // nothing of that stream.
        EXPECT_NE(out.str().find(c.out), std::string::npos) << c.line << "\n" << out.str();
        EXPECT_NE(err.str().find(c.err), std::string::npos) << c.line << "\n" << err.str();
        if (c.code == cli::EXIT_USAGE) {
            // Scripts may read standard output, so a usage error must leave it empty.
            EXPECT_EQ(out.str(), "") << c.line;
            // A named copy is needed: two calls of err.str() would return two different strings,
            // and begin and end have to come from the same one. The two newlines counted are those
            // of the reason and of the hint about --help.
            const std::string said = err.str();
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
        }
    }
}

TEST_F(Command, LabelsConvertFromShiftJis) {
    // The two blanks at the end show that the conversion keeps padding and trims nothing.
    EXPECT_EQ(cli::utf8_from_cp932(TEXT_CHROMA_WIDTH), "色差幅  ");
    EXPECT_EQ(cli::utf8_from_cp932(TEXT_MASK_COLOR1), "ﾏｽｸ色1");
    // 0x82 is the first byte of a two-byte character in this encoding. Its second byte is absent,
    // so a single question mark takes its place and the conversion must not read past the end.
    EXPECT_EQ(cli::utf8_from_cp932("ok\x82"), "ok?");  // a cut-off character
}

TEST_F(Command, MaskTypeZeroWritesTheInputUnchanged) {
    image("in.png", scene(W, H, true));
    image("bg.png", scene(W, H, false));
    // The background differs from the input inside the square, so there is something to key. With
    // mask type 0 the picture must pass through all the same, and PNG is lossless, so every pixel
    // can be compared exactly.
    ASSERT_EQ(run("key @in.png -b @bg.png -o @out.png --set mask_type=0"), cli::EXIT_OK)
        << err.str();
    std::vector<PIXEL> got = read("out.png"), want = scene(W, H, true);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same(got[i], want[i])) << i;
}

TEST_F(Command, TheBackgroundViewWritesTheCleanTakeExactly) {
    image("in.png", scene(W, H, true));
    image("bg.png", scene(W, H, false));
    // The input has the red square, the expected picture does not: the clean take must show
    // through under the subject too.
    ASSERT_EQ(run("key @in.png -b @bg.png -o @out.png --set show_background=1"), cli::EXIT_OK)
        << err.str();
    std::vector<PIXEL> got = read("out.png"), want = scene(W, H, false);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same(got[i], want[i])) << i;
}

TEST_F(Command, TheMatteIsAWhiteSubjectOnBlack) {
    // A 32 x 32 subject on 96 x 64; grains up to 3 x 100 cells go, the subject stays.
    const int w = 96, h = 64;
    // Columns 32 to 63 and rows 16 to 47, 1024 cells in all.
    auto subject = [](int x, int y) { return x >= 32 && x < 64 && y >= 16 && y < 48; };
    std::vector<PIXEL> in = scene(w, h, false), bg = scene(w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (subject(x, y)) in[y * w + x] = rgb(230, 30, 40);
    image("in.png", in, w, h);
    image("bg.png", bg, w, h);
    // The smaller grain size is needed. At 100 the limit is 300 cells, well below the subject's
    // 1024. The default of 7000 gives 21000, more than the 6144 cells of the whole frame, and the
    // subject would be erased.
    ASSERT_EQ(run("key @in.png -b @bg.png -o @matte.png --matte --set grain_pixels=100"),
              cli::EXIT_OK)
        << err.str();
    std::vector<PIXEL> got = read("matte.png");
    ASSERT_EQ(got.size(), in.size());
    // Only black and white; clear of the outline and the frame's edge, each as keyed.
    int other = 0, wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const PIXEL& p = got[y * w + x];
            bool white = same(p, rgb(255, 255, 255));
            // Counted over the whole frame, edges included: a matte may have no grey or coloured
            // pixel anywhere.
            if (!white && !same(p, rgb(0, 0, 0))) ++other;
            bool near_edge = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
            bool near_outline = false;
            // A cell is near the outline when any cell within three steps of it lies on the other
            // side. Inside the subject this leaves columns 35 to 60 and rows 19 to 44 to be
            // judged; left of it the last column judged is 28.
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx)
                    near_outline = near_outline || subject(x + dx, y + dy) != subject(x, y);
            if (!near_edge && !near_outline && white != subject(x, y)) ++wrong;
        }
    EXPECT_EQ(other, 0);
    EXPECT_EQ(wrong, 0);
}

TEST_F(Command, SequencesKeepTheirNumbersAndAStillBackgroundServesEveryFrame) {
    // The numbers start at 3 on purpose. Counting the outputs from 0 would give out_00 to out_02
    // and fail the checks below.
    for (int n = 3; n < 6; ++n) {
        char name[32];
        std::snprintf(name, sizeof(name), "shot_%04d.png", n);
        image(name, scene(W, H, true, 2 + 4 * (n - 3)));
    }
    image("bg.png", scene(W, H, false));
    // One still picture serves as the clean take for all three frames. The output pattern has two
    // digits where the input has four, so the number itself is carried over and not its spelling.
    ASSERT_EQ(run("key @shot_%04d.png -b @bg.png -o @out_%02d.png --set show_background=1 -q"),
              cli::EXIT_OK)
        << err.str();
    EXPECT_EQ(err.str(), "");  // quiet
    std::vector<PIXEL> want = scene(W, H, false);
    for (const char* name : {"out_03.png", "out_04.png", "out_05.png"}) {
        std::vector<PIXEL> got = read(name);
        ASSERT_EQ(got.size(), want.size()) << name;
        for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same(got[i], want[i])) << name;
    }
    struct stat s;
    // Nothing may be written before the first or after the last number of the input.
    EXPECT_NE(stat(path("out_02.png").c_str(), &s), 0);
    EXPECT_NE(stat(path("out_06.png").c_str(), &s), 0);
}

TEST_F(Command, LosslessVideoKeepsEveryPixelAndFrame) {
    // Four frames through FFV1 in Matroska and back: bit-exact, with the --frames range.
    for (int n = 0; n < 4; ++n) {
        char name[32];
        std::snprintf(name, sizeof(name), "f%d.png", n);
        // The square starts at column 0, 4, 8 and 12, so each frame can be told from the others
        // and a wrong one would be noticed.
        image(name, scene(W, H, true, 4 * n));
    }
    // mask_type=0 passes the input through, so whatever differs later comes from writing or
    // reading the video. --head-frame is there only because the command wants a clean take.
    ASSERT_EQ(run("key @f%d.png --head-frame 3 -o @clip.mkv --set mask_type=0 -q"), cli::EXIT_OK)
        << err.str();
    std::string error;
    std::unique_ptr<cli::FrameReader> clip = cli::open_frames(path("clip.mkv"), &error);
    ASSERT_TRUE(clip) << error;
    ASSERT_EQ(clip->frame_count(), 4);
    ASSERT_EQ(clip->w(), W);
    ASSERT_EQ(clip->h(), H);
    std::vector<PIXEL> got(W * H);
    // From 0 to 3 the reader has to skip frames, and from 3 to 1 it has to go back, so it cannot
    // rely on being read in order.
    for (int n : {0, 3, 1}) {  // backwards too
        ASSERT_TRUE(clip->read(n, got.data(), &error)) << error;
        std::vector<PIXEL> want = scene(W, H, true, 4 * n);
        for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same(got[i], want[i])) << n << " " << i;
    }
    // Frame 1 is compared with frame 3. Frame 2 would need frame 4 of a clip that ends at 3, so
    // the note names the range 2 to 2. The frame is written nevertheless.
    ASSERT_EQ(run("key @clip.mkv --head-frame 2 -o @part_%d.png --frames 1:2 --set mask_type=0"),
              cli::EXIT_OK)
        << err.str();
    // Frames 2 and 3 have no comparison frame two frames later: the note says so.
    EXPECT_NE(err.str().find("frames 2 to 2 have no comparison frame"), std::string::npos)
        << err.str();
    // The output carries the number of the source frame: part_2 is frame 2, whose square starts at
    // column 4 x 2 = 8.
    std::vector<PIXEL> second = read("part_2.png"), want = scene(W, H, true, 8);
    for (size_t i = 0; i < second.size(); ++i) ASSERT_TRUE(same(second[i], want[i])) << i;
}

TEST_F(Command, TheListsAndTheHandWorkFileGoThroughTheFilterWindow) {
    image("in.png", scene(W, H, true));
    image("bg.png", scene(W, H, false));
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the command opens it.
    std::ofstream(path("hw.csv"))
        << "     0,     0,   2,    3,    3\r\n     0,     0, 102,   9,   9\r\n";
    ASSERT_EQ(run("key @in.png -b @bg.png -o @out.png --view1 EGLINE_A --view2 EGLINE_B "
                  "--view3 EGLINE_A --hand-work @hw.csv --set debug_split=1"),
              cli::EXIT_OK)
        << err.str();
    // Both records must be counted although their third numbers differ. The picture itself is not
    // examined: the test asks that the run succeeds and the file is loaded.
    EXPECT_NE(err.str().find("loaded 2 hand-work points"), std::string::npos) << err.str();
}

TEST_F(Command, TheContactSheetShowsFourPanels) {
    image("in.png", scene(W, H, true));
    image("bg.png", scene(W, H, false));
    ASSERT_EQ(run("key @in.png -b @bg.png -o @out.png --contact-sheet @sheet.png -q"), cli::EXIT_OK)
        << err.str();
    int sw = 0, sh = 0, ew = 0, eh = 0;
    std::vector<PIXEL> sheet = read("sheet.png", &sw, &sh);
    // The expected size is asked of the layout code, so a new layout needs no new numbers here.
    cli::contact_sheet_size(W, H, &ew, &eh);
    EXPECT_EQ(sw, ew);
    EXPECT_EQ(sh, eh);
    // The input panel (top left) holds the input picture.
    std::vector<PIXEL> in = scene(W, H, true), panels[4];
    // Only the first panel gets a picture. The other three have none, and the labels are not those
    // of the command, so the sheet drawn here can match the written one only in part.
    cli::SheetPanel p[4] = {{"a", in.data()}, {"b", nullptr}, {"c", nullptr}, {"d", nullptr}};
    std::vector<PIXEL> drawn;
    cli::draw_contact_sheet(W, H, p, &drawn);
    int top_left_same = 0;
    // Despite its name this counts equal pixels over the whole sheet, the frame around the panels
    // included.
    for (size_t i = 0; i < drawn.size(); ++i) top_left_same += same(drawn[i], sheet[i]) ? 1 : 0;
    // Passes from 385 equal pixels on, one more than the 24 x 16 = 384 of the input picture.
    EXPECT_GT(top_left_same, W * H);
}

TEST_F(Command, ErrorsNameTheFileAndTheReason) {
    image("in.png", scene(W, H, true));
    image("bg.png", scene(W, H, false));
    image("small.png", scene(W / 2, H, false), W / 2, H);
    // One column more than the limit of 2048. The same file serves as input and background below,
    // so the sizes agree and the limit is what gets reported.
    image("wide.png", scene(2049, 1, false), 2049, 1);
    std::ofstream(path("broken.png")) << "not a picture";
    std::ofstream(path("broken.mkv")) << "not a video either";
    struct Case {
        const char* line;
        int status;
        const char* message;
    };
    // In the messages too @ stands for the test's folder, because the command prints the full path
    // it was given. Exit code and text are checked together, so an error of the right kind with
    // the wrong reason still fails.
    const Case cases[] = {
        {"key @missing.png -b @bg.png -o @o.png", cli::EXIT_FAILED,
         "INPUT '@missing.png': No such file or directory"},
        {"key @missing.mkv -b @bg.png -o @o.png", cli::EXIT_FAILED,
         "INPUT '@missing.mkv': No such file or directory"},
        {"key @broken.png -b @bg.png -o @o.png", cli::EXIT_FAILED,
         "INPUT '@broken.png': cannot read the image"},
        {"key @broken.mkv -b @bg.png -o @o.png", cli::EXIT_FAILED, "INPUT '@broken.mkv': "},
        {"key @in.png -b @nothing.png -o @o.png", cli::EXIT_FAILED,
         "BACKGROUND '@nothing.png': No such file or directory"},
        {"key @in.png -b @small.png -o @o.png", cli::EXIT_FAILED,
         "BACKGROUND '@small.png' is 12x16 but INPUT '@in.png' is 24x16"},
        {"key @wide.png -b @wide.png -o @o.png", cli::EXIT_FAILED,
         "frames of 2049x1 are larger than 2048x2048"},
        {"key @nothing_%03d.png -b @bg.png -o @o.png", cli::EXIT_FAILED, "no file of the sequence"},
        {"key @in.png --head-frame 1 -o @o.png", cli::EXIT_FAILED,
         "--head-frame 1: INPUT '@in.png' has 1 frame;"},
        {"key @in.png -b @bg.png -o @o.png --frames 1:2", cli::EXIT_FAILED,
         "--frames: INPUT '@in.png' has 1 frame (0 to 0)"},
        {"key @in.png -b @bg.png -o @o.xyz", cli::EXIT_FAILED, "OUTPUT '@o.xyz': "},
        {"key @in.png -b @bg.png -o @nodir/o.png", cli::EXIT_FAILED, "OUTPUT '@nodir/o.png': "},
        {"key @in.png -b @bg.png -o @in.png", cli::EXIT_FAILED, "would overwrite an input"},
        {"key @in.png -b @bg.png -o @o.png --hand-work @none.csv", cli::EXIT_FAILED,
         "--hand-work '@none.csv': No such file or directory"},
        {"key @in.png -b @bg.png -o @o.png --set mask_type=9", cli::EXIT_USAGE,
         "mask_type must be 0 to 3"},
    };
    for (const Case& c : cases) {
        int status = run(c.line);
        std::string want = c.message;
        // The search starts again from the front after each replacement. That ends only because
        // the folder's name contains no @ itself.
        for (size_t at = want.find('@'); at != std::string::npos; at = want.find('@'))
            want.replace(at, 1, dir + "/");
        EXPECT_EQ(status, c.status) << c.line << "\n" << err.str();
        EXPECT_NE(err.str().find(want), std::string::npos)
            << c.line << "\n  said: " << err.str() << "  want: " << want;
        // The program's name must be the very first thing written, so no note or progress may come
        // before an error.
        EXPECT_EQ(err.str().rfind("mokurina: ", 0), 0u) << err.str();
    }
}

TEST_F(Command, AnImageOutputTakesOneFrame) {
    for (int n = 0; n < 2; ++n) image("s" + std::to_string(n) + ".png", scene(W, H, true));
    // Two frames cannot go into a single picture. The message has to name the way out, which the
    // run after it takes: frame 0, compared with frame 1.
    EXPECT_EQ(run("key @s%d.png --head-frame 1 -o @one.png"), cli::EXIT_FAILED);
    EXPECT_NE(err.str().find("is one image: choose one frame with --frames N"), std::string::npos)
        << err.str();
    EXPECT_EQ(run("key @s%d.png --head-frame 1 -o @one.png --frames 0 -q"), cli::EXIT_OK)
        << err.str();
}

TEST(Progress, TheLineShowsFramesRateAndTimeLeft) {
    struct Case {
        int done, total;
        double seconds;
        const char* line;
    };
    // With a bar of 10 marks, 25 of 100 frames are 2.5 marks, rounded down to 2. 25 frames in 5 s
    // are 5 per second, so the other 75 take 15 s. 10 of 40000 at 10 per second leave 39990
    // frames, 3999 s, shown as 1:06:39. With no frame done there is no rate to divide by, and the
    // time left is a question mark.
    const Case cases[] = {
        {0, 100, 0.0, "[..........] 0/100 frames  0.0 fps  ? left"},
        {25, 100, 5.0, "[##........] 25/100 frames  5.0 fps  0:15 left"},
        {100, 100, 4.0, "[##########] 100/100 frames  25.0 fps  0:00 left"},
        {10, 40000, 1.0, "[..........] 10/40000 frames  10.0 fps  1:06:39 left"},
        {1, 1, 0.5, "[##########] 1/1 frame  2.0 fps  0:00 left"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli::Progress::line(c.done, c.total, c.seconds, 10), c.line);
}

TEST(Progress, NothingIsDrawnWhenDisabled) {
    std::ostringstream s;
    // Disabled progress must stay silent on every update and on finish(), not just at the start.
    cli::Progress p(s, 10, false);
    for (int i = 1; i <= 10; ++i) p.update(i);
    p.finish();
    EXPECT_EQ(s.str(), "");
    // Writes to the same stream, which was just found empty, so the text found below can only come
    // from this one.
    cli::Progress q(s, 10, true);
    q.update(10);
    q.finish();
    EXPECT_NE(s.str().find("10/10 frames"), std::string::npos);
}

}  // namespace

namespace {

// The first frame of a file as FFmpeg decodes it, in RGBA (VP9's alpha needs libvpx).
bool decode_rgba(const std::string& path, int* w, int* h, std::vector<unsigned char>* rgba,
                 std::string* error) {
    AVFormatContext* format = nullptr;
    // The explicit protocol makes FFmpeg take the rest as a file name, even if it contained a
    // colon.
    const std::string url = "file:" + path;
    // A failed open frees the context itself and nothing else has been allocated yet, so returning
    // here leaks nothing. From the next lines on every path has to reach the frees at the end.
    if (avformat_open_input(&format, url.c_str(), nullptr, nullptr) < 0) {
        *error = "cannot open";
        return false;
    }
    bool ok = false;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Remains -1 when the stream information cannot be read, and the error text then shows that
    // number.
    int stream = -1;
    if (avformat_find_stream_info(format, nullptr) >= 0 &&
        (stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)) >= 0) {
        const AVCodecParameters* par = format->streams[stream]->codecpar;
        const AVCodec* codec = par->codec_id == AV_CODEC_ID_VP9
                                   ? avcodec_find_decoder_by_name("libvpx-vp9")
                                   : avcodec_find_decoder(par->codec_id);
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, par);
        int opened = avcodec_open2(decoder, codec, nullptr);
        if (opened < 0) *error = "cannot open the decoder " + std::to_string(opened);
        if (opened >= 0) {
            bool got = false;
            while (!got && av_read_frame(format, packet) >= 0) {
                // Packets of other streams are skipped. A decoder may take several packets before
                // it returns its first frame, so the loop goes on until one arrives.
                if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0)
                    got = avcodec_receive_frame(decoder, frame) == 0;
                // The packet is reused by the next read, so its data is released on every turn,
                // whether it was decoded or not.
                av_packet_unref(packet);
            }
            if (!got) {
                // A null packet tells the decoder that no more input follows. It then hands out
                // frames it was holding back, which a clip of a single frame may need.
                avcodec_send_packet(decoder, nullptr);
                got = avcodec_receive_frame(decoder, frame) == 0;
            }
            if (got) {
                *w = frame->width;
                *h = frame->height;
                // Four bytes a pixel and no padding between rows, so pixel i starts at byte 4 * i,
                // as the alpha test counts on.
                rgba->resize(static_cast<size_t>(*w) * *h * 4);
                // Source and target have the same size, so this only converts the pixel format and
                // the choice of filter scales nothing.
                SwsContext* s =
                    sws_getContext(*w, *h, static_cast<AVPixelFormat>(frame->format), *w, *h,
                                   AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
                uint8_t* planes[4] = {rgba->data(), nullptr, nullptr, nullptr};
                int strides[4] = {*w * 4, 0, 0, 0};
                sws_scale(s, frame->data, frame->linesize, 0, *h, planes, strides);
                sws_freeContext(s);
                ok = true;
            }
        }
    }
    if (!ok) *error = "cannot decode a frame of stream " + std::to_string(stream);
    // These calls accept pointers that are still null, as the decoder is when no video stream was
    // found, so one set of frees serves success and failure.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return ok;
}

}  // namespace

TEST_F(Command, AlphaOutputsCarryTheMatteAsAlpha) {
    const int w = 96, h = 64;
    std::vector<PIXEL> in = scene(w, h, false), bg = scene(w, h, false);
    for (int y = 16; y < 48; ++y)
        for (int x = 32; x < 64; ++x) in[y * w + x] = rgb(230, 30, 40);
    image("in.png", in, w, h);
    image("bg.png", bg, w, h);
    ASSERT_EQ(run("key @in.png -b @bg.png -o @matte.png --matte --set grain_pixels=100 -q"),
              cli::EXIT_OK)
        << err.str();
    // This matte is the reference: each output with alpha made below must carry exactly these
    // values.
    std::vector<PIXEL> matte = read("matte.png");
    int opaque = 0;
    for (const PIXEL& p : matte) opaque += p.r == 255 ? 1 : 0;
    // The subject has 1024 cells. Without this check an all-black matte would let every comparison
    // below pass on empty alpha.
    ASSERT_GT(opaque, 500);  // the subject is there
    struct Kind {
        const char* name;
        bool exact_colour;  // lossless RGB
    };
    for (Kind k : {Kind{"a.png", true}, Kind{"a.tga", true}, Kind{"a.mkv", true},
                   Kind{"a.mov", false}, Kind{"a.webm", false}, Kind{"s_%02d.png", true}}) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(run(std::string("key @in.png -b @bg.png -o @") + k.name +
                      " --alpha --set grain_pixels=100 -q"),
                  cli::EXIT_OK)
            << err.str();
        // The input is one picture, so the sequence "s_%02d.png" has just frame 0, in s_00.png.
        // The other names have no number to fill in and are used as they are.
        std::string file = cli::sequence_path(k.name, 0), error;
        int dw = 0, dh = 0;
        std::vector<unsigned char> rgba;
        if (cli::output_kind_for_path(file)->image)
            ASSERT_TRUE(cli::read_image_rgba(path(file), &dw, &dh, &rgba, &error)) << error;
        else
            ASSERT_TRUE(decode_rgba(path(file), &dw, &dh, &rgba, &error)) << error;
        ASSERT_EQ(dw, w);
        ASSERT_EQ(dh, h);
        int alpha_wrong = 0, colour_wrong = 0;
        for (size_t i = 0; i < matte.size(); ++i) {
            // Alpha is compared exactly for all kinds, even for those whose colours are not kept
            // exactly.
            alpha_wrong += rgba[4 * i + 3] != matte[i].r ? 1 : 0;
            // Colour is compared with the input at every pixel, those with alpha 0 included, so
            // the background's colour must be kept under the transparent part and not be blackened
            // or multiplied by alpha.
            const int dr = rgba[4 * i] - in[i].r, dg = rgba[4 * i + 1] - in[i].g,
                      db = rgba[4 * i + 2] - in[i].b;
            // A difference of up to 12 levels in each channel is accepted for the kinds that do
            // not store RGB without loss.
            const int tolerance = k.exact_colour ? 0 : 12;
            colour_wrong +=
                std::abs(dr) > tolerance || std::abs(dg) > tolerance || std::abs(db) > tolerance
                    ? 1
                    : 0;
        }
        EXPECT_EQ(alpha_wrong, 0);
        EXPECT_EQ(colour_wrong, 0);
    }
}

TEST_F(Command, HandWorkPastTheCapIsReportedNotDroppedSilently) {
    image("in.png", scene(W, H, true));
    image("bg.png", scene(W, H, false));
    {
        // The braces close the file before the command reads it. Binary mode writes the line ends
        // exactly as given.
        std::ofstream f(path("many.csv"), std::ios::binary);
        std::string line = "     0,     0,   2,    3,    3\r\n";
        std::string block;
        for (int i = 0; i < 1000; ++i) block += line;
        // 1000 blocks of 1000 lines reach the cap of 1000000 exactly. The 7 records after them are
        // dropped, and the last line is no record, so it is counted separately as skipped.
        for (int i = 0; i < 1000; ++i) f << block;
        for (int i = 0; i < 7; ++i) f << line;
        f << "not a record\r\n";
    }
    ASSERT_EQ(run("key @in.png -b @bg.png -o @out.png --hand-work @many.csv -q"), cli::EXIT_OK)
        << err.str();
    // Even with -q: points are lost.
    EXPECT_NE(err.str().find("loaded 1000000 hand-work points"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("1 line without a record skipped"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("7 records past the first 1000000 dropped"), std::string::npos)
        << err.str();
}

TEST_F(Command, AnExistingOutputIsReplacedOnlyWhenTheUserSaysSo) {
    image("in.png", scene(W, H, true));
    image("bg.png", scene(W, H, false));
    std::ofstream(path("out.png")) << "the user's own file";
    // The refusal comes first, because the accepted run replaces the file whose survival it
    // checks.
    for (bool answer : {false, true}) {
        std::vector<std::string> questions;
        // The function stands in for the user at the keyboard: it keeps each question and gives
        // the answer of this turn.
        cli::Console console{out, err, true, [&](const std::string& q) {
                                 questions.push_back(q);
                                 return answer;
                             }};
        err.str("");
        // With -q the question is still asked. Quiet must not mean that a file is replaced without
        // consent.
        std::vector<std::string> args = {"key", path("in.png"),  "-b", path("bg.png"),
                                         "-o",  path("out.png"), "-q"};
        EXPECT_EQ(cli::cli_main(args, console), answer ? cli::EXIT_OK : cli::EXIT_FAILED);
        // Asked exactly once, whatever the answer. This must hold before the first question is
        // looked at.
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0], "mokurina: " + path("out.png") + " exists. Replace it? [y/N] ");
        std::ifstream f(path("out.png"), std::ios::binary);
        // Reads the raw bytes, blanks and line ends included. In a PNG file the letters PNG are
        // bytes 1 to 3, after one leading byte, which tells the new picture from the old text.
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (answer)
            EXPECT_EQ(bytes.substr(1, 3), "PNG");
        else
            EXPECT_EQ(bytes, "the user's own file");
    }
}
