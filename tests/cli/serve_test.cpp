// The pieces of `mokurina serve` below its web side: its command line, where it may
// write and how, the preview encoding and the pen cursors it shows.
#include "cli/serve.h"
#include "cli/media.h"
#include "cli/serve_assets.h"
#include "cli/serve_files.h"
#include "cli/serve_media.h"
#include "cli/serve_session.h"
#include "host/color.h"
#include "shell/cursor_ids.h"
#include "window/controls.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the serve pieces directly, without a web page, on real files in a temporary folder tree.
// The write tests share a fixture with one folder that may be written and one that may not, joined
// by a link. The save tests open a session, record a stroke, start the save command on a second
// thread and answer its dialog from the first. File contents, modes and leftover hidden files then
// show what reached the disk. The remaining tests check command line parsing, the preview JPEG,
// cursor decoding and Base64 on values held in memory.
std::string make_dir(const std::string& path) {
    mkdir(path.c_str(), 0755);
    return path;
}

// An existing file is truncated first. If the path is a link, the text lands in the file the link
// names.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The named folder is open to writes because files in it are registered with the rules. The other
// folder is never registered, and can be reached from the named one only through the link.
class ServeFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/mokurina-serve-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        named = make_dir(root + "/named");
        other = make_dir(root + "/other");
        make_dir(named + "/below");
        write_text(named + "/take.mkv", "video");
        ASSERT_EQ(symlink(other.c_str(), (named + "/link").c_str()), 0);
        write_text(named + "/hand.csv", "1, 0, 1, 2, 3\r\n");
        // Registering a file opens its folder to writes. The flag marks an input, which must not
        // be written: take.mkv is refused later, while hand.csv, registered without it, may be
        // saved over.
        rules.add_named_file(named + "/take.mkv", true);
        rules.add_named_file(named + "/hand.csv", false);
    }
    void TearDown() override {
        // rm removes the link itself and does not follow it. This also clears whatever a test left
        // behind when it stopped early.
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::vector<std::string> hidden_files(const std::string& dir) {
        std::vector<std::string> names;
        // The -A option lists dot files but omits "." and "..", which would otherwise make every
        // folder look as if it held leftovers. The names keep their line ends, which does not
        // matter to callers that only ask whether the list is empty.
        std::string command = "ls -A '" + dir + "'";
        FILE* p = popen(command.c_str(), "r");
        char line[512];
        while (p != nullptr && std::fgets(line, sizeof(line), p) != nullptr)
            if (line[0] == '.') names.push_back(line);
        if (p != nullptr) pclose(p);
        return names;
    }
    std::string root, named, other;
    cli::WriteRules rules;
};

TEST(ServeOptions, TheCommandLineIsCheckedUpFront) {
    // Several refusals sit just outside a range: grain_pixels=0 is below 1, frame -1 is below 0,
    // and the path of 300 characters is over the limit of 259.
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* error_part;
    } cases[] = {
        {{"take.mkv", "-b", "clean.mkv"}, true, ""},
        {{"clip_%04d.png", "--head-frame", "120", "--hand-work", "h.csv", "--port", "8080"},
         true,
         ""},
        {{"take.mkv", "-b", "clean.mkv", "--set", "grain_pixels=1500", "-o", "out.mkv"}, true, ""},
        {{"take.mkv"}, false, "-b BACKGROUND or --head-frame"},
        {{"take.mkv", "-b", "c.mkv", "--head-frame", "3"}, false, "not both"},
        {{"-b", "c.mkv"}, false, "give the INPUT"},
        {{"a.mkv", "b.mkv", "--head-frame", "1"}, false, "one INPUT only"},
        {{"a.mkv", "--head-frame", "-1"}, false, "frame number from 0"},
        {{"a.mkv", "--head-frame", "1", "--set", "grain_pixels=0"}, false, "must be 1 to 9999"},
        {{"a.mkv", "--head-frame", "1", "--set", "nothing=1"}, false, "expected NAME=VALUE"},
        {{"a.mkv", "--head-frame", "1", "--port", "70000"}, false, "0 to 65535"},
        {{"a.mkv", "--head-frame", "1", "--hand-work", std::string(300, 'x')}, false, "259"},
        {{"a.mkv", "--head-frame", "1", "--frobnicate"}, false, "unknown option"},
    };
    for (const Case& c : cases) {
        cli::ServeOptions o;
        // Starts as true so that the check below proves the parser clears it, on refused command
        // lines as well as accepted ones.
        bool help = true;
        std::string error;
        EXPECT_EQ(cli::parse_serve_args(c.args, &o, &help, &error), c.ok) << c.args[0] << error;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        EXPECT_FALSE(help);
    }
}

