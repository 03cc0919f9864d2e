// A sample takes a key frame a little before a wanted frame where it may, never out of
// order and never a frame twice.
#include "cli/frame_sampler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(FramesNearKeyframes, AKeyFrameWithinTheSlackServes) {
    struct Case {
        const char* what;
        std::vector<int> numbers, keyframes;
        int slack;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"no key frames known", {5, 15, 25}, {}, 9, {5, 15, 25}},
        {"no slack", {5, 15, 25}, {0, 10, 20}, 0, {5, 15, 25}},
        {"within the slack", {5, 15, 25}, {0, 10, 20}, 9, {0, 10, 20}},
        {"exactly the slack away", {5, 15}, {0, 10}, 5, {0, 10}},
        {"one past the slack", {5, 16}, {0, 10}, 5, {0, 16}},
        {"a wanted frame that is a key frame", {10, 20}, {0, 10, 20}, 9, {10, 20}},
        {"one key frame for two numbers", {12, 14}, {0, 10}, 9, {10, 14}},
        {"the number before took it already", {10, 11}, {10}, 3, {10, 11}},
        {"every frame a key frame", {3, 7, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 2, {3, 7, 9}},
        {"before the first key frame", {2, 8}, {5}, 9, {2, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli::frames_near_keyframes(c.numbers, c.keyframes, c.slack), c.want) << c.what;
    }
}

}  // namespace
