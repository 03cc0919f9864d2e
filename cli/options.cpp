/*
 * Turns the command line of the key command into a KeyOptions and holds the help text that goes
 * with it. normalised_arguments rewrites the raw arguments into single options with the command
 * word first. parse_key then walks what follows the command word, finds each option's row in one
 * table and lets the row's function check the value and store it. Rules that need several options
 * at once wait for check_key, after the last argument. A failure at any step puts one message in
 * the caller's error string and returns false, and the KeyOptions may by then be partly filled.
 */
#include "cli/options.h"

#include "cli/output_kinds.h"
#include "host/parameter_names.h"
#include "window/controls.h"
#include "window/filter_window.h"

#include <cerrno>
#include <cstdlib>

namespace cli {

namespace {

// Copies the strings into a vector of its own, so the result does not depend on the filter's array
// staying as it is. A count of 0 gives an empty list.
std::vector<std::string> list_items(int control_id) {
    const char* const* items = nullptr;
    int n = filter_list_items(control_id, &items);
    return std::vector<std::string>(items, items + n);
}

// The separator goes in front of an item only once there is text, so {"a", "b"} with "|" gives
// "a|b" and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const std::string& s : items) text += (text.empty() ? "" : separator) + s;
    return text;
}

}  // namespace

// The position in this array is the list number: the rows of OPTIONS pass 0, 1 and 2 to
// parse_view, which uses it both here and in key->views, so the order must stay the same in all
// three. The lists are filled during static initialisation, so filter_list_items has to work
// before main starts and no other static initialiser can count on finding them ready.
const ViewList VIEW_LISTS[3] = {
    {"--view1", ID_CB1, list_items(ID_CB1)},
    {"--view2", ID_CB2, list_items(ID_CB2)},
    {"--view3", ID_CB3, list_items(ID_CB3)},
};

// The view choices and the output extensions are fetched at each call, so they follow their
// tables. The rest is written by hand: a new row in OPTIONS needs its own lines here. The help and
// version options stand only in this text, not in OPTIONS, so parse_key would refuse them as
// unknown.
std::string usage_text() {
    std::string views;
    for (const ViewList& v : VIEW_LISTS)
        views += std::string("  ") + v.option + " " + joined(v.items, "|") + "\n";
    return "usage: mokurina key INPUT [-b BACKGROUND] -o OUTPUT [options]\n"
           "       mokurina suggest INPUT [-b BACKGROUND | --head-frame K] [--json]\n"
           "       mokurina plate INPUT -o PLATE.png [--unstill-mask MASK.png] [-y | -n]\n"
           "       mokurina serve INPUT [-b BACKGROUND | --head-frame K] [--hand-work FILE.csv]\n"
           "       mokurina info\n"
           "       mokurina --version\n"
           "\n"
           "Keys the subject out of INPUT by comparing every frame with a clean take of the\n"
           "same scene. INPUT, BACKGROUND and OUTPUT are video files, images, or numbered\n"
           "image sequences such as shot_%04d.png; INPUT - reads standard input.\n"
           "\n"
           "  -b, --background FILE   the clean take; frame n of INPUT is compared with its\n"
           "                          frame n (a still image serves every frame)\n"
           "  -o, --output FILE       .mkv/.avi/.nut: FFV1, lossless; .mp4/.mov: H.264;\n"
           "                          .webm: VP9; .png/.bmp/.tga/.jpg: one image;\n"
           "                          name_%04d.png: a sequence; -: standard output\n"
           "  -f, --format KIND       the kind of the standard-output stream (-o -):\n"
           "                          " +
           output_extensions(false, true) +
           "\n"
           "  --head-frame K          without -b: the clean take starts at frame K (from 1)\n"
           "  --set NAME=VALUE        a track bar or check box (see `mokurina info`)\n"
           "  --matte                 a white subject on black (mask_type 3, colours 7 and 0)\n"
           "  --alpha                 the input picture, the background transparent:\n"
           "                          " +
           output_extensions(true) + " (and sequences)\n" + views +
           "                          what the split view (debug_split=1) shows\n"
           "  --hand-work FILE.csv    load hand corrections saved by the filter\n"
           "  --frames FIRST:LAST     write only these INPUT frames (FIRST:, :LAST and N too)\n"
           "  --fps RATE              frames per second of image inputs (30; 30000/1001 too)\n"
           "  --contact-sheet FILE    also write a PNG of input, background, split view and\n"
           "                          output for one frame (--sheet-frame N, default the middle)\n"
           "  --auto                  settings measured on the footage (see mokurina suggest);\n"
           "                          --set options still win\n"
           "  -an                     leave out the sound (copied from a video INPUT otherwise)\n"
           "  -y                      replace existing output files without asking\n"
           "  -n                      never replace an existing output file\n"
           "  --jobs N                key in N processes at once (default: one per processor)\n"
           "  -q, --quiet             no progress bar or notes\n"
           "  -v, --verbose           show FFmpeg's own messages too\n"
           "  -h, --help              this text\n"
           "  --version               the version of mokurina and of the filter\n";
}

