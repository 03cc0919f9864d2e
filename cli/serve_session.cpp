/*
 * Runs one editing session of the filter for the page: opens the footage, starts the plug-in in
 * the host and turns requests into host calls with a JSON reply. open() must succeed before the
 * rest is used. Work on the plug-in holds plugin_, which the functions ending in _locked expect
 * from their caller; render_mutex_ and dialog_mutex_ guard the render status and the file dialog,
 * and are taken after plugin_ where both are held. A file dialog blocks the plug-in in ask_page
 * until another thread calls answer_dialog. Rendering has its own thread, which takes plugin_
 * frame by frame.
 */
#include "cli/serve_session.h"

#include "cli/advisor_command.h"
#include "cli/frame_loader.h"
#include "cli/serve_assets.h"
#include "cli/serve_media.h"
#include "cli/text.h"
#include "host/parameter_names.h"
#include "host/window_access.h"
#include "platform/portable_window.h"
#include "plugin/filter_table.h"
#include "shell/cursor_ids.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

// The two buttons of the filter window that open a file dialog. command() uses the IDs to notice
// when a press led to no dialog, and open() presses the load button for --hand-work.
const int ID_HANDWORK_LOAD = 40121;
const int ID_HANDWORK_SAVE = 40122;
const int PREVIEW_QUALITY = 75;

// The cursor resources by ID, as the module's resource script names their files.
struct CursorFile {
    int id;
    const char* file;
};
// setup_json sends these pictures keyed by ID, and the state's "cursor" field carries the ID of
// the cursor set last.
const CursorFile CURSOR_FILES[] = {
    {IDC_PEN1_NORMAL, "pen1_normal.cur"}, {IDC_PEN1_LARGE, "pen1_large.cur"},
    {IDC_PEN2_NORMAL, "pen2_normal.cur"}, {IDC_PEN2_LARGE, "pen2_large.cur"},
    {IDC_PEN3_NORMAL, "pen3_normal.cur"}, {IDC_PEN3_LARGE, "pen3_large.cur"},
    {IDC_PEN4_NORMAL, "pen4_normal.cur"}, {IDC_PEN4_LARGE, "pen4_large.cur"},
    {IDC_PEN5_NORMAL, "pen5_normal.cur"}, {IDC_PEN5_LARGE, "pen5_large.cur"},
};

std::string json_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + json_string(items[i]);
    return out + "]";
}

// Cuts spaces at the end only. A null pointer and a text of nothing but spaces both give an empty
// string.
std::string trimmed(const char* text) {
    std::string s = text != nullptr ? text : "";
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? "" : s.substr(0, end + 1);
}

// Quoted for a POSIX shell when it holds anything but plain characters.
std::string shell_word(const std::string& s) {
    // An empty word counts as not plain and comes out as '', otherwise the argument would vanish
    // from the line.
    bool plain = !s.empty();
    for (char c : s)
        plain =
            plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_./=:,+", c));
    if (plain) return s;
    std::string out = "'";
    // Inside single quotes the shell has no escape, so a quote closes the string, adds \' and
    // opens it again: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // An empty search text matches at every position and the loop would not end.
    // collect_notices_locked passes one whenever no file was saved.
    if (from.empty()) return s;
    // The search goes on behind the inserted text, so a replacement that contains the search text
    // is not replaced again.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The proposed render target: INPUT's name without extension (and without a sequence
// pattern) plus "_keyed.mkv", beside INPUT.
std::string default_render_target(const std::string& input_abs) {
    // Without a slash npos + 1 wraps to 0: the folder is empty and the whole text is the name.
    size_t slash = input_abs.find_last_of('/');
    std::string folder = input_abs.substr(0, slash + 1), name = input_abs.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    // A dot in first place belongs to the name, so ".take" is not cut down to nothing.
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    std::string stem;
    // Drops printf-style number fields and then the separators left at the end: "/a/shot_%04d.png"
    // gives "shot_%04d", then "shot_", then "shot", and the result is "/a/shot_keyed.mkv". A '%'
    // that does not lead to a 'd' stays in the name.
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%') {
            size_t j = i + 1;
            while (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j]))) ++j;
            if (j < name.size() && name[j] == 'd') {
                i = j;
                continue;
            }
        }
        stem += name[i];
    }
    while (!stem.empty() && (stem.back() == '_' || stem.back() == '-' || stem.back() == '.'))
        stem.pop_back();
    return folder + (stem.empty() ? "output" : stem) + "_keyed.mkv";
}

}  // namespace

ServeSession::ServeSession(const ServeOptions& options) : options_(options) {}

// The render thread has to be gone before the host stops, because it calls the host for each
// frame.
ServeSession::~ServeSession() {
    shutdown();
    if (render_thread_.joinable()) render_thread_.join();
    std::lock_guard<std::mutex> lock(plugin_);
    if (host_) host_->stop();
}

