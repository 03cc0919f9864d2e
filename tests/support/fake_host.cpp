/*
 * Plays the editor for the tests: it gives the plug-in a table of service functions backed by an
 * in-memory edit and calls the plug-in through the callbacks in its filter table. The services are
 * plain functions without an object, so they find their host through one file-level pointer, which
 * the constructor and run_frame set. A test normally builds a host, fills the frames, calls start,
 * changes tracks or checks, and reads the pixels that run_frame returns. The counters in the edit
 * record which services were used on the way.
 */
#include "tests/support/fake_host.h"

#include "host/color.h"
#include "plugin/filter_table.h"
#include "shell/work_buffers.h"

#include <cstring>

namespace {

// With two hosts alive, the services answer for the one that was built last or ran a frame last.
FakeHost* Current = nullptr;

void* HOST_CALL get_ycp(void* editp, int n) {
    (void)editp;
    // Recorded before the range check, so requests for frames that do not exist are seen by tests
    // as well.
    Current->edit.get_ycp_requests.push_back(n);
    if (n < 0 || n >= static_cast<int>(Current->edit.frames.size())) return nullptr;
    return Current->edit.frames[n].data();
}
BOOL HOST_CALL is_editing(void*) { return Current->edit.editing; }
BOOL HOST_CALL is_saving(void*) { return Current->edit.saving; }
int HOST_CALL get_frame(void*) { return Current->edit.current; }
BOOL HOST_CALL filter_window_update(void*) {
    ++Current->edit.window_updates;
    return TRUE;
}
BOOL HOST_CALL is_filter_active(void*) { return Current->edit.filter_active; }
BOOL HOST_CALL get_file_info(void*, FILE_INFO* fip) {
    std::memset(fip, 0, sizeof(*fip));
    // Points into the edit's own string, so it stays valid until file_name is changed or the host
    // is destroyed.
    fip->name = const_cast<char*>(Current->edit.file_name.c_str());
    fip->w = Current->edit.w;
    fip->h = Current->edit.h;
    fip->frame_n = static_cast<int>(Current->edit.frames.size());
    return TRUE;
}
BOOL HOST_CALL rgb2yc(PIXEL_YC* ycp, PIXEL* pixelp, int w) {
    // Counts calls, not pixels: a call that converts a row of 16 pixels adds one.
    ++Current->edit.rgb2yc_calls;
    for (int i = 0; i < w; ++i) fake_rgb_to_yc(pixelp[i], &ycp[i]);
    return TRUE;
}
BOOL HOST_CALL yc2rgb(PIXEL* pixelp, PIXEL_YC* ycp, int w) {
    FakeEdit& e = Current->edit;
    ++e.yc2rgb_calls;
    const unsigned char* p = reinterpret_cast<unsigned char*>(pixelp);
    // Sorts calls by the buffer their output starts in, which lets a test see which image was
    // converted. The null checks matter because the work buffers may not exist.
    if (RgbA != nullptr && p >= RgbA && p < RgbA + RGB_PLANE_BYTES) ++e.yc2rgb_rows_into_rgba;
    if (RgbB != nullptr && p >= RgbB && p < RgbB + RGB_PLANE_BYTES) ++e.yc2rgb_rows_into_rgbb;
    for (int i = 0; i < w; ++i) fake_yc_to_rgb(ycp[i], &pixelp[i]);
    return TRUE;
}
BOOL dialog(char* name, char* filter, char* def) {
    FakeEdit& e = Current->edit;
    ++e.dialog_calls;
    // The filter is a list of NUL-ended strings closed by one more NUL. For "A\0B\0\0" the loop
    // stops at n = 3, and n + 1 = 4 bytes keep "A\0B\0", so both parts can be compared.
    size_t n = 0;
    while (filter[n] != 0 || filter[n + 1] != 0) ++n;
    e.last_dialog_filter.assign(filter, n + 1);
    e.last_dialog_default = def != nullptr ? def : "";
    // A refused dialog leaves name untouched, as the caller passed it.
    if (!e.dialog_ok) return FALSE;
    // strncpy fills the rest with zeros, so 259 bytes are written even for a short path and name
    // must have room for them.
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
    // A null version string imitates a host that does not report one.
    sip->info = Current->edit.has_version ? const_cast<char*>(Current->edit.version.c_str())
                                          : nullptr;
    sip->max_w = 2048;
    sip->max_h = 2048;
    return TRUE;
}
// Returns FALSE without running the function it was given. It serves to make the slot non-null.
BOOL HOST_CALL multi_thread(MULTI_THREAD_FUNC, void*, void*) { return FALSE; }

}  // namespace

// The host library's exact BT.601 conversion on the 12-bit scale.
void fake_rgb_to_yc(const PIXEL& p, PIXEL_YC* out) { *out = host::rgb_to_yc(p); }

