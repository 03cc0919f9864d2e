// A minimal editor for the hostile-input table and the fuzz targets: one FILTER made
// from the plug-in's own table, the frame being filtered and its comparison head
// frame, the services the plug-in calls and a file dialog that answers with a chosen
// path. No test framework, so that the fuzz targets can link it as well.
//
// Every frame is its own heap block of exactly max_w * h pixels, as the stride
// promises, so that AddressSanitizer sees any access beyond it.
#pragma once

#include "shell/host_interface.h"

#include <string>
#include <vector>

struct MiniHost {
    MiniHost();
    ~MiniHost();
    MiniHost(const MiniHost&) = delete;
    MiniHost& operator=(const MiniHost&) = delete;

    FILTER filter;
    EXFUNC exfunc;
    int track[32];
    int check[32];

    // Geometry handed to func_proc; any values, the pipeline must cope.
    int w = 16;
    int h = 12;
    int max_w = 20;
    // The current frame and the frame image B is fetched from; get_ycp returns
    // image_b only for b_frame, nothing for any other number.
    int current = 0;
    long long b_frame = 0;
    bool editing = true;
    bool saving = false;
    std::vector<PIXEL_YC> image_a;
    std::vector<PIXEL_YC> image_b;

    // File dialogs: TRUE with `dialog_path` when dialog_ok.
    bool dialog_ok = true;
    std::string dialog_path;
    std::string video_name = "/tmp/mokurina-hostile/take1.avi";

    // Pixels a frame of the current geometry holds: max_w * h (none when either is below 1).
    size_t frame_pixels() const;
    // Makes image_a and image_b frames of the current geometry filled with `fill`.
    void make_frames(PIXEL_YC fill);

    void start();  // func_init through the table
    // A filter window in the portable model, given WM_FILTER_INIT so that the plug-in
    // adds its controls (the drop-down lists the split view reads).
    void open_window();
    void stop();  // func_exit, also run by the destructor
    // One func_proc call on copies of image_a (ycp_edit) and a spare frame (ycp_temp).
    // Afterwards `info` holds what the plug-in left (ycp_edit may have been exchanged).
    void run_frame();
    FILTER_PROC_INFO info{};
    std::vector<PIXEL_YC> edit_buffer;
    std::vector<PIXEL_YC> temp_buffer;
    // The frame the host takes back: what info.ycp_edit points to.
    const std::vector<PIXEL_YC>& result() const;

    bool load_csv();  // load_hand_work_csv with the dialog answering dialog_path
    bool save_csv();  // save_hand_work_csv likewise

    int messages_shown() const;  // message boxes the portable model has recorded so far

  private:
    bool started_ = false;
};

bool same_pixel(const PIXEL_YC& a, const PIXEL_YC& b);
// Exact integer BT.601 conversions of the mini host, defined for every input.
void mini_rgb_to_yc(const PIXEL& p, PIXEL_YC* out);
void mini_yc_to_rgb(const PIXEL_YC& p, PIXEL* out);
