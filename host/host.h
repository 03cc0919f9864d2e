// Our own host for the filter: it drives the plug-in only through its filter table,
// as the editor does. It fills a FILTER from the table, offers the editor's services
// (EXFUNC) over an Edit, creates the filter window, calls func_init and announces
// the window (WM_FILTER_INIT), filters frames with func_proc, forwards commands,
// preview mouse and key messages to func_WndProc, and calls func_exit at the end.
//
// The same code builds on Linux (the plug-in linked in, windows from the portable
// model) and on Windows (the real module from LoadLibrary, real Win32 windows).
//
// The plug-in's state is process-wide, so one Host drives it at a time; the
// services find their host through the one that was started last.
#pragma once

#include "host/edit.h"
#include "shell/host_interface.h"

#include <functional>
#include <string>
#include <vector>

namespace host {

// The version text get_sys_info reports when none is configured.
extern const char* const DEFAULT_VERSION_TEXT;

// What the editor does with a filter's table: `filter` becomes a copy of it with the
// table's default values (held in `track` and `check`), the services `exfunc` and the
// module handle; hwnd stays null. Every host of this project fills its FILTER so.
void fill_filter(const FILTER_DLL* table, EXFUNC* exfunc, HINSTANCE module, FILTER* filter,
                 std::vector<int>* track, std::vector<int>* check);

// The host's own share of filtering a frame: `edit` becomes a copy of the `pixels` pixels
// of `frame` (ycp_edit) and `temp` as many black pixels (ycp_temp).
void load_frame_buffers(const PIXEL_YC* frame, size_t pixels, std::vector<PIXEL_YC>* edit,
                        std::vector<PIXEL_YC>* temp);

typedef BOOL(HOST_CALL* ExecMultiThreadFunc)(MULTI_THREAD_FUNC func, void* param1, void* param2);

struct HostConfig {
    std::string version_text = DEFAULT_VERSION_TEXT;       // SYS_INFO info
    bool has_version_text = true;                          // false: info is null
    bool filter_active = true;                             // is_filter_active
    ExecMultiThreadFunc exec_multi_thread_func = nullptr;  // the slot stays null unless set
    // Filter the current frame again when func_WndProc returns TRUE, as the editor
    // redraws its preview; the result is what last_result() gives.
    bool refilter_on_redraw = true;
};

// How the host answers a file dialog the plug-in asks for.
struct DialogAnswer {
    bool ok = false;   // false: the user cancelled
    std::string path;  // the chosen file (at most 259 characters fit)
};

struct DialogRequest {
    bool load;             // dlg_get_load_name, else dlg_get_save_name
    std::string filter;    // description and pattern, NUL-separated
    std::string proposed;  // the default name the plug-in proposed
};

class Host {
  public:
    // table: what the module's GetFilterTable returned; module: its instance handle.
    Host(const FILTER_DLL* table, HINSTANCE module, Edit* edit, HostConfig config = HostConfig());
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Fills the FILTER, creates the host's main window and the filter window owned by
    // it, calls func_init and sends WM_FILTER_INIT. False (with a reason) when the
    // table is unusable or a window cannot be created.
    bool start(std::string* error);
    // Calls func_exit once; the destructor does it if nobody did.
    void stop();
    bool started() const { return started_; }

    FILTER* filter() { return &filter_; }
    EXFUNC* exfunc() { return &exfunc_; }
    Edit& edit() { return *edit_; }
    const HostConfig& config() const { return config_; }

    // The track and check values the host keeps for the filter.
    int track_count() const { return static_cast<int>(track_.size()); }
    int check_count() const { return static_cast<int>(check_.size()); }
    int track(int k) const { return track_.at(k); }
    int check(int k) const { return check_.at(k); }
    void set_track(int k, int value) { track_.at(k) = value; }
    void set_check(int k, int value) { check_.at(k) = value; }

