// The test host: the plug-in's own filter table made into a FILTER as the editor (and
// our host library) makes it, the services the plug-in calls, and one call of
// func_proc at a time, driven only through the table. No test framework, so that the
// fuzz targets link it as well.
//
// It hands the filter either a frame of its edit (`frames`, each max_w x max_h) or,
// for hostile geometry, a frame pair: a copy of image_a, with image_b answering
// get_ycp for b_frame only. Each of image_a and image_b is one heap block of exactly
// max_w x h pixels, as the stride promises, so that AddressSanitizer sees any access
// beyond it; w, h and max_w may then take any values.
#pragma once

#include "shell/host_interface.h"

#include <string>
#include <vector>

struct TestEdit {
    int w = 16;
    int h = 12;
    int max_w = 20;  // row stride, wider than w so that stride mistakes show
    int max_h = 14;
    std::vector<std::vector<PIXEL_YC>> frames;  // each max_w * max_h
    int current = 0;
    bool editing = true;
    bool saving = false;
    bool filter_active = true;
    std::string file_name = "/tmp/mokurina-test/take1.avi";
    std::string version = "0.99c";
    bool has_version = true;

    // The frame pair, used instead of `frames` when `pair` is set.
    bool pair = false;
    std::vector<PIXEL_YC> image_a;
    std::vector<PIXEL_YC> image_b;
    long long b_frame = 0;

    // Dialog answers: the chosen path and whether the dialog returns TRUE.
    std::string dialog_path;
    bool dialog_ok = false;
    std::string last_dialog_filter;   // description and pattern, NUL-separated
    std::string last_dialog_default;  // proposed name
    int dialog_calls = 0;

    // Counters of service calls.
    int yc2rgb_calls = 0;
    int yc2rgb_rows_into_rgba = 0;
    int yc2rgb_rows_into_rgbb = 0;
    int rgb2yc_calls = 0;
    int window_updates = 0;
    std::vector<int> get_ycp_requests;
};

class TestHost {
  public:
    // What func_proc is handed: a frame of the edit, or the frame pair (a host whose
    // file dialogs answer TRUE).
    enum class Frames { edit, pair };
    explicit TestHost(bool multi_thread_slot = false);
    explicit TestHost(Frames frames);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    TestEdit edit;
    FILTER filter;
    EXFUNC exfunc;
    std::vector<int> track;
    std::vector<int> check;

    // The edit's frames: n frames of the edit's size filled by `pixel(x, y, frame)`.
    void fill_frames(int n, PIXEL_YC (*pixel)(int x, int y, int frame));
    void set_frame_rgb(int frame, int x, int y, unsigned char r, unsigned char g, unsigned char b);
    // The frame `n` as the host holds it (w * h pixels).
    std::vector<PIXEL_YC> frame_pixels(int n) const;

    // Pixels a frame pair of the current geometry holds: max_w * h (none when either is
    // below 1); and a pair of such frames filled with `fill`.
    size_t pair_pixels() const;
    void make_pair(PIXEL_YC fill);

    // func_init through the table (func_exit runs in the destructor unless done).
    void start();
    void stop();
    // A filter window in the portable model, given WM_FILTER_INIT so that the plug-in
    // adds its controls (the drop-down lists the split view reads).
    void open_window();

    // One call of func_proc on the current frame (or on image_a); returns what ycp_edit
    // points to afterwards, as w * h pixels (row-major, no stride; none for a geometry
    // the filter cannot have used).
    std::vector<PIXEL_YC> run_frame();
    // What the filter left: ycp_edit may have been exchanged with ycp_temp.
    FILTER_PROC_INFO last_info{};
    std::vector<PIXEL_YC> edit_buffer;
    std::vector<PIXEL_YC> temp_buffer;
    // The buffer the host takes back: the one last_info.ycp_edit points to.
    const std::vector<PIXEL_YC>& result() const;

    bool load_csv();  // load_hand_work_csv, the dialog answering edit.dialog_path
    bool save_csv();  // save_hand_work_csv likewise

  private:
    bool started_ = false;
};

// The host library's exact BT.601 conversion on the 12-bit scale.
void test_rgb_to_yc(const PIXEL& p, PIXEL_YC* out);
void test_yc_to_rgb(const PIXEL_YC& p, PIXEL* out);
PIXEL_YC yc_of(unsigned char r, unsigned char g, unsigned char b);

bool operator==(const PIXEL_YC& a, const PIXEL_YC& b);
