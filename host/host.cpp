/*
 * Runs one filter plug-in through its function table, standing in for the editor. Starting fills
 * the plug-in's FILTER, opens the windows and lets it initialise; after that, frames go through
 * func_proc and messages through func_WndProc until stopping calls func_exit. The plug-in calls
 * back through plain function pointers that carry no host, so each route into it first records the
 * running host in a shared pointer, which the services check against the handle they are given.
 */
#include "host/host.h"

#include "host/color.h"
#include "host/window_access.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace host {

const char* const DEFAULT_VERSION_TEXT = "Mokurina host 1.0";

namespace {

// The host the services answer for. Set before the plug-in is entered, since it may call a service
// at any point inside; several hosts can exist, but the services know only this one.
Host* Active = nullptr;

// The host's filter window: the editor's default size, large enough for the
// plug-in's controls below its track bars.
const int FILTER_WINDOW_W = 330;
const int FILTER_WINDOW_H = 640;

// Packs x into the low and y into the high 16 bits. Going through uint16_t keeps a negative x from
// spilling into y: (-1, 2) becomes 0x0002FFFF.
LPARAM image_point(int x, int y) {
    return static_cast<LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(x))) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
}

}  // namespace

// The EXFUNC entries the plug-in calls, each answering from the active host.
struct Services {
    // The edit handle is the Host's own address, as process() and send() pass it. It is only
    // compared, never dereferenced, so a null handle or another host's gives null and the service
    // falls back to its neutral answer.
    static Host* host_of_edit(void* editp) {
        return Active != nullptr && editp == Active ? Active : nullptr;
    }
    static Host* host_of_filter(void* fp) {
        return Active != nullptr && fp == &Active->filter_ ? Active : nullptr;
    }

    // Hands out the Edit's own pixels, not a copy, so the pointer to a loaded frame lasts only as
    // long as its cache slot.
    static void* HOST_CALL get_ycp(void* editp, int n) {
        Host* h = host_of_edit(editp);
        return h != nullptr ? const_cast<PIXEL_YC*>(h->edit_->frame(n)) : nullptr;
    }
    static BOOL HOST_CALL is_editing(void* editp) {
        Host* h = host_of_edit(editp);
        return h != nullptr && h->edit_->editing ? TRUE : FALSE;
    }
    static BOOL HOST_CALL is_saving(void* editp) {
        Host* h = host_of_edit(editp);
        return h != nullptr && h->edit_->saving ? TRUE : FALSE;
    }
    static int HOST_CALL get_frame(void* editp) {
        Host* h = host_of_edit(editp);
        return h != nullptr ? h->edit_->current : 0;
    }
    static BOOL HOST_CALL filter_window_update(void* fp) {
        Host* h = host_of_filter(fp);
        if (h == nullptr) return FALSE;
        ++h->window_updates;
        return TRUE;
    }
    static BOOL HOST_CALL get_file_info(void* editp, FILE_INFO* fip) {
        Host* h = host_of_edit(editp);
        if (h == nullptr || fip == nullptr) return FALSE;
        std::memset(fip, 0, sizeof(*fip));
        // A copy of the name, so that whatever the plug-in does to it stays its own.
        const std::string& name = h->edit_->file_name;
        h->file_name_.assign(name.begin(), name.end());
        // The copied characters carry no terminator, and the plug-in reads a C string. The pointer
        // handed out holds until the next call rebuilds this vector.
        h->file_name_.push_back(0);
        fip->name = h->file_name_.data();
        fip->w = h->edit_->w();
        fip->h = h->edit_->h();
        fip->video_rate = h->edit_->video_rate;
        fip->video_scale = h->edit_->video_scale;
        fip->frame_n = h->edit_->frame_count();
        return TRUE;
    }
    static BOOL HOST_CALL is_filter_active(void* fp) {
        Host* h = host_of_filter(fp);
        return h != nullptr && h->config_.filter_active ? TRUE : FALSE;
    }
    static BOOL HOST_CALL rgb2yc(PIXEL_YC* ycp, PIXEL* pixelp, int w) {
        if (ycp == nullptr || pixelp == nullptr) return FALSE;
        rgb_to_yc_row(ycp, pixelp, w);
        return TRUE;
    }
    static BOOL HOST_CALL yc2rgb(PIXEL* pixelp, PIXEL_YC* ycp, int w) {
        if (ycp == nullptr || pixelp == nullptr) return FALSE;
        yc_to_rgb_row(pixelp, ycp, w);
        return TRUE;
    }
    static BOOL HOST_CALL dlg_get_load_name(char* name, char* filter, char* def) {
        return Active != nullptr ? Active->answer_dialog(true, name, filter, def) : FALSE;
    }
    static BOOL HOST_CALL dlg_get_save_name(char* name, char* filter, char* def) {
        return Active != nullptr ? Active->answer_dialog(false, name, filter, def) : FALSE;
    }
    static BOOL HOST_CALL get_sys_info(void* editp, SYS_INFO* sip) {
        // The plug-in may ask before an edit exists (editp null): answer from the host.
        Host* h = Active;
        // A null editp passes, but any other value must be the active host.
        if (h == nullptr || sip == nullptr || (editp != nullptr && editp != h)) return FALSE;
        std::memset(sip, 0, sizeof(*sip));
        sip->info = h->config_.has_version_text ? h->version_text_.data() : nullptr;
        sip->filter_n = 1;
        sip->min_w = 1;
        sip->min_h = 1;
        sip->max_w = MAX_FRAME_SIDE;
        sip->max_h = MAX_FRAME_SIDE;
        sip->max_frame = 0x7FFFFFFF;
        // These describe the frame buffers including their border, not the visible w x h; the line
        // size below is in bytes, not pixels.
        sip->vram_w = h->edit_->max_w();
        sip->vram_h = h->edit_->max_h();
        sip->vram_yc_size = static_cast<int>(sizeof(PIXEL_YC));
        sip->vram_line_size = h->edit_->max_w() * static_cast<int>(sizeof(PIXEL_YC));
        return TRUE;
    }
};