void fake_yc_to_rgb(const PIXEL_YC& p, PIXEL* out) { *out = host::yc_to_rgb(p); }

PIXEL_YC yc_of(unsigned char r, unsigned char g, unsigned char b) {
    PIXEL p;
    p.r = r;
    p.g = g;
    p.b = b;
    PIXEL_YC out;
    fake_rgb_to_yc(p, &out);
    return out;
}

bool operator==(const PIXEL_YC& a, const PIXEL_YC& b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// Unset slots stay null after the memset, so a service the plug-in needs has to be added here too.
FakeHost::FakeHost(bool multi_thread_slot) {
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
    // Left null by default, so tests can cover hosts with and without this service.
    if (multi_thread_slot) exfunc.exec_multi_thread_func = multi_thread;

    // What the editor does with a filter: copy its table and fill in the rest.
    const FILTER_DLL* table = GetFilterTable();
    static_assert(sizeof(FILTER) == sizeof(FILTER_DLL), "same layout");
    // A byte copy is possible because the two structs are meant to share one layout; the assertion
    // guards their size.
    std::memcpy(&filter, table, sizeof(filter));
    std::memset(track, 0, sizeof(track));
    std::memset(check, 0, sizeof(check));
    for (int i = 0; i < table->track_n; ++i) track[i] = table->track_default[i];
    for (int i = 0; i < table->check_n; ++i) check[i] = table->check_default[i];
    // The filter points at this object's arrays, so a test that writes track[i] changes what the
    // plug-in reads on its next call.
    filter.track = track;
    filter.check = check;
    filter.exfunc = &exfunc;
    filter.hwnd = nullptr;
    filter.dll_hinst = nullptr;
}

// Stops first and clears the pointer afterwards, so a service called during func_exit still finds
// its host. The comparison keeps a newer host's pointer in place.
FakeHost::~FakeHost() {
    stop();
    if (Current == this) Current = nullptr;
}

void FakeHost::start() {
    filter.func_init(&filter);
    started_ = true;
}

// The flag makes repeated calls harmless: after an explicit stop the destructor does not run
// func_exit again.
void FakeHost::stop() {
    if (started_) filter.func_exit(&filter);
    started_ = false;
}

void FakeHost::fill_frames(int n, PIXEL_YC (*pixel)(int x, int y, int frame)) {
    // The padding to the right of w and below h stays zero; the loops fill only the visible part.
    // With a stride of 20, pixel (3, 2) is at 2 * 20 + 3 = 43.
    edit.frames.assign(n, std::vector<PIXEL_YC>(static_cast<size_t>(edit.max_w) * edit.max_h,
                                                PIXEL_YC{0, 0, 0}));
    for (int f = 0; f < n; ++f)
        for (int y = 0; y < edit.h; ++y)
            for (int x = 0; x < edit.w; ++x) edit.frames[f][y * edit.max_w + x] = pixel(x, y, f);
}

void FakeHost::set_frame_rgb(int frame, int x, int y, unsigned char r, unsigned char g,
                             unsigned char b) {
    edit.frames[frame][y * edit.max_w + x] = yc_of(r, g, b);
}

std::vector<PIXEL_YC> FakeHost::frame_pixels(int n) const {
    std::vector<PIXEL_YC> out;
    for (int y = 0; y < edit.h; ++y)
        for (int x = 0; x < edit.w; ++x) out.push_back(edit.frames[n][y * edit.max_w + x]);
    return out;
}

std::vector<PIXEL_YC> FakeHost::run_frame() {
    Current = this;
    // The filter works on a copy, so frames keeps the source for comparison and for later runs.
    // at() throws when current is not a valid frame.
    edit_buffer = edit.frames.at(edit.current);
    // Filled with -1 and not zero, so that pixels the filter leaves unwritten in the second buffer
    // can be told from black.
    temp_buffer.assign(edit_buffer.size(), PIXEL_YC{-1, -1, -1});
    std::memset(&last_info, 0, sizeof(last_info));
    last_info.ycp_edit = edit_buffer.data();
    last_info.ycp_temp = temp_buffer.data();
    last_info.w = edit.w;
    last_info.h = edit.h;
    last_info.max_w = edit.max_w;
    last_info.max_h = edit.max_h;
    last_info.frame = edit.current;
    last_info.frame_n = static_cast<int>(edit.frames.size());
    last_info.editp = &edit;
    filter.func_proc(&filter, &last_info);
    std::vector<PIXEL_YC> out;
    // Read through last_info and not from edit_buffer, because a filter may swap ycp_edit and
    // ycp_temp to hand back its result.
    for (int y = 0; y < edit.h; ++y)
        for (int x = 0; x < edit.w; ++x) out.push_back(last_info.ycp_edit[y * edit.max_w + x]);
    return out;
}