TEST_F(ServeFiles, OnlyTheNamedFoldersAreWrittenAndNeverAnInput) {
    // Paths have to be judged by where they lead, not by how they are spelled. The one with ".."
    // leaves the folder and comes back, so it is allowed, while named/link/hand.csv begins with
    // the right folder but ends in the other one.
    struct Case {
        std::string path;
        bool allowed;
        const char* reason_part;
    } cases[] = {
        {named + "/new.csv", true, ""},
        {named + "/hand.csv", true, ""},  // the hand work saved back over its file
        {named + "/below/hand.csv", true, ""},
        {named + "/../named/x.csv", true, ""},
        {other + "/hand.csv", false, "only into the folders"},
        {named + "/link/hand.csv", false, "only into the folders"},  // a link leads out
        {named + "/take.mkv", false, "started with"},
        {named + "/below", false, "not a plain file"},
        {named + "/missing/x.csv", false, "does not exist"},
        {named + "/" + std::string(260, 'n') + ".csv", false, "259"},
    };
    for (const Case& c : cases) {
        std::string absolute, why;
        EXPECT_EQ(rules.check(c.path, &absolute, &why), c.allowed) << c.path << ": " << why;
        EXPECT_NE(why.find(c.reason_part), std::string::npos) << why;
        if (c.allowed) {
            EXPECT_EQ(absolute.compare(0, named.size(), named), 0) << absolute;
        }
    }
}