void load_frame_buffers(const PIXEL_YC* frame, size_t pixels, std::vector<PIXEL_YC>* edit,
                        std::vector<PIXEL_YC>* temp) {
    // Sized only when the size changes, then copied and cleared whole (a vector's own fill
    // goes pixel by pixel).
    if (edit->size() != pixels) edit->resize(pixels);
    if (temp->size() != pixels) temp->resize(pixels);
    // An empty vector may have a null data(), which memcpy and memset must not be given even for
    // zero bytes.
    if (pixels == 0) return;
    std::memcpy(edit->data(), frame, pixels * sizeof(PIXEL_YC));
    std::memset(temp->data(), 0, pixels * sizeof(PIXEL_YC));
}

void fill_filter(const FILTER_DLL* table, EXFUNC* exfunc, HINSTANCE module, FILTER* filter,
                 std::vector<int>* track, std::vector<int>* check) {
    static_assert(sizeof(FILTER) == sizeof(FILTER_DLL), "FILTER and FILTER_DLL share a layout");
    // A byte copy, so both structs must agree field for field; the assertion above catches a
    // difference in size. The pointers to the table's own data are copied too, and those the host
    // supplies are replaced below.
    std::memcpy(filter, table, sizeof(*filter));
    // A negative count gives an empty list. Entries start at 0 and keep that value when the table
    // has no defaults.
    track->assign(static_cast<size_t>(table->track_n > 0 ? table->track_n : 0), 0);
    check->assign(static_cast<size_t>(table->check_n > 0 ? table->check_n : 0), 0);
    for (int k = 0; k < table->track_n; ++k)
        if (table->track_default != nullptr) (*track)[k] = table->track_default[k];
    for (int k = 0; k < table->check_n; ++k)
        if (table->check_default != nullptr) (*check)[k] = table->check_default[k];
    // The filter sees the vectors' storage directly, so a value set through the host is visible to
    // it at once. Resizing either vector afterwards would leave these pointers dangling.
    filter->track = track->empty() ? nullptr : track->data();
    filter->check = check->empty() ? nullptr : check->data();
    filter->exfunc = exfunc;
    filter->hwnd = nullptr;
    filter->dll_hinst = module;
}

Host::Host(const FILTER_DLL* table, HINSTANCE module, Edit* edit, HostConfig config)
    : table_(table), module_(module), edit_(edit), config_(std::move(config)) {
    // Zeroed first so that every service not assigned below is a null pointer rather than garbage.
    std::memset(&filter_, 0, sizeof(filter_));
    std::memset(&exfunc_, 0, sizeof(exfunc_));
    std::memset(&info_, 0, sizeof(info_));
    exfunc_.get_ycp = Services::get_ycp;
    exfunc_.is_editing = Services::is_editing;
    exfunc_.is_saving = Services::is_saving;
    exfunc_.get_frame = Services::get_frame;
    exfunc_.filter_window_update = Services::filter_window_update;
    exfunc_.get_file_info = Services::get_file_info;
    exfunc_.is_filter_active = Services::is_filter_active;
    exfunc_.rgb2yc = Services::rgb2yc;
    exfunc_.yc2rgb = Services::yc2rgb;
    exfunc_.dlg_get_load_name = Services::dlg_get_load_name;
    exfunc_.dlg_get_save_name = Services::dlg_get_save_name;
    exfunc_.get_sys_info = Services::get_sys_info;
    exfunc_.exec_multi_thread_func = config_.exec_multi_thread_func;
    // Kept as a terminated, writable array, because get_sys_info hands out a plain pointer into it
    // that must live as long as the host.
    version_text_.assign(config_.version_text.begin(), config_.version_text.end());
    version_text_.push_back(0);
}

