/*
 * Replaces each wanted frame number with a keyframe shortly before it when one qualifies.
 */
#include "cli/frame_sampler.h"

#include <algorithm>

namespace cli {

std::vector<int> frames_near_keyframes(const std::vector<int>& numbers,
                                       const std::vector<int>& keyframes, int slack) {
    std::vector<int> out;
    out.reserve(numbers.size());
    for (int n : numbers) {
        int chosen = n;
        auto after = std::upper_bound(keyframes.begin(), keyframes.end(), n);
        if (after != keyframes.begin()) {
            const int key = *(after - 1);
            // With keyframe 9 and slack 5, 10 becomes 9 but a following 12 stays, since 9 is
            // taken.
            if (n - key <= slack && (out.empty() || key > out.back())) chosen = key;
        }
        out.push_back(chosen);
    }
    return out;
}

}  // namespace cli
