// The advisor's commands and hooks: `mokurina suggest`, `mokurina plate`, the
// settings of `key --auto` and the warnings after every key.
#pragma once

#include "cli/advisor.h"
#include "cli/commands.h"
#include "cli/media.h"
#include "cli/options.h"
#include "host/edit.h"
#include "host/host.h"

#include <ostream>
#include <string>
#include <vector>

namespace cli {

// True for the verbs handled here ("suggest", "plate").
bool is_advisor_command(const std::string& verb);
// args: the arguments after the program name, starting with the verb. The console's
// question decides about an existing output as for `key`.
int run_advisor_command(const std::vector<std::string>& args, Console& console);

// The measurement of `suggest`: `samples` pairs (0: five) spread over INPUT's frames
// first..last (last -1: to the end), each with its clean take (BACKGROUND's frame, a
// still BACKGROUND, or INPUT's frame + head_frame when background is null), and the
// settings they lead to. Frames must be at least 8x8. False with a reason naming the
// file when the frames cannot be read.
bool measure_footage(const std::string& input_path, FrameReader* input,
                     const std::string& background_path, FrameReader* background, int head_frame,
                     int first, int last, int samples, Advice* advice, std::string* error);

// `key --auto`: measures the footage as `suggest` does and sets the proposed values on
// the host. Explicit --set options are applied afterwards and win. False with a reason
// when the frames cannot be read.
bool apply_auto_settings(const KeyOptions& key, FrameReader* input, FrameReader* background,
                         int head_frame, host::Host* host, std::ostream& err, std::string* error);

// Watches the keys of a run: `frame` after every filtered frame, `report` at the end
// writes the warnings (if any) to err.
class KeyWatch {
  public:
    void frame(host::Host& host, int n, int head_frame);
    void report(host::Host& host, int head_frame, bool auto_used, std::ostream& err);

    // What a watch counted, to be added to another (a worker of --jobs keys a segment
    // and the parent reports for the run).
    struct Tally {
        KeySummary summary;
        int sample_frame = -1;
    };
    Tally tally() const { return Tally{summary_, sample_frame_}; }
    // Adds the counts of the frames after those counted so far.
    void add(const Tally& t);

  private:
    KeySummary summary_;
    int sample_frame_ = -1;  // a keyed frame, for the noise measurement
};

}  // namespace cli