// Accepts decimal digits with an optional minus sign and nothing else: no plus sign, spaces or
// trailing text. *value is written only on success, so a caller's default survives a failure.
bool parse_int(const std::string& text, int* value) {
    // The longest value in range, -2147483648, has 11 characters. The limit also refuses a small
    // number padded with zeros to 13 characters or more.
    if (text.empty() || text.size() > 12) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    // A lone "-" has no digits; without this test the loop below would find nothing wrong with it.
    if (i == text.size()) return false;
    // strtol would skip leading blanks, take a plus sign and stop quietly at the first other
    // character. Since the whole text is checked here, no end pointer is needed below.
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a failure of this number.
    errno = 0;
    long v = std::strtol(text.c_str(), nullptr, 10);
    // Where long has 64 bits the range test catches a value such as 3000000000; where it has 32
    // bits errno does. The lower limit is written as a subtraction because 2147483648 itself does
    // not fit a 32-bit long.
    if (errno != 0 || v < -2147483647L - 1 || v > 2147483647L) return false;
    *value = static_cast<int>(v);
    return true;
}

namespace {

// Checks the form, the name, the number and the filter's range in that order, and touches key only
// after the last check. A setting given twice is appended twice, in command-line order.
bool parse_setting(const std::string& text, const FILTER_DLL* table, KeyOptions* key,
                   std::string* error) {
    const std::string option = "--set " + text;
    // Splits at the first "=", so "a=b=c" has the value "b=c", which parse_int then refuses.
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
    // These starting values are the range of a check box. A track bar replaces them with the
    // filter's own limits, both ends included.
    int lo = 0, hi = 1;
    if (!p->is_check) {
        // The index comes from the name table and the count from the filter, so it must be tested
        // before track_s and track_e are read. Without a table any known name is refused here or
        // in the check box branch.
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
    // A head frame set this way counts for check_key just like --head-frame, and the later of the
    // two replaces the earlier. The option text is kept so that a message from check_key quotes
    // what the user typed.
    if (!p->is_check && name == "head_frame") {
        key->head_frame_given = true;
        key->head_frame = value;
        key->head_frame_option = option;
    }
    key->settings.push_back(Setting{option, p->is_check, p->index, value});
    return true;
}

// Both ends are included and last = -1 means up to the end: "10:" gives 10 and -1, ":20" gives 0
// and 20, "7" gives 7 and 7. key changes only on success, and a repeated option replaces the
// earlier range.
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
        // A bare ":" names no frame at all and is refused. Past this point an empty side keeps its
        // default of 0 or -1.
        ok = !(a.empty() && b.empty());
        if (ok && !a.empty()) ok = parse_int(a, &first) && first >= 0;
        // The value must be 0 or more, so a typed -1 cannot pass for the open end. "1:2:3" fails
        // here too, as "2:3" is no integer.
        if (ok && !b.empty()) ok = parse_int(b, &last) && last >= 0;
    }
    if (!ok) {
        *error = option + ": expected FIRST:LAST, FIRST:, :LAST or N, frame numbers from 0";
        return false;
    }
    // An open end skips the comparison; otherwise -1 would seem to come before any first frame.
    if (last >= 0 && last < first) {
        *error = option + ": LAST comes before FIRST";
        return false;
    }
    key->first_frame = first;
    key->last_frame = last;
    key->frames_given = true;
    return true;
}

// The rate is kept as a fraction, so 30000/1001 stays exact; a plain number gets the denominator
// 1.
bool parse_fps(const std::string& text, KeyOptions* key, std::string* error) {
    size_t slash = text.find('/');
    int num = 0, den = 1;
    bool ok = slash == std::string::npos ? parse_int(text, &num)
                                         : parse_int(text.substr(0, slash), &num) &&
                                               parse_int(text.substr(slash + 1), &den);
    // den is tested before the division, so "30/0" is refused without dividing by zero. The
    // quotient is a whole number: 30000/1001 counts as 29 against the limit.
    if (!ok || num <= 0 || den <= 0 || num / den > 1000) {
        *error = "--fps " + text + ": expected a rate such as 30, 25 or 30000/1001";
        return false;
    }
    key->fps_num = num;
    key->fps_den = den;
    key->fps_given = true;
    return true;
}

