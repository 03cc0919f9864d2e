#include "cli/options.h"

#include "host/parameter_names.h"

#include <cerrno>
#include <cstdlib>

namespace cli {

const ViewList VIEW_LISTS[3] = {
    {"--view1", 40125, {"INPUT_A", "EGLINE_A"}},
    {"--view2", 40126, {"INPUT_B", "EGLINE_B"}},
    {"--view3", 40127, {"EGLINE_A", "EGLINE_B", "INNER_EG"}},
};

const char* const USAGE =
    "usage: mokurina key INPUT [-b BACKGROUND] -o OUTPUT [options]\n"
    "       mokurina info\n"
    "\n"
    "Keys the subject out of INPUT by comparing every frame with a clean take of the\n"
    "same scene. INPUT, BACKGROUND and OUTPUT are video files, images, or numbered\n"
    "image sequences such as shot_%04d.png.\n"
    "\n"
    "  -b, --background FILE   the clean take; frame n of INPUT is compared with its\n"
    "                          frame n (a still image serves every frame)\n"
    "  -o, --output FILE       .mkv/.avi: FFV1, lossless; .mp4/.mov: H.264; .webm: VP9;\n"
    "                          .png/.bmp/.tga/.jpg: one image; name_%04d.png: a sequence\n"
    "  --head-frame K          without -b: the clean take starts at frame K of INPUT\n"
    "  --set NAME=VALUE        a track bar or check box (see `mokurina info`)\n"
    "  --matte                 a white subject on black (mask_type 3, colours 7 and 0)\n"
    "  --view1 INPUT_A|EGLINE_A, --view2 INPUT_B|EGLINE_B,\n"
    "  --view3 EGLINE_A|EGLINE_B|INNER_EG\n"
    "                          what the split view (debug_split=1) shows\n"
    "  --hand-work FILE.csv    load hand corrections saved by the filter\n"
    "  --frames FIRST:LAST     write only these INPUT frames (FIRST:, :LAST and N too)\n"
    "  --fps RATE              frames per second of image inputs (30; 30000/1001 too)\n"
    "  --contact-sheet FILE    also write a PNG of input, background, split view and\n"
    "                          output for one frame (--sheet-frame N, default the middle)\n"
    "  --jobs N                key in N processes at once (default: one per processor)\n"
    "  -q, --quiet             no progress bar or notes\n"
    "  -h, --help              this text\n";

bool parse_int(const std::string& text, int* value) {
    if (text.empty() || text.size() > 12) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    errno = 0;
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || v < -2147483647L - 1 || v > 2147483647L) return false;
    *value = static_cast<int>(v);
    return true;
}