// Takes no lock, so it has to finish before other threads use the session. It checks the footage
// first, then builds the edit, starts the host, applies the settings and loads the hand work last.
// Each failure returns false with the reason in *error.
bool ServeSession::open(std::string* error) {
    const FILTER_DLL* table = GetFilterTable();
    std::string why;
    input_ = open_frames(options_.input, &why);
    if (!input_) {
        *error = "INPUT '" + options_.input + "': " + why;
        return false;
    }
    const int w = input_->w(), h = input_->h();
    if (w > host::MAX_FRAME_SIDE || h > host::MAX_FRAME_SIDE) {
        *error = "INPUT '" + options_.input + "': frames larger than 2048x2048 are not keyed";
        return false;
    }
    input_frames_ = input_->frame_count();
    input_abs_ = absolute_path(options_.input);
    if (input_abs_.empty()) input_abs_ = options_.input;
    if (!options_.background.empty()) {
        background_ = open_frames(options_.background, &why);
        if (!background_) {
            *error = "BACKGROUND '" + options_.background + "': " + why;
            return false;
        }
        if (background_->w() != w || background_->h() != h) {
            *error = "BACKGROUND '" + options_.background + "' and INPUT differ in size";
            return false;
        }
        // frame_count is a count, so a head_frame equal to it is already past the end: with 100
        // frames the last valid one is 99.
        background_abs_ = absolute_path(options_.background);
    } else if (options_.head_frame >= input_frames_) {
        *error = "--head-frame " + std::to_string(options_.head_frame) + ": INPUT has " +
                 std::to_string(input_frames_) + " frames";
        return false;
    }
    // Images and sequences carry no rate of their own here and get 30 frames a second.
    rate_ = input_->kind() == MediaKind::VIDEO ? input_->rate() : Rate{30, 1};
    render_default_ = options_.output.empty() ? default_render_target(input_abs_)
                                              : absolute_path(options_.output);
    // absolute_path may come back empty; the path as typed is then the best there is.
    if (render_default_.empty()) render_default_ = options_.output;
    // rules_ later judges each path the page wants to write, in answer_dialog, check_target_json
    // and start_render, so the files named on the command line must be entered before the page can
    // ask.
    rules_.add_named_file(options_.input, true);
    if (!options_.background.empty()) rules_.add_named_file(options_.background, true);
    // Saving the corrections back over the file they came from is the usual way.
    if (!options_.hand_work.empty()) rules_.add_named_file(options_.hand_work, false);
    if (!options_.output.empty()) rules_.add_named_file(options_.output, false);

    // The edit as `mokurina key` presents it: INPUT, then BACKGROUND if given.
    edit_.reset(new host::Edit(w, h));
    edit_->append_frames(input_frames_,
                         frame_loader(input_.get(), "INPUT '" + options_.input + "'"));
    // BACKGROUND follows INPUT in the same edit: with 100 INPUT frames its frame 0 is edit frame
    // 100. A still is repeated for the length of INPUT so that every INPUT frame has a partner.
    if (background_)
        edit_->append_frames(
            background_->still() ? input_frames_ : background_->frame_count(),
            frame_loader(background_.get(), "BACKGROUND '" + options_.background + "'"));
    edit_->file_name = input_abs_;
    edit_->video_rate = rate_.num;
    edit_->video_scale = rate_.den;
    edit_->editing = true;

    host::HostConfig config;
    config.refilter_on_redraw = false;  // the page asks for the frames it shows
    host_.reset(new host::Host(table, host::linked_plugin_module(), edit_.get(), config));
    if (!host_->start(&why)) {
        *error = "cannot start the filter: " + why;
        return false;
    }
    // parse_set stored only identifiers that find_parameter knows, so the pointer is not tested
    // again.
    for (const ServeSetting& s : options_.settings) {
        const host::ParameterName* p = host::find_parameter(s.name);
        if (p->is_check)
            host_->set_check(p->index, s.value);
        else
            host_->set_track(p->index, s.value);
    }
    // Comes after the --set values, so the clean take given by -b or --head-frame decides
    // head_frame even when --set named it too. With a background the clean take starts right
    // behind INPUT, at edit frame input_frames_.
    const host::ParameterName* head = host::find_parameter("head_frame");
    host_->set_track(head->index, background_ ? input_frames_ : options_.head_frame);
    // The selections the plug-in starts with, in the order of its child windows.
    // command_line_locked compares by the same order to find the lists the user has changed.
    for (HWND c : portable::children(host_->filter_window()))
        if (c->class_name == "COMBOBOX") default_lists_.push_back(c->selection);

    if (!options_.hand_work.empty()) {
        // The plug-in reports a failed load only by a message box, so a record added during the
        // command means failure. The answer is set beforehand and no page is needed yet.
        size_t boxes = portable::message_boxes().size();
        host_->load_answer = host::DialogAnswer{true, options_.hand_work};
        host_->command(ID_HANDWORK_LOAD);
        if (portable::message_boxes().size() > boxes) {
            *error = "--hand-work '" + options_.hand_work +
                     "': " + utf8_from_cp932(portable::message_boxes().back().text);
            return false;
        }
        hand_work_file_ = absolute_path(options_.hand_work);
    }
    // From here on the page answers the plug-in's file dialogs; the --hand-work load
    // above was answered by the command line.
    host_->dialog_handler = [this](const host::DialogRequest& r) { return ask_page(r); };
    // The starting count. Points loaded by --hand-work are thereby not taken for unsaved work by
    // the next after_message_locked.
    points_ = title_points_locked();
    return true;
}

