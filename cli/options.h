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

// The drop-down lists of the filter window and the items --view1..3 may choose,
// taken from the window's own table.
struct ViewList {
    const char* option;  // "--view1"
    int control_id;      // the list's ID in the filter window
    std::vector<std::string> items;
};
extern const ViewList VIEW_LISTS[3];

// What happens to an output file that exists already: without -y or -n the command
// asks on a terminal and refuses elsewhere, as FFmpeg does.
enum class Overwrite { ASK, ALWAYS, NEVER };

struct KeyOptions {
    std::string input;              // "-": standard input
    std::string background;         // empty: none
    std::string output;             // "-": standard output
    std::string format;             // -f: the kind of a standard-output stream
    std::vector<Setting> settings;  // in command-line order; --matte expands here
    bool head_frame_given = false;  // --head-frame or --set head_frame=
    int head_frame = 0;
    std::string head_frame_option;  // as written, for messages
    std::string views[3];           // item names for cb1..cb3, empty: keep the filter's choice
    std::string hand_work;
    int first_frame = 0;
    int last_frame = -1;  // -1: the last INPUT frame
    bool frames_given = false;
    int fps_num = 30, fps_den = 1;  // for image and sequence inputs
    bool fps_given = false;
    std::string contact_sheet;
    int sheet_frame = -1;   // -1: the middle of the frames written
    bool matte = false;     // --matte was given
    bool alpha = false;     // the input picture with the key as its alpha channel
    bool no_audio = false;  // -an: the input's sound is not copied
    bool quiet = false;
    bool verbose = false;  // FFmpeg's own log lines too
    Overwrite overwrite = Overwrite::ASK;
    bool auto_settings = false;  // --auto: measured settings (cli/advisor_command.h)
    int jobs = 0;                // --jobs: worker processes; 0: one per processor
    int worker_raw_fd = -1;      // --worker-raw FD (a worker of --jobs): raw frames to FD
};

// The arguments of `key` (after the word key). The table gives the ranges of the values
// --set may take. False with a one-line reason on a usage error.
bool parse_key(const std::vector<std::string>& args, const FILTER_DLL* table, KeyOptions* key,
               std::string* error);

// Options that every command takes and that may stand before it ("mokurina -q key ...");
// "-qy" is "-q -y". Returns the arguments with such groups split and the leading
// options moved after the command word.
std::vector<std::string> normalised_arguments(const std::vector<std::string>& args);

// Strict decimal integer (optional '-'), within int.
bool parse_int(const std::string& text, int* value);

std::string usage_text();

}  // namespace cli