namespace {

bool parse_setting(const std::string& text, const FILTER_DLL* table, KeyOptions* key,
                   std::string* error) {
    const std::string option = "--set " + text;
    size_t eq = text.find('=');
    if (eq == std::string::npos) {
        *error = option + ": expected NAME=VALUE";
        return false;
    }
    std::string name = text.substr(0, eq), value_text = text.substr(eq + 1);
    const host::ParameterName* p = host::find_parameter(name);
    if (p == nullptr) {
        *error = option + ": unknown parameter '" + name + "' (`mokurina info` lists them)";
        return false;
    }
    int value = 0;
    if (!parse_int(value_text, &value)) {
        *error = option + ": the value must be an integer";
        return false;
    }
    int lo = 0, hi = 1;
    if (!p->is_check) {
        if (table == nullptr || p->index >= table->track_n) {
            *error = option + ": the filter has no such track bar";
            return false;
        }
        lo = table->track_s[p->index];
        hi = table->track_e[p->index];
    } else if (table == nullptr || p->index >= table->check_n) {
        *error = option + ": the filter has no such check box";
        return false;
    }
    if (value < lo || value > hi) {
        *error = option + ": " + name + " must be " + std::to_string(lo) + " to " +
                 std::to_string(hi) + (p->is_check ? " (a check box: 0 off, 1 on)" : "");
        return false;
    }
    if (!p->is_check && name == "head_frame") {
        key->head_frame_given = true;
        key->head_frame = value;
    }
    key->settings.push_back(Setting{option, p->is_check, p->index, value});
    return true;
}

bool parse_frames(const std::string& text, KeyOptions* key, std::string* error) {
    const std::string option = "--frames " + text;
    size_t colon = text.find(':');
    int first = 0, last = -1;
    bool ok = true;
    if (colon == std::string::npos) {
        ok = parse_int(text, &first) && first >= 0;
        last = first;
    } else {
        std::string a = text.substr(0, colon), b = text.substr(colon + 1);
        ok = !(a.empty() && b.empty());
        if (ok && !a.empty()) ok = parse_int(a, &first) && first >= 0;
        if (ok && !b.empty()) ok = parse_int(b, &last) && last >= 0;
    }
    if (!ok) {
        *error = option + ": expected FIRST:LAST, FIRST:, :LAST or N, frame numbers from 0";
        return false;
    }
    if (last >= 0 && last < first) {
        *error = option + ": LAST comes before FIRST";
        return false;
    }
    key->first_frame = first;
    key->last_frame = last;
    key->frames_given = true;
    return true;
}

bool parse_fps(const std::string& text, KeyOptions* key, std::string* error) {
    size_t slash = text.find('/');
    int num = 0, den = 1;
    bool ok = slash == std::string::npos ? parse_int(text, &num)
                                         : parse_int(text.substr(0, slash), &num) &&
                                               parse_int(text.substr(slash + 1), &den);
    if (!ok || num <= 0 || den <= 0 || num / den > 1000) {
        *error = "--fps " + text + ": expected a rate such as 30, 25 or 30000/1001";
        return false;
    }
    key->fps_num = num;
    key->fps_den = den;
    key->fps_given = true;
    return true;
}

bool parse_view(int list, const std::string& text, KeyOptions* key, std::string* error) {
    const ViewList& v = VIEW_LISTS[list];
    std::string choices;
    for (const std::string& item : v.items) {
        if (item == text) {
            key->views[list] = text;
            return true;
        }
        choices += (choices.empty() ? "" : "|") + item;
    }
    *error = std::string(v.option) + " " + text + ": choose " + choices;
    return false;
}

bool parse_key(const std::vector<std::string>& args, const FILTER_DLL* table, KeyOptions* key,
               std::string* error) {
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string inline_value;
        bool has_inline = false;
        if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inline_value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                has_inline = true;
            }
        }
        // The value of an option: after '=' or the next argument.
        auto value = [&](std::string* out) {
            if (has_inline) {
                *out = inline_value;
                return true;
            }
            if (i + 1 >= args.size()) {
                *error = arg + ": a value is missing";
                return false;
            }
            *out = args[++i];
            return true;
        };
        auto no_value = [&]() {
            if (!has_inline) return true;
            *error = arg + " takes no value";
            return false;
        };
        std::string v;
        if (arg == "-b" || arg == "--background") {
            if (!value(&v)) return false;
            if (v.empty() || !key->background.empty()) {
                *error = "-b: give one background file";
                return false;
            }
            key->background = v;
        } else if (arg == "-o" || arg == "--output") {
            if (!value(&v)) return false;
            if (v.empty() || !key->output.empty()) {
                *error = "-o: give one output file";
                return false;
            }
            key->output = v;
        } else if (arg == "--head-frame") {
            int k = 0;
            if (!value(&v)) return false;
            if (!parse_int(v, &k) || k < 0) {
                *error = "--head-frame " + v + ": expected a frame number from 0";
                return false;
            }
            key->head_frame_given = true;
            key->head_frame = k;
        } else if (arg == "--set") {
            if (!value(&v) || !parse_setting(v, table, key, error)) return false;
        } else if (arg == "--matte") {
            if (!no_value() || !parse_setting("mask_type=3", table, key, error) ||
                !parse_setting("mask_color1=0", table, key, error) ||
                !parse_setting("mask_color2=7", table, key, error))
                return false;
        } else if (arg == "--view1" || arg == "--view2" || arg == "--view3") {
            if (!value(&v) || !parse_view(arg[6] - '1', v, key, error)) return false;
        } else if (arg == "--hand-work") {
            if (!value(&v)) return false;
            if (v.empty() || v.size() > 259) {
                *error = "--hand-work: the path must have 1 to 259 characters";
                return false;
            }
            key->hand_work = v;
        } else if (arg == "--frames") {
            if (!value(&v) || !parse_frames(v, key, error)) return false;
        } else if (arg == "--fps") {
            if (!value(&v) || !parse_fps(v, key, error)) return false;
        } else if (arg == "--contact-sheet") {
            if (!value(&v)) return false;
            key->contact_sheet = v;
        } else if (arg == "--sheet-frame") {
            if (!value(&v)) return false;
            if (!parse_int(v, &key->sheet_frame) || key->sheet_frame < 0) {
                *error = "--sheet-frame " + v + ": expected a frame number from 0";
                return false;
            }
        } else if (arg == "--jobs" || arg == "--worker-raw") {
            int n = 0;
            bool jobs = arg == "--jobs";
            if (!value(&v)) return false;
            if (!parse_int(v, &n) || n < (jobs ? 1 : 0)) {
                *error = arg + " " + v +
                         (jobs ? ": expected a number of processes from 1"
                               : ": expected a file descriptor");
                return false;
            }
            (jobs ? key->jobs : key->worker_raw_fd) = n;
        } else if (arg == "-q" || arg == "--quiet") {
            if (!no_value()) return false;
            key->quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 1) {
        *error = positional.empty() ? "give the INPUT file"
                                    : "one INPUT only; unexpected '" + positional[1] + "'";
        return false;
    }
    key->input = positional[0];
    if (key->output.empty()) {
        *error = "give the OUTPUT file with -o";
        return false;
    }
    if (key->background.empty() && !key->head_frame_given) {
        *error =
            "without -b BACKGROUND, --head-frame K is required: the frame of INPUT where the "
            "clean take starts";
        return false;
    }
    if (key->sheet_frame >= 0 && key->contact_sheet.empty()) {
        *error = "--sheet-frame needs --contact-sheet FILE";
        return false;
    }
    return true;
}

}  // namespace

bool parse_command_line(const std::vector<std::string>& args, const FILTER_DLL* table,
                        Command* command, std::string* error) {
    *command = Command();
    if (args.empty()) {
        *error = "give a command: key or info";
        return false;
    }
    const std::string& verb = args[0];
    if (verb == "-h" || verb == "--help" || verb == "help") {
        command->kind = CommandKind::HELP;
        return true;
    }
    if (verb == "--version") {
        command->kind = CommandKind::VERSION;
        return true;
    }
    if (verb == "info") {
        if (args.size() > 1) {
            *error = "info takes no arguments";
            return false;
        }
        command->kind = CommandKind::INFO;
        return true;
    }
    if (verb == "key") {
        std::vector<std::string> rest(args.begin() + 1, args.end());
        for (const std::string& a : rest)
            if (a == "-h" || a == "--help") {
                command->kind = CommandKind::HELP;
                return true;
            }
        command->kind = CommandKind::KEY;
        return parse_key(rest, table, &command->key, error);
    }
    *error = "unknown command '" + verb + "': use key or info";
    return false;
}

}  // namespace cli