TEST_F(ServeFiles, ASavedHandWorkReplacesTheFileALinkNamesAndKeepsItsMode) {
    // A session on two small images, one stroke of hand work, then Save answered as the
    // page does: the plug-in writes a temporary beside the target, renamed on success.
    const int w = 16, h = 12;
    std::vector<PIXEL> subject(w * h, PIXEL{40, 200, 60}), clean(w * h, PIXEL{200, 40, 60});
    std::string why;
    ASSERT_TRUE(cli::write_image(named + "/in.png", w, h, subject.data(), &why)) << why;
    ASSERT_TRUE(cli::write_image(named + "/bg.png", w, h, clean.data(), &why)) << why;
    make_dir(named + "/real");
    write_text(named + "/real/kept.csv", "old");
    // A relative link target is resolved from the folder that holds the link, so alias.csv leads
    // to named/real/kept.csv, still inside the permitted tree.
    ASSERT_EQ(symlink("real/kept.csv", (named + "/alias.csv").c_str()), 0);
    write_text(other + "/outside.csv", "outside");
    // This link lies in a permitted folder but its target does not, so a check of the link's own
    // folder alone would let the save through.
    ASSERT_EQ(symlink((other + "/outside.csv").c_str(), (named + "/out.csv").c_str()), 0);
    write_text(named + "/private.csv", "old");
    // Mode 0600 is narrower than what a new file usually gets, so a replacement that did not copy
    // the old mode would show up in the check at the end.
    ASSERT_EQ(chmod((named + "/private.csv").c_str(), 0600), 0);

    cli::ServeOptions options;
    options.input = named + "/in.png";
    options.background = named + "/bg.png";
    cli::ServeSession session(options);
    ASSERT_TRUE(session.open(&why)) << why;
    std::vector<unsigned char> preview;
    ASSERT_TRUE(session.preview_jpeg(0, &preview, &why)) << why;
    // Recording has to be on before the mouse events arrive, or the stroke would leave no points
    // to save.
    session.set_values(0, {{"record_hand_work", 1}});
    // Press at (4, 4), drag to (6, 4), release at the same place. The three events give 2 points,
    // which the state must report before any save is tried.
    session.mouse(0, 1.0, {{'d', 4, 4, MK_LBUTTON}, {'m', 6, 4, MK_LBUTTON}, {'u', 6, 4, 0}});
    ASSERT_NE(session.state_json(0).find("\"points\":2"), std::string::npos);

    struct Case {
        std::string answer;   // the name the page gives
        std::string written;  // the file that must hold the hand work ("" if refused)
        const char* refusal;
    } cases[] = {
        {named + "/private.csv", named + "/private.csv", ""},
        {named + "/alias.csv", named + "/real/kept.csv", ""},
        {named + "/out.csv", "", "only into the folders"},
    };
    for (const Case& c : cases) {
        std::string state;
        // The command does not finish until its dialog is answered, so it needs its own thread. It
        // writes to state by reference, so state may be read only after the join.
        std::thread save([&] { state = session.command(0, ID_HANDWORK_SAVE); });
        EXPECT_NE(session.dialog_json(5).find("\"open\":true"), std::string::npos);
        bool answered = session.answer_dialog(true, c.answer, true, nullptr, &why);
        EXPECT_EQ(answered, !c.written.empty()) << c.answer << ": " << why;
        if (!answered) {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
            // A refused answer leaves the dialog open. Without this cancel the command would keep
            // waiting and the join below would never return.
            EXPECT_TRUE(session.answer_dialog(false, "", false, nullptr, &why)) << why;
        }
        save.join();
        EXPECT_EQ(state.find("cannot"), std::string::npos) << state;
        if (!c.written.empty()) {
            // The old content has no line ends, so finding one proves that the hand work was
            // written to the file, through the link in the case of alias.csv.
            EXPECT_NE(read_text(c.written).find("\r\n"), std::string::npos) << c.written;
        }
    }
    struct stat s;
    ASSERT_EQ(stat((named + "/private.csv").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    // lstat looks at the link itself. stat would follow it and report a plain file even if the
    // link were intact.
    ASSERT_EQ(lstat((named + "/alias.csv").c_str(), &s), 0);
    EXPECT_TRUE(S_ISLNK(s.st_mode)) << "the link stays a link";
    EXPECT_EQ(read_text(other + "/outside.csv"), "outside");
    // Temporaries are hidden files beside the final target. For alias.csv that is the real folder,
    // so both folders are searched.
    EXPECT_TRUE(hidden_files(named).empty());
    EXPECT_TRUE(hidden_files(named + "/real").empty());
}

// A disk that fills while the plug-in writes: the save says so, the file the user had
// stays as it was, and no temporary is left beside it.
TEST_F(ServeFiles, ASaveOntoAFullDiskSaysSoAndKeepsTheOldFile) {
    const std::string disk = make_dir(named + "/disk");
    // Mounting needs privileges that many test environments lack, hence a skip and not a failure.
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // The destructor also runs when an ASSERT returns early, and it runs before TearDown, so the
    // folder is no longer a mount point when rm reaches it. MNT_DETACH lets the unmount succeed
    // even if a file there is still open.
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    // Written before the disk is filled, while there is still room for it.
    write_text(disk + "/kept.csv", "old");
    {
        // Fill what is left.
        std::ofstream fill(disk + "/fill", std::ios::binary);
        // Up to 64 blocks of 4096 bytes make 256 KiB, four times the disk's size, so the stream
        // fails and ends the loop early. Flushing each block makes the failure visible at once
        // instead of leaving data in the buffer.
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && fill; ++i) fill << block << std::flush;
    }
    const int w = 16, h = 12;
    std::vector<PIXEL> subject(w * h, PIXEL{40, 200, 60}), clean(w * h, PIXEL{200, 40, 60});
    std::string why;
    // The images go to the named folder, outside the full disk, so that the save is the only step
    // that runs out of space.
    ASSERT_TRUE(cli::write_image(named + "/in.png", w, h, subject.data(), &why)) << why;
    ASSERT_TRUE(cli::write_image(named + "/bg.png", w, h, clean.data(), &why)) << why;
    cli::ServeOptions options;
    options.input = named + "/in.png";
    options.background = named + "/bg.png";
    cli::ServeSession session(options);
    ASSERT_TRUE(session.open(&why)) << why;
    session.set_values(0, {{"record_hand_work", 1}});
    session.mouse(0, 1.0, {{'d', 4, 4, MK_LBUTTON}, {'m', 6, 4, MK_LBUTTON}, {'u', 6, 4, 0}});

    std::string state;
    std::thread save([&] { state = session.command(0, ID_HANDWORK_SAVE); });
    EXPECT_NE(session.dialog_json(5).find("\"open\":true"), std::string::npos);
    // The answer itself is accepted because the path is permitted. The write fails afterwards, so
    // the failure is reported in the command's state and not here.
    EXPECT_TRUE(session.answer_dialog(true, disk + "/kept.csv", true, nullptr, &why)) << why;
    save.join();
    EXPECT_EQ(state.find("saved 2 hand-work points"), std::string::npos) << state;
    EXPECT_NE(state.find(disk + "/kept.csv"), std::string::npos) << state;
    EXPECT_EQ(state.find(".part"), std::string::npos) << "the message names the target: " << state;
    EXPECT_EQ(read_text(disk + "/kept.csv"), "old");
    EXPECT_TRUE(hidden_files(disk).empty());
}

// The failed, cancelled and successful runs share one target in that order, so the user's text
// must survive the first two and be replaced by the third.
TEST_F(ServeFiles, ARenderReplacesItsTargetOnlyWhenComplete) {
    const std::string target = named + "/out.png";
    write_text(target, "the user's file");
    const int w = 8, h = 4;
    std::vector<PIXEL> pixels(w * h, PIXEL{1, 2, 3});
    cli::RenderRequest r;
    r.target = target;
    r.w = w;
    r.h = h;
    r.first = r.last = 0;
    auto progress = [](int) { return true; };

    std::string why;
    // A null pointer tells the writer that the frame failed, with the reason in error. The return
    // type is spelled out because it could not be deduced as a PIXEL pointer from nullptr.
    auto failing = [](int, std::string* error) -> const PIXEL* {
        *error = "frame 0 could not be read";
        return nullptr;
    };
    EXPECT_FALSE(cli::write_keyed_output(r, failing, progress, &why));
    EXPECT_EQ(why, "frame 0 could not be read");
    EXPECT_EQ(read_text(target), "the user's file");
    EXPECT_TRUE(hidden_files(named).empty());

    // Progress returns false to stop the run. The frame source is good here, so the cancel alone
    // must keep the target untouched.
    auto cancelled = [](int) { return false; };
    auto good = [&](int, std::string*) -> const PIXEL* { return pixels.data(); };
    EXPECT_FALSE(cli::write_keyed_output(r, good, cancelled, &why));
    EXPECT_EQ(read_text(target), "the user's file");
    EXPECT_TRUE(hidden_files(named).empty());

    EXPECT_TRUE(cli::write_keyed_output(r, good, progress, &why)) << why;
    int rw = 0, rh = 0;
    std::vector<PIXEL> back;
    ASSERT_TRUE(cli::read_image(target, &rw, &rh, &back, &why)) << why;
    EXPECT_EQ(rw, w);
    // PIXEL lists blue, green, red, so the 3 given last in the initialiser is the red value.
    EXPECT_EQ(back[5].r, 3);
    EXPECT_TRUE(hidden_files(named).empty());
}

TEST(ServePreview, TheJpegHoldsTheHostsColours) {
    // Colour bars of the host's Y/Cb/Cr; the JPEG decoded by stb is close to what the
    // host's own conversion gives (a wrong scale or a missing chroma offset is not).
    const int w = 64, h = 32;
    // The values are in the order blue, green, red: {255, 0, 0} is pure blue and {0, 0, 255} pure
    // red.
    const PIXEL colours[] = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                             {0, 0, 255}, {30, 120, 200},  {200, 40, 90}, {128, 128, 128}};
    // Each row is 69 pixels long but only 64 are picture. An encoder that took the width for the
    // row length would shift every row after the first.
    std::vector<PIXEL_YC> frame(static_cast<size_t>(w + 5) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) frame[y * (w + 5) + x] = host::rgb_to_yc(colours[x / 8]);
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cli::encode_preview_jpeg(frame.data(), w + 5, w, h, 90, &jpeg));
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    char name[] = "/tmp/mokurina-preview-XXXXXX.jpg";
    // The 4 is the length of the ".jpg" suffix, which mkstemps keeps while it replaces the X's
    // before it.
    int fd = mkstemps(name, 4);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, jpeg.data(), jpeg.size()), static_cast<ssize_t>(jpeg.size()));
    close(fd);
    int rw = 0, rh = 0;
    std::vector<PIXEL> back;
    std::string why;
    ASSERT_TRUE(cli::read_image(name, &rw, &rh, &back, &why)) << why;
    std::remove(name);
    ASSERT_EQ(rw, w);
    for (int bar = 0; bar < 8; ++bar) {
        // Bar 3, for example, covers columns 24 to 31 and is sampled at column 28 of row 16. JPEG
        // blurs colours near an edge, so a sample there could miss the tolerance.
        const PIXEL p = back[(h / 2) * w + bar * 8 + 4];  // inside the bar, off its edges
        const PIXEL& c = colours[bar];
        EXPECT_NEAR(p.r, c.r, 12) << "bar " << bar;
        EXPECT_NEAR(p.g, c.g, 12) << "bar " << bar;
        EXPECT_NEAR(p.b, c.b, 12) << "bar " << bar;
    }
    // A row length of 63 cannot hold 64 pixels, so the encoder must refuse it.
    EXPECT_FALSE(cli::encode_preview_jpeg(frame.data(), w - 1, w, h, 90, &jpeg));
}