    // Filters frame n: makes it the current frame, hands a copy of it to func_proc in
    // ycp_edit with a spare (black) ycp_temp, and returns what ycp_edit points to
    // afterwards (w x h pixels, row stride max_w). Null when the host is not started,
    // n lies outside the edit, its frame cannot be loaded, the frame is larger than
    // MAX_FRAME_SIDE, or the filter left ycp_edit pointing at neither buffer.
    const PIXEL_YC* process(int n);
    const PIXEL_YC* last_result() const { return last_result_; }
    int last_result_frame() const { return last_frame_; }
    const FILTER_PROC_INFO& last_info() const { return info_; }

    // Messages to func_WndProc with the filter window as hwnd; a TRUE result counts a
    // redraw request (and refilters the current frame when configured).
    BOOL send(UINT message, WPARAM wparam, LPARAM lparam);
    // WM_COMMAND from a control: the ID in the low word, the notification in the high.
    BOOL command(int control_id, int notification = 0);
    // Preview messages; (x, y) in image coordinates, flags MK_LBUTTON, MK_CONTROL.
    // Before a mouse message the mouse is put where the preview shows image pixel
    // (x, y) at zoom 1: PREVIEW_LEFT screen pixels right of the main window's edge.
    BOOL mouse_down(int x, int y, unsigned flags);
    BOOL mouse_move(int x, int y, unsigned flags);
    BOOL mouse_up(int x, int y, unsigned flags);
    BOOL key_down(int virtual_key);
    static constexpr int PREVIEW_LEFT = 5;
    static constexpr int PREVIEW_TOP = 5;

    // A child control of the filter window by its ID (null if there is none).
    HWND control(int control_id) const;
    // Chooses item `index` of a drop-down list as a user would: the list's selection
    // changes and WM_COMMAND with CBN_SELCHANGE goes to the filter. False if there is no
    // such list or item (nothing is sent then).
    bool select_list_item(int control_id, int index);
    // The same by the item's text ("INNER_EG").
    bool select_list_item(int control_id, const std::string& item);
    // The list's current selection (CB_GETCURSEL), CB_ERR if there is no such list.
    int list_selection(int control_id) const;
    // The filter window's title, as the plug-in last set it.
    std::string filter_window_title() const;

    HWND main_window() const { return main_window_; }
    HWND filter_window() const { return filter_window_; }

    // Answers of the two file dialogs, and what the plug-in asked.
    DialogAnswer load_answer;
    DialogAnswer save_answer;
    std::vector<DialogRequest> dialog_requests;
    // When set, a file dialog asks this instead of taking load_answer or save_answer,
    // while the plug-in waits inside its window procedure (a host with a user to ask).
    std::function<DialogAnswer(const DialogRequest&)> dialog_handler;

    // Screen pixels per image pixel of the preview: mouse messages put the mouse where
    // a preview at this zoom shows the image pixel, which is what the plug-in's
    // cursor choice measures.
    double preview_zoom = 1.0;

    // Counters of what the plug-in asked for.
    int window_updates = 0;   // filter_window_update
    int redraw_requests = 0;  // func_WndProc returned TRUE

    // Service entry points, for hosts that build their own EXFUNC.
    static Host* active();

  private:
    friend struct Services;
    BOOL mouse(UINT message, int x, int y, unsigned flags);
    BOOL answer_dialog(bool load, char* name, char* filter, char* def);

    const FILTER_DLL* table_;
    HINSTANCE module_;
    Edit* edit_;
    HostConfig config_;
    FILTER filter_;
    EXFUNC exfunc_;
    std::vector<int> track_;
    std::vector<int> check_;
    std::vector<char> file_name_;     // what get_file_info hands out
    std::vector<char> version_text_;  // what get_sys_info hands out
    HWND main_window_ = nullptr;
    HWND filter_window_ = nullptr;
    bool started_ = false;

    std::vector<PIXEL_YC> edit_buffer_;
    std::vector<PIXEL_YC> temp_buffer_;
    FILTER_PROC_INFO info_;
    const PIXEL_YC* last_result_ = nullptr;
    int last_frame_ = -1;
};

}  // namespace host
