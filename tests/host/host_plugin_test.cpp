// The host driving the real plug-in through its filter table: the filter window's
// controls, the lists and buttons, the preview capture, the dialogs and frames.
#include "host/color.h"
#include "host/host.h"
#include "host/window_access.h"
#include "platform/portable_window.h"
#include "plugin/filter_table.h"
#include "shell/parameters.h"
#include "shell/texts.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Drives the linked plug-in through host::Host as a user would, with buttons, lists, mouse strokes
// and keys, and checks the frames, files and window title that come out. The fixture builds a
// six-frame edit and starts a host on it for each test. Expected frames are read from the same
// edit, and the title serves as the view of how many points the plug-in holds.
const int W = 24, H = 16, FRAMES = 6;

// The casts keep only 8 bits, so arguments must stay within 0 to 255. The gradient does: its
// largest values are 230 for red, 225 for green and 200 for blue.
PIXEL_YC colour(int r, int g, int b) {
    PIXEL p;
    p.r = static_cast<unsigned char>(r);
    p.g = static_cast<unsigned char>(g);
    p.b = static_cast<unsigned char>(b);
    return host::rgb_to_yc(p);
}

// Uses the plug-in's own format text, so a change of wording does not break the tests, while a
// wrong count does.
std::string title_for(int count) {
    char text[128];
    std::snprintf(text, sizeof(text), TEXT_TITLE_FORMAT, count);
    return text;
}

// The pointer mkdtemp returns leads into the local array; returning a std::string copies the name
// before the array goes. If no directory can be made, the result is /tmp itself.
std::string temp_dir() {
    char pattern[] = "/tmp/mokurina-host-XXXXXX";
    const char* d = mkdtemp(pattern);
    return d != nullptr ? d : "/tmp";
}

// Binary mode keeps the CR LF line ends as written, which the comparisons rely on. A file that
// cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class HostPlugin : public ::testing::Test {
  protected:
    void SetUp() override {
        portable::reset();
        dir = temp_dir();
        // Frames of a gradient whose blue channel tells the frame number.
        for (int f = 0; f < FRAMES; ++f) {
            std::vector<PIXEL_YC> pic(W * H);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) pic[y * W + x] = colour(x * 10, y * 15, 40 * f);
            edit.append_frame(pic.data(), W);
        }
        edit.editing = true;
        // No video of this name is created; the plug-in only builds the file name it proposes in
        // its dialogs from it.
        edit.file_name = dir + "/take1.avi";
        host_ = new host::Host(GetFilterTable(), host::linked_plugin_module(), &edit);
        std::string error;
        ASSERT_TRUE(host_->start(&error)) << error;
    }
    // The directory must be empty for rmdir to succeed, so a test that writes a file under another
    // name has to have it removed here too. Removing a file that a test never made just fails
    // without harm.
    void TearDown() override {
        delete host_;
        std::remove((dir + "/points.csv").c_str());
        std::remove((dir + "/saved.csv").c_str());
        rmdir(dir.c_str());
    }
    // Reads host_ anew at each call, so it stays right after a test has replaced the host.
    host::Host& h() { return *host_; }

    std::string dir;
    // The buffers are 3 columns wider and 2 rows taller than the picture, so rows lie max_w() = 27
    // pixels apart; code that steps by W would go wrong from row 1 on.
    host::Edit edit{W, H, W + 3, H + 2};
    host::Host* host_ = nullptr;
};

TEST_F(HostPlugin, TheFilterTableFillsTheTrackAndCheckValues) {
    const FILTER_DLL* t = GetFilterTable();
    ASSERT_EQ(h().track_count(), t->track_n);
    ASSERT_EQ(h().check_count(), t->check_n);
    for (int k = 0; k < t->track_n; ++k) EXPECT_EQ(h().track(k), t->track_default[k]) << k;
    for (int k = 0; k < t->check_n; ++k) EXPECT_EQ(h().check(k), t->check_default[k]) << k;
    // Looks at the record the plug-in itself reads, which must agree with the host's own track().
    EXPECT_EQ(h().filter()->track[Track::mask_type], t->track_default[Track::mask_type]);
}

TEST_F(HostPlugin, TheFilterWindowHoldsThePlugInsControls) {
    // 40121 and 40122 are the load and save buttons, 40124 takes the head frame, and 40125 to
    // 40127 are the lists.
    const int ids[] = {40121, 40122, 40123, 40124, 40125, 40126, 40127};
    for (int id : ids) EXPECT_NE(h().control(id), nullptr) << id;
    EXPECT_EQ(h().control(40128), nullptr);
    EXPECT_EQ(h().list_selection(40125), 0);
    EXPECT_EQ(h().list_selection(40126), 0);
    EXPECT_EQ(h().list_selection(40127), 2);
    EXPECT_EQ(h().list_selection(40128), CB_ERR);  // no such control
}

