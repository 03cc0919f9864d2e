// Which frames a sample of a long video reads: a frame that decoding starts from needs
// no frames decoded before it, so a sample may take such a frame a little before the
// one it wants.
#pragma once

#include <vector>

namespace cli {

// For each of `numbers` (ascending), the last of `keyframes` (ascending) at most `slack`
// frames before it and after the frame chosen for the number before, else the number
// itself. The result is ascending without repeats, each at most its number.
std::vector<int> frames_near_keyframes(const std::vector<int>& numbers,
                                       const std::vector<int>& keyframes, int slack);

}  // namespace cli
