// A small in-process host for tests: an edit of frames, the services the plug-in
// calls, and a FILTER made from the plug-in's own table, driven only through it.
#pragma once

#include "shell/host_interface.h"

#include <string>
#include <vector>

struct FakeEdit {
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

class FakeHost {
public:
    explicit FakeHost(bool multi_thread_slot = false);
    ~FakeHost();

    FakeEdit edit;
    FILTER filter;
    EXFUNC exfunc;
    int track[32];
    int check[32];

    // The edit's frames: n frames of the edit's size filled by `pixel(x, y, frame)`.
    void fill_frames(int n, PIXEL_YC (*pixel)(int x, int y, int frame));
    void set_frame_rgb(int frame, int x, int y, unsigned char r, unsigned char g, unsigned char b);

    // func_init through the table (func_exit runs in the destructor unless done).
    void start();
    void stop();

    // One call of func_proc on the current frame; returns what ycp_edit points to
    // afterwards, as w * h pixels (row-major, no stride).
    std::vector<PIXEL_YC> run_frame();
    // The same, keeping the raw buffers for inspection.
    FILTER_PROC_INFO last_info{};
    std::vector<PIXEL_YC> edit_buffer;
    std::vector<PIXEL_YC> temp_buffer;

    // The frame `n` as the host holds it (w * h pixels).
    std::vector<PIXEL_YC> frame_pixels(int n) const;

private:
    bool started_ = false;
};

// Conversions the fake host uses: those of our host library (BT.601, 12-bit scale).
void fake_rgb_to_yc(const PIXEL& p, PIXEL_YC* out);
void fake_yc_to_rgb(const PIXEL_YC& p, PIXEL* out);
PIXEL_YC yc_of(unsigned char r, unsigned char g, unsigned char b);

bool operator==(const PIXEL_YC& a, const PIXEL_YC& b);