// The text must equal an item exactly, letter case included. The choices gathered on the way are
// used only in the error message.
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

// ---- The options of `key`, one table ------------------------------------------------------

struct Parse {
    // Borrowed pointers that must outlive the parse. The table may be null, in which case settings
    // are refused; key and error are written through without a check.
    const FILTER_DLL* table;
    KeyOptions* key;
    std::string* error;
};

// Returns false without exception, so a check can store its message and leave in one statement.
bool fail(Parse& p, const std::string& message) {
    *p.error = message;
    return false;
}

// apply is a plain function pointer, so the lambdas in the table can capture nothing and reach
// their state through Parse. A row that takes no value is called with an empty string. A row may
// leave out one of its names, but not both, or nothing could find it.
struct OptionRow {
    const char* short_name;  // "-b", or null
    const char* long_name;   // "--background", or null
    bool takes_value;
    bool (*apply)(Parse& p, const std::string& value);
};

bool set_flag(bool* flag) {
    *flag = true;
    return true;
}

// ASK stands for neither flag given yet. Repeating the same flag is harmless, while -y with -n
// fails in either order.
bool set_overwrite(Parse& p, Overwrite mode) {
    if (p.key->overwrite != Overwrite::ASK && p.key->overwrite != mode)
        return fail(p, "-y and -n contradict each other");
    p.key->overwrite = mode;
    return true;
}

// The rows run in command-line order, one call for each option given. normalised_arguments reads
// the same table to tell which letters are options and which take a value, so a new short option
// can be run together with others with no change there.
const OptionRow OPTIONS[] = {
    {"-b", "--background", true,
     [](Parse& p, const std::string& v) {
         // An empty string stands for not given, so an empty value has to be refused: it would
         // otherwise leave a second -b unnoticed. -o, -f and --contact-sheet follow the same rule.
         if (v.empty() || !p.key->background.empty())
             return fail(p, "-b: give one background file");
         p.key->background = v;
         return true;
     }},
    {"-o", "--output", true,
     [](Parse& p, const std::string& v) {
         if (v.empty() || !p.key->output.empty()) return fail(p, "-o: give one output file");
         p.key->output = v;
         return true;
     }},
    {"-f", "--format", true,
     [](Parse& p, const std::string& v) {
         if (v.empty() || !p.key->format.empty()) return fail(p, "-f: give one format");
         p.key->format = v;
         return true;
     }},
    {nullptr, "--head-frame", true,
     [](Parse& p, const std::string& v) {
         int k = 0;
         // 0 passes here and is turned away by check_key, whose message explains why frame 0
         // cannot work.
         if (!parse_int(v, &k) || k < 0)
             return fail(p, "--head-frame " + v + ": expected a frame number from 1");
         p.key->head_frame_given = true;
         p.key->head_frame = k;
         p.key->head_frame_option = "--head-frame " + v;
         return true;
     }},
    {nullptr, "--set", true,
     [](Parse& p, const std::string& v) { return parse_setting(v, p.table, p.key, p.error); }},
    {nullptr, "--matte", false,
     [](Parse& p, const std::string&) {
         p.key->matte = true;
         // The settings take the same path as --set, so they are checked against the filter's
         // ranges and join the list at the place of --matte on the command line. The first one
         // refused stops the others, and its message names it as a --set option.
         return parse_setting("mask_type=3", p.table, p.key, p.error) &&
                parse_setting("mask_color1=0", p.table, p.key, p.error) &&
                parse_setting("mask_color2=7", p.table, p.key, p.error);
     }},
    {nullptr, "--alpha", false,
     [](Parse& p, const std::string&) { return set_flag(&p.key->alpha); }},
    {"-an", nullptr, false,
     [](Parse& p, const std::string&) { return set_flag(&p.key->no_audio); }},
    {nullptr, "--view1", true,
     [](Parse& p, const std::string& v) { return parse_view(0, v, p.key, p.error); }},
    {nullptr, "--view2", true,
     [](Parse& p, const std::string& v) { return parse_view(1, v, p.key, p.error); }},
    {nullptr, "--view3", true,
     [](Parse& p, const std::string& v) { return parse_view(2, v, p.key, p.error); }},
    {nullptr, "--hand-work", true,
     [](Parse& p, const std::string& v) {
         // size() counts bytes, so a UTF-8 path with accented letters reaches the limit with fewer
         // visible characters.
         if (v.empty() || v.size() > 259)
             return fail(p, "--hand-work: the path must have 1 to 259 characters");
         p.key->hand_work = v;
         return true;
     }},
    {nullptr, "--frames", true,
     [](Parse& p, const std::string& v) { return parse_frames(v, p.key, p.error); }},
    {nullptr, "--fps", true,
     [](Parse& p, const std::string& v) { return parse_fps(v, p.key, p.error); }},
    {nullptr, "--contact-sheet", true,
     [](Parse& p, const std::string& v) {
         if (v.empty() || !p.key->contact_sheet.empty())
             return fail(p, "--contact-sheet: give one file");
         p.key->contact_sheet = v;
         return true;
     }},
    {nullptr, "--sheet-frame", true,
     [](Parse& p, const std::string& v) {
         // check_key takes a value of 0 or more as a sign that the option was given, which is why
         // negative numbers must not get through.
         if (!parse_int(v, &p.key->sheet_frame) || p.key->sheet_frame < 0)
             return fail(p, "--sheet-frame " + v + ": expected a frame number from 0");
         return true;
     }},
    {nullptr, "--jobs", true,
     [](Parse& p, const std::string& v) {
         if (!parse_int(v, &p.key->jobs) || p.key->jobs < 1)
             return fail(p, "--jobs " + v + ": expected a number of processes from 1");
         return true;
     }},
    // A worker of --jobs: raw frames to this file descriptor instead of OUTPUT.
    {nullptr, "--worker-raw", true,
     [](Parse& p, const std::string& v) {
         // A descriptor of 0 or more marks the process as a worker for check_key. The other rules
         // still hold for it, -o included.
         if (!parse_int(v, &p.key->worker_raw_fd) || p.key->worker_raw_fd < 0)
             return fail(p, "--worker-raw " + v + ": expected a file descriptor");
         return true;
     }},
    {"-y", nullptr, false,
     [](Parse& p, const std::string&) { return set_overwrite(p, Overwrite::ALWAYS); }},
    {"-n", nullptr, false,
     [](Parse& p, const std::string&) { return set_overwrite(p, Overwrite::NEVER); }},
    {nullptr, "--auto", false,
     [](Parse& p, const std::string&) { return set_flag(&p.key->auto_settings); }},
    {"-q", "--quiet", false, [](Parse& p, const std::string&) { return set_flag(&p.key->quiet); }},
    {"-v", "--verbose", false,
     [](Parse& p, const std::string&) { return set_flag(&p.key->verbose); }},
};