TEST_F(HostPlugin, ChoosingAListItemGoesThroughTheFilterWindow) {
    struct Case {
        int id, index;
        bool chosen;
        int selection;
    };
    // The cases run in order on one window and build on each other: the refused index 3 must leave
    // 40127 at the 1 chosen just before, and the refused -1 must leave 40125 at the 1 from the
    // first case.
    const Case cases[] = {
        {40125, 1, true, 1},  {40126, 1, true, 1},   {40127, 0, true, 0},       {40127, 1, true, 1},
        {40127, 3, false, 1}, {40125, -1, false, 1}, {40128, 0, false, CB_ERR},  // no such control
    };
    for (const Case& c : cases) {
        int redraws = h().redraw_requests;
        EXPECT_EQ(h().select_list_item(c.id, c.index), c.chosen) << c.id << " " << c.index;
        EXPECT_EQ(h().list_selection(c.id), c.selection) << c.id << " " << c.index;
        // A new selection makes the filter ask for a redraw (CBN_SELCHANGE).
        EXPECT_EQ(h().redraw_requests, redraws + (c.chosen ? 1 : 0)) << c.id << " " << c.index;
    }
}

TEST_F(HostPlugin, AFilterStartedAgainKeysAsAtItsFirstStart) {
    // func_exit releases the planes the frame cache describes; after func_init the same
    // frame must be read again, not taken from the fresh, empty planes.
    h().set_track(Track::head_frame, 1);
    h().set_track(Track::grain_pixels, 0);
    const PIXEL_YC* out = h().process(1);
    ASSERT_NE(out, nullptr);
    // Copied out because the result lies in the host's buffer, and that host is deleted before the
    // comparison.
    std::vector<PIXEL_YC> first(out, out + edit.max_w() * H);
    // Frames 1 and 2 differ by less than the tolerance: the key paints the background.
    int painted = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            painted += first[y * edit.max_w() + x].cb != edit.frame(1)[y * edit.max_w() + x].cb;
    // At least 193 of the 384 pixels must have changed. Without this, two runs that both left the
    // frame alone would also compare equal below.
    EXPECT_GT(painted, W * H / 2);
    h().stop();
    delete host_;
    // The new host uses the same table and the same plug-in module within one process, so whatever
    // the first run left behind in the plug-in would show here.
    host_ = new host::Host(GetFilterTable(), host::linked_plugin_module(), &edit);
    std::string error;
    ASSERT_TRUE(host_->start(&error)) << error;
    // Starting fills the tracks with their defaults again, so both values have to be set a second
    // time.
    h().set_track(Track::head_frame, 1);
    h().set_track(Track::grain_pixels, 0);
    out = h().process(1);
    ASSERT_NE(out, nullptr);
    int differing = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const PIXEL_YC& a = first[y * edit.max_w() + x];
            const PIXEL_YC& b = out[y * edit.max_w() + x];
            if (a.y != b.y || a.cb != b.cb || a.cr != b.cr) ++differing;
        }
    EXPECT_EQ(differing, 0);
}

TEST_F(HostPlugin, TheHeadFrameButtonTakesTheFrameOnShow) {
    // Filtering frame 3 makes it the current frame, whose number the button then stores in the
    // track.
    ASSERT_NE(h().process(3), nullptr);
    int updates = h().window_updates;
    EXPECT_TRUE(h().command(40124));
    EXPECT_EQ(h().track(Track::head_frame), 3);
    EXPECT_EQ(h().window_updates, updates + 1);
}

TEST_F(HostPlugin, TheBackgroundViewShowsTheHeadFrameExactly) {
    // Frames made from 8-bit colours survive the plug-in's RGB round trip exactly.
    h().set_check(Check::show_background, 1);
    h().set_track(Track::head_frame, 2);
    const PIXEL_YC* out = h().process(1);
    ASSERT_NE(out, nullptr);
    // The track counts from the frame being filtered: frame 1 with head_frame 2 shows frame 3.
    const PIXEL_YC* b = edit.frame(3);
    int differing = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const PIXEL_YC& o = out[y * edit.max_w() + x];
            const PIXEL_YC& e = b[y * edit.max_w() + x];
            if (o.y != e.y || o.cb != e.cb || o.cr != e.cr) ++differing;
        }
    EXPECT_EQ(differing, 0);
}

