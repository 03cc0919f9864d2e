// The edit: frames held or loaded on demand, the frame buffers' layout, the cache and
// loader failures.
#include "host/edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks host::Edit with small pictures whose pixels spell out their own tag, row and column, so a
// wrong stride, frame or order shows up as a wrong number. Pictures are either handed over whole
// with append_frame or produced by a loader callback when frame() asks for them; the tests count
// or list the loader's calls to tell a load from a cache hit.
PIXEL_YC px(int v) {
    return PIXEL_YC{static_cast<short>(v), static_cast<short>(-v), 7};
}

// w x h pixels with value 1000 * tag + 10 * y + x, at the given stride.
std::vector<PIXEL_YC> picture(int w, int h, int stride, int tag) {
    // Columns between w and the stride keep y = -1, which no picture pixel has. For w 3 and stride
    // 7, row 1 starts at index 7; a reader that stepped by 3 would meet -1 instead.
    std::vector<PIXEL_YC> p(static_cast<size_t>(stride) * h, px(-1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * stride + x] = px(1000 * tag + 10 * y + x);
    return p;
}

TEST(Edit, FramesHaveTheBufferSizeWithBlackBeyondThePicture) {
    host::Edit edit(3, 2, 5, 4);
    std::vector<PIXEL_YC> src = picture(3, 2, 7, 1);  // a source stride of its own
    edit.append_frame(src.data(), 7);
    const PIXEL_YC* f = edit.frame(0);
    ASSERT_NE(f, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            // Source and result have different strides, 7 and 5: the pixel at column 2, row 1 is
            // read from index 9 of the source and expected at index 7 of the frame, with y = 1012.
            PIXEL_YC want = (x < 3 && y < 2) ? px(1000 + 10 * y + x) : PIXEL_YC{0, 0, 0};
            EXPECT_EQ(f[y * 5 + x].y, want.y) << x << "," << y;
            EXPECT_EQ(f[y * 5 + x].cb, want.cb) << x << "," << y;
        }
}

TEST(Edit, FramesBeyondTheEditAreNull) {
    host::Edit edit(2, 2);
    std::vector<PIXEL_YC> src = picture(2, 2, 2, 0);
    edit.append_frame(src.data(), 2);
    edit.append_frame(src.data(), 2);
    EXPECT_EQ(edit.frame_count(), 2);
    EXPECT_EQ(edit.frame(-1), nullptr);
    EXPECT_NE(edit.frame(1), nullptr);
    EXPECT_EQ(edit.frame(2), nullptr);
}

TEST(Edit, RunsOfLoadedFramesFollowHeldOnesInOrder) {
    host::Edit edit(2, 1, 3, 1);
    std::vector<PIXEL_YC> held = picture(2, 1, 2, 9);
    std::vector<int> asked;
    edit.append_frame(held.data(), 2);
    // A loader gets the index within its own run, not the edit's frame number. One held frame
    // comes first, so frame 3 arrives here as index 2; the next run starts at frame 4, so frame 5
    // arrives there as index 1.
    edit.append_frames(3, [&](int index, PIXEL_YC* dst, int stride, std::string*) {
        asked.push_back(index);
        EXPECT_EQ(stride, 3);
        dst[0] = px(index);
        dst[1] = px(100 + index);
        return true;
    });
    edit.append_frames(2, [](int index, PIXEL_YC* dst, int, std::string*) {
        dst[0] = px(50 + index);
        return true;
    });
    ASSERT_EQ(edit.frame_count(), 6);
    EXPECT_EQ(edit.frame(0)[0].y, 9000);
    // Frame 3 is asked for before frame 1, so the recorded order 2, 0 also shows that loading
    // waits for the request.
    EXPECT_EQ(edit.frame(3)[0].y, 2);
    EXPECT_EQ(edit.frame(3)[1].y, 102);
    EXPECT_EQ(edit.frame(3)[2].y, 0);  // the padding stays black
    EXPECT_EQ(edit.frame(1)[0].y, 0);
    EXPECT_EQ(edit.frame(5)[0].y, 51);
    // Frames 3 and 1 were each loaded once; asking again comes from the cache.
    EXPECT_EQ(asked, (std::vector<int>{2, 0}));
}

TEST(Edit, TheCacheKeepsTheMostRecentlyUsedFrames) {
    host::Edit edit(1, 1);
    int loads = 0;
    // The ten frames must outnumber CACHE_SLOTS, because the test goes on to ask for the frame
    // with that number.
    edit.append_frames(10, [&](int index, PIXEL_YC* dst, int, std::string*) {
        ++loads;
        dst[0] = px(index);
        return true;
    });
    for (int n = 0; n < host::Edit::CACHE_SLOTS; ++n) edit.frame(n);
    EXPECT_EQ(loads, host::Edit::CACHE_SLOTS);
    edit.frame(0);                        // now the most recent
    edit.frame(host::Edit::CACHE_SLOTS);  // evicts frame 1, the least recent
    EXPECT_EQ(loads, host::Edit::CACHE_SLOTS + 1);
    // Frame 0 must still be cached, so the count stands still; frame 1 was evicted, so asking for
    // it costs one more load.
    EXPECT_EQ(edit.frame(0)[0].y, 0);
    EXPECT_EQ(loads, host::Edit::CACHE_SLOTS + 1);
    EXPECT_EQ(edit.frame(1)[0].y, 1);
    EXPECT_EQ(loads, host::Edit::CACHE_SLOTS + 2);
}

TEST(Edit, AFailingLoaderGivesNullAndKeepsItsFirstReason) {
    host::Edit edit(1, 1);
    edit.append_frames(3, [](int index, PIXEL_YC* dst, int, std::string* error) {
        if (index == 0) {
            dst[0] = px(1);
            return true;
        }
        *error = "frame " + std::to_string(index) + " is damaged";
        return false;
    });
    EXPECT_NE(edit.frame(0), nullptr);
    EXPECT_FALSE(edit.failed());
    // The higher frame is asked for first: the reason kept is that of the first request to fail,
    // not of the lowest frame number.
    EXPECT_EQ(edit.frame(2), nullptr);
    EXPECT_EQ(edit.frame(1), nullptr);
    EXPECT_TRUE(edit.failed());
    EXPECT_EQ(edit.error(), "frame 2 is damaged");
    EXPECT_NE(edit.frame(0), nullptr);  // what loaded before still does
}

}  // namespace
