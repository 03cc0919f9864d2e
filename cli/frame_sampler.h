// A few frames of a long video without decoding everything before them: each is
// reached by seeking to the key frame before it.
#pragma once

#include "cli/advisor.h"

#include <string>
#include <vector>

namespace cli {

// Frames `numbers` (ascending, counted from the first frame as FrameReader counts
// them) of the video at `path`. With `slack` > 0 a key frame up to that many frames
// before a wanted one is taken instead (it needs no decoding); `taken` gets the numbers
// of the frames delivered. Frame numbers are found from the timestamps of a constant
// frame rate; false (and nothing appended) when the file does not allow that or a frame
// cannot be found exactly, so that the caller reads in order instead.
bool sample_video_frames(const std::string& path, const std::vector<int>& numbers, int slack,
                         std::vector<Frame>* out, std::vector<int>* taken);

}  // namespace cli