// Describes what stays the same during the session: sizes, ranges, labels, controls and cursor
// pictures. The values that change come with state_locked.
std::string ServeSession::setup_json() {
    std::lock_guard<std::mutex> lock(plugin_);
    const FILTER_DLL* t = GetFilterTable();
    std::string tracks, checks;
    for (int i = 0; i < host::PARAMETER_NAME_COUNT; ++i) {
        const host::ParameterName& p = host::PARAMETER_NAMES[i];
        if (p.is_check) {
            // Labels are CP932 and may be padded with spaces. Trimming before the conversion is
            // harmless, as a space byte is not the second half of a CP932 character.
            checks +=
                std::string(checks.empty() ? "" : ",") + "{\"name\":" + json_string(p.identifier) +
                ",\"label\":" + json_string(utf8_from_cp932(trimmed(t->check_name[p.index]))) +
                ",\"default\":" + std::to_string(t->check_default[p.index]) + "}";
        } else {
            tracks +=
                std::string(tracks.empty() ? "" : ",") + "{\"name\":" + json_string(p.identifier) +
                ",\"label\":" + json_string(utf8_from_cp932(trimmed(t->track_name[p.index]))) +
                ",\"min\":" + std::to_string(t->track_s[p.index]) +
                ",\"max\":" + std::to_string(t->track_e[p.index]) +
                ",\"default\":" + std::to_string(t->track_default[p.index]) + "}";
        }
    }
    // The filter window's own controls, as the plug-in created them.
    std::string buttons, lists;
    // The IDs sent here are the ones the page gives back to command() and select_item().
    for (HWND c : portable::children(host_->filter_window())) {
        if (c->class_name == "BUTTON") {
            buttons += std::string(buttons.empty() ? "" : ",") +
                       "{\"id\":" + std::to_string(c->id) +
                       ",\"text\":" + json_string(utf8_from_cp932(c->text)) + "}";
        } else if (c->class_name == "COMBOBOX") {
            std::vector<std::string> items;
            for (const std::string& item : c->items) items.push_back(utf8_from_cp932(item));
            lists += std::string(lists.empty() ? "" : ",") + "{\"id\":" + std::to_string(c->id) +
                     ",\"caption\":" + json_string(utf8_from_cp932(c->text)) +
                     ",\"items\":" + json_list(items) + "}";
        }
    }
    std::string cursors;
    for (const CursorFile& c : CURSOR_FILES) {
        const EmbeddedFile* f = find_embedded_file(c.file);
        CursorPicture picture;
        // A cursor that is not embedded or does not decode is left out, and the page gets the
        // others.
        if (f == nullptr || !decode_cursor(f->data, f->size, &picture)) continue;
        cursors += std::string(cursors.empty() ? "" : ",") + "\"" + std::to_string(c.id) +
                   "\":{\"url\":" + json_string(png_data_url(picture)) +
                   ",\"x\":" + std::to_string(picture.hot_x) +
                   ",\"y\":" + std::to_string(picture.hot_y) + "}";
    }
    return "{\"w\":" + std::to_string(edit_->w()) + ",\"h\":" + std::to_string(edit_->h()) +
           ",\"frames\":" + std::to_string(edit_->frame_count()) +
           ",\"input_frames\":" + std::to_string(input_frames_) +
           ",\"input\":" + json_string(input_abs_) +
           ",\"background\":" + json_string(background_abs_) +
           ",\"output\":" + json_string(render_default_) + ",\"tracks\":[" + tracks +
           "],\"checks\":[" + checks + "],\"buttons\":[" + buttons + "],\"lists\":[" + lists +
           "],\"cursors\":{" + cursors +
           // The advisor measures frames of 8x8 and more.
           "},\"suggest\":" + (edit_->w() >= 8 && edit_->h() >= 8 ? "true" : "false") + "}";
}

// Reads the number of hand-work points from the digits right behind the last '=' of the window
// title: a title ending in "=12" gives 12. Without a '=' the last known count stands; a '='
// without digits gives 0.
int ServeSession::title_points_locked() const {
    std::string title = host_->filter_window_title();
    size_t eq = title.rfind('=');
    if (eq == std::string::npos) return points_;
    int n = 0;
    for (size_t i = eq + 1; i < title.size() && std::isdigit(static_cast<unsigned char>(title[i]));
         ++i)
        n = n * 10 + (title[i] - '0');
    return n;
}

// A frame outside the edit leaves the current one as it is, so a caller can pass an invalid number
// to mean no change.
void ServeSession::set_frame_locked(int frame) {
    if (frame >= 0 && frame < edit_->frame_count()) edit_->current = frame;
}

// Follows each message to the plug-in. A changed point count marks the hand work as unsaved.
// revision_ moves only on a redraw, as it makes preview_jpeg filter again, while changes_ moves
// each time.
void ServeSession::after_message_locked(bool redraw) {
    int points = title_points_locked();
    if (points != points_) dirty_ = true;
    points_ = points;
    if (redraw) ++revision_;
    ++changes_;
}

