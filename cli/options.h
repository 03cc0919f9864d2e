// The command line of `mokurina`, checked once, up front, before any file is opened.
#pragma once

#include "shell/host_interface.h"

#include <string>
#include <vector>

namespace cli {

struct Setting {
    std::string option;  // as written, for messages
    bool is_check;
    int index;
    int value;
};

// The drop-down lists of the filter window and the items --view1..3 may choose.
struct ViewList {
    const char* option;  // "--view1"
    int control_id;      // 40125..40127
    std::vector<std::string> items;
};
extern const ViewList VIEW_LISTS[3];

struct KeyOptions {
    std::string input;
    std::string background;  // empty: none
    std::string output;
    std::vector<Setting> settings;  // in command-line order; --matte expands here
    bool head_frame_given = false;  // --head-frame or --set head_frame=
    int head_frame = 0;
    std::string views[3];  // item names for cb1..cb3, empty: keep the filter's choice
    std::string hand_work;
    int first_frame = 0;
    int last_frame = -1;  // -1: the last INPUT frame
    bool frames_given = false;
    int fps_num = 30, fps_den = 1;  // for image and sequence inputs
    bool fps_given = false;
    std::string contact_sheet;
    int sheet_frame = -1;  // -1: the middle of the frames written
    bool quiet = false;
    int jobs = 0;            // --jobs: worker processes; 0: one per processor
    int worker_raw_fd = -1;  // --worker-raw FD (a worker of --jobs): raw frames to FD
};

enum class CommandKind { KEY, INFO, HELP, VERSION };

struct Command {
    CommandKind kind = CommandKind::HELP;
    KeyOptions key;
};

// args: the arguments after the program name. The table gives the ranges of the
// values --set may take. False with a one-line reason on a usage error.
bool parse_command_line(const std::vector<std::string>& args, const FILTER_DLL* table,
                        Command* command, std::string* error);

// Strict decimal integer (optional '-'), within int.
bool parse_int(const std::string& text, int* value);

extern const char* const USAGE;

}  // namespace cli
