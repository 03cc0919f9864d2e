/*
 * Plays the video editor around the plug-in: it fills in the service callbacks, copies the
 * plug-in's function table and drives the copied entries. The callbacks carry no host of their own
 * and reach the active one through a file-wide pointer, which construction and the calls that
 * start the plug-in, open its window, filter a frame or move CSV data set again. A frame travels
 * from image_a into a working copy, through func_proc, and out by result(). The plug-in is to be
 * started before frames are run, and its exit function runs only after a start.
 */
#include "tests/hostile/mini_host.h"

#include "handwork/handwork_csv.h"
#include "platform/portable_window.h"
#include "plugin/filter_table.h"

#include <cstring>

namespace {

// Apart from get_ycp, the callbacks that read this do so without a null test, so they need a live
// host.
MiniHost* Current = nullptr;

int clamp_byte(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

void* HOST_CALL get_ycp(void*, int n) {
    // Comparing as long long means a b_frame beyond the int range matches no request.
    if (Current == nullptr || n != Current->b_frame || Current->image_b.empty()) return nullptr;
    return Current->image_b.data();
}
BOOL HOST_CALL is_editing(void*) {
    return Current->editing;
}
BOOL HOST_CALL is_saving(void*) {
    return Current->saving;
}
int HOST_CALL get_frame(void*) {
    return Current->current;
}
BOOL HOST_CALL filter_window_update(void*) {
    return TRUE;
}
BOOL HOST_CALL is_filter_active(void*) {
    return TRUE;
}
BOOL HOST_CALL get_file_info(void*, FILE_INFO* fip) {
    std::memset(fip, 0, sizeof(*fip));
    // Points into the host's own string, so the name holds only while video_name is unchanged.
    fip->name = const_cast<char*>(Current->video_name.c_str());
    fip->w = Current->w;
    fip->h = Current->h;
    return TRUE;
}
BOOL HOST_CALL rgb2yc(PIXEL_YC* ycp, PIXEL* pixelp, int w) {
    for (int i = 0; i < w; ++i) mini_rgb_to_yc(pixelp[i], &ycp[i]);
    return TRUE;
}
BOOL HOST_CALL yc2rgb(PIXEL* pixelp, PIXEL_YC* ycp, int w) {
    for (int i = 0; i < w; ++i) mini_yc_to_rgb(ycp[i], &pixelp[i]);
    return TRUE;
}
BOOL dialog(char* name, char*, char*) {
    if (!Current->dialog_ok) return FALSE;
    std::strncpy(name, Current->dialog_path.c_str(), 259);
    return TRUE;
}
BOOL HOST_CALL dlg_get_load_name(char* name, char* filter, char* def) {
    return dialog(name, filter, def);
}
BOOL HOST_CALL dlg_get_save_name(char* name, char* filter, char* def) {
    return dialog(name, filter, def);
}
BOOL HOST_CALL get_sys_info(void*, SYS_INFO* sip) {
    std::memset(sip, 0, sizeof(*sip));
    sip->info = const_cast<char*>("0.99c");
    sip->max_w = 2048;
    sip->max_h = 2048;
    return TRUE;
}

size_t message_box_count() {
    return portable::message_boxes().size();
}

}  // namespace

// Y 0..4096 for black..white, Cb and Cr about -2048..2048 (12-bit scale).
void mini_rgb_to_yc(const PIXEL& p, PIXEL_YC* out) {
    const int r = p.r, g = p.g, b = p.b;
    // The luma weights add up to 4096 and each chroma row adds up to 0, so white gives exactly
    // (4096, 0, 0) and greys have no chroma.
    out->y = static_cast<short>((r * 1225 + g * 2404 + b * 467) / 255);
    out->cb = static_cast<short>((-r * 691 - g * 1357 + b * 2048) / 255);
    out->cr = static_cast<short>((r * 2048 - g * 1715 - b * 333) / 255);
}

// Integer inverse, clamped, for any 16-bit values.
void mini_yc_to_rgb(const PIXEL_YC& p, PIXEL* out) {
    const long y = p.y, cb = p.cb, cr = p.cr;
    // Sums of 16-bit inputs stay below about 24 million, so a 32-bit long suffices. Clamping
    // precedes the narrowing: y 4096 with cb 2048 gives blue 481, stored as 255.
    out->r = static_cast<unsigned char>(clamp_byte(static_cast<int>((y * 255 + cr * 357) / 4096)));
    out->g = static_cast<unsigned char>(
        clamp_byte(static_cast<int>((y * 255 - cb * 88 - cr * 182) / 4096)));
    out->b = static_cast<unsigned char>(clamp_byte(static_cast<int>((y * 255 + cb * 452) / 4096)));
}

bool same_pixel(const PIXEL_YC& a, const PIXEL_YC& b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

MiniHost::MiniHost() {
    Current = this;
    std::memset(&exfunc, 0, sizeof(exfunc));
    exfunc.get_ycp = get_ycp;
    exfunc.is_editing = is_editing;
    exfunc.is_saving = is_saving;
    exfunc.get_frame = get_frame;
    exfunc.filter_window_update = filter_window_update;
    exfunc.get_file_info = get_file_info;
    exfunc.is_filter_active = is_filter_active;
    exfunc.rgb2yc = rgb2yc;
    exfunc.yc2rgb = yc2rgb;
    exfunc.dlg_get_load_name = dlg_get_load_name;
    exfunc.dlg_get_save_name = dlg_get_save_name;
    exfunc.get_sys_info = get_sys_info;

    const FILTER_DLL* table = GetFilterTable();
    std::memcpy(&filter, table, sizeof(filter));
    std::memset(track, 0, sizeof(track));
    std::memset(check, 0, sizeof(check));
    // Both counts must be at most 32, the size of the arrays.
    for (int i = 0; i < table->track_n; ++i) track[i] = table->track_default[i];
    for (int i = 0; i < table->check_n; ++i) check[i] = table->check_default[i];
    // From here the plug-in's settings live in this object, not in the shared table.
    filter.track = track;
    filter.check = check;
    filter.exfunc = &exfunc;
    filter.hwnd = nullptr;
    filter.dll_hinst = nullptr;
}

MiniHost::~MiniHost() {
    // Runs while Current is still set, so callbacks made during func_exit can find a host.
    stop();
    if (Current == this) Current = nullptr;
}

void MiniHost::start() {
    Current = this;
    filter.func_init(&filter);
    started_ = true;
}

void MiniHost::open_window() {
    Current = this;
    if (filter.hwnd == nullptr)
        filter.hwnd = portable::create_window("AviUtl", "Mokurina", nullptr, RECT{0, 0, 320, 600});
    if (filter.func_WndProc != nullptr)
        filter.func_WndProc(filter.hwnd, WM_FILTER_INIT, 0, 0, this, &filter);
}

void MiniHost::stop() {
    // The flag makes a second stop, such as the destructor's after an explicit one, do nothing.
    if (started_) filter.func_exit(&filter);
    started_ = false;
}

size_t MiniHost::frame_pixels() const {
    // Widened before multiplying, since 100000 x 100000 overflows int. Each side is tested below
    // because two negatives give a positive product.
    const long long n = static_cast<long long>(max_w) * h;
    return max_w > 0 && h > 0 ? static_cast<size_t>(n) : 0;
}

void MiniHost::make_frames(PIXEL_YC fill) {
    image_a.assign(frame_pixels(), fill);
    image_b.assign(frame_pixels(), fill);
}

void MiniHost::run_frame() {
    Current = this;
    edit_buffer = image_a;
    // Sized from image_a, not from the geometry fields, so call make_frames again after changing
    // max_w or h.
    temp_buffer.assign(image_a.size(), PIXEL_YC{-1, -1, -1});
    std::memset(&info, 0, sizeof(info));
    info.ycp_edit = edit_buffer.empty() ? nullptr : edit_buffer.data();
    info.ycp_temp = temp_buffer.empty() ? nullptr : temp_buffer.data();
    info.w = w;
    info.h = h;
    info.max_w = max_w;
    info.max_h = h;
    info.frame = current;
    // Keeps the frame count above the current number without overflowing at the largest int.
    info.frame_n = current < 0x7FFFFFFF ? current + 1 : current;
    info.editp = this;
    filter.func_proc(&filter, &info);
}

const std::vector<PIXEL_YC>& MiniHost::result() const {
    // An empty vector's data() may be null and equal a null ycp_edit, hence the empty test.
    return info.ycp_edit == temp_buffer.data() && !temp_buffer.empty() ? temp_buffer : edit_buffer;
}

bool MiniHost::load_csv() {
    Current = this;
    return load_hand_work_csv(&filter, this);
}

bool MiniHost::save_csv() {
    Current = this;
    return save_hand_work_csv(&filter, this);
}

int MiniHost::messages_shown() const {
    // The list belongs to the portable layer, so boxes raised under other hosts count too.
    return static_cast<int>(message_box_count());
}