// Builds the `mokurina key` call that repeats the present settings. Values equal to the plug-in's
// defaults are left out to keep it short. Hand work that the command could not load is not added;
// *note then says what to do.
std::vector<std::string> ServeSession::command_line_locked(std::string* note) const {
    const FILTER_DLL* t = GetFilterTable();
    std::vector<std::string> args = {"mokurina", "key", input_abs_};
    const host::ParameterName* head = host::find_parameter("head_frame");
    const int head_frame = host_->track(head->index);
    if (background_) {
        args.push_back("-b");
        args.push_back(background_abs_);
        // With a background, input_frames_ is the value open() sets, so only a head_frame moved
        // since then needs to be written out.
        if (head_frame != input_frames_) {
            args.push_back("--head-frame");
            args.push_back(std::to_string(head_frame));
        }
    } else {
        args.push_back("--head-frame");
        args.push_back(std::to_string(head_frame));
    }
    args.push_back("-o");
    args.push_back(render_default_);
    for (int i = 0; i < host::PARAMETER_NAME_COUNT; ++i) {
        const host::ParameterName& p = host::PARAMETER_NAMES[i];
        // head_frame was handled above. Tracks and check boxes are numbered separately, so the
        // index alone could also hit a check box.
        if (!p.is_check && p.index == head->index) continue;
        int value = p.is_check ? host_->check(p.index) : host_->track(p.index);
        int def = p.is_check ? t->check_default[p.index] : t->track_default[p.index];
        if (value == def) continue;
        args.push_back("--set");
        args.push_back(std::string(p.identifier) + "=" + std::to_string(value));
    }
    int k = 0;
    for (HWND c : portable::children(host_->filter_window())) {
        if (c->class_name != "COMBOBOX") continue;
        // k counts combo boxes only and gives the option's number: the first list becomes --view1.
        // A selection outside the items, such as -1 for none, has no text to pass on.
        if (k < static_cast<int>(default_lists_.size()) && c->selection != default_lists_[k] &&
            c->selection >= 0 && c->selection < static_cast<int>(c->items.size())) {
            args.push_back("--view" + std::to_string(k + 1));
            args.push_back(c->items[c->selection]);
        }
        ++k;
    }
    note->clear();
    // Points that differ from the file, or have no file, can't be named on a command line. A /proc
    // path stands for an upload held in this process's memory and is gone when the process ends.
    // With no points nothing is added.
    if (points_ > 0 && (dirty_ || hand_work_file_.empty()))
        *note = "save the hand work to include it (--hand-work FILE.csv)";
    else if (points_ > 0 && hand_work_file_.rfind("/proc/", 0) == 0)
        *note = "the hand work came from an uploaded file: give its path with --hand-work";
    else if (points_ > 0) {
        args.push_back("--hand-work");
        args.push_back(hand_work_file_);
    }
    return args;
}

// Builds the reply that nearly every request ends with. A non-empty extra must start with a comma,
// because it is placed as it is before the closing brace.
std::string ServeSession::state_locked(const std::string& error, const std::string& extra) {
    std::string tracks, checks, lists;
    for (int k = 0; k < host_->track_count(); ++k)
        tracks += (k ? "," : "") + std::to_string(host_->track(k));
    for (int k = 0; k < host_->check_count(); ++k)
        checks += (k ? "," : "") + std::to_string(host_->check(k));
    for (HWND c : portable::children(host_->filter_window()))
        if (c->class_name == "COMBOBOX")
            lists += (lists.empty() ? "" : ",") + std::to_string(c->selection);
    std::string note;
    std::vector<std::string> args = command_line_locked(&note);
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + shell_word(a);
    std::string render;
    {
        // plugin_ is already held here. The render thread releases one of the two mutexes before
        // it takes the other, so this order cannot deadlock with it.
        std::lock_guard<std::mutex> lock(render_mutex_);
        render = "{\"state\":" + json_string(render_state_) +
                 ",\"done\":" + std::to_string(render_done_) +
                 ",\"total\":" + std::to_string(render_total_) +
                 ",\"target\":" + json_string(render_target_) +
                 ",\"message\":" + json_string(render_message_) + "}";
    }
    // serial_ rises with each reply and so puts replies in order; revision_ rises only when the
    // picture may have changed.
    std::string out =
        "{\"serial\":" + std::to_string(++serial_) + ",\"revision\":" + std::to_string(revision_) +
        ",\"frame\":" + std::to_string(edit_->current) +
        ",\"title\":" + json_string(utf8_from_cp932(host_->filter_window_title())) +
        ",\"points\":" + std::to_string(points_) + ",\"dirty\":" + (dirty_ ? "true" : "false") +
        ",\"hand_work\":" + json_string(hand_work_file_) + ",\"tracks\":[" + tracks +
        "],\"checks\":[" + checks + "],\"lists\":[" + lists +
        "],\"cursor\":" + std::to_string(cursor_id_) +
        ",\"saving\":" + (edit_->saving ? "true" : "false") + ",\"render\":" + render +
        ",\"command\":" + json_list(args) + ",\"command_line\":" + json_string(line) +
        ",\"command_note\":" + json_string(note) + ",\"notices\":" + json_list(notices_) +
        (error.empty() ? "" : ",\"error\":" + json_string(error)) + extra + "}";
    // Each notice is delivered once, with the first reply after it arose.
    notices_.clear();
    return out;
}

std::string ServeSession::state_json(int frame) {
    std::lock_guard<std::mutex> lock(plugin_);
    set_frame_locked(frame);
    return state_locked("");
}

std::string ServeSession::set_values(int frame,
                                     const std::vector<std::pair<std::string, int>>& values) {
    std::lock_guard<std::mutex> lock(plugin_);
    set_frame_locked(frame);
    std::string error;
    if (!set_values_locked(values, &error)) return state_locked(error);
    return state_locked("");
}