// Matches whole names only, with no abbreviations. The null tests are needed because comparing a
// std::string with a null pointer is undefined. The result points into the static table and stays
// valid.
const OptionRow* find_option(const std::string& name) {
    for (const OptionRow& o : OPTIONS)
        if ((o.short_name != nullptr && name == o.short_name) ||
            (o.long_name != nullptr && name == o.long_name))
            return &o;
    return nullptr;
}

// What the options leave to be checked together.
bool check_key(Parse& p, const std::vector<std::string>& positional) {
    KeyOptions* key = p.key;
    // "-" arrives here as an ordinary INPUT, while the "-" of "-o -" was already taken as the
    // value of -o.
    if (positional.size() != 1)
        return fail(p, positional.empty() ? "give the INPUT file"
                                          : "one INPUT only; unexpected '" + positional[1] + "'");
    key->input = positional[0];
    if (key->output.empty()) return fail(p, "give the OUTPUT file with -o");
    // This test and the next leave exactly one source for the clean take: a background file or a
    // head frame. It looks at whether a head frame was given, not at its value, so "--set
    // head_frame=0" beside -b is refused as well.
    if (!key->background.empty() && key->head_frame_given)
        return fail(p, key->head_frame_option +
                           ": with -b BACKGROUND frame n of INPUT is compared with frame n of "
                           "BACKGROUND; give either -b or a head frame, not both");
    if (key->background.empty() && !key->head_frame_given)
        return fail(p,
                    "without -b BACKGROUND, --head-frame K is required: the frame of INPUT where "
                    "the clean take starts");
    // The tests above guarantee that a head frame was given when this one applies, so the 0 was
    // typed by the user and head_frame_option holds the text to quote.
    if (key->background.empty() && key->head_frame == 0)
        return fail(p, key->head_frame_option +
                           ": frame 0 would be compared with itself; the clean take starts at "
                           "frame 1 or later");
    if (key->sheet_frame >= 0 && key->contact_sheet.empty())
        return fail(p, "--sheet-frame needs --contact-sheet FILE");
    // Standard output has no extension to tell its kind, and a file has one, so -f is required in
    // the first case and refused in the second.
    if (key->output == "-" && key->format.empty())
        return fail(p, "-o - (standard output) needs -f FORMAT, such as -f mkv");
    if (!key->format.empty() && key->output != "-")
        return fail(p,
                    "-f names the kind of standard output; a file's kind comes from its "
                    "extension");
    // A worker skips the checks of the files it does not write; the contact sheet
    // would be one it writes.
    if (key->worker_raw_fd >= 0 && !key->contact_sheet.empty())
        return fail(p, "--worker-raw: a worker of --jobs writes no contact sheet");
    if (key->alpha && key->matte)
        return fail(p,
                    "--alpha writes the input picture with the key as alpha; "
                    "--matte writes the key as a picture: choose one");
    return true;
}

}  // namespace

