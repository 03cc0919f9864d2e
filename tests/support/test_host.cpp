/*
 * Drives the plug-in as the editor would, with services that answer from an in-memory edit and a
 * filter filled from the plug-in's table. It has two modes: a list of frames, or a pair of images
 * in which run_frame edits one and get_ycp supplies the other. The services reach their host
 * through a file-level pointer, which the calls that enter the plug-in mostly renew first, so
 * several hosts can take turns. In pair mode the sizes are set first, then make_pair, then
 * run_frame, and the outcome is read with result(). Window messages and the CSV functions can be
 * driven as well.
 */
#include "tests/support/test_host.h"

#include "handwork/handwork_csv.h"
#include "host/color.h"
#include "host/host.h"
#include "platform/portable_window.h"
#include "plugin/filter_table.h"
#include "shell/work_buffers.h"

#include <climits>
#include <cstring>

namespace {

// Set by the constructor and again by start, open_window, run_frame and the two CSV calls. Not an
// owner: the destructor just clears it.
TestHost* Current = nullptr;

void* HOST_CALL get_ycp(void*, int n) {
    TestEdit& e = Current->edit;
    e.get_ycp_requests.push_back(n);
    // In pair mode the frame list is ignored: one frame number has an image, and any other
    // request, or an empty image, gets null.
    if (e.pair) return n == e.b_frame && !e.image_b.empty() ? e.image_b.data() : nullptr;
    if (n < 0 || n >= static_cast<int>(e.frames.size())) return nullptr;
    return e.frames[n].data();
}
BOOL HOST_CALL is_editing(void*) {
    return Current->edit.editing;
}
BOOL HOST_CALL is_saving(void*) {
    return Current->edit.saving;
}
int HOST_CALL get_frame(void*) {
    return Current->edit.current;
}
BOOL HOST_CALL filter_window_update(void*) {
    ++Current->edit.window_updates;
    return TRUE;
}
BOOL HOST_CALL is_filter_active(void*) {
    return Current->edit.filter_active;
}
BOOL HOST_CALL get_file_info(void*, FILE_INFO* fip) {
    std::memset(fip, 0, sizeof(*fip));
    fip->name = const_cast<char*>(Current->edit.file_name.c_str());
    fip->w = Current->edit.w;
    fip->h = Current->edit.h;
    fip->frame_n = static_cast<int>(Current->edit.frames.size());
    return TRUE;
}
BOOL HOST_CALL rgb2yc(PIXEL_YC* ycp, PIXEL* pixelp, int w) {
    // One per call, whatever the width, so the counter gives the number of rows when the plug-in
    // converts row by row.
    ++Current->edit.rgb2yc_calls;
    for (int i = 0; i < w; ++i) test_rgb_to_yc(pixelp[i], &ycp[i]);
    return TRUE;
}
BOOL HOST_CALL yc2rgb(PIXEL* pixelp, PIXEL_YC* ycp, int w) {
    TestEdit& e = Current->edit;
    ++e.yc2rgb_calls;
    const unsigned char* p = reinterpret_cast<unsigned char*>(pixelp);
    // The destination address tells which work buffer a row went to. A row converted into any
    // other memory raises the total alone.
    if (RgbA != nullptr && p >= RgbA && p < RgbA + RGB_PLANE_BYTES) ++e.yc2rgb_rows_into_rgba;
    if (RgbB != nullptr && p >= RgbB && p < RgbB + RGB_PLANE_BYTES) ++e.yc2rgb_rows_into_rgbb;
    for (int i = 0; i < w; ++i) test_yc_to_rgb(ycp[i], &pixelp[i]);
    return TRUE;
}
// Shared by the load and save services, so dialog_calls and the last_dialog fields do not tell the
// two apart.
BOOL dialog(char* name, char* filter, char* def) {
    TestEdit& e = Current->edit;
    ++e.dialog_calls;
    // Looks for two NULs in a row, the end of the list. The copy then keeps the NUL that closes
    // the last string but not the final one.
    size_t n = 0;
    while (filter[n] != 0 || filter[n + 1] != 0) ++n;
    e.last_dialog_filter.assign(filter, n + 1);
    e.last_dialog_default = def != nullptr ? def : "";
    // The request is already recorded here, so a test can inspect a dialog that was cancelled.
    if (!e.dialog_ok) return FALSE;
    std::strncpy(name, e.dialog_path.c_str(), 259);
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
    // The pointer refers to the edit's string, so version must not be changed while the plug-in
    // may still use it.
    sip->info =
        Current->edit.has_version ? const_cast<char*>(Current->edit.version.c_str()) : nullptr;
    sip->max_w = 2048;
    sip->max_h = 2048;
    return TRUE;
}
// Reports FALSE and never calls the function, so work handed to it is not done.
BOOL HOST_CALL multi_thread(MULTI_THREAD_FUNC, void*, void*) {
    return FALSE;
}

}  // namespace