Host::~Host() {
    stop();
    // Comes after stop(), which makes this host active again for func_exit. Another host's
    // registration is left alone.
    if (Active == this) Active = nullptr;
}

Host* Host::active() {
    return Active;
}

bool Host::start(std::string* error) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    // A second start changes nothing: func_init isn't called again and the track and check values
    // survive.
    if (started_) return true;
    if (table_ == nullptr || edit_ == nullptr) {
        *error = "no filter table or no edit";
        return false;
    }
    if (table_->track_n < 0 || table_->check_n < 0 || table_->func_proc == nullptr) {
        *error = "the filter table is incomplete";
        return false;
    }
    Active = this;

    // The filter's values, the services and the module; then the window.
    fill_filter(table_, &exfunc_, module_, &filter_, &track_, &check_);

    // Windows from an earlier start are reused, as stop() leaves them open. For a 640 x 480 edit
    // the main window is 661 x 525 and the filter window begins at x = 677, to the right of it.
    if (main_window_ == nullptr)
        main_window_ =
            create_host_window("Mokurina host", nullptr, 0, 0, PREVIEW_LEFT + edit_->w() + 16,
                               PREVIEW_TOP + edit_->h() + 40);
    if (filter_window_ == nullptr)
        filter_window_ =
            create_host_window(table_->name != nullptr ? table_->name : "filter", main_window_,
                               PREVIEW_LEFT + edit_->w() + 32, 0, FILTER_WINDOW_W, FILTER_WINDOW_H);
    if (main_window_ == nullptr || filter_window_ == nullptr) {
        *error = "the filter window could not be created";
        return false;
    }
    // Must follow fill_filter, which nulls hwnd, and precede func_init, so that the plug-in
    // already finds its window there.
    filter_.hwnd = filter_window_;

    if (filter_.func_init != nullptr) filter_.func_init(&filter_);
    // Set between the two calls: process() and send() refuse to work during func_init but are open
    // to whatever WM_FILTER_INIT sets off.
    started_ = true;
    if (filter_.func_WndProc != nullptr)
        filter_.func_WndProc(filter_window_, WM_FILTER_INIT, 0, 0, this, &filter_);
    return true;
}

void Host::stop() {
    // Makes a repeated stop, or the destructor's after an explicit one, do nothing, so func_exit
    // runs once per start.
    if (!started_) return;
    Active = this;
    if (filter_.func_exit != nullptr) filter_.func_exit(&filter_);
    started_ = false;
}

const PIXEL_YC* Host::process(int n) {
    if (!started_) return nullptr;
    Active = this;
    Edit& e = *edit_;
    if (e.w() > MAX_FRAME_SIDE || e.h() > MAX_FRAME_SIDE || e.w() <= 0 || e.h() <= 0)
        return nullptr;
    // Fetched before any state changes, so a frame that can't be had leaves the current frame and
    // the last result as they were.
    const PIXEL_YC* source = e.frame(n);
    if (source == nullptr) return nullptr;

    // The filter works on a copy and may write in place; filtering the same frame again starts
    // from the unfiltered pixels.
    load_frame_buffers(source, static_cast<size_t>(e.max_w()) * e.max_h(), &edit_buffer_,
                       &temp_buffer_);
    // Set before func_proc so that get_frame agrees with info_.frame while the filter runs.
    e.current = n;

    std::memset(&info_, 0, sizeof(info_));
    info_.ycp_edit = edit_buffer_.data();
    info_.ycp_temp = temp_buffer_.data();
    info_.w = e.w();
    info_.h = e.h();
    info_.max_w = e.max_w();
    info_.max_h = e.max_h();
    info_.frame = n;
    info_.frame_n = e.frame_count();
    info_.org_w = e.w();
    info_.org_h = e.h();
    info_.editp = this;
    info_.yc_size = static_cast<int>(sizeof(PIXEL_YC));
    info_.line_size = e.max_w() * static_cast<int>(sizeof(PIXEL_YC));
    filter_.func_proc(&filter_, &info_);

    // The filter may have exchanged the two buffers; anything else is not a frame.
    last_result_ = nullptr;
    last_frame_ = -1;
    if (info_.ycp_edit == edit_buffer_.data() || info_.ycp_edit == temp_buffer_.data()) {
        // Points into the host's own buffers, so the next process() overwrites it; a caller that
        // needs the picture longer must copy it.
        last_result_ = info_.ycp_edit;
        last_frame_ = n;
    }
    return last_result_;
}