// Shared by the page's controls and suggest(). A value out of range is moved to the nearer end:
// with a range of 0 to 100, 130 is set as 100.
bool ServeSession::set_values_locked(const std::vector<std::pair<std::string, int>>& values,
                                     std::string* error) {
    if (edit_->saving) {
        *error = "the settings are locked while Render writes";
        return false;
    }
    const FILTER_DLL* t = GetFilterTable();
    for (const auto& v : values) {
        const host::ParameterName* p = host::find_parameter(v.first);
        if (p == nullptr) {
            *error = "no parameter " + v.first;
            return false;
        }
        // The host's track bars and check boxes hold only their own range.
        int lo = p->is_check ? 0 : t->track_s[p->index];
        int hi = p->is_check ? 1 : t->track_e[p->index];
        int value = v.second < lo ? lo : (v.second > hi ? hi : v.second);
        if (p->is_check)
            host_->set_check(p->index, value);
        else
            host_->set_track(p->index, value);
    }
    // A setting can change any frame, so the stored preview is made stale even if the values turn
    // out the same.
    ++revision_;
    ++changes_;
    return true;
}

// Measures the footage, sets the proposed values at once and returns them with their reasons
// beside the usual state.
std::string ServeSession::suggest(int frame) {
    std::lock_guard<std::mutex> lock(plugin_);
    set_frame_locked(frame);
    if (edit_->saving) return state_locked("the settings are locked while Render writes");
    if (edit_->w() < 8 || edit_->h() < 8)
        return state_locked("Suggest measures frames of 8x8 and more");
    // The clean takes as the filter finds them: BACKGROUND's frames (as `suggest -b`), or
    // INPUT's frames the comparison frame on (the head_frame track now, as the command
    // line on the page says).
    const int head_frame = host_->track(host::find_parameter("head_frame")->index);
    // Without a background the clean take is INPUT from head_frame on; at 0 no frame would be left
    // before it.
    if (!background_ && head_frame < 1)
        return state_locked(
            "Suggest needs the clean take: set head_frame to the first frame "
            "of the clean take");
    Advice advice;
    std::string why;
    // input_ and background_ also feed the edit's frames, so the measuring stays under plugin_,
    // and other requests for the plug-in wait until it is done.
    if (!measure_footage(options_.input, input_.get(), options_.background, background_.get(),
                         head_frame, 0, -1, 0, &advice, &why))
        return state_locked(why);
    std::vector<std::pair<std::string, int>> values;
    std::string items;
    for (const Proposal& p : advice.settings) {
        values.emplace_back(p.name, p.value);
        items += std::string(items.empty() ? "" : ",") + "{\"name\":" + json_string(p.name) +
                 ",\"value\":" + std::to_string(p.value) + ",\"reason\":" + json_string(p.reason) +
                 "}";
    }
    // The values pass through the same clamping as the page's own, so the tracks in the reply show
    // what was really set, while "suggestion" shows what was proposed.
    if (!set_values_locked(values, &why)) return state_locked(why);
    return state_locked("", ",\"suggestion\":{\"pairs\":" + std::to_string(advice.measured.pairs) +
                                ",\"settings\":[" + items +
                                "],\"text\":" + json_string(advice_text(advice)) + "}");
}

// Plays a batch of mouse events in order under one lock and answers with a single state.
std::string ServeSession::mouse(int frame, double zoom, const std::vector<MouseEvent>& events) {
    std::lock_guard<std::mutex> lock(plugin_);
    set_frame_locked(frame);
    // Zero, negative, huge and NaN zooms all fail this test and become 1.0.
    host_->preview_zoom = zoom > 0 && zoom < 1000 ? zoom : 1.0;
    bool redraw = false;
    for (const MouseEvent& e : events) {
        // Points beside the image are not forwarded: the file format keeps only
        // coordinates from 0 up, so a point at x -3 would come back as x 3.
        if (e.x < 0 || e.y < 0 || e.x >= edit_->w() || e.y >= edit_->h()) continue;
        // The host's own cursor first, as a window gets its class cursor back before
        // each mouse message; the plug-in then sets its pen if it wants.
        SetCursor(nullptr);
        BOOL r = e.kind == 'd'   ? host_->mouse_down(e.x, e.y, e.flags)
                 : e.kind == 'u' ? host_->mouse_up(e.x, e.y, e.flags)
                                 : host_->mouse_move(e.x, e.y, e.flags);
        // One event that asks for a redraw is enough for the batch, so revision_ rises by one at
        // most and the page fetches one new picture.
        redraw = redraw || r != FALSE;
        HCURSOR c = portable::current_cursor();
        // 0 means the plug-in set no cursor and the page can show its own.
        cursor_id_ = c != nullptr ? c->id : 0;
    }
    after_message_locked(redraw);
    return state_locked("");
}

std::string ServeSession::key(int frame, int virtual_key) {
    std::lock_guard<std::mutex> lock(plugin_);
    set_frame_locked(frame);
    BOOL r = host_->key_down(virtual_key);
    after_message_locked(r != FALSE);
    return state_locked("");
}