TEST_F(HostPlugin, FramesWithoutAHeadFrameOrWithMaskTypeZeroPassUnchanged) {
    struct Case {
        const char* what;
        int frame, head_frame, mask_type;
    };
    // In the first case 4 + 2 asks for frame 6, while the last frame is 5. In the second the head
    // frame exists, so only mask_type can be what lets the frame pass.
    const Case cases[] = {
        {"head frame beyond the edit", 4, 2, 1},
        {"mask_type 0", 0, 1, 0},
    };
    for (const Case& c : cases) {
        h().set_track(Track::head_frame, c.head_frame);
        h().set_track(Track::mask_type, c.mask_type);
        const PIXEL_YC* out = h().process(c.frame);
        ASSERT_NE(out, nullptr) << c.what;
        const PIXEL_YC* in = edit.frame(c.frame);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(out[y * edit.max_w() + x].y, in[y * edit.max_w() + x].y) << c.what;
    }
}

TEST_F(HostPlugin, TheLoadButtonReadsTheFileTheDialogAnswers) {
    const std::string path = dir + "/points.csv";
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // the plug-in reads it.
    std::ofstream(path) << "     0,     0,   1,    3,    4\r\n"
                           "     1,     2, 103,    5,    6\r\n"
                           "     2,     0,   2,    7,    8\r\n";
    h().load_answer = host::DialogAnswer{true, path};
    EXPECT_TRUE(h().command(40121));
    ASSERT_EQ(h().dialog_requests.size(), 1u);
    const host::DialogRequest& r = h().dialog_requests[0];
    EXPECT_TRUE(r.load);
    // The length is given because the text holds a zero byte: 15 characters, a zero, 5 characters
    // and the closing zero make 22. Without it the string would end after the first part.
    EXPECT_EQ(r.filter, std::string("CSVFile (*.csv)\0*.csv", 22));
    EXPECT_EQ(r.proposed, dir + "/take1_HandWork.csv");
    EXPECT_EQ(h().filter_window_title(), title_for(3));

    // Saving writes the same points back in the file's format.
    h().save_answer = host::DialogAnswer{true, dir + "/saved.csv"};
    EXPECT_TRUE(h().command(40122));
    EXPECT_EQ(read_file(dir + "/saved.csv"), read_file(path));
}

TEST_F(HostPlugin, ACancelledLoadDialogKeepsThePoints) {
    h().load_answer = host::DialogAnswer{false, ""};
    // The command counts as handled even though the user cancelled; only the unchanged title tells
    // that nothing was loaded.
    EXPECT_TRUE(h().command(40121));
    EXPECT_EQ(h().dialog_requests.size(), 1u);
    EXPECT_EQ(h().filter_window_title(), title_for(0));
}

TEST_F(HostPlugin, PreviewStrokesBecomePointsThatTheSaveButtonWrites) {
    // Makes frame 2 the current one, which is the frame number the saved line must begin with.
    ASSERT_NE(h().process(2), nullptr);
    h().set_check(Check::record_hand_work, 1);
    h().set_track(Track::pen_tip, 3);
    EXPECT_TRUE(h().mouse_down(4, 5, MK_LBUTTON));
    EXPECT_TRUE(h().mouse_move(6, 5, MK_LBUTTON | MK_CONTROL));
    EXPECT_FALSE(h().mouse_move(7, 5, 0));  // no button held: nothing is recorded
    EXPECT_EQ(h().filter_window_title(), title_for(2));
    // U takes back the last point, the one at 6, 5, so the file saved below holds only the first.
    EXPECT_TRUE(h().key_down('U'));
    EXPECT_EQ(h().filter_window_title(), title_for(1));

    h().save_answer = host::DialogAnswer{true, dir + "/saved.csv"};
    EXPECT_TRUE(h().command(40122));
    // The line starts with frame 2; the 3 is the pen tip set above, and 4, 5 is where the button
    // went down.
    EXPECT_EQ(read_file(dir + "/saved.csv"), "     2,     0,   3,    4,    5\r\n");
}

TEST_F(HostPlugin, TheHostsStateGovernsWhatThePlugInAccepts) {
    // While saving, the plug-in still filters frames but takes no preview points.
    edit.saving = true;
    h().set_check(Check::record_hand_work, 1);
    EXPECT_NE(h().process(0), nullptr);
    EXPECT_FALSE(h().mouse_down(1, 1, MK_LBUTTON));
    // The answer is a willing one, so that an empty request list means the plug-in never opened
    // the dialog, not that it was cancelled.
    h().load_answer = host::DialogAnswer{true, dir + "/points.csv"};
    h().command(40121);
    EXPECT_TRUE(h().dialog_requests.empty());
}

}  // namespace
