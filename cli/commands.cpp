/*
 * Takes the program's arguments to a finished exit status: cli_main answers help and version
 * itself and hands other verbs to the SUBCOMMANDS table. For `key`, run_key walks one KeyRun
 * through a row of steps, each filling fields that later steps read, and stops at the first status
 * that is not EXIT_OK. Inputs, numbers and output names are checked and the writers opened before
 * the filter starts. The pictures then go from the readers through host::Edit and host::Host to
 * the frame writer, and from there to the optional contact sheet. Outputs are finished last, so an
 * earlier failure leaves them unfinished.
 */
#include "cli/commands.h"

#include "cli/advisor_command.h"  // suggest, plate, --auto and the warnings
#include "cli/contact_sheet.h"
#include "cli/file_identity.h"
#include "cli/frame_loader.h"
#include "cli/media.h"
#include "cli/parallel_key.h"
#include "cli/pipelined_io.h"
#include "cli/progress.h"
#include "cli/serve.h"
#include "cli/text.h"
#include "handwork/handwork_csv.h"
#include "handwork/handwork_log.h"
#include "host/color.h"
#include "host/host.h"
#include "host/parameter_names.h"
#include "host/window_access.h"
#include "platform/portable_window.h"
#include "plugin/filter_table.h"
#include "window/controls.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

