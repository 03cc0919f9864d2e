// Where `mokurina serve` may write, and how it writes: only into the folders the user
// named on the command line, never over an input, always into a temporary file beside
// the target that is renamed over it once it is complete.
#pragma once

#include "cli/media.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cli {

class WriteRules {
  public:
    // The folders of these files (INPUT, BACKGROUND, --hand-work, -o) are the ones the
    // server may write into. A protected file (the footage) is never overwritten; the
    // hand-work file and the output may be, after the page asked.
    void add_named_file(const std::string& path, bool protect);
    // The target as an absolute path, or false with the reason it is refused: its
    // folder is not one of the named folders (or one below them), it is an input, it
    // is a folder, or it is too long for the plug-in's file dialogs (259 characters).
    bool check(const std::string& path, std::string* absolute, std::string* why) const;
    const std::vector<std::string>& folders() const { return folders_; }

  private:
    std::vector<std::string> folders_;  // real paths
    std::vector<std::string> inputs_;   // real paths of the files that existed
};

// The absolute form of a path whose folder exists (symbolic links of the folder
// resolved); empty when the folder does not exist.
std::string absolute_path(const std::string& path);
bool file_exists(const std::string& path);

// Writes frames first..last of the host's output to `target` through the command's
// writers: into a temporary file beside it, renamed over it only when every frame was
// written; otherwise the temporary file is removed and the target left as it was.
// `frame(n)` returns the filtered frame n as 8-bit pixels (null to fail with the
// edit's reason in *why); `progress(done)` reports and returns false to cancel.
struct RenderRequest {
    std::string target;
    int w = 0, h = 0;
    Rate rate;
    int first = 0, last = 0;
};
bool write_keyed_output(const RenderRequest& request,
                        const std::function<const PIXEL*(int n, std::string* why)>& frame,
                        const std::function<bool(int done)>& progress, std::string* why);

}  // namespace cli