TEST(ServeCursors, TheBuiltInCursorsAreThePlugInsPens) {
    // Hotspot of each cursor and the size of its white footprint (tip 1: one cell).
    struct Case {
        int id;
        const char* file;
        int hot;
        int white;
    } cases[] = {
        {IDC_PEN1_NORMAL, "pen1_normal.cur", 1, 1},  {IDC_PEN1_LARGE, "pen1_large.cur", 1, 4},
        {IDC_PEN2_NORMAL, "pen2_normal.cur", 1, 4},  {IDC_PEN3_NORMAL, "pen3_normal.cur", 2, 9},
        {IDC_PEN3_LARGE, "pen3_large.cur", 3, 36},   {IDC_PEN4_NORMAL, "pen4_normal.cur", 3, 21},
        {IDC_PEN5_NORMAL, "pen5_normal.cur", 4, 37}, {IDC_PEN5_LARGE, "pen5_large.cur", 7, 148},
    };
    for (const Case& c : cases) {
        const cli::EmbeddedFile* f = cli::find_embedded_file(c.file);
        ASSERT_NE(f, nullptr) << c.file;
        cli::CursorPicture p;
        ASSERT_TRUE(cli::decode_cursor(f->data, f->size, &p)) << c.file;
        EXPECT_EQ(p.w, 32);
        EXPECT_EQ(p.hot_x, c.hot);
        EXPECT_EQ(p.hot_y, c.hot);
        int white = 0, black = 0;
        for (size_t i = 0; i < p.rgba.size(); i += 4) {
            // Transparent pixels still carry colour bytes, so they are skipped before white and
            // black are told apart by the red byte.
            if (p.rgba[i + 3] == 0) continue;
            if (p.rgba[i] == 255) ++white;
            if (p.rgba[i] == 0) ++black;
        }
        EXPECT_EQ(white, c.white) << c.file;
        EXPECT_GT(black, 0) << c.file;
        // Four bytes per pixel in rows of 32: a hotspot at (1, 1) starts at byte (1 * 32 + 1) * 4
        // = 132.
        const unsigned char* hot = &p.rgba[(p.hot_y * 32 + p.hot_x) * 4];
        EXPECT_EQ(hot[0], 255) << "the hotspot is on the point's own white cell";
        // The text after the comma is the PNG signature in Base64. Searching backwards from
        // position 0 matches only at the very start.
        EXPECT_EQ(cli::png_data_url(p).rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
    }
    // Only six bytes are given and the language sets the other 34 to zero. The decoder must report
    // failure for such a block.
    unsigned char junk[40] = {0, 0, 2, 0, 1, 0};
    cli::CursorPicture p;
    EXPECT_FALSE(cli::decode_cursor(junk, sizeof(junk), &p));
}

TEST(ServeMedia, Base64) {
    const unsigned char text[] = "Mokurina!";
    // Nine bytes are three full groups and need no padding. Eight leave two bytes over, which
    // gives one "=", and seven leave one, which gives two. The array's closing zero byte is never
    // counted in the length.
    EXPECT_EQ(cli::base64(text, 9), "TW9rdXJpbmEh");
    EXPECT_EQ(cli::base64(text, 8), "TW9rdXJpbmE=");
    EXPECT_EQ(cli::base64(text, 7), "TW9rdXJpbg==");
}

}  // namespace