BOOL Host::send(UINT message, WPARAM wparam, LPARAM lparam) {
    if (!started_ || filter_.func_WndProc == nullptr) return FALSE;
    Active = this;
    BOOL redraw = filter_.func_WndProc(filter_window_, message, wparam, lparam, this, &filter_);
    if (redraw) {
        ++redraw_requests;
        // Runs func_proc only and sends no message, so a redraw doesn't itself lead to another.
        // Its result is found through last_result(); the return value here stays the plug-in's
        // answer.
        if (config_.refilter_on_redraw) process(edit_->current);
    }
    return redraw;
}

BOOL Host::command(int control_id, int notification) {
    // Each half is cut to 16 bits so neither can disturb the other: control 1001 with notification
    // 1 gives 0x000103E9.
    WPARAM wparam = static_cast<WPARAM>((static_cast<uint32_t>(control_id) & 0xFFFF) |
                                        ((static_cast<uint32_t>(notification) & 0xFFFF) << 16));
    return send(WM_COMMAND, wparam, reinterpret_cast<LPARAM>(control(control_id)));
}

BOOL Host::mouse(UINT message, int x, int y, unsigned flags) {
    RECT r;
    // Only the cursor position is scaled by the zoom; the message keeps image coordinates. At zoom
    // 2, image x = 10 puts the cursor 5 + 20 = 25 pixels right of the window's left edge. Without
    // a window rectangle the cursor stays put and the message is still sent.
    if (window_rect(main_window_, &r)) {
        const double zoom = preview_zoom > 0 ? preview_zoom : 1.0;
        place_mouse(r.left + PREVIEW_LEFT + static_cast<int>(std::lround(x * zoom)),
                    r.top + PREVIEW_TOP + static_cast<int>(std::lround(y * zoom)));
    }
    return send(message, static_cast<WPARAM>(flags), image_point(x, y));
}

BOOL Host::mouse_down(int x, int y, unsigned flags) {
    return mouse(WM_FILTER_MAIN_MOUSE_DOWN, x, y, flags);
}
BOOL Host::mouse_move(int x, int y, unsigned flags) {
    return mouse(WM_FILTER_MAIN_MOUSE_MOVE, x, y, flags);
}
BOOL Host::mouse_up(int x, int y, unsigned flags) {
    return mouse(WM_FILTER_MAIN_MOUSE_UP, x, y, flags);
}
BOOL Host::key_down(int virtual_key) {
    return send(WM_FILTER_MAIN_KEY_DOWN, static_cast<WPARAM>(virtual_key), 0);
}

HWND Host::control(int control_id) const {
    return find_control(filter_window_, control_id);
}

bool Host::select_list_item(int control_id, int index) {
    HWND list = control(control_id);
    WPARAM wparam = 0;
    // Changes the selection and fills in wparam for the message. The filter is told only
    // afterwards, so it reads the new selection if it asks the list.
    if (!choose_list_item(list, control_id, index, &wparam)) return false;
    send(WM_COMMAND, wparam, reinterpret_cast<LPARAM>(list));
    return true;
}

bool Host::select_list_item(int control_id, const std::string& item) {
    int index = find_list_item(control(control_id), item);
    // A negative index means the text wasn't found; the check keeps it from reaching the overload
    // above.
    return index >= 0 && select_list_item(control_id, index);
}

int Host::list_selection(int control_id) const {
    // The qualifier is needed: inside the class the plain name means this member and hides the
    // free function.
    return host::list_selection(control(control_id));
}

std::string Host::filter_window_title() const {
    return window_text(filter_window_);
}

BOOL Host::answer_dialog(bool load, char* name, char* filter, char* def) {
    // Null strings become empty ones here, since a std::string can't be built from a null pointer.
    DialogRequest request{load, "", def != nullptr ? def : ""};
    if (filter != nullptr) {
        // Entries of NUL-terminated strings, ended by an empty one; bounded scan.
        size_t n = 0;
        while (n < 4096 && (filter[n] != 0 || filter[n + 1] != 0)) ++n;
        request.filter.assign(filter, n + 1);
    }
    // Recorded before the answer is known, so cancelled and refused dialogs are listed too.
    dialog_requests.push_back(request);
    const DialogAnswer a =
        dialog_handler ? dialog_handler(request) : (load ? load_answer : save_answer);
    // The plug-in's name buffer holds 260 bytes; a longer path cannot be returned.
    if (!a.ok || name == nullptr || a.path.size() > 259) return FALSE;
    // The extra byte is the terminator: 259 characters plus one fill the 260-byte buffer exactly.
    // On the FALSE paths above, name is left untouched.
    std::memcpy(name, a.path.c_str(), a.path.size() + 1);
    return TRUE;
}

}  // namespace host