// args must come without the command word, because check_key allows a single positional argument.
// Letters run together are not split here: "-qy" is an unknown option unless normalised_arguments
// has taken it apart first.
bool parse_key(const std::vector<std::string>& args, const FILTER_DLL* table, KeyOptions* key,
               std::string* error) {
    Parse p{table, key, error};
    std::vector<std::string> positional;
    bool options_end = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // After "--" everything is positional, even a name that starts with a dash. A lone "-" and
        // an empty argument are positional at any place.
        if (options_end || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        // A long option's value after '=' or in the next argument.
        std::string inline_value;
        bool has_inline = false;
        // Only long options take a value after "=". The split is at the first one, so
        // "--set=mask_type=3" becomes --set with "mask_type=3", which parse_setting splits again.
        if (arg[1] == '-') {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inline_value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                has_inline = true;
            }
        }
        const OptionRow* o = find_option(arg);
        if (o == nullptr) return fail(p, "unknown option " + arg);
        std::string value;
        if (o->takes_value) {
            if (has_inline) {
                value = inline_value;
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it looks like, which lets "-o -" work, and
                // the index moves past it so that it is not read as an option or an INPUT.
                value = args[++i];
            } else {
                return fail(p, arg + ": a value is missing");
            }
        } else if (has_inline) {
            // Refused rather than ignored: "--alpha=0" would otherwise switch alpha on.
            return fail(p, arg + " takes no value");
        }
        if (!o->apply(p, value)) return false;
    }
    return check_key(p, positional);
}

std::vector<std::string> normalised_arguments(const std::vector<std::string>& args) {
    // "-qyo out.mkv" is "-q -y -o out.mkv": single letters of options without a value,
    // the last of them may take one.
    std::vector<std::string> split;
    // From "--" on, arguments are copied whole, so a file named "-qy.mkv" after it is not split
    // into flags.
    bool options_end = false;
    for (const std::string& a : args) {
        if (a == "--") options_end = true;
        // Only a single dash followed by a known option letter and more text is split. "-an" stays
        // whole because there is no option "-a"; adding one would break it.
        if (options_end || a.size() <= 2 || a[0] != '-' || a[1] == '-' ||
            find_option(a.substr(0, 2)) == nullptr) {
            split.push_back(a);
            continue;
        }
        size_t j = 1;
        for (; j < a.size(); ++j) {
            const OptionRow* o = find_option(std::string("-") + a[j]);
            if (o == nullptr) break;
            split.push_back(std::string("-") + a[j]);
            // What follows a letter that takes a value is that value: "-oout.mkv" gives "-o" and
            // "out.mkv". With nothing left, as in "-qyo", the next argument serves as the value.
            if (o->takes_value) {
                ++j;
                break;
            }
        }
        if (j < a.size()) split.push_back(a.substr(j));
    }
    // Flags before the command word move after it.
    std::vector<std::string> leading, rest;
    size_t i = 0;
    for (; i < split.size(); ++i) {
        const OptionRow* o = find_option(split[i]);
        // Only flags without a value are gathered; the first argument of another sort ends the
        // search and is taken for the command word.
        if (o == nullptr || o->takes_value) break;
        leading.push_back(split[i]);
    }
    // With no flags in front, or with nothing but flags, there is nothing to move.
    if (i >= split.size() || leading.empty()) return split;
    rest.push_back(split[i]);
    rest.insert(rest.end(), leading.begin(), leading.end());
    // Resumes after the command word, which is already in place. The flags keep their order: "-q
    // -y key in.mkv" becomes "key -q -y in.mkv".
    rest.insert(rest.end(), split.begin() + static_cast<long>(i) + 1, split.end());
    return rest;
}

}  // namespace cli
