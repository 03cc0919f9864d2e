/*
 * Turns the words after `mokurina serve` into a ServeOptions or into one error message.
 * parse_serve_args walks the arguments once from left to right and hands each --set to parse_set.
 * What concerns the line as a whole, one INPUT and one source for the clean take, is checked after
 * the loop, when the order of the options no longer matters. parse_set takes names and ranges from
 * the host's parameter names and the plug-in's filter table. On false the reason is in *error and
 * *o may be half filled.
 */
#include "cli/serve.h"

#include "cli/options.h"
#include "host/parameter_names.h"
#include "plugin/filter_table.h"

namespace cli {

const char* const SERVE_USAGE =
    "usage: mokurina serve INPUT [-b BACKGROUND | --head-frame K] [--hand-work FILE.csv]\n"
    "                      [-o OUTPUT] [--set NAME=VALUE] [--port N]\n"
    "\n"
    "Opens INPUT in the filter and serves a page on 127.0.0.1 to set the key while\n"
    "looking at it and to paint hand corrections on the preview. Open the printed\n"
    "address in a browser; Ctrl-C or closing the page stops the command.\n"
    "\n"
    "  -b, --background FILE   the clean take; frame n of INPUT meets its frame n\n"
    "  --head-frame K          without -b: the clean take starts at frame K of INPUT\n"
    "  --hand-work FILE.csv    hand corrections to load at the start\n"
    "  -o, --output FILE       where Render writes (default INPUT's name + _keyed.mkv)\n"
    "  --set NAME=VALUE        a starting track bar or check box value\n"
    "  --port N                listen on this port (default: a free one)\n"
    "  --idle-timeout SECONDS  stop this long after the page was closed (default 5)\n"
    "\n"
    "The command writes only into the folders of INPUT, BACKGROUND, --hand-work and\n"
    "-o: the hand-work files the page saves and the output Render writes.\n";

namespace {

// Splits at the first '=' and appends one checked setting. A value outside the range is refused
// here, while the page's values are clamped in ServeSession::set_values_locked. Check boxes have
// no range in the table, so 0 and 1 stand in for it.
bool parse_set(const std::string& text, ServeOptions* o, std::string* error) {
    const FILTER_DLL* table = GetFilterTable();
    size_t eq = text.find('=');
    const host::ParameterName* p =
        eq == std::string::npos ? nullptr : host::find_parameter(text.substr(0, eq));
    int value = 0;
    if (p == nullptr || !parse_int(text.substr(eq + 1), &value)) {
        *error = "--set " + text + ": expected NAME=VALUE with a name `mokurina info` lists";
        return false;
    }
    int lo = p->is_check ? 0 : table->track_s[p->index];
    int hi = p->is_check ? 1 : table->track_e[p->index];
    if (value < lo || value > hi) {
        *error = "--set " + text + ": " + p->identifier + " must be " + std::to_string(lo) +
                 " to " + std::to_string(hi);
        return false;
    }
    o->settings.push_back(ServeSetting{p->identifier, value});
    return true;
}

}  // namespace

// A help request returns true at once, before INPUT and the clean take are checked, so the caller
// must look at *help before using *o.
bool parse_serve_args(const std::vector<std::string>& args, ServeOptions* o, bool* help,
                      std::string* error) {
    *o = ServeOptions();
    *help = false;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i], v;
        bool has_inline = false;
        // Only long options take an inline value, and only the first '=' splits:
        // "--set=head_frame=3" becomes the option "--set" with the value "head_frame=3".
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            v = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            has_inline = true;
        }
        // Fetches the option's value into v. Without an inline value it takes the next argument
        // and moves i past it, so that word is not read again as an option, even if it starts with
        // '-'.
        auto value = [&]() {
            if (has_inline) return true;
            if (i + 1 >= args.size()) {
                *error = arg + ": a value is missing";
                return false;
            }
            v = args[++i];
            return true;
        };
        if (arg == "-h" || arg == "--help") {
            *help = true;
            return true;
        } else if (arg == "-b" || arg == "--background") {
            if (!value()) return false;
            // A second -b is an error because background is already filled; for -o and --hand-work
            // the last one wins.
            if (v.empty() || !o->background.empty()) {
                *error = "-b: give one background file";
                return false;
            }
            o->background = v;
        } else if (arg == "--head-frame") {
            if (!value()) return false;
            if (!parse_int(v, &o->head_frame) || o->head_frame < 0) {
                *error = "--head-frame " + v + ": expected a frame number from 0";
                return false;
            }
            // Frame 0 is a valid choice, so the number alone cannot tell whether the option was
            // given.
            o->head_frame_given = true;
        } else if (arg == "--hand-work") {
            if (!value()) return false;
            if (v.empty() || v.size() > 259) {
                *error = "--hand-work: the path must have 1 to 259 characters";
                return false;
            }
            o->hand_work = v;
        } else if (arg == "-o" || arg == "--output") {
            if (!value()) return false;
            o->output = v;
        } else if (arg == "--set") {
            if (!value() || !parse_set(v, o, error)) return false;
        } else if (arg == "--port") {
            if (!value()) return false;
            if (!parse_int(v, &o->port) || o->port < 0 || o->port > 65535) {
                *error = "--port " + v + ": expected 0 to 65535";
                return false;
            }
        } else if (arg == "--idle-timeout") {
            int seconds = 0;
            if (!value()) return false;
            if (!parse_int(v, &seconds) || seconds < 1 || seconds > 86400) {
                *error = "--idle-timeout " + v + ": expected 1 to 86400 seconds";
                return false;
            }
            o->idle_seconds = seconds;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else {
            // A lone "-" also lands here, since the option test above asks for more than one
            // character.
            positional.push_back(arg);
        }
    }
    if (positional.size() != 1) {
        *error = positional.empty() ? "give the INPUT file"
                                    : "one INPUT only; unexpected '" + positional[1] + "'";
        return false;
    }
    o->input = positional[0];
    // True when both or neither were given: with both it compares false to false, with neither
    // true to true. An empty background then tells which message fits.
    if (o->background.empty() == !o->head_frame_given) {
        *error = o->background.empty()
                     ? "give -b BACKGROUND or --head-frame K (where the clean take starts)"
                     : "give either -b BACKGROUND or --head-frame K, not both";
        return false;
    }
    return true;
}

}  // namespace cli
