/*
 * Carries out the `suggest` and `plate` commands and does the measuring by which a keying run can
 * set and judge itself. Arguments become one AdvisorOptions: for `suggest`, sampled pairs of a
 * frame and its clean take go through advise() and the advice is printed; for `plate`, the median
 * of sampled frames is written as an image. apply_auto_settings sends the same measurement into
 * the host's parameters instead. KeyWatch follows a run: frame() tallies keyed frames, add()
 * merges tallies, and report() comes after both because it judges the totals.
 */
#include "cli/advisor_command.h"

#include "cli/advisor.h"
#include "cli/file_identity.h"
#include "cli/frame_sampler.h"
#include "cli/plate.h"
#include "cli/text.h"
#include "host/color.h"
#include "host/parameter_names.h"

#include <cstdio>
#include <memory>

namespace cli {

namespace {

// Printed for either verb, so a new option needs an entry here as well as a branch in
// parse_advisor.
const char* const SUGGEST_USAGE =
    "usage: mokurina suggest INPUT [-b BACKGROUND | --head-frame K] [--frames FIRST:LAST]\n"
    "                        [--samples N] [--json]\n"
    "       mokurina plate INPUT -o PLATE.png [--frames FIRST:LAST] [--samples N]\n"
    "                        [--unstill-mask MASK.png] [-y | -n] [-q]\n";

// A usage error in one line and a pointer to the help, as the other commands do.
int usage(std::ostream& err, const std::string& verb, const std::string& message) {
    err << "mokurina: " << message << "\n(mokurina " << verb << " --help shows the options)\n";
    return EXIT_USAGE;
}

// For failures after the arguments have been accepted. It returns EXIT_FAILED, so a caller can
// report and leave in one statement.
int failed(std::ostream& err, const std::string& message) {
    err << "mokurina: " << message << "\n";
    return EXIT_FAILED;
}

// Filled by parse_advisor and read by both commands. Fields that belong to the other verb keep
// their defaults, which the final checks of parse_advisor rely on.
struct AdvisorOptions {
    std::string verb;
    std::string input, background, output, unstill_mask;
    bool head_frame_given = false;
    int head_frame = 0;
    // A negative `last` means up to the final frame; it is resolved once the input is open and its
    // frame count known.
    int first = 0, last = -1;
    int samples = -1;  // -1: the verb's default
    bool json = false, quiet = false;
    Overwrite overwrite = Overwrite::ASK;  // plate: -y, -n
};

// Reads --frames. "7" gives 7..7, "7:" gives 7 and -1 (to the end), ":7" gives 0..7, and ":" alone
// is refused. A reversed range such as "7:3" fails because the end is compared with the start
// parsed just before it. The outputs may already be changed when it returns false.
bool parse_range(const std::string& text, int* first, int* last) {
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return parse_int(text, first) && *first >= 0 && (*last = *first, true);
    std::string a = text.substr(0, colon), b = text.substr(colon + 1);
    *first = 0;
    *last = -1;
    if (a.empty() && b.empty()) return false;
    if (!a.empty() && !(parse_int(a, first) && *first >= 0)) return false;
    if (!b.empty() && !(parse_int(b, last) && *last >= *first)) return false;
    return true;
}

// Fills `o` from the verb in args[0], which must exist, and the arguments after it. On false,
// `error` holds one line for usage() and `o` may be partly filled. The checks that need several
// options together wait until the loop is over, so the order of options doesn't matter.
bool parse_advisor(const std::vector<std::string>& args, AdvisorOptions* o, std::string* error) {
    o->verb = args[0];
    const bool plate = o->verb == "plate";
    std::vector<std::string> positional;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i], v;
        // Moves `i` past the option's value, so the loop doesn't see that value again as an
        // argument. The next argument is taken whatever it looks like, even with a leading dash.
        auto value = [&]() {
            if (i + 1 >= args.size()) {
                *error = arg + ": a value is missing";
                return false;
            }
            v = args[++i];
            return true;
        };
        // Testing the verb in each branch lets an option of the other verb fall through to the
        // "unknown option" error.
        if (!plate && (arg == "-b" || arg == "--background")) {
            if (!value()) return false;
            o->background = v;
        } else if (!plate && arg == "--head-frame") {
            if (!value()) return false;
            // Zero is refused because the clean take of frame n is frame n + K: with K = 0 each
            // frame would be compared with itself.
            if (!parse_int(v, &o->head_frame) || o->head_frame < 1) {
                *error = "--head-frame " + v + ": expected a frame number from 1";
                return false;
            }
            o->head_frame_given = true;
        } else if (plate && (arg == "-o" || arg == "--output")) {
            if (!value()) return false;
            o->output = v;
        } else if (plate && arg == "--unstill-mask") {
            if (!value()) return false;
            o->unstill_mask = v;
        } else if (plate && (arg == "-y" || arg == "-n")) {
            const Overwrite mode = arg == "-y" ? Overwrite::ALWAYS : Overwrite::NEVER;
            // Repeating the same flag is accepted; the opposite one is an error in either order,
            // so neither silently wins.
            if (o->overwrite != Overwrite::ASK && o->overwrite != mode) {
                *error = "-y and -n contradict each other";
                return false;
            }
            o->overwrite = mode;
        } else if (arg == "--frames") {
            if (!value()) return false;
            if (!parse_range(v, &o->first, &o->last)) {
                *error = "--frames " + v + ": expected FIRST:LAST, FIRST:, :LAST or N";
                return false;
            }
        } else if (arg == "--samples") {
            if (!value()) return false;
            // The lower bound of 1 keeps a given number apart from the default -1, so later code
            // can test `samples > 0` to see whether one was given.
            if (!parse_int(v, &o->samples) || o->samples < 1 || o->samples > 99) {
                *error = "--samples " + v + ": expected 1 to 99";
                return false;
            }
        } else if (!plate && arg == "--json") {
            o->json = true;
        } else if (arg == "-q" || arg == "--quiet") {
            o->quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = o->verb + ": unknown option " + arg;
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 1) {
        *error = o->verb + ": give one INPUT file";
        return false;
    }
    o->input = positional[0];
    // Both sides are equal exactly when both sources are given (false == false) or neither is
    // (true == true), so one comparison enforces "one of the two".
    if (!plate && o->background.empty() == !o->head_frame_given) {
        *error = "suggest: give the clean take, either -b BACKGROUND or --head-frame K";
        return false;
    }
    if (plate && o->output.empty()) {
        *error = "plate: give the output image with -o PLATE.png";
        return false;
    }
    // For `suggest` both names are empty and the loop does nothing; for `plate` the mask is
    // optional and the output has been required above.
    for (const std::string* out : {&o->output, &o->unstill_mask})
        if (!out->empty() && media_kind(*out) != MediaKind::IMAGE) {
            *error = "plate: " + quoted(*out) + " must be an image (.png, .bmp, .tga, .jpg)";
            return false;
        }
    return true;
}

// `count` frame numbers spread evenly over first..last, ascending, without repeats.
std::vector<int> spread(int first, int last, int count) {
    std::vector<int> out;
    // Both ends are included, so 3..5 spans 3 frames. A range that ends before it starts gives an
    // empty list, which sample_pairs turns into its error.
    const int span = last - first + 1;
    if (span <= 0) return out;
    // With no more samples than frames the step is at least 1, so the numbers come out distinct.
    if (count > span) count = span;
    for (int i = 0; i < count; ++i) {
        // A single sample takes the middle, which also avoids dividing by count - 1 = 0. Otherwise
        // the first and last frames are both hit: 0..9 with 5 samples gives 9 * i / 4 rounded
        // down, that is 0, 2, 4, 6, 9. The product is formed in 64 bits because a long range times
        // `i` could overflow an int.
        int n = count == 1
                    ? first + span / 2
                    : first + static_cast<int>((static_cast<int64_t>(span - 1) * i) / (count - 1));
        if (out.empty() || out.back() != n) out.push_back(n);
    }
    return out;
}

// The frames `numbers` of a reader (a video's reader seeks to the key frame before each
// one it cannot decode on to). With `slack` a frame up to that many before a wanted one
// may be taken instead where decoding starts from it, and `numbers` becomes the frames
// read.
bool read_frames(FrameReader* reader, std::vector<int>* numbers, std::vector<Frame>* out,
                 const std::string& what, std::string* error, int slack = 0) {
    // The list is replaced before reading, so the caller can pair other frames with the ones
    // really read.
    if (slack > 0) *numbers = frames_near_keyframes(*numbers, reader->keyframes(), slack);
    for (int n : *numbers) {
        Frame f;
        f.w = reader->w();
        f.h = reader->h();
        // The reader writes straight into this buffer, so it must hold w * h pixels before the
        // call.
        f.px.resize(static_cast<size_t>(f.w) * f.h);
        std::string why;
        // The first failure ends the read; frames read before it stay in `out`, and the callers
        // here give up on them.
        if (!reader->read(n, f.px.data(), &why)) {
            *error = what + ": " + why;
            return false;
        }
        out->push_back(std::move(f));
    }
    return true;
}

// The sampled pairs of a run: frame n with background n (a still background serves
// every frame), or with INPUT frame n + head_frame.
bool sample_pairs(const std::string& input_path, FrameReader* input,
                  const std::string& background_path, FrameReader* background, int head_frame,
                  int first, int last, int count, std::vector<Frame>* frames,
                  std::vector<Frame>* takes, std::string* error) {
    const int n_input = input->frame_count();
    // The range is cut to the frames that have a partner instead of being refused. With INPUT of
    // 100 frames and head_frame 10 the last usable frame is 89, whose take is frame 99.
    // `head_frame` has no effect when a background is given.
    int upto = last < 0 ? n_input - 1 : std::min(last, n_input - 1);
    if (background != nullptr && !background->still())
        upto = std::min(upto, background->frame_count() - 1);
    if (background == nullptr) upto = std::min(upto, n_input - 1 - head_frame);
    std::vector<int> numbers = spread(first, upto, count);
    if (numbers.empty()) {
        *error = "INPUT " + quoted(input_path) + ": no frame in the range has a clean take";
        return false;
    }
    // A frame of INPUT may move back to a key frame within its share of the range (such a
    // frame needs no decoding before it); the clean take's follow them.
    const int slack = numbers.size() > 1 ? numbers[1] - numbers[0] - 1 : 0;
    if (!read_frames(input, &numbers, frames, "INPUT " + quoted(input_path), error, slack))
        return false;
    if (background != nullptr) {
        // A still background is read once as frame 0 and then repeated, since advise() gets one
        // take per frame. A moving one is read at `numbers` as the first read left them.
        std::vector<int> at = background->still() ? std::vector<int>{0} : numbers;
        if (!read_frames(background, &at, takes, "BACKGROUND " + quoted(background_path), error))
            return false;
        while (takes->size() < frames->size()) takes->push_back(takes->front());
        return true;
    }
    // The clean take lies in INPUT itself; every frame is read by its number.
    for (int& n : numbers) n += head_frame;
    // No slack on this read: a take moved on its own would no longer lie head_frame after its
    // frame.
    return read_frames(input, &numbers, takes, "INPUT " + quoted(input_path), error);
}

// Opens the sources, checks their sizes, then measures. The report goes to `out` and errors go to
// `err`, so the JSON can be piped without messages mixed in.
int run_suggest(const AdvisorOptions& o, std::ostream& out, std::ostream& err) {
    std::string why;
    std::unique_ptr<FrameReader> input = open_frames(o.input, &why);
    if (!input) return failed(err, "INPUT " + quoted(o.input) + ": " + why);
    std::unique_ptr<FrameReader> background;
    if (!o.background.empty()) {
        background = open_frames(o.background, &why);
        if (!background) return failed(err, "BACKGROUND " + quoted(o.background) + ": " + why);
        // advise() needs frames and takes of one size, and nothing here rescales them.
        if (background->w() != input->w() || background->h() != input->h())
            return failed(err, "BACKGROUND " + quoted(o.background) +
                                   " and INPUT differ in size: both must have the same");
    }
    // advise() requires at least 8 x 8. Testing INPUT is enough, as the background has just been
    // found to have the same size.
    if (input->w() < 8 || input->h() < 8)
        return failed(err, "INPUT " + quoted(o.input) + ": frames smaller than 8x8");
    Advice advice;
    if (!measure_footage(o.input, input.get(), o.background, background.get(), o.head_frame,
                         o.first, o.last, o.samples, &advice, &why))
        return failed(err, why);
    out << (o.json ? advice_json(advice) : advice_text(advice));
    return EXIT_OK;
}

// Every output is checked before a frame is read, by the rules `key` follows.
int check_plate_outputs(const AdvisorOptions& o, const FrameReader& input, Console& console) {
    std::vector<FileSet> outputs{{"OUTPUT " + quoted(o.output), {o.output}, ""}};
    if (!o.unstill_mask.empty())
        outputs.push_back({"--unstill-mask " + quoted(o.unstill_mask), {o.unstill_mask}, ""});
    for (const FileSet& out : outputs) {
        std::string folder = folder_problem(out.files.front());
        if (!folder.empty()) return failed(console.err, out.label + ": " + folder);
    }
    // A sequence consists of many files, so its pattern is passed along with the file list; for
    // other kinds the pattern stays empty.
    const std::string pattern = input.kind() == MediaKind::SEQUENCE ? o.input : "";
    int status = check_outputs_apart({{"INPUT " + quoted(o.input), input.files(), pattern}},
                                     outputs, console.err);
    // The status is tested on each pass so that the first failure is the one returned and no later
    // output is looked at after it.
    for (const FileSet& out : outputs)
        if (status == EXIT_OK) status = check_existing(out.label, out.files, o.overwrite, console);
    return status;
}

// Output checks come before the sampling, so a bad path is reported before time is spent on
// decoding.
int run_plate(const AdvisorOptions& o, Console& console) {
    std::ostream& err = console.err;
    std::string why;
    std::unique_ptr<FrameReader> input = open_frames(o.input, &why);
    if (!input) return failed(err, "INPUT " + quoted(o.input) + ": " + why);
    const int last = o.last < 0 ? input->frame_count() - 1 : o.last;
    // Unlike the sampling of pairs, a range past the end is an error here and isn't cut. Together
    // with parse_range this leaves at least one frame to sample, so median_plate doesn't get an
    // empty list.
    if (o.first >= input->frame_count() || last >= input->frame_count())
        return failed(err, "--frames: INPUT " + quoted(o.input) + " has " +
                               std::to_string(input->frame_count()) + " frames");
    int status = check_plate_outputs(o, *input, console);
    if (status != EXIT_OK) return status;
    std::vector<Frame> samples;
    // Without --samples 21 frames are used, or as many as the range holds if that is fewer.
    std::vector<int> numbers = spread(o.first, last, o.samples > 0 ? o.samples : 21);
    if (!read_frames(input.get(), &numbers, &samples, "INPUT " + quoted(o.input), &why))
        return failed(err, why);
    Plate plate = median_plate(samples);
    const int w = plate.image.w, h = plate.image.h;
    if (!write_image(o.output, w, h, plate.image.px.data(), &why))
        return failed(err, "OUTPUT " + quoted(o.output) + ": " + why);
    if (!o.unstill_mask.empty()) {
        std::vector<PIXEL> mask(plate.unstill.size());
        for (size_t i = 0; i < mask.size(); ++i) {
            // White marks the pixels that were not still, black the rest.
            uint8_t v = plate.unstill[i] ? 255 : 0;
            mask[i] = PIXEL{v, v, v};
        }
        if (!write_image(o.unstill_mask, w, h, mask.data(), &why))
            return failed(err, "--unstill-mask " + quoted(o.unstill_mask) + ": " + why);
    }
    if (!o.quiet) {
        // Computed in double so that w * h can't overflow an int.
        const double share =
            static_cast<double>(plate.unstill_count) / (static_cast<double>(w) * h);
        char text[64];
        std::snprintf(text, sizeof(text), "%.2f%%", 100 * share);
        err << "mokurina: plate from the median of " << samples.size()
            << " frames: " << plate.unstill_count << " pixels (" << text
            << ") were never still (within " << plate.tolerance
            << " levels in fewer than half of the frames)"
            << (plate.unstill_count > 0 ? "; the plate may show the subject or a moving "
                                          "background there"
                                        : "")
            << "\n";
    }
    return EXIT_OK;
}

// Reads a parameter by name, whether it is a check box or a track bar. The name must be in the
// host's table, as the pointer found is used without a test.
int track_value(host::Host& host, const char* name) {
    const host::ParameterName* p = host::find_parameter(name);
    return p->is_check ? host.check(p->index) : host.track(p->index);
}

// Bit 0 of the index switches blue, bit 1 red and bit 2 green: 0 is black, 6 is red plus green, so
// yellow, and 7 is white.
PIXEL_YC palette_yc(int index) {
    PIXEL p;
    p.b = (index & 1) ? 255 : 0;
    p.r = (index & 2) ? 255 : 0;
    p.g = (index & 4) ? 255 : 0;
    return host::rgb_to_yc(p);
}

// No tolerance: a pixel matches a palette colour when all three components are equal, so
// palette_yc must yield exactly the values found in the filter's output.
bool same_yc(const PIXEL_YC& a, const PIXEL_YC& b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// Copies a host image, whose rows lie `stride` cells apart, into a Frame with rows packed to w, as
// advise() expects. The result owns its pixels.
Frame frame_rgb(const PIXEL_YC* yc, int stride, int w, int h) {
    Frame f;
    f.w = w;
    f.h = h;
    f.px.resize(static_cast<size_t>(w) * h);
    yc_to_pixels(yc, stride, w, h, f.px.data());
    return f;
}

}  // namespace

// The rest of the code treats a verb other than "plate" as `suggest`, so adding one here also
// means changing parse_advisor and run_advisor_command.
bool is_advisor_command(const std::string& verb) {
    return verb == "suggest" || verb == "plate";
}

// Help is looked for before parsing, so it is shown even when the other arguments are wrong or
// incomplete.
int run_advisor_command(const std::vector<std::string>& args, Console& console) {
    std::ostream &out = console.out, &err = console.err;
    for (const std::string& a : args)
        if (a == "-h" || a == "--help") {
            out << SUGGEST_USAGE;
            return EXIT_OK;
        }
    AdvisorOptions o;
    std::string error;
    if (!parse_advisor(args, &o, &error))
        return usage(err, args.empty() ? "suggest" : args[0], error);
    return o.verb == "plate" ? run_plate(o, console) : run_suggest(o, out, err);
}

// Shared by `suggest` and --auto. A sample count below 1 means the default of 5 pairs. On failure
// `advice` is left as it was and `error` says why.
bool measure_footage(const std::string& input_path, FrameReader* input,
                     const std::string& background_path, FrameReader* background, int head_frame,
                     int first, int last, int samples, Advice* advice, std::string* error) {
    std::vector<Frame> frames, takes;
    if (!sample_pairs(input_path, input, background_path, background, head_frame, first, last,
                      samples > 0 ? samples : 5, &frames, &takes, error))
        return false;
    *advice = advise(frames, takes);
    return true;
}

// Measures the footage and writes the proposed values into the host. Frames too small to measure
// count as success and leave the host's settings alone; a failed measurement returns false before
// any parameter is set.
bool apply_auto_settings(const KeyOptions& k, FrameReader* input, FrameReader* background,
                         int head_frame, host::Host* host, std::ostream& err, std::string* error) {
    if (input->w() < 8 || input->h() < 8) return true;  // too small to measure: defaults
    Advice advice;
    if (!measure_footage(k.input, input, k.background, background, head_frame, k.first_frame,
                         k.last_frame, 5, &advice, error))
        return false;
    for (const Proposal& p : advice.settings) {
        // The table tells which setter a proposal needs: check boxes and track bars have separate
        // index ranges in the host, read the same way by track_value.
        const host::ParameterName* name = host::find_parameter(p.name);
        if (name->is_check)
            host->set_check(name->index, p.value);
        else
            host->set_track(name->index, p.value);
    }
    if (!k.quiet) err << "mokurina: --auto: " << set_options(advice.settings) << "\n";
    return true;
}

// Recovers the key from the colours of the filter's last result and adds it to the tally. It has
// to be called while last_result() still belongs to frame n. Frames whose output doesn't reveal
// the key are left out and don't count in `frames`.
void KeyWatch::frame(host::Host& host, int n, int head_frame) {
    host::Edit& edit = host.edit();
    const int type = track_value(host, "mask_type");
    const PIXEL_YC* out = host.last_result();
    // Only frames the filter keyed and composed plainly tell their key.
    if (out == nullptr || type == 0 || track_value(host, "show_background") != 0 ||
        track_value(host, "debug_split") != 0 || n + head_frame >= edit.frame_count())
        return;
    const PIXEL_YC c1 = palette_yc(track_value(host, "mask_color1"));
    const PIXEL_YC c2 = palette_yc(track_value(host, "mask_color2"));
    // With two equal colours, subject and background can't be told apart in the output.
    if (type == 3 && same_yc(c1, c2)) return;
    const int w = edit.w(), h = edit.h(), stride = edit.max_w();
    std::vector<uint8_t> key(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The result has rows of max_w cells while `key` is packed to w, hence the two
            // different row lengths.
            const PIXEL_YC& p = out[static_cast<size_t>(y) * stride + x];
            // Types 2 and 3 are recognised by the subject's colour, c1 and c2 respectively, and
            // anything else counts as background; other types are recognised by c1 as the
            // background. With type 3, c1 black and c2 white, a white pixel gives 0 (subject) and
            // a black one 2, the value count_key_frame takes for background.
            bool background =
                type == 2 ? !same_yc(p, c1) : (type == 3 ? !same_yc(p, c2) : same_yc(p, c1));
            key[static_cast<size_t>(y) * w + x] = background ? 2 : 0;
        }
    count_key_frame(key.data(), w, w, h, &summary_);
    // The first frame counted is kept as the one report() measures; a negative value means none
    // yet.
    if (sample_frame_ < 0) sample_frame_ = n;
}

// Adds another tally's counts to this one. An empty tally is skipped so that it can't overwrite
// the size. Noise and background differences aren't merged, since report() measures them itself.
void KeyWatch::add(const Tally& t) {
    if (t.summary.frames == 0) return;
    summary_.w = t.summary.w;
    summary_.h = t.summary.h;
    summary_.frames += t.summary.frames;
    summary_.all_background += t.summary.all_background;
    summary_.all_subject += t.summary.all_subject;
    if (sample_frame_ < 0) sample_frame_ = t.sample_frame;
}

// Prints warnings when the totals look doubtful. The pair is measured only in that case, so a run
// with a plausible key pays nothing extra.
void KeyWatch::report(host::Host& host, int head_frame, bool auto_used, std::ostream& err) {
    if (summary_.frames == 0) return;
    // Strictly more than half: of 10 frames, 6 that are all background raise the doubt and 5
    // don't. Doubling the count avoids the rounding of frames / 2.
    const bool doubtful =
        2 * summary_.all_background > summary_.frames || 2 * summary_.all_subject > summary_.frames;
    if (!doubtful) return;
    // Measure one pair so that the warning can set the settings against the footage.
    host::Edit& edit = host.edit();
    // A missing frame or one under 8 x 8 skips the measurement but not the warnings; noise_sigma
    // and background_diff_q999 then keep -1, "not measured".
    const PIXEL_YC* a = edit.frame(sample_frame_);
    if (a != nullptr && edit.w() >= 8 && edit.h() >= 8) {
        // Converted into a copy of its own before the second frame is fetched, so `fa` doesn't
        // depend on how long the host keeps `a`.
        Frame fa = frame_rgb(a, edit.max_w(), edit.w(), edit.h());
        const PIXEL_YC* b = edit.frame(sample_frame_ + head_frame);
        if (b != nullptr) {
            Frame fb = frame_rgb(b, edit.max_w(), edit.w(), edit.h());
            Advice advice = advise({fa}, {fb});
            // A frame that differs almost everywhere leaves no background to measure.
            if (advice.measured.subject_fraction < 0.9) {
                summary_.noise_sigma = advice.measured.noise_sigma;
                summary_.background_diff_q999 = advice.measured.background_diff_q999;
            }
        }
    }
    // Comes after the measurement, because the summary passed here carries its results along with
    // the counts.
    for (const std::string& line : key_warnings(summary_, track_value(host, "chroma_width"),
                                                track_value(host, "grain_pixels"), auto_used))
        err << "mokurina: warning: " << line << "\n";
}

}  // namespace cli
