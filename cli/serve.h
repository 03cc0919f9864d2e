// `mokurina serve`: the filter behind a local web page. The command opens the footage
// as `mokurina key` does, starts the plug-in in our host, and serves a page on
// 127.0.0.1 that shows the keyed preview, the filter window's track bars, check boxes,
// buttons and lists, and forwards the user's mouse and keys on the preview to the
// plug-in's window procedure, as the editor does.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cli {

struct ServeSetting {
    std::string name;
    int value;
};

struct ServeOptions {
    std::string input;
    std::string background;  // empty: none, the clean take is part of INPUT
    bool head_frame_given = false;
    int head_frame = 0;
    std::string hand_work;               // loaded at start when given
    std::string output;                  // what Render proposes; empty: beside INPUT
    std::vector<ServeSetting> settings;  // --set NAME=VALUE, checked against the table
    int port = 0;                        // 0: a free port
    double idle_seconds = 5;             // stop this long after the last page went away
};

extern const char* const SERVE_USAGE;

// args: the arguments after "serve". False with a one-line reason on a usage error;
// *help set for -h.
bool parse_serve_args(const std::vector<std::string>& args, ServeOptions* options, bool* help,
                      std::string* error);

// The whole command: args after "serve"; the exit status (0, 1 failed, 2 usage).
int serve_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace cli