// Presses a button of the filter window. If the plug-in opens a file dialog, host_->command stays
// in ask_page until the page answers, with plugin_ held all the while. The page's answer has to
// come through dialog_json and answer_dialog, which use dialog_mutex_ alone; a request that needs
// plugin_ waits until the dialog is over.
std::string ServeSession::command(int frame, int control_id) {
    std::lock_guard<std::mutex> lock(plugin_);
    set_frame_locked(frame);
    if (edit_->saving) return state_locked("the filter window is locked while Render writes");
    if (host_->control(control_id) == nullptr) return state_locked("no such control");
    // Both lists only grow during the command, so comparing sizes afterwards tells whether a
    // message box or a file dialog appeared.
    size_t boxes = portable::message_boxes().size();
    size_t requests = host_->dialog_requests.size();
    {
        // Clears what an earlier dialog left. The block must end before host_->command, since
        // ask_page locks dialog_mutex_ on this same thread.
        std::lock_guard<std::mutex> d(dialog_mutex_);
        save_file_.reset();
        load_name_.clear();
    }
    BOOL r = host_->command(control_id);
    std::unique_ptr<TempFile> saved;
    std::string loaded;
    int fd = -1;
    {
        // Takes over what answer_dialog left behind: the temporary of a save, or the name and
        // descriptor of a load.
        std::lock_guard<std::mutex> d(dialog_mutex_);
        saved = std::move(save_file_);
        loaded = load_name_;
        fd = upload_fd_;
        upload_fd_ = -1;
    }
    // The plug-in reads an upload through its /proc path, which works only while the descriptor is
    // open, so it is closed after the command has returned.
    if (fd >= 0) close(fd);
    const bool failed = portable::message_boxes().size() > boxes;
    const std::string temp = saved ? saved->path() : "", target = saved ? saved->target() : "";
    collect_notices_locked(boxes, temp, target);
    // Must run before the save and load cases below: a load usually changes the point count and
    // sets dirty_ here, and they clear it again.
    after_message_locked(r != FALSE);
    std::string error;
    if ((control_id == ID_HANDWORK_LOAD || control_id == ID_HANDWORK_SAVE) &&
        host_->dialog_requests.size() == requests)
        error = "the filter did not open its file dialog (is Render writing?)";
    if (saved) {
        // The plug-in wrote the temporary file; it takes the chosen name only now. When
        // the plug-in said the save failed, the temporary goes with `saved`.
        std::string why;
        if (!failed && saved->commit(&why)) {
            hand_work_file_ = target;
            dirty_ = false;
            notices_.push_back("saved " + std::to_string(points_) + " hand-work points to " +
                               target);
        } else if (!failed) {
            error = "cannot save to " + target + ": " + why;
        }
    } else if (!loaded.empty() && !failed) {
        // A file just loaded matches the points in memory. For an upload this is the /proc path,
        // which command_line_locked recognizes.
        hand_work_file_ = loaded;
        dirty_ = false;
    }
    return state_locked(error);
}

// Passes on the message boxes added since boxes_before. The plug-in knows only the temporary file,
// so its name is replaced by the one the user chose.
void ServeSession::collect_notices_locked(size_t boxes_before, const std::string& temp,
                                          const std::string& target) {
    std::vector<portable::MessageBoxRecord> boxes = portable::message_boxes();
    for (size_t i = boxes_before; i < boxes.size(); ++i)
        notices_.push_back(replace_all(utf8_from_cp932(boxes[i].text), temp, target));
}

std::string ServeSession::select_item(int frame, int control_id, int index) {
    std::lock_guard<std::mutex> lock(plugin_);
    set_frame_locked(frame);
    if (edit_->saving) return state_locked("the filter window is locked while Render writes");
    if (!host_->select_list_item(control_id, index)) return state_locked("no such list item");
    // A list selects what the filter shows, so the picture counts as changed whatever the plug-in
    // reports.
    after_message_locked(true);
    return state_locked("");
}

// The returned pixels belong to the host and another process() call may replace them, so callers
// encode or copy them before they let go of plugin_.
const PIXEL_YC* ServeSession::filtered_locked(int frame, std::string* why) {
    if (frame < 0 || frame >= edit_->frame_count()) {
        *why = "no frame " + std::to_string(frame);
        return nullptr;
    }
    const PIXEL_YC* out = host_->process(frame);
    if (out == nullptr) *why = edit_->failed() ? edit_->error() : "the frame was not filtered";
    return out;
}

// Keeps one encoded picture. Asking again for the same frame at the same revision copies it
// without filtering; a new frame or a raised revision_ filters and encodes anew.
bool ServeSession::preview_jpeg(int frame, std::vector<unsigned char>* jpeg, std::string* why) {
    std::lock_guard<std::mutex> lock(plugin_);
    if (frame != preview_frame_ || revision_ != preview_revision_) {
        const PIXEL_YC* out = filtered_locked(frame, why);
        if (out == nullptr) return false;
        // max_w() is the distance between rows in the host's buffer, and w() the part of each row
        // that belongs to the picture.
        if (!encode_preview_jpeg(out, edit_->max_w(), edit_->w(), edit_->h(), PREVIEW_QUALITY,
                                 &preview_)) {
            *why = "the preview could not be encoded";
            return false;
        }
        preview_frame_ = frame;
        preview_revision_ = revision_;
    }
    *jpeg = preview_;
    return true;
}

bool ServeSession::exact_bmp(int frame, std::vector<unsigned char>* bmp, std::string* why) {
    std::lock_guard<std::mutex> lock(plugin_);
    const PIXEL_YC* out = filtered_locked(frame, why);
    if (out == nullptr) return false;
    if (!encode_exact_bmp(out, edit_->max_w(), edit_->w(), edit_->h(), bmp)) {
        *why = "the frame could not be encoded";
        return false;
    }
    return true;
}

