// A one-line progress bar on standard error: frames done, frames per second and the
// time left. Drawn only when enabled (a terminal and no --quiet), at most ten times a
// second.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace cli {

class Progress {
  public:
    Progress(std::ostream& out, int total, bool enabled);
    void update(int done);
    void finish();
    // The line for `done` of `total` frames after `seconds` (for tests).
    static std::string line(int done, int total, double seconds, int width);

  private:
    std::ostream& out_;
    int total_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace cli
