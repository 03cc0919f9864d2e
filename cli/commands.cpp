#include "cli/commands.h"

#include "cli/contact_sheet.h"
#include "cli/media.h"
#include "cli/parallel_key.h"
#include "cli/pipelined_io.h"
#include "cli/progress.h"
#include "cli/text.h"
#include "host/color.h"
#include "host/host.h"
#include "host/parameter_names.h"
#include "host/window_access.h"
#include "platform/portable_window.h"
#include "shell/filter_table.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace cli {

namespace {

const int ID_HANDWORK_LOAD = 40121;

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

std::string size_text(int w, int h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

int failed(std::ostream& err, const std::string& message) {
    err << "mokurina: " << message << "\n";
    return EXIT_FAILED;
}

void note(std::ostream& err, bool quiet, const std::string& message) {
    if (!quiet) err << "mokurina: " << message << "\n";
}

std::string trimmed(const std::string& s) {
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? "" : s.substr(0, end + 1);
}

// Reads frames of a file into the edit's buffers, converting 8-bit RGB with the
// host's own conversion.
host::FrameLoader loader_for(FrameReader* reader, const std::string& what) {
    auto rgb = std::make_shared<std::vector<PIXEL>>(static_cast<size_t>(reader->w()) * reader->h());
    return [reader, rgb, what](int index, PIXEL_YC* dst, int stride, std::string* error) {
        std::string why;
        if (!reader->read(index, rgb->data(), &why)) {
            *error = what + ": " + why;
            return false;
        }
        for (int y = 0; y < reader->h(); ++y)
            host::rgb_to_yc_row(dst + static_cast<size_t>(y) * stride,
                                rgb->data() + static_cast<size_t>(y) * reader->w(), reader->w());
        return true;
    };
}

void to_rgb(const PIXEL_YC* frame, int stride, int w, int h, std::vector<PIXEL>* rgb) {
    rgb->resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        host::yc_to_rgb_row(rgb->data() + static_cast<size_t>(y) * w,
                            frame + static_cast<size_t>(y) * stride, w);
}

bool same_file(const std::string& a, const std::string& b) {
    char ra[PATH_MAX], rb[PATH_MAX];
    if (realpath(a.c_str(), ra) == nullptr || realpath(b.c_str(), rb) == nullptr) return false;
    return std::strcmp(ra, rb) == 0;
}

}  // namespace

int run_info(std::ostream& out, std::ostream& err) {
    const FILTER_DLL* t = GetFilterTable();
    if (t == nullptr || t->track_n != host::TRACK_NAME_COUNT ||
        t->check_n != host::CHECK_NAME_COUNT)
        return failed(err, "the filter table does not match the parameter names");
    out << utf8_from_cp932(t->name != nullptr ? t->name : "") << " ("
        << utf8_from_cp932(t->information != nullptr ? t->information : "") << ")\n\n";
    char line[256];
    out << "Track bars (--set NAME=VALUE):\n";
    std::snprintf(line, sizeof(line), "  %-22s %7s  %-10s %s\n", "NAME", "DEFAULT", "RANGE",
                  "LABEL");
    out << line;
    for (int i = 0; i < host::PARAMETER_NAME_COUNT; ++i) {
        const host::ParameterName& p = host::PARAMETER_NAMES[i];
        if (p.is_check) continue;
        std::string range =
            std::to_string(t->track_s[p.index]) + ".." + std::to_string(t->track_e[p.index]);
        std::snprintf(line, sizeof(line), "  %-22s %7d  %-10s ", p.identifier,
                      t->track_default[p.index], range.c_str());
        out << line << utf8_from_cp932(trimmed(t->track_name[p.index])) << "\n";
    }
    out << "\nCheck boxes (--set NAME=0 or 1):\n";
    for (int i = 0; i < host::PARAMETER_NAME_COUNT; ++i) {
        const host::ParameterName& p = host::PARAMETER_NAMES[i];
        if (!p.is_check) continue;
        std::snprintf(line, sizeof(line), "  %-22s %7d  %-10s ", p.identifier,
                      t->check_default[p.index], "0..1");
        out << line << utf8_from_cp932(trimmed(t->check_name[p.index])) << "\n";
    }
    out << "\nLists of the split view (debug_split=1):\n";
    for (const ViewList& v : VIEW_LISTS) {
        std::string items;
        for (const std::string& s : v.items) items += (items.empty() ? "" : "|") + s;
        out << "  " << v.option << " " << items << "\n";
    }
    return EXIT_OK;
}

int run_key(const KeyOptions& k, std::ostream& err, bool terminal) {
    const FILTER_DLL* table = GetFilterTable();
    std::string why;

    // ---- Every file and number is checked before a frame is filtered ----
    std::unique_ptr<FrameReader> input = open_frames(k.input, &why);
    if (!input) return failed(err, "INPUT " + quoted(k.input) + ": " + why);
    const int w = input->w(), h = input->h(), n_input = input->frame_count();
    if (w > host::MAX_FRAME_SIDE || h > host::MAX_FRAME_SIDE)
        return failed(err, "INPUT " + quoted(k.input) + ": frames of " + size_text(w, h) +
                               " are larger than " +
                               size_text(host::MAX_FRAME_SIDE, host::MAX_FRAME_SIDE) +
                               ", the largest the filter handles");
    std::unique_ptr<FrameReader> background;
    if (!k.background.empty()) {
        background = open_frames(k.background, &why);
        if (!background) return failed(err, "BACKGROUND " + quoted(k.background) + ": " + why);
        if (background->w() != w || background->h() != h)
            return failed(err, "BACKGROUND " + quoted(k.background) + " is " +
                                   size_text(background->w(), background->h()) + " but INPUT " +
                                   quoted(k.input) + " is " + size_text(w, h) +
                                   ": both must have the same size");
    }
    // With -b the edit is INPUT followed by BACKGROUND, so frame n meets background n.
    const int head_frame = k.head_frame_given ? k.head_frame : n_input;
    if (!background && head_frame >= n_input)
        return failed(err, "--head-frame " + std::to_string(head_frame) + ": INPUT " +
                               quoted(k.input) + " has " + std::to_string(n_input) +
                               " frames; the clean take must start inside it");
    const int first = k.first_frame;
    const int last = k.last_frame < 0 ? n_input - 1 : k.last_frame;
    if (first >= n_input || last >= n_input)
        return failed(err, "--frames: INPUT " + quoted(k.input) + " has " +
                               std::to_string(n_input) + " frames (0 to " +
                               std::to_string(n_input - 1) + ")");
    if (media_kind(k.output) == MediaKind::IMAGE && last > first)
        return failed(err, "OUTPUT " + quoted(k.output) +
                               " is one image: choose one frame with --frames N, or write a "
                               "sequence such as out_%04d.png");
    if (same_file(k.output, k.input) ||
        (!k.background.empty() && same_file(k.output, k.background)))
        return failed(err, "OUTPUT " + quoted(k.output) + " would overwrite an input");
    if (!k.hand_work.empty()) {
        FILE* f = std::fopen(k.hand_work.c_str(), "rb");
        if (f == nullptr)
            return failed(err, "--hand-work " + quoted(k.hand_work) + ": " + std::strerror(errno));
        std::fclose(f);
    }
    const int sheet_frame = k.sheet_frame >= 0 ? k.sheet_frame : (first + last) / 2;
    if (!k.contact_sheet.empty() && sheet_frame >= n_input)
        return failed(err, "--sheet-frame " + std::to_string(sheet_frame) + ": INPUT has " +
                               std::to_string(n_input) + " frames");
    Rate rate = input->kind() == MediaKind::VIDEO && !k.fps_given ? input->rate()
                                                                  : Rate{k.fps_num, k.fps_den};

    // ---- The edit ----
    // Decoding runs ahead on threads of its own; a worker of --jobs, one of many
    // processes, decodes each frame in one thread.
    if (k.worker_raw_fd >= 0) set_decoder_threads(1);
    read_ahead(&input, &background, k.input, first, last, head_frame);
    host::Edit edit(w, h);
    edit.append_frames(n_input, loader_for(input.get(), "INPUT " + quoted(k.input)));
    int n_background = 0;
    if (background) {
        // A still background serves every INPUT frame
        n_background = background->still() ? n_input : background->frame_count();
        // (its reader gives the same picture for every frame number).
        edit.append_frames(n_background,
                           loader_for(background.get(), "BACKGROUND " + quoted(k.background)));
    }
    edit.file_name = k.input;
    edit.video_rate = rate.num;
    edit.video_scale = rate.den;
    // An edit is open throughout; the host is saving while it writes OUTPUT.
    edit.editing = true;
    edit.saving = false;

    // Frames whose comparison frame lies beyond the edit pass unchanged, as in the editor.
    const int compared_up_to = edit.frame_count() - 1 - head_frame;  // last frame with one
    if (last > compared_up_to) {
        int from = first > compared_up_to + 1 ? first : compared_up_to + 1;
        note(err, k.quiet,
             "frames " + std::to_string(from) + " to " + std::to_string(last) +
                 " have no comparison frame (head_frame " + std::to_string(head_frame) +
                 ") and pass unchanged");
    }

    std::unique_ptr<FrameWriter> writer =
        k.worker_raw_fd >= 0 ? raw_frame_writer(k.worker_raw_fd, w, h, first, last - first + 1)
                             : create_writer(k.output, w, h, rate, &why);
    if (!writer) return failed(err, "OUTPUT " + quoted(k.output) + ": " + why);
    writer = queued_writer(std::move(writer), w, h);

    // ---- The filter, set up as the user would in its window ----
    host::Host host(table, host::linked_plugin_module(), &edit);
    if (!host.start(&why)) return failed(err, "cannot start the filter: " + why);
    for (const Setting& s : k.settings) {
        if (s.is_check)
            host.set_check(s.index, s.value);
        else
            host.set_track(s.index, s.value);
    }
    const host::ParameterName* head = host::find_parameter("head_frame");
    host.set_track(head->index, head_frame);
    for (int i = 0; i < 3; ++i) {
        if (k.views[i].empty()) continue;
        if (!host.select_list_item(VIEW_LISTS[i].control_id, k.views[i]))
            return failed(err, std::string(VIEW_LISTS[i].option) + " " + k.views[i] +
                                   ": the filter window has no such list item");
    }
    if (!k.hand_work.empty()) {
        size_t requests = host.dialog_requests.size();
        size_t boxes = portable::message_boxes().size();
        host.load_answer = host::DialogAnswer{true, k.hand_work};
        host.command(ID_HANDWORK_LOAD);
        if (host.dialog_requests.size() == requests)
            return failed(err, "--hand-work " + quoted(k.hand_work) +
                                   ": the filter did not ask for a hand-work file");
        std::vector<portable::MessageBoxRecord> shown = portable::message_boxes();
        if (shown.size() > boxes)
            return failed(err, "--hand-work " + quoted(k.hand_work) + ": " +
                                   utf8_from_cp932(shown.back().text));
        std::string title = host.filter_window_title();
        size_t eq = title.rfind('=');
        int points = 0;
        if (eq != std::string::npos &&
            parse_int(title.substr(eq + 1, title.size() - eq - 2), &points))
            note(err, k.quiet,
                 "loaded " + std::to_string(points) + " hand-work points from " + k.hand_work);
    }

    // ---- Filter and write ----
    edit.saving = true;
    const int total = last - first + 1;
    Progress progress(err, total, terminal && !k.quiet);
    auto file_number = [&](int n) {
        return input->kind() == MediaKind::SEQUENCE ? input->first_number() + n : n;
    };
    const int jobs = worker_count(k, first, last);
    if (jobs > 1) {
        int status = key_in_workers(
            ParallelKey{&k, first, last, jobs, w, h, file_number, input->keyframes()}, writer.get(),
            &progress, err);
        if (status != EXIT_OK) return status;
    }
    std::vector<PIXEL> rgb;
    for (int n = first; jobs == 1 && n <= last; ++n) {
        const PIXEL_YC* out = host.process(n);
        if (edit.failed()) {
            progress.finish();
            return failed(err, edit.error());
        }
        if (out == nullptr) {
            progress.finish();
            return failed(err, "frame " + std::to_string(n) + " could not be filtered");
        }
        to_rgb(out, edit.max_w(), w, h, &rgb);
        if (!writer->write(file_number(n), rgb.data(), &why)) {
            progress.finish();
            return failed(err, "OUTPUT " + quoted(k.output) + ": " + why);
        }
        progress.update(n - first + 1);
    }
    progress.finish();
    if (!writer->finish(&why)) return failed(err, "OUTPUT " + quoted(k.output) + ": " + why);

    // ---- The contact sheet: input, background, split view and output of one frame ----
    if (!k.contact_sheet.empty()) {
        // The split view depends on the frame filtered before (filtering the same frame
        // again is a re-key); after workers did the filtering, this process filters the
        // last frame first, as one process would have, so the sheet is the same.
        if (jobs > 1) host.process(last);
        std::vector<PIXEL> panel_in, panel_bg, panel_split, panel_out;
        const PIXEL_YC* out = host.process(sheet_frame);
        if (out != nullptr) to_rgb(out, edit.max_w(), w, h, &panel_out);
        const host::ParameterName* split = host::find_parameter("debug_split");
        int was = host.check(split->index);
        host.set_check(split->index, 1);
        out = host.process(sheet_frame);
        if (out != nullptr) to_rgb(out, edit.max_w(), w, h, &panel_split);
        host.set_check(split->index, was);
        const PIXEL_YC* a = edit.frame(sheet_frame);
        if (a != nullptr) to_rgb(a, edit.max_w(), w, h, &panel_in);
        const PIXEL_YC* b = edit.frame(sheet_frame + head_frame);
        if (b != nullptr) to_rgb(b, edit.max_w(), w, h, &panel_bg);
        if (edit.failed()) return failed(err, edit.error());
        std::string f = std::to_string(sheet_frame);
        SheetPanel panels[4] = {
            {"input, frame " + f, panel_in.empty() ? nullptr : panel_in.data()},
            {std::string("background") + (b == nullptr ? " (none)" : ""),
             panel_bg.empty() ? nullptr : panel_bg.data()},
            {"split view", panel_split.empty() ? nullptr : panel_split.data()},
            {"output", panel_out.empty() ? nullptr : panel_out.data()},
        };
        if (!write_contact_sheet(k.contact_sheet, w, h, panels, &why))
            return failed(err, "--contact-sheet " + quoted(k.contact_sheet) + ": " + why);
    }
    host.stop();
    note(err, k.quiet, "wrote " + std::to_string(total) + " frames to " + k.output);
    return EXIT_OK;
}

int cli_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             bool terminal) {
    Command command;
    std::string error;
    if (!parse_command_line(args, GetFilterTable(), &command, &error)) {
        err << "mokurina: " << error << "\n"
            << "(mokurina --help shows the options)\n";
        return EXIT_USAGE;
    }
    switch (command.kind) {
        case CommandKind::HELP:
            out << USAGE;
            return EXIT_OK;
        case CommandKind::VERSION:
            out << "mokurina, host of " << utf8_from_cp932(GetFilterTable()->information) << "\n";
            return EXIT_OK;
        case CommandKind::INFO:
            return run_info(out, err);
        case CommandKind::KEY:
            return run_key(command.key, err, terminal);
    }
    return EXIT_FAILED;
}

}  // namespace cli