// Called by the host when the plug-in opens a file dialog, on the thread that runs command(). It
// publishes the request, sleeps until answer_dialog sets answered_, and returns that answer. After
// shutdown it returns the empty answer, the same one a cancel gives.
host::DialogAnswer ServeSession::ask_page(const host::DialogRequest& request) {
    std::unique_lock<std::mutex> lock(dialog_mutex_);
    if (stopping_) return host::DialogAnswer();
    dialog_open_ = true;
    dialog_load_ = request.load;
    dialog_proposed_ = request.proposed;
    answered_ = false;
    ++changes_;
    // Wakes a dialog_json call that is waiting for a dialog to open.
    dialog_cv_.notify_all();
    // A modal dialog: the plug-in waits for the page's answer (or for the end).
    dialog_cv_.wait_for(lock, std::chrono::minutes(30), [this] { return answered_ || stopping_; });
    // After the time limit or a shutdown there is no answer, and the plug-in sees a cancelled
    // dialog.
    host::DialogAnswer a = answered_ ? answer_ : host::DialogAnswer();
    dialog_open_ = false;
    answered_ = false;
    ++changes_;
    dialog_cv_.notify_all();
    return a;
}

// Lets the page wait for a dialog instead of asking over and over: the call returns when one
// opens, at shutdown, or after wait_seconds. Zero or less answers at once.
std::string ServeSession::dialog_json(double wait_seconds) {
    std::unique_lock<std::mutex> lock(dialog_mutex_);
    if (!dialog_open_ && wait_seconds > 0)
        dialog_cv_.wait_for(lock, std::chrono::duration<double>(wait_seconds),
                            [this] { return dialog_open_ || stopping_; });
    // Between the page's answer and the plug-in's waking dialog_open_ is still true; answered_
    // keeps that dialog from being offered a second time.
    if (!dialog_open_ || answered_) return "{\"open\":false}";
    return std::string("{\"open\":true,\"load\":") + (dialog_load_ ? "true" : "false") +
           ",\"proposed\":" + json_string(dialog_proposed_) + "}";
}

// Answers the open dialog for a save, an upload, a path to load or, with ok false, a cancel. On
// false the dialog stays open and the plug-in keeps waiting, so the page can try again with
// another path or with overwrite set.
bool ServeSession::answer_dialog(bool ok, const std::string& path, bool overwrite,
                                 const std::string* upload, std::string* why) {
    std::lock_guard<std::mutex> lock(dialog_mutex_);
    if (!dialog_open_ || answered_) {
        *why = "no file dialog is open";
        return false;
    }
    host::DialogAnswer a;
    if (ok && !dialog_load_) {
        std::string named;
        if (!rules_.check(path, &named, why)) return false;
        // A symbolic link stays and the file it names is replaced, as with the command's
        // outputs; that file, too, must be one the server may write.
        std::string target = resolved_target(named);
        if (target != named && !rules_.check(target, &target, why)) return false;
        // "exists" is a fixed word, the same as in start_render; the call succeeds when repeated
        // with overwrite.
        if (file_exists(target) && !overwrite) {
            *why = "exists";
            return false;
        }
        // The temporary keeps the mode of the file it replaces and is removed if the
        // server stops before the save is done.
        auto file = std::make_unique<TempFile>();
        // Closed right after it is made, because the plug-in opens the file itself by its path.
        if (!file->create(target, why) || !file->close(why)) return false;
        // The temporary's path is measured, not the target's, as that is the one the plug-in
        // receives.
        if (file->path().size() > 259) {
            *why = "the path is too long for the filter's file dialog";
            return false;
        }
        a = host::DialogAnswer{true, file->path()};
        // Kept until the plug-in has written it; command() then picks it up and gives it the
        // target's name.
        save_file_ = std::move(file);
    } else if (ok && upload != nullptr) {
        // The uploaded file is handed to the plug-in as a file in memory: nothing of it
        // is written to disk.
        int fd = memfd_create("hand-work.csv", 0);
        // A short write counts as a failure, since the plug-in would otherwise load only part of
        // the points.
        if (fd < 0 ||
            write(fd, upload->data(), upload->size()) != static_cast<ssize_t>(upload->size())) {
            if (fd >= 0) close(fd);
            *why = "cannot hold the uploaded file";
            return false;
        }
        upload_fd_ = fd;
        // Opening this path gives a new file position at the start, so the write above does not
        // have to be rewound.
        load_name_ = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
        a = host::DialogAnswer{true, load_name_};
    } else if (ok) {
        if (path.empty() || path.size() > 259) {
            *why = "give a path of 1 to 259 characters";
            return false;
        }
        std::string absolute = absolute_path(path);
        load_name_ = absolute.empty() ? path : absolute;
        a = host::DialogAnswer{true, load_name_};
    }
    // On a cancel, a is still the empty answer.
    answer_ = a;
    answered_ = true;
    dialog_cv_.notify_all();
    return true;
}

// Lets the page test a path before it renders. "exists" is reported only for a path that is
// allowed. start_render repeats both tests, as the file may have appeared since.
std::string ServeSession::check_target_json(const std::string& path) {
    std::string absolute, why;
    bool allowed = rules_.check(path, &absolute, &why);
    return std::string("{\"allowed\":") + (allowed ? "true" : "false") +
           ",\"exists\":" + (allowed && file_exists(absolute) ? "true" : "false") +
           ",\"path\":" + json_string(absolute) + ",\"reason\":" + json_string(why) + "}";
}