namespace cli {

namespace {

std::string size_text(int w, int h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

// Prints the message and returns EXIT_FAILED, so a caller can report and leave in one return
// statement. Unlike note, it has no quiet switch.
int failed(std::ostream& err, const std::string& message) {
    err << "mokurina: " << message << "\n";
    return EXIT_FAILED;
}

void note(std::ostream& err, bool quiet, const std::string& message) {
    if (!quiet) err << "mokurina: " << message << "\n";
}

// Cuts trailing spaces and keeps leading ones: "Range   " becomes "Range". A string of nothing but
// spaces has no last other character and gives an empty string.
std::string trimmed(const std::string& s) {
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? "" : s.substr(0, end + 1);
}

// The last few frames a reader gave, in RGB: --alpha writes the input picture as
// read, not as it comes back from the filter's colour space.
struct RecentFrames {
    // Ordered by frame number, which makes begin() the lowest number held and not the picture
    // stored longest ago.
    std::map<int, std::vector<PIXEL>> frames;
    void keep(int n, const std::vector<PIXEL>& rgb) {
        // A ninth picture pushes out the lowest number: with 3 to 10 held, storing 11 erases 3.
        // Storing 2 at that moment would erase 2 itself, and input_picture would then read that
        // frame again.
        frames[n] = rgb;
        while (frames.size() > 8) frames.erase(frames.begin());
    }
};

// The source rows lie `stride` pixels apart, while the result is packed to w * h pixels without
// gaps. Callers pass edit.max_w() as the stride, which need not equal the picture's width.
void to_rgb(const PIXEL_YC* frame, int stride, int w, int h, std::vector<PIXEL>* rgb) {
    rgb->resize(static_cast<size_t>(w) * h);
    yc_to_pixels(frame, stride, w, h, rgb->data());
}

}  // namespace

std::string frames_text(int n) {
    // Only exactly one is singular, so zero gives "0 frames".
    return std::to_string(n) + (n == 1 ? " frame" : " frames");
}

int run_info(std::ostream& out, std::ostream& err) {
    const FILTER_DLL* t = GetFilterTable();
    // The loops below use the index of each ParameterName directly in the table's arrays. If the
    // counts differed, those indexes could name the wrong entry or run past the end, so nothing is
    // printed.
    if (t == nullptr || t->track_n != host::TRACK_NAME_COUNT ||
        t->check_n != host::CHECK_NAME_COUNT)
        return failed(err, "the filter table does not match the parameter names");
    out << utf8_from_cp932(t->name != nullptr ? t->name : "") << " ("
        << utf8_from_cp932(t->information != nullptr ? t->information : "") << ")\n\n";
    // Holds just the fixed columns. The label is converted to UTF-8 and streamed after it, so a
    // long label is not cut by the buffer's size.
    char line[256];
    out << "Track bars (--set NAME=VALUE):\n";
    std::snprintf(line, sizeof(line), "  %-22s %7s  %-10s %s\n", "NAME", "DEFAULT", "RANGE",
                  "LABEL");
    out << line;
    for (int i = 0; i < host::PARAMETER_NAME_COUNT; ++i) {
        const host::ParameterName& p = host::PARAMETER_NAMES[i];
        // PARAMETER_NAMES mixes both kinds, each with an index into its own arrays. This pass
        // skips the check boxes and the next one skips the track bars.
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

namespace {

// Everything `key` works with, filled in step by step. Each step returns EXIT_OK or,
// having said why, the exit status.
struct KeyRun {
    // The options and the console are kept as references, so both must outlive the KeyRun.
    KeyRun(const KeyOptions& options, Console& c) : k(options), console(c) {}
    const KeyOptions& k;
    Console& console;
    std::unique_ptr<FrameReader> input, background;
    int w = 0, h = 0, n_input = 0;
    // Frame numbers count from 0 within INPUT. first and last are both included, and head_frame is
    // the distance from a frame to its clean take in the edit.
    int head_frame = 0, first = 0, last = 0, sheet_frame = 0;
    Rate rate;
    OutputPlan output, sheet;
    // Stays empty when OUTPUT is standard output. check_clashes and check_existing_outputs then
    // have no file of OUTPUT to compare or ask about.
    std::vector<std::string> output_files;  // every file OUTPUT writes
    std::unique_ptr<FrameWriter> writer, sheet_writer;
    // Shared because the callback build_edit gives to the frame loader holds its own reference to
    // the same pictures.
    std::shared_ptr<RecentFrames> recent = std::make_shared<RecentFrames>();
    HandWorkFileCount hand_work_count{0, 0};
    KeyWatch watch;  // warnings when the key came out all one class
    int jobs = 1;    // processes that key the frames (--jobs)
    // A descriptor of 0 or more marks a worker process, which sends raw frames to it instead of
    // opening OUTPUT.
    bool worker() const { return k.worker_raw_fd >= 0; }

    std::ostream& err() { return console.err; }
    int fail(const std::string& message) { return failed(console.err, message); }
    std::string output_label() const {
        return k.output == STANDARD_STREAM ? "OUTPUT (standard output)"
                                           : "OUTPUT " + quoted(k.output);
    }
    std::string input_label() const {
        return k.input == STANDARD_STREAM ? "INPUT (standard input)" : "INPUT " + quoted(k.input);
    }
    // The file number frame n of INPUT has in a sequence output.
    int number(int n) const {
        // A sequence that starts at file 1001 gives 1006 for frame 5, so output files carry the
        // numbers of their input files. For other kinds the frame number itself is used.
        return input->kind() == MediaKind::SEQUENCE ? input->first_number() + n : n;
    }
};

// Sets the size and frame count that the following steps work with. Without a BACKGROUND option
// r.background stays null, and later code tests that pointer to tell the two ways of working
// apart.
int open_inputs(KeyRun& r) {
    const KeyOptions& k = r.k;
    std::string why;
    r.input = open_frames(k.input, &why);
    if (!r.input) return r.fail(r.input_label() + ": " + why);
    r.w = r.input->w();
    r.h = r.input->h();
    r.n_input = r.input->frame_count();
    if (r.w > host::MAX_FRAME_SIDE || r.h > host::MAX_FRAME_SIDE)
        return r.fail(r.input_label() + ": frames of " + size_text(r.w, r.h) + " are larger than " +
                      size_text(host::MAX_FRAME_SIDE, host::MAX_FRAME_SIDE) +
                      ", the largest the filter handles");
    if (k.background.empty()) return EXIT_OK;
    // Two readers cannot share one stream: bytes taken by the first would be missing for the
    // second.
    if (k.background == STANDARD_STREAM && k.input == STANDARD_STREAM)
        return r.fail("INPUT and BACKGROUND cannot both be standard input");
    r.background = open_frames(k.background, &why);
    if (!r.background) return r.fail("BACKGROUND " + quoted(k.background) + ": " + why);
    if (r.background->w() != r.w || r.background->h() != r.h)
        return r.fail("BACKGROUND " + quoted(k.background) + " is " +
                      size_text(r.background->w(), r.background->h()) + " but " + r.input_label() +
                      " is " + size_text(r.w, r.h) + ": both must have the same size");
    return EXIT_OK;
}

int check_frames(KeyRun& r) {
    const KeyOptions& k = r.k;
    // With -b the edit is INPUT followed by BACKGROUND, so frame n meets background n.
    r.head_frame = k.head_frame_given ? k.head_frame : r.n_input;
    // Without a background the clean take is part of INPUT. The default distance just set equals
    // the frame count and would fail here, so this way of working needs an explicit --head-frame
    // below that count.
    if (!r.background && r.head_frame >= r.n_input)
        return r.fail("--head-frame " + std::to_string(r.head_frame) + ": " + r.input_label() +
                      " has " + frames_text(r.n_input) + "; the clean take must start inside it");
    r.first = k.first_frame;
    // A negative last frame stands for the end of INPUT: with 100 frames it becomes 99.
    r.last = k.last_frame < 0 ? r.n_input - 1 : k.last_frame;
    if (r.first >= r.n_input || r.last >= r.n_input)
        return r.fail("--frames: " + r.input_label() + " has " + frames_text(r.n_input) +
                      " (0 to " + std::to_string(r.n_input - 1) + ")");
    // The default is the middle of the chosen range, rounded down: frames 10 to 21 give 15. A
    // frame asked for by number may lie outside the range as long as INPUT has it.
    r.sheet_frame = k.sheet_frame >= 0 ? k.sheet_frame : (r.first + r.last) / 2;
    if (!k.contact_sheet.empty() && r.sheet_frame >= r.n_input)
        return r.fail("--sheet-frame " + std::to_string(r.sheet_frame) + ": INPUT has " +
                      frames_text(r.n_input));
    // A video's own rate is used unless --fps overrides it. Stills and sequences take the rate
    // held in the options.
    r.rate = r.input->kind() == MediaKind::VIDEO && !k.fps_given ? r.input->rate()
                                                                 : Rate{k.fps_num, k.fps_den};
    return EXIT_OK;
}

// Microseconds from the start of INPUT's time to frame n (n may be the frame count).
int64_t frame_time_us(const KeyRun& r, int n) {
    // Needs r.rate, so check_frames must have run. Timestamps are preferred where the reader has
    // them, which keeps a variable rate exact.
    const std::vector<int64_t>& ts = r.input->timestamps();
    const Rate tb = r.input->time_base();
    // The multiplication comes before the division to keep precision: a timestamp of 3003 in units
    // of 1/30000 second gives 3003 * 1000000 / 30000 = 100100.
    if (!ts.empty() && tb.num > 0 && n < static_cast<int>(ts.size()))
        return ts[n] * 1000000 * tb.num / tb.den;
    // Just past the last timestamp, the last interval is assumed to repeat: after 2002 and 3003
    // the end is 2 * 3003 - 2002 = 4004. A single frame has no interval to repeat, so its own
    // timestamp is returned.
    if (!ts.empty() && tb.num > 0 && n > 0)
        return (2 * ts[n - 1] - (n > 1 ? ts[n - 2] : ts[0])) * 1000000 * tb.num / tb.den;
    // Without usable timestamps the time follows from the constant rate: frame 25 at 25/1 starts
    // at 1000000.
    return static_cast<int64_t>(n) * 1000000 * r.rate.den / r.rate.num;
}

// A video keeps its frame times (also a variable rate), its pixel shape and its sound.
void keep_stream_properties(KeyRun& r) {
    const KeyOptions& k = r.k;
    // Taken before the test below, so the pixel shape is kept for stills and sequences too, and
    // also when --fps is given.
    r.output.sample_aspect = r.input->sample_aspect();
    // A given --fps replaces the recorded times. The source's time base and sound belong to those
    // times and are left out with them.
    if (r.input->kind() != MediaKind::VIDEO || k.fps_given) return;
    // The time base is copied only when there is one timestamp for each frame. write_frames takes
    // a positive output time base as its sign that ts[n] exists, so weakening this test would let
    // it index past the end.
    if (static_cast<int>(r.input->timestamps().size()) == r.n_input && r.input->time_base().num > 0)
        r.output.time_base = r.input->time_base();
    // output.kind can still be null here, because check_output runs after this function.
    if (k.no_audio || !r.input->has_audio() || r.output.kind == nullptr || r.output.kind->image)
        return;
    r.output.audio_from = r.input->source();
    r.output.audio_from_us = frame_time_us(r, r.first);
    // -1 means up to the end of the sound. Otherwise the sound stops where the first frame after
    // the range starts: frames 0 to 49 at a constant 25 per second end at 2000000.
    r.output.audio_to_us = r.last == r.n_input - 1 ? -1 : frame_time_us(r, r.last + 1);
}

// Fills the plans that open_writers later opens and lists the file names for the clash and
// overwrite checks. It needs the range and rate from check_frames.
int describe_outputs(KeyRun& r) {
    const KeyOptions& k = r.k;
    std::string why;
    r.output.path = k.output;
    r.output.kind = k.output == STANDARD_STREAM ? output_kind_by_name(k.format)
                                                : output_kind_for_path(k.output);
    r.output.w = r.w;
    r.output.h = r.h;
    r.output.rate = r.rate;
    r.output.alpha = k.alpha;
    keep_stream_properties(r);
    // The lines below dereference output.kind, so they rely on this check refusing an output whose
    // kind was not found. It comes after keep_stream_properties so that the check sees the time
    // base and sound as well.
    if (!check_output(r.output, &why)) return r.fail(r.output_label() + ": " + why);
    const bool sequence =
        k.output != STANDARD_STREAM && media_kind(k.output) == MediaKind::SEQUENCE;
    if (sequence && !check_sequence_pattern(k.output, &why))
        return r.fail(r.output_label() + ": " + why);
    if (sequence && !r.output.kind->image)
        return r.fail(r.output_label() + ": a numbered sequence is one image per frame: " +
                      "name it .png, .tga, .bmp or .jpg, or drop the %d for one video file");
    // One image file can hold one frame, so a longer range is refused here. A range such as 7 to 7
    // passes.
    if (r.output.kind->image && !sequence && r.last > r.first)
        return r.fail(r.output_label() +
                      " is one image: choose one frame with --frames N, or write a "
                      "sequence such as out_%04d.png");
    if (k.output != STANDARD_STREAM) {
        // Names are built with number(), exactly as frames are numbered when written. For
        // out_%04d.png, frames 0 to 2 of an input starting at 1001 give out_1001.png, out_1002.png
        // and out_1003.png.
        for (int n = r.first; n <= r.last && sequence; ++n)
            r.output_files.push_back(sequence_path(k.output, r.number(n)));
        if (!sequence) r.output_files.push_back(k.output);
        std::string folder = folder_problem(k.output);
        if (!folder.empty()) return r.fail(r.output_label() + ": " + folder);
    }
    if (k.contact_sheet.empty()) return EXIT_OK;
    const std::string label = "--contact-sheet " + quoted(k.contact_sheet);
    r.sheet.path = k.contact_sheet;
    r.sheet.kind = output_kind_for_path(k.contact_sheet);
    if (r.sheet.kind == nullptr || !r.sheet.kind->image ||
        media_kind(k.contact_sheet) != MediaKind::IMAGE || k.contact_sheet == STANDARD_STREAM)
        return r.fail(label + ": the contact sheet is one image file: .png .tga .bmp or .jpg");
    // The sheet's own size is derived from the frame size, so this needs the w and h set by
    // open_inputs.
    contact_sheet_size(r.w, r.h, &r.sheet.w, &r.sheet.h);
    std::string folder = folder_problem(k.contact_sheet);
    if (!folder.empty()) return r.fail(label + ": " + folder);
    return EXIT_OK;
}

// No output may be an input or another output: by inode, by folder and name, and by
// every name a sequence pattern can produce.
int check_clashes(KeyRun& r) {
    const KeyOptions& k = r.k;
    std::vector<FileSet> inputs;
    // An empty pattern tells the comparison that the set is just its listed files.
    auto pattern_of = [](const FrameReader& f, const std::string& path) {
        return f.kind() == MediaKind::SEQUENCE ? path : std::string();
    };
    inputs.push_back({r.input_label(), r.input->files(), pattern_of(*r.input, k.input)});
    if (r.background)
        inputs.push_back({"BACKGROUND " + quoted(k.background), r.background->files(),
                          pattern_of(*r.background, k.background)});
    if (!k.hand_work.empty())
        inputs.push_back({"--hand-work " + quoted(k.hand_work), {k.hand_work}, ""});
    std::vector<FileSet> outputs;
    // An empty list means standard output, whose name must not be taken for a path when asking for
    // its media kind.
    const bool sequence = !r.output_files.empty() && media_kind(k.output) == MediaKind::SEQUENCE;
    outputs.push_back({r.output_label(), r.output_files, sequence ? k.output : ""});
    if (!k.contact_sheet.empty())
        outputs.push_back({"--contact-sheet " + quoted(k.contact_sheet), {k.contact_sheet}, ""});
    return check_outputs_apart(inputs, outputs, r.err());
}

// OUTPUT is settled first. If it is refused, the console is not asked about the contact sheet.
int check_existing_outputs(KeyRun& r) {
    int status = check_existing(r.output_label(), r.output_files, r.k.overwrite, r.console);
    if (status == EXIT_OK && !r.k.contact_sheet.empty())
        status = check_existing("--contact-sheet " + quoted(r.k.contact_sheet), {r.k.contact_sheet},
                                r.k.overwrite, r.console);
    return status;
}

// A hand-work file is a regular, readable text file; what it holds is counted now so
// that the load can say what it skipped. Bytes of 0 never occur in a saved file:
// such a file is refused rather than read for the few lines that happen to parse.
int check_hand_work(KeyRun& r) {
    const std::string& path = r.k.hand_work;
    if (path.empty()) return EXIT_OK;
    const std::string label = "--hand-work " + quoted(path);
    struct stat s;
    if (stat(path.c_str(), &s) != 0) return r.fail(label + ": " + std::strerror(errno));
    if (!S_ISREG(s.st_mode)) return r.fail(label + ": not a regular file");
    std::ifstream file(path, std::ios::binary);
    if (!file) return r.fail(label + ": " + std::strerror(errno));
    char buffer[65536];
    // The last read usually comes up short and fails although it delivered bytes, hence the second
    // condition. A file of 70000 bytes gives 65536, then a failed read with 4464 that are still
    // examined, then 0, which ends the loop.
    while (file.read(buffer, sizeof(buffer)) || file.gcount() > 0) {
        if (std::memchr(buffer, 0, static_cast<size_t>(file.gcount())) != nullptr)
            return r.fail(label + ": not a hand-work file (it holds binary data)");
    }
    if (!count_hand_work_csv(path.c_str(), &r.hand_work_count))
        return r.fail(label + ": " + std::strerror(errno));
    // Text was found but none of it parsed, so the file is something else. A file with no pieces
    // at all passes this test.
    if (r.hand_work_count.pieces > 0 && r.hand_work_count.records == 0)
        return r.fail(label + ": not a hand-work file (no line holds frame, hold, pen, x, y)");
    return EXIT_OK;
}

int open_writers(KeyRun& r) {
    std::string why;
    // The callback refers to r and takes the tally when the writer calls it, so it reports the
    // counts of that moment and not the zeros present at opening. r must therefore still be alive
    // at that time.
    if (r.worker())
        r.writer = raw_frame_writer(r.k.worker_raw_fd, r.output, r.first, r.last - r.first + 1,
                                    [&r] { return r.watch.tally(); });
    else
        r.writer = open_output(r.output, &why);
    if (!r.writer) return r.fail(r.output_label() + ": " + why);
    // Encoding overlaps the keying of the next frame.
    r.writer = queued_writer(std::move(r.writer), r.w, r.h);
    if (r.k.contact_sheet.empty()) return EXIT_OK;
    r.sheet_writer = open_output(r.sheet, &why);
    if (!r.sheet_writer) return r.fail("--contact-sheet " + quoted(r.k.contact_sheet) + ": " + why);
    return EXIT_OK;
}

// Decoding runs ahead on threads of its own; a worker of --jobs, one of many
// processes, decodes each frame in one thread.
void read_ahead(KeyRun& r) {
    // Set before the readers start to work ahead, so that the parallel processes do not each
    // spread their decoding over many threads.
    if (r.worker()) set_decoder_threads(1);
    read_ahead(&r.input, &r.background, r.k.input, r.first, r.last, r.head_frame);
}

void build_edit(KeyRun& r, host::Edit& edit) {
    // Only --alpha needs the pictures as read.
    KeepFrame keep;
    if (r.k.alpha) {
        // The callback copies this local pointer and so owns a share of the pictures, independent
        // of r.
        std::shared_ptr<RecentFrames> recent = r.recent;
        keep = [recent](int n, const std::vector<PIXEL>& rgb) { recent->keep(n, rgb); };
    }
    // INPUT fills edit frames 0 to n_input - 1 and BACKGROUND follows directly. With 100 input
    // frames and a still background the edit has 200 frames, and at the default head_frame of 100,
    // frame 99 meets frame 199. Appending in the other order would break that distance.
    edit.append_frames(r.n_input, frame_loader(r.input.get(), r.input_label(), keep));
    if (r.background) {
        // A still background serves every INPUT frame (its reader gives the same
        // picture for every frame number).
        int n_background = r.background->still() ? r.n_input : r.background->frame_count();
        edit.append_frames(
            n_background, frame_loader(r.background.get(), "BACKGROUND " + quoted(r.k.background)));
    }
    edit.file_name = r.k.input;
    edit.video_rate = r.rate.num;
    edit.video_scale = r.rate.den;
    // An edit is open throughout; the host is saving while it writes OUTPUT.
    edit.editing = true;
    edit.saving = false;
    // Frames whose comparison frame lies beyond the edit pass unchanged, as in the editor.
    const int compared_up_to = edit.frame_count() - 1 - r.head_frame;
    // With 100 input frames, a 60-frame background and head_frame 100, the edit has 160 frames and
    // the last comparable one is 160 - 1 - 100 = 59. Keying 0 to 99 then reports 60 to 99. A range
    // that starts later is reported from its own first frame.
    if (r.last > compared_up_to) {
        int from = r.first > compared_up_to + 1 ? r.first : compared_up_to + 1;
        note(r.err(), r.k.quiet,
             "frames " + std::to_string(from) + " to " + std::to_string(r.last) +
                 " have no comparison frame (head_frame " + std::to_string(r.head_frame) +
                 ") and pass unchanged");
    }
}

void set_parameter(host::Host& host, const char* name, int value) {
    // The result is used without a test, so callers must pass a name that find_parameter knows.
    // Track bars and check boxes are numbered separately, which is why the kind decides the
    // setter.
    const host::ParameterName* p = host::find_parameter(name);
    if (p->is_check)
        host.set_check(p->index, value);
    else
        host.set_track(p->index, value);
}

// The filter, set up as the user would in its window.
int set_up_filter(KeyRun& r, host::Host& host) {
    std::string why;
    // The order below decides which value wins: measured settings, then --set options, then the
    // values the run itself depends on. Whatever is set later replaces what came before.
    if (!host.start(&why)) return r.fail("cannot start the filter: " + why);
    // Measured settings first, so that an explicit --set wins over --auto.
    if (r.k.auto_settings && !apply_auto_settings(r.k, r.input.get(), r.background.get(),
                                                  r.head_frame, &host, r.err(), &why))
        return r.fail("--auto: " + why);
    for (const Setting& s : r.k.settings) {
        if (s.is_check)
            host.set_check(s.index, s.value);
        else
            host.set_track(s.index, s.value);
    }
    // Set after the --set options so that the filter compares at the same distance that
    // check_frames tested and build_edit used for its note.
    set_parameter(host, "head_frame", r.head_frame);
    // These override any --set of the same names. write_frames reads the alpha plane from the
    // filter's picture, so another output mode would put colours into the alpha.
    if (r.k.alpha) {
        // The alpha plane is the matte: subject white (opaque), background black.
        set_parameter(host, "mask_type", 3);
        set_parameter(host, "mask_color1", 0);
        set_parameter(host, "mask_color2", 7);
    }
    for (int i = 0; i < 3; ++i) {
        // An empty view means the option was not given, and the window's present selection stays.
        if (r.k.views[i].empty()) continue;
        if (!host.select_list_item(VIEW_LISTS[i].control_id, r.k.views[i]))
            return r.fail(std::string(VIEW_LISTS[i].option) + " " + r.k.views[i] +
                          ": the filter window has no such list item");
    }
    return EXIT_OK;
}

// Loads the file through the filter's own button and dialog, as a user would; the
// count is the log's.
int load_hand_work(KeyRun& r, host::Host& host) {
    const std::string& path = r.k.hand_work;
    if (path.empty()) return EXIT_OK;
    const std::string label = "--hand-work " + quoted(path);
    // Requests and message boxes pile up in lists, so the sizes from before the command are what
    // shows whether this load added one.
    size_t requests = host.dialog_requests.size();
    size_t boxes = portable::message_boxes().size();
    // Must be in place before the command is sent, because the dialog is answered from it while
    // the command runs.
    host.load_answer = host::DialogAnswer{true, path};
    host.command(ID_HANDWORK_LOAD);
    if (host.dialog_requests.size() == requests)
        return r.fail(label + ": the filter did not ask for a hand-work file");
    std::vector<portable::MessageBoxRecord> shown = portable::message_boxes();
    // A new message box is taken as the filter's complaint about the file, and its text becomes
    // the reason. This is tested before the log is counted, so a failed load is not reported as
    // loaded points.
    if (shown.size() > boxes) return r.fail(label + ": " + utf8_from_cp932(shown.back().text));
    const long long loaded = ::count();
    // Two different losses: pieces that held no record, and records the log did not take. With 12
    // pieces, 10 records and 10 points loaded, 2 lines were skipped and 0 records dropped.
    const long long skipped = r.hand_work_count.pieces - r.hand_work_count.records;
    const long long dropped = r.hand_work_count.records - loaded;
    std::string text = "loaded " + std::to_string(loaded) + " hand-work point" +
                       (loaded == 1 ? "" : "s") + " from " + path;
    if (skipped > 0)
        text += "; " + std::to_string(skipped) + (skipped == 1 ? " line" : " lines") +
                " without a record skipped";
    if (dropped > 0)
        text += "; " + std::to_string(dropped) + " records past the first " +
                std::to_string(HANDWORK_LOG_CAPACITY) + " dropped (the filter holds no more)";
    // Dropped records are reported even with the quiet option, since part of the user's work is
    // then missing from the key. Skipped lines alone stay quiet.
    note(r.err(), r.k.quiet && dropped <= 0, text);
    return EXIT_OK;
}

// The picture of INPUT frame n as it was read (for --alpha): the kept one, or read again
// into `spare`. Null with a reason when it cannot be read.
const PIXEL* input_picture(KeyRun& r, int n, std::vector<PIXEL>* spare, std::string* error) {
    // The pointer returned for a kept picture leads into the map's own vector. It holds until
    // `keep` replaces or erases that frame, so it has to be used before further frames are loaded.
    auto kept = r.recent->frames.find(n);
    if (kept != r.recent->frames.end()) return kept->second.data();
    spare->resize(static_cast<size_t>(r.w) * r.h);
    return r.input->read(n, spare->data(), error) ? spare->data() : nullptr;
}

// Every parameter of the filter as the run set it up (the --auto measurement and the
// --set options applied), for the workers.
std::vector<Setting> filter_settings(const host::Host& host) {
    // Reads the values back from the host instead of repeating the options, so it must be called
    // after set_up_filter.
    std::vector<Setting> settings;
    for (int i = 0; i < host::PARAMETER_NAME_COUNT; ++i) {
        const host::ParameterName& p = host::PARAMETER_NAMES[i];
        settings.push_back(Setting{p.identifier, p.is_check, p.index,
                                   p.is_check ? host.check(p.index) : host.track(p.index)});
    }
    return settings;
}

int write_frames(KeyRun& r, host::Edit& edit, host::Host& host) {
    edit.saving = true;
    // Both ends count: frames 10 to 19 are 10 frames.
    const int total = r.last - r.first + 1;
    Progress progress(r.err(), total, r.console.terminal && !r.k.quiet);
    // Kept in r because write_sheet must know later whether this process did the filtering itself.
    r.jobs = worker_count(r.k, r.first, r.last);
    if (r.jobs > 1) {
        // The fields are filled by position, so their order here must follow the struct's
        // declaration. The workers' frames go to this process's writer, and r.watch is passed
        // along so that the report in run_key covers their counts.
        ParallelKey job{&r.k,
                        r.first,
                        r.last,
                        r.jobs,
                        r.w,
                        r.h,
                        r.k.alpha,
                        r.output_label(),
                        filter_settings(host),
                        &r.watch,
                        r.input->keyframes()};
        int status = key_in_workers(job, r.writer.get(), &progress, r.err());
        progress.finish();
        return status;
    }
    std::vector<PIXEL> row(static_cast<size_t>(r.w)), picture;
    std::vector<unsigned char> alpha;
    std::string why;
    for (int n = r.first; n <= r.last; ++n) {
        const PIXEL_YC* out = host.process(n);
        // A keyed frame is counted before the error test, but nothing is counted when the filter
        // returned no frame.
        if (out != nullptr) r.watch.frame(host, n, r.head_frame);
        // A read error in the edit is checked even when the filter did return a picture, since
        // that picture would be built on a missing frame. Its message is preferred because it
        // names the cause.
        if (edit.failed() || out == nullptr) {
            progress.finish();
            return r.fail(edit.failed() ? edit.error()
                                        : "frame " + std::to_string(n) + " could not be filtered");
        }
        // The writer converts the filter's frame as it needs it.
        OutputFrame frame;
        frame.number = r.number(n);
        frame.yc = out;
        // Rows of the filter's frame are max_w pixels apart. Using the picture's width instead
        // would shear narrower pictures.
        frame.yc_stride = edit.max_w();
        if (r.output.time_base.num > 0) {
            // keep_stream_properties has made sure of one timestamp per frame. They are passed on
            // unshifted, so a range starting at frame 50 keeps the time of frame 50.
            const std::vector<int64_t>& ts = r.input->timestamps();
            frame.pts = ts[n];
            // A frame lasts until the next one in INPUT, even if that one lies outside the range.
            // The very last repeats the interval before it: times 0, 1001 and 2500 give durations
            // 1001, 1499 and 1499. A one-frame input gives 0.
            frame.duration =
                n + 1 < r.n_input ? ts[n + 1] - ts[n] : (n > 0 ? ts[n] - ts[n - 1] : 0);
        }
        if (r.k.alpha) {
            // The matte is the red of the filter's frame; the picture is the input's.
            alpha.resize(static_cast<size_t>(r.w) * r.h);
            for (int y = 0; y < r.h; ++y) {
                // One row at a time is converted, and just the picture's w pixels of it, so the
                // unused rest of the row never reaches the alpha plane.
                host::yc_to_rgb_row(row.data(), out + static_cast<size_t>(y) * edit.max_w(), r.w);
                for (int x = 0; x < r.w; ++x) alpha[static_cast<size_t>(y) * r.w + x] = row[x].r;
            }
            // The filter's frame holds the matte here, so it is withdrawn as the colour source and
            // the input picture takes its place.
            frame.yc = nullptr;
            frame.rgb = input_picture(r, n, &picture, &why);
            if (frame.rgb == nullptr) {
                progress.finish();
                return r.fail(r.input_label() + ": " + why);
            }
            frame.alpha = alpha.data();
        }
        if (!r.writer->write_frame(frame, &why)) {
            progress.finish();
            return r.fail(r.output_label() + ": " + why);
        }
        progress.update(n - r.first + 1);
    }
    progress.finish();
    return EXIT_OK;
}

// The contact sheet: input, background, split view and output of one frame.
int write_sheet(KeyRun& r, host::Edit& edit, host::Host& host) {
    // Runs after write_frames, whose r.jobs it reads, and before finish_outputs, which completes
    // the sheet's file.
    if (!r.sheet_writer) return EXIT_OK;
    const int n = r.sheet_frame;
    // The split view depends on the frame filtered before (filtering the same frame
    // again is a re-key); after workers did the filtering, this process filters the
    // last frame first, as one process would have, so the sheet is the same.
    if (r.jobs > 1) host.process(r.last);
    std::vector<PIXEL> panel_in, panel_bg, panel_split, panel_out;
    const PIXEL_YC* out = host.process(n);
    // Each result is copied to its own panel before the next process call, so the panels do not
    // depend on how long the returned frame stays valid.
    if (out != nullptr) to_rgb(out, edit.max_w(), r.w, r.h, &panel_out);
    const host::ParameterName* split = host::find_parameter("debug_split");
    // The user's setting is remembered and put back after the split view is taken, leaving the
    // filter as set_up_filter arranged it for the report that follows.
    int was = host.check(split->index);
    host.set_check(split->index, 1);
    out = host.process(n);
    if (out != nullptr) to_rgb(out, edit.max_w(), r.w, r.h, &panel_split);
    host.set_check(split->index, was);
    const PIXEL_YC* a = edit.frame(n);
    if (a != nullptr) to_rgb(a, edit.max_w(), r.w, r.h, &panel_in);
    // Without a frame at this distance the panel is left empty and labelled "(none)".
    const PIXEL_YC* b = edit.frame(n + r.head_frame);
    if (b != nullptr) to_rgb(b, edit.max_w(), r.w, r.h, &panel_bg);
    // Tested once after all four panels. It separates a frame that could not be read, which fails
    // the run, from one that is merely absent, which leaves an empty panel.
    if (edit.failed()) return r.fail(edit.error());
    std::string f = std::to_string(n);
    SheetPanel panels[4] = {
        {"input, frame " + f, panel_in.empty() ? nullptr : panel_in.data()},
        {std::string("background") + (b == nullptr ? " (none)" : ""),
         panel_bg.empty() ? nullptr : panel_bg.data()},
        {"split view", panel_split.empty() ? nullptr : panel_split.data()},
        {"output", panel_out.empty() ? nullptr : panel_out.data()},
    };
    std::vector<PIXEL> sheet;
    draw_contact_sheet(r.w, r.h, panels, &sheet);
    OutputFrame frame;
    frame.rgb = sheet.data();
    std::string why;
    if (!r.sheet_writer->write_frame(frame, &why))
        return r.fail("--contact-sheet " + quoted(r.k.contact_sheet) + ": " + why);
    return EXIT_OK;
}

// Both files are complete before either replaces what was there.
int finish_outputs(KeyRun& r) {
    std::string why;
    // Accepting the frames is not enough for success: a failure while completing the file still
    // fails the run.
    if (!r.writer->finish(&why)) return r.fail(r.output_label() + ": " + why);
    if (r.sheet_writer && !r.sheet_writer->finish(&why))
        return r.fail("--contact-sheet " + quoted(r.k.contact_sheet) + ": " + why);
    const int total = r.last - r.first + 1;
    // Comes after both finish calls, so the message never claims a file that failed to complete.
    note(r.err(), r.k.quiet,
         "wrote " + frames_text(total) +
             (r.k.output == STANDARD_STREAM ? " to standard output" : " to " + r.k.output) +
             (r.sheet_writer ? " and the contact sheet " + r.k.contact_sheet : ""));
    return EXIT_OK;
}

}  // namespace

int check_outputs_apart(const std::vector<FileSet>& inputs, const std::vector<FileSet>& outputs,
                        std::ostream& err) {
    // Each output is compared with all inputs and then with the outputs after it. Starting at o +
    // 1 avoids comparing a set with itself and tests each pair once.
    for (size_t o = 0; o < outputs.size(); ++o) {
        for (const FileSet& in : inputs) {
            std::string f = shared_file(outputs[o], in);
            // The shared name is added in brackets where the label does not already tell it: when
            // the input has several files, or when the clash was found under another name.
            if (!f.empty())
                return failed(
                    err, outputs[o].label + " would overwrite an input: " + in.label +
                             (f != in.files.front() || in.files.size() > 1 ? " (" + f + ")" : ""));
        }
        for (size_t p = o + 1; p < outputs.size(); ++p) {
            std::string f = shared_file(outputs[o], outputs[p]);
            if (!f.empty())
                return failed(err, outputs[p].label + " is the same file as " + outputs[o].label);
        }
    }
    return EXIT_OK;
}

int check_existing(const std::string& label, const std::vector<std::string>& files,
                   Overwrite overwrite, Console& console) {
    // An empty list, as for standard output, has nothing that exists and passes at once.
    std::string first = first_existing(files);
    if (first.empty()) return EXIT_OK;
    // Starts at -1 so that the first existing file, named in the message, is not counted among the
    // others: three existing files give -1 + 3 = 2, "and 2 more".
    int more = -1;
    for (const std::string& f : files) {
        struct stat s;
        // lstat looks at the name itself, so a link whose target is gone still counts as existing.
        // stat below follows the link: a link to a regular file passes, while a broken one is
        // refused.
        if (lstat(f.c_str(), &s) != 0) continue;
        ++more;
        if (stat(f.c_str(), &s) != 0 || !S_ISREG(s.st_mode))
            return failed(console.err,
                          label + ": " + f +
                              " is not a regular file (a device, a folder or a broken link); "
                              "mokurina replaces only files");
    }
    const std::string what =
        more > 0 ? first + " and " + std::to_string(more) + " more files of the sequence exist"
                 : first + " exists";
    const char* them = more > 0 ? "them" : "it";
    // Reached after the file type test, so even -y does not permit replacing a device or a folder.
    switch (overwrite) {
        case Overwrite::ALWAYS:
            return EXIT_OK;
        case Overwrite::NEVER:
            return failed(console.err, label + ": " + what + "; not replaced (-n)");
        case Overwrite::ASK:
            break;
    }
    // Without a way to ask, the answer is no, and the message names the option that permits
    // replacing. Nothing is overwritten by default.
    if (!console.ask) return failed(console.err, label + ": " + what + "; -y replaces " + them);
    if (console.ask("mokurina: " + what + ". Replace " + them + "? [y/N] ")) return EXIT_OK;
    return failed(console.err, label + ": " + what + "; not replaced");
}

int run_key(const KeyOptions& k, Console& console) {
    // Called again although cli_main has done so, because the wish for verbose messages is known
    // only after the options are parsed.
    capture_ffmpeg_log(&console.err, k.verbose);
    KeyRun r(k, console);
    // Every file and number is checked before a frame is filtered. A worker of --jobs
    // writes to its parent only: OUTPUT's checks (clashes, existing files) are the
    // parent's, made before the worker started.
    for (int (*step)(KeyRun&) : {open_inputs, check_frames, describe_outputs, check_clashes,
                                 check_hand_work, check_existing_outputs, open_writers}) {
        // Steps are recognised by their function address, so splitting or renaming one of these
        // two means changing this line as well.
        if (r.worker() && (step == check_clashes || step == check_existing_outputs)) continue;
        // The order of the list matters: sizes come before ranges, ranges before output plans, and
        // plans before the checks on their files. open_writers is last so that a refused run has
        // not opened an output.
        int status = step(r);
        if (status != EXIT_OK) return status;
    }
    // Receives the addresses of the reader pointers and so can put other readers in their place.
    // It must run before build_edit, which hands the plain pointers to the edit's loaders.
    read_ahead(r);
    // The edit borrows the readers in r, and the host below borrows the edit. Declared in this
    // order they are destroyed in reverse, so no borrower outlives what it uses.
    host::Edit edit(r.w, r.h);
    build_edit(r, edit);
    host::Host host(GetFilterTable(), host::linked_plugin_module(), &edit);
    // From here a failure skips the remaining steps but still reaches the common return. Settings
    // and hand work must be in the filter before the first frame is processed.
    int status = set_up_filter(r, host);
    if (status == EXIT_OK) status = load_hand_work(r, host);
    if (status == EXIT_OK) status = write_frames(r, edit, host);
    if (status == EXIT_OK) status = write_sheet(r, edit, host);
    if (status == EXIT_OK) status = finish_outputs(r);
    // A worker's counts go to its parent, which reports for the run.
    if (status == EXIT_OK && !r.worker())
        r.watch.report(host, r.head_frame, r.k.auto_settings, r.err());
    return status;
}

namespace {

int info_command(const std::vector<std::string>& args, Console& console) {
    if (!args.empty()) {
        console.err << "mokurina: info takes no arguments\n(mokurina --help shows the options)\n";
        return EXIT_USAGE;
    }
    return run_info(console.out, console.err);
}

int key_command(const std::vector<std::string>& args, Console& console) {
    KeyOptions key;
    std::string error;
    // A mistake in the arguments gives EXIT_USAGE with a pointer to the help, while failures
    // during the run give EXIT_FAILED.
    if (!parse_key(args, GetFilterTable(), &key, &error)) {
        console.err << "mokurina: " << error << "\n(mokurina --help shows the options)\n";
        return EXIT_USAGE;
    }
    return run_key(key, console);
}

// suggest and plate take the verb with their arguments.
int advisor_command(const char* verb, const std::vector<std::string>& args, Console& console) {
    // cli_main has removed the verb, but run_advisor_command expects it first. For `suggest a.mov`
    // the list arrives as a.mov and is passed on as suggest, a.mov.
    std::vector<std::string> with_verb{verb};
    with_verb.insert(with_verb.end(), args.begin(), args.end());
    return run_advisor_command(with_verb, console);
}

int suggest_command(const std::vector<std::string>& args, Console& console) {
    return advisor_command("suggest", args, console);
}

int plate_command(const std::vector<std::string>& args, Console& console) {
    return advisor_command("plate", args, console);
}

int serve_command(const std::vector<std::string>& args, Console& console) {
    // Passes just the two streams, so the console's question and terminal flag do not reach the
    // server.
    return serve_main(args, console.out, console.err);
}

}  // namespace

// Both the dispatch and the list of commands in error messages are made from this table, in this
// order. Each function receives the arguments after the verb.
const Subcommand SUBCOMMANDS[] = {
    {"key", key_command},     {"suggest", suggest_command}, {"plate", plate_command},
    {"serve", serve_command}, {"info", info_command},
};
const int SUBCOMMAND_COUNT = sizeof(SUBCOMMANDS) / sizeof(SUBCOMMANDS[0]);

int cli_main(const std::vector<std::string>& raw, Console& console) {
    capture_ffmpeg_log(&console.err, false);
    std::vector<std::string> args = normalised_arguments(raw);
    // Help and version are looked for in the whole line before any command runs, so `key --help`
    // prints the help instead of keying. After "--" the words are plain arguments and the search
    // stops.
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a == "-h" || a == "--help") {
            console.out << usage_text();
            return EXIT_OK;
        }
        if (a == "--version") {
            console.out << "mokurina, host of " << utf8_from_cp932(GetFilterTable()->information)
                        << " (FFmpeg " << av_version_info() << ")\n";
            return EXIT_OK;
        }
    }
    // Joined from the table as "key or suggest or plate or serve or info", for the two messages
    // below.
    std::string commands;
    for (int i = 0; i < SUBCOMMAND_COUNT; ++i)
        commands += std::string(i == 0 ? "" : " or ") + SUBCOMMANDS[i].name;
    if (args.empty()) {
        console.err << "mokurina: give a command: " << commands
                    << "\n(mokurina --help shows the options)\n";
        return EXIT_USAGE;
    }
    if (args[0] == "help") {
        console.out << usage_text();
        return EXIT_OK;
    }
    // The name must match in full, as abbreviations are not looked up. The verb is dropped from
    // the arguments passed on.
    for (int i = 0; i < SUBCOMMAND_COUNT; ++i)
        if (args[0] == SUBCOMMANDS[i].name)
            return SUBCOMMANDS[i].run(std::vector<std::string>(args.begin() + 1, args.end()),
                                      console);
    console.err << "mokurina: unknown command '" << args[0] << "': use " << commands
                << "\n(mokurina --help shows the options)\n";
    return EXIT_USAGE;
}

int cli_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             bool terminal) {
    // The null question makes check_existing refuse an existing output unless replacing was
    // requested in the options.
    Console console{out, err, terminal, nullptr};
    return cli_main(args, console);
}

}  // namespace cli