void test_rgb_to_yc(const PIXEL& p, PIXEL_YC* out) {
    *out = host::rgb_to_yc(p);
}

void test_yc_to_rgb(const PIXEL_YC& p, PIXEL* out) {
    *out = host::yc_to_rgb(p);
}

// Uses the same conversion as the rgb2yc service, so expected pixels built here match what the
// plug-in gets from the host exactly.
PIXEL_YC yc_of(unsigned char r, unsigned char g, unsigned char b) {
    PIXEL p;
    p.r = r;
    p.g = g;
    p.b = b;
    PIXEL_YC out;
    test_rgb_to_yc(p, &out);
    return out;
}

bool operator==(const PIXEL_YC& a, const PIXEL_YC& b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

TestHost::TestHost(bool multi_thread_slot) {
    Current = this;
    // Clears the whole table first, so services not listed below are null and not random
    // addresses.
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
    if (multi_thread_slot) exfunc.exec_multi_thread_func = multi_thread;
    host::fill_filter(GetFilterTable(), &exfunc, nullptr, &filter, &track, &check);
}

// Builds the ordinary host first; with any value but pair nothing further changes. Pair mode also
// makes dialogs succeed, so a test has to set dialog_path before the plug-in asks for a file.
TestHost::TestHost(Frames frames) : TestHost(false) {
    if (frames != Frames::pair) return;
    edit.pair = true;
    edit.dialog_ok = true;
    edit.file_name = "/tmp/mokurina-hostile/take1.avi";
}

TestHost::~TestHost() {
    // Must come before the pointer is cleared, since func_exit may still call services.
    stop();
    if (Current == this) Current = nullptr;
}

void TestHost::start() {
    // Needed when another host was built after this one; otherwise func_init would be served from
    // the other host's edit.
    Current = this;
    filter.func_init(&filter);
    started_ = true;
}

void TestHost::stop() {
    if (started_) filter.func_exit(&filter);
    started_ = false;
}

void TestHost::open_window() {
    Current = this;
    // The window is made once and kept in filter.hwnd, while the init message goes out on each
    // call. The message goes straight to the plug-in's procedure with this edit as its edit
    // handle.
    if (filter.hwnd == nullptr)
        filter.hwnd = portable::create_window("AviUtl", "Mokurina", nullptr, RECT{0, 0, 320, 600});
    if (filter.func_WndProc != nullptr)
        filter.func_WndProc(filter.hwnd, WM_FILTER_INIT, 0, 0, &edit, &filter);
}

void TestHost::fill_frames(int n, PIXEL_YC (*pixel)(int x, int y, int frame)) {
    edit.frames.assign(
        n, std::vector<PIXEL_YC>(static_cast<size_t>(edit.max_w) * edit.max_h, PIXEL_YC{0, 0, 0}));
    // Just the visible w x h part is filled; the padding keeps the zeros from assign, and rows are
    // max_w pixels apart.
    for (int f = 0; f < n; ++f)
        for (int y = 0; y < edit.h; ++y)
            for (int x = 0; x < edit.w; ++x) edit.frames[f][y * edit.max_w + x] = pixel(x, y, f);
}

void TestHost::set_frame_rgb(int frame, int x, int y, unsigned char r, unsigned char g,
                             unsigned char b) {
    edit.frames[frame][y * edit.max_w + x] = yc_of(r, g, b);
}

std::vector<PIXEL_YC> TestHost::frame_pixels(int n) const {
    // Drops the padding, so the result has w * h pixels and can be compared directly with what
    // run_frame returns for a list of frames.
    std::vector<PIXEL_YC> out;
    for (int y = 0; y < edit.h; ++y)
        for (int x = 0; x < edit.w; ++x) out.push_back(edit.frames[n][y * edit.max_w + x]);
    return out;
}

size_t TestHost::pair_pixels() const {
    // Widened before multiplying, because sizes such as 70000 x 70000 give 4,900,000,000, which
    // does not fit an int. A zero or negative side gives 0 pixels, so no negative count reaches
    // size_t.
    const long long n = static_cast<long long>(edit.max_w) * edit.h;
    return edit.max_w > 0 && edit.h > 0 ? static_cast<size_t>(n) : 0;
}

// Takes the sizes from the edit as they are now, so max_w and h must be set before this call and a
// later change needs a new pair.
void TestHost::make_pair(PIXEL_YC fill) {
    edit.image_a.assign(pair_pixels(), fill);
    edit.image_b.assign(pair_pixels(), fill);
}

std::vector<PIXEL_YC> TestHost::run_frame() {
    Current = this;
    const TestEdit& e = edit;
    // Copies the source in both modes, so image_a and the frame list keep their original pixels.
    // In list mode at() throws if current is out of range.
    edit_buffer = e.pair ? e.image_a : e.frames.at(e.current);
    temp_buffer.assign(edit_buffer.size(), PIXEL_YC{-1, -1, -1});
    std::memset(&last_info, 0, sizeof(last_info));
    // Null is passed explicitly, because data() of an empty vector need not be null.
    last_info.ycp_edit = edit_buffer.empty() ? nullptr : edit_buffer.data();
    last_info.ycp_temp = temp_buffer.empty() ? nullptr : temp_buffer.data();
    last_info.w = e.w;
    last_info.h = e.h;
    last_info.max_w = e.max_w;
    // The pair images hold max_w * h pixels and have no spare rows, so the buffer height equals h.
    last_info.max_h = e.pair ? e.h : e.max_h;
    last_info.frame = e.current;
    // A pair has no frame count of its own, so the count is set just past the current frame: frame
    // 4 gives 5. At INT_MAX adding one would overflow, so the number is used unchanged.
    if (e.pair)
        last_info.frame_n = e.current < INT_MAX ? e.current + 1 : e.current;
    else
        last_info.frame_n = static_cast<int>(e.frames.size());
    last_info.editp = &edit;
    filter.func_proc(&filter, &last_info);
    std::vector<PIXEL_YC> out;
    // Pair tests may use sizes with w above max_w or no pixels at all, where the copy below would
    // read outside the buffer. They get an empty vector here and use result() instead.
    if (e.pair) return out;
    for (int y = 0; y < e.h; ++y)
        for (int x = 0; x < e.w; ++x) out.push_back(last_info.ycp_edit[y * e.max_w + x]);
    return out;
}

// Follows a swap of ycp_edit and ycp_temp made by the filter. The empty test is needed because
// with empty buffers both pointers may be null and compare equal. The reference is to the host's
// own buffer, so the next run_frame overwrites it.
const std::vector<PIXEL_YC>& TestHost::result() const {
    return last_info.ycp_edit == temp_buffer.data() && !temp_buffer.empty() ? temp_buffer
                                                                            : edit_buffer;
}

bool TestHost::load_csv() {
    // The load may ask the host for a file name, and that answer has to come from this host's
    // edit.
    Current = this;
    return load_hand_work_csv(&filter, &edit);
}

bool TestHost::save_csv() {
    Current = this;
    return save_hand_work_csv(&filter, &edit);
}