// Checks the target, claims the renderer and starts the thread. True means only that writing has
// begun; how it ends is shown by the render part of state_locked.
bool ServeSession::start_render(const std::string& target, bool overwrite, std::string* why) {
    std::string absolute;
    if (!rules_.check(target, &absolute, why)) return false;
    MediaKind kind = media_kind(absolute);
    if (kind == MediaKind::SEQUENCE) {
        *why = "Render writes a video file or one image; write a sequence with the command line";
        return false;
    }
    if (file_exists(absolute) && !overwrite) {
        *why = "exists";
        return false;
    }
    std::lock_guard<std::mutex> lock(plugin_);
    {
        std::lock_guard<std::mutex> r(render_mutex_);
        if (rendering_) {
            *why = "Render is already writing";
            return false;
        }
        // Claimed in the same locked block as the test, so two requests cannot both start a
        // render.
        rendering_ = true;
    }
    // A finished thread must be joined before a new one is assigned, or std::thread ends the
    // program. Joining with plugin_ held cannot block on that thread, since render_loop clears
    // rendering_ after its last use of plugin_.
    if (render_thread_.joinable()) render_thread_.join();
    RenderRequest request;
    request.target = absolute;
    request.w = edit_->w();
    request.h = edit_->h();
    request.rate = rate_;
    // One image holds the frame on show; a video every frame of INPUT.
    request.first = kind == MediaKind::IMAGE ? edit_->current : 0;
    // Ends with INPUT's last frame, so the BACKGROUND frames behind it are not written. For 100
    // INPUT frames this is 0 to 99, a total of 100.
    request.last = kind == MediaKind::IMAGE ? edit_->current : input_frames_ - 1;
    {
        std::lock_guard<std::mutex> r(render_mutex_);
        render_state_ = "running";
        render_done_ = 0;
        render_total_ = request.last - request.first + 1;
        render_target_ = absolute;
        render_message_.clear();
    }
    // The host is saving while it writes: the plug-in takes no hand work meanwhile.
    edit_->saving = true;
    render_cancel_ = false;
    ++changes_;
    render_thread_ = std::thread(&ServeSession::render_loop, this, request);
    return true;
}

// Body of render_thread_. write_keyed_output pulls the frames through `frame` and reports through
// `progress`, and the outcome ends up in render_state_ and render_message_.
void ServeSession::render_loop(RenderRequest request) {
    const int shown = edit_->current;
    std::string why;
    auto frame = [this](int n, std::string* error) -> const PIXEL* {
        // Locked for one frame at a time, so the page's requests get their turn between frames.
        std::lock_guard<std::mutex> lock(plugin_);
        const PIXEL_YC* out = filtered_locked(n, error);
        if (out == nullptr) return nullptr;
        const int w = edit_->w(), h = edit_->h();
        render_rgb_.resize(static_cast<size_t>(w) * h);
        // Converted into a buffer of the render's own while the lock is held; a preview request
        // could otherwise refill the host's buffer while the frame is being written.
        yc_to_pixels(out, edit_->max_w(), w, h, render_rgb_.data());
        return render_rgb_.data();
    };
    auto progress = [this](int done) {
        {
            std::lock_guard<std::mutex> r(render_mutex_);
            render_done_ = done;
        }
        ++changes_;
        // False tells the writer to stop, so a cancel takes effect at the next report.
        return !render_cancel_.load();
    };
    bool ok = write_keyed_output(request, frame, progress, &why);
    {
        std::lock_guard<std::mutex> lock(plugin_);
        // Unlocks the settings and the filter window again. The frame on show at the start comes
        // back, and the higher revision_ keeps previews made during the render from being reused.
        edit_->saving = false;
        edit_->current = shown;
        ++revision_;
    }
    {
        std::lock_guard<std::mutex> r(render_mutex_);
        // Comes after the block above on purpose: once this is false, start_render may join this
        // thread while it holds plugin_.
        rendering_ = false;
        render_state_ = ok ? "done" : "failed";
        render_message_ =
            ok ? "wrote " + std::to_string(render_total_) + " frames to " + request.target
               : request.target + ": " + why;
    }
    ++changes_;
}

// Only raises the flag and returns; the render thread ends by itself and reports the result.
void ServeSession::cancel_render() {
    render_cancel_ = true;
}

// Ends all waiting: ask_page returns and releases the plug-in, and the render stops at its next
// report. Must not be called with plugin_ held, because the render thread needs that mutex to
// finish.
void ServeSession::shutdown() {
    {
        std::lock_guard<std::mutex> lock(dialog_mutex_);
        stopping_ = true;
        dialog_cv_.notify_all();
    }
    render_cancel_ = true;
    if (render_thread_.joinable()) render_thread_.join();
}

// The warning for the end of the command, or an empty string when all is saved or there are no
// points to lose.
std::string ServeSession::unsaved_note() {
    std::lock_guard<std::mutex> lock(plugin_);
    if (!dirty_ || points_ == 0) return "";
    return "the hand work (" + std::to_string(points_) +
           " points) was not saved; it is lost with the end of the command";
}

}  // namespace cli
