// One user's session of `mokurina serve`: the footage as one edit, the plug-in started
// in our host, and every action of the page turned into what the editor would do to
// the plug-in: track and check values, window messages (preview mouse and keys,
// buttons, list choices), answers to its file dialogs, frames to filter.
//
// The plug-in's state is process-wide and keys one frame at a time, so one lock
// serialises everything that touches the host; a file dialog keeps that lock (the
// plug-in waits inside its window procedure) while the page answers it through
// answer_dialog, which does not need it.
#pragma once

#include "cli/media.h"
#include "cli/serve.h"
#include "cli/serve_files.h"
#include "cli/temp_files.h"
#include "host/edit.h"
#include "host/host.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cli {

struct MouseEvent {
    char kind;       // 'd' down, 'm' move, 'u' up
    int x, y;        // image coordinates
    unsigned flags;  // MK_LBUTTON, MK_CONTROL
};

class ServeSession {
  public:
    explicit ServeSession(const ServeOptions& options);
    ~ServeSession();
    ServeSession(const ServeSession&) = delete;
    ServeSession& operator=(const ServeSession&) = delete;

    // Opens the files, builds the edit, starts the filter with the starting values and
    // loads the hand work. False with a message naming the file and the reason.
    bool open(std::string* error);

    // What does not change: sizes, the parameters with their labels, the filter
    // window's buttons and lists, the pen cursors. JSON.
    std::string setup_json();
    // The current values, the window title, the cursor, the render, the notices not
    // yet shown and the command line that reproduces the settings. JSON.
    std::string state_json(int frame);

    // Each returns the state afterwards, with "error" set when the action was refused.
    // `frame` is the frame the page shows: the host's current frame for the action.
    std::string set_values(int frame, const std::vector<std::pair<std::string, int>>& values);
    std::string mouse(int frame, double zoom, const std::vector<MouseEvent>& events);
    std::string key(int frame, int virtual_key);
    std::string command(int frame, int control_id);
    std::string select_item(int frame, int control_id, int index);
    // Measures the footage as `mokurina suggest` does and sets the proposed values as
    // if the user had moved the controls; the state carries "suggestion" with each
    // proposal and the measurement behind it.
    std::string suggest(int frame);

    // The filtered frame: the fast preview, and the exact pixels of the output.
    bool preview_jpeg(int frame, std::vector<unsigned char>* jpeg, std::string* why);
    bool exact_bmp(int frame, std::vector<unsigned char>* bmp, std::string* why);

    // The dialog the plug-in waits on, if any ({"open":false} otherwise); waits up to
    // `wait_seconds` for one to open.
    std::string dialog_json(double wait_seconds);
    // The page's answer. Save: the name is checked against the write rules; an
    // existing file needs `overwrite`. Load: a path, or the uploaded bytes.
    bool answer_dialog(bool ok, const std::string& path, bool overwrite, const std::string* upload,
                       std::string* why);
    // Whether a save or render target is allowed and exists. JSON.
    std::string check_target_json(const std::string& path);

    bool start_render(const std::string& target, bool overwrite, std::string* why);
    void cancel_render();

    // Counts to tell the page that something changed (render progress, revision).
    long change_count() const { return changes_.load(); }
    // Ends waits and the render; called before the server stops.
    void shutdown();
    // What the command says at exit about hand work not saved ("" when none).
    std::string unsaved_note();

  private:
    // `extra`: more members for the state object, each with a leading comma.
    std::string state_locked(const std::string& error, const std::string& extra = "");
    bool set_values_locked(const std::vector<std::pair<std::string, int>>& values,
                           std::string* error);
    void set_frame_locked(int frame);
    void after_message_locked(bool redraw);
    int title_points_locked() const;
    void collect_notices_locked(size_t boxes_before, const std::string& temp,
                                const std::string& target);
    host::DialogAnswer ask_page(const host::DialogRequest& request);
    std::vector<std::string> command_line_locked(std::string* note) const;
    const PIXEL_YC* filtered_locked(int frame, std::string* why);
    void render_loop(RenderRequest request);

    ServeOptions options_;
    WriteRules rules_;
    std::string input_abs_, background_abs_;
    std::unique_ptr<FrameReader> input_, background_;
    std::unique_ptr<host::Edit> edit_;
    std::unique_ptr<host::Host> host_;
    int input_frames_ = 0;
    Rate rate_;
    std::string render_default_;

    std::mutex plugin_;  // the host, the edit, the window model
    int revision_ = 0;
    long serial_ = 0;  // of the states handed out, so that the page keeps the newest
    int preview_revision_ = -1, preview_frame_ = -1;
    std::vector<unsigned char> preview_;
    int cursor_id_ = 0;
    int points_ = 0;
    bool dirty_ = false;
    std::string hand_work_file_;  // the file the log matches, "" if none
    std::vector<std::string> notices_;
    std::vector<int> default_lists_;
    std::atomic<long> changes_{0};

    // The open file dialog and the page's answer (dialog_mutex_).
    std::mutex dialog_mutex_;
    std::condition_variable dialog_cv_;
    bool dialog_open_ = false, dialog_load_ = false, answered_ = false;
    std::string dialog_proposed_;
    host::DialogAnswer answer_;
    // A save answered with a temporary file beside its target (the plug-in writes it).
    std::unique_ptr<TempFile> save_file_;
    std::string load_name_;  // what a load answered with
    int upload_fd_ = -1;
    bool stopping_ = false;

    // The render (render_mutex_ for its report; the frames under plugin_).
    std::mutex render_mutex_;
    std::thread render_thread_;
    std::atomic<bool> render_cancel_{false};
    bool rendering_ = false;
    int render_done_ = 0, render_total_ = 0;
    std::string render_target_, render_state_ = "idle", render_message_;
    std::vector<PIXEL> render_rgb_;
};

}  // namespace cli
