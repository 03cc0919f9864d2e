// The two things a host with a user in a browser needs of the host library: file
// dialogs answered while the plug-in waits, and mouse messages at the preview's zoom.
#include "host/color.h"
#include "host/host.h"
#include "host/window_access.h"
#include "platform/portable_window.h"
#include "shell/cursor_ids.h"
#include "plugin/filter_table.h"
#include "shell/parameters.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Runs the linked plug-in in a host over a single-coloured one-frame edit and watches what a user
// would notice. Each test sets a host field, such as the preview zoom or the dialog handler, then
// sends a mouse move or button command and reads the cursor, the recorded request or the window
// title.
const int W = 40, H = 30;
const int ID_HANDWORK_LOAD = 40121;

class PageHooks : public ::testing::Test {
  protected:
    void SetUp() override {
        portable::reset();
        std::vector<PIXEL_YC> pic(W * H, host::rgb_to_yc(PIXEL{10, 200, 30}));
        edit.append_frame(pic.data(), W);
        edit.editing = true;
        edit.file_name = "/videos/take1.avi";
        host_.reset(new host::Host(GetFilterTable(), host::linked_plugin_module(), &edit));
        std::string error;
        ASSERT_TRUE(host_->start(&error)) << error;
    }
    // Declared before host_, which holds a pointer to it: members are destroyed in reverse order,
    // so the edit outlives the host.
    host::Edit edit{W, H};
    std::unique_ptr<host::Host> host_;
};

TEST_F(PageHooks, ThePenCursorFollowsThePreviewZoom) {
    host_->set_check(Check::record_hand_work, 1);
    host_->set_track(Track::pen_tip, 3);
    struct Case {
        double zoom;
        int cursor;  // 0: the plug-in leaves the host's cursor
    } cases[] = {
        {0.5, IDC_PEN3_NORMAL}, {1.0, IDC_PEN3_NORMAL}, {1.5, IDC_PEN3_NORMAL},
        {2.0, IDC_PEN3_LARGE},  {2.5, IDC_PEN3_LARGE},  {3.0, 0},
    };
    for (const Case& c : cases) {
        host_->preview_zoom = c.zoom;
        // Clears the cursor of the previous case; otherwise zoom 3.0, which expects none, would
        // find the large pen left by 2.5.
        SetCursor(nullptr);
        host_->mouse_move(20, 10, 0);
        HCURSOR cursor = portable::current_cursor();
        EXPECT_EQ(cursor != nullptr ? cursor->id : 0, c.cursor) << "zoom " << c.zoom;
    }
}

TEST_F(PageHooks, TheDialogHandlerAnswersWhileThePlugInWaits) {
    char dir_pattern[] = "/tmp/mokurina-hooks-XXXXXX";
    // mkdtemp writes the final name over the X's in the array, so dir_pattern is the real path
    // from here on, also for rmdir.
    ASSERT_NE(mkdtemp(dir_pattern), nullptr);
    const std::string csv = std::string(dir_pattern) + "/points.csv";
    FILE* f = std::fopen(csv.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Two lines make two points, which the window title then shows as "=2)".
    std::fputs("0, 0, 1, 3, 4\r\n0, 0, 101, 5, 6\r\n", f);
    std::fclose(f);

    std::vector<host::DialogRequest> asked;
    host_->load_answer = host::DialogAnswer{false, ""};  // not used while a handler is set
    host_->dialog_handler = [&](const host::DialogRequest& r) {
        asked.push_back(r);
        return host::DialogAnswer{true, csv};
    };
    host_->command(ID_HANDWORK_LOAD);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].load);
    EXPECT_EQ(asked[0].proposed, "/videos/take1_HandWork.csv");
    EXPECT_NE(host_->filter_window_title().find("=2)"), std::string::npos);

    // A cancel from the handler keeps the points.
    host_->dialog_handler = [](const host::DialogRequest&) { return host::DialogAnswer(); };
    host_->command(ID_HANDWORK_LOAD);
    EXPECT_NE(host_->filter_window_title().find("=2)"), std::string::npos);
    // rmdir removes only an empty directory, so the file has to go first.
    std::remove(csv.c_str());
    rmdir(dir_pattern);
}

}  // namespace
