// Frames reached by seeking are the frames the reader gives in order.
#include "cli/frame_sampler.h"
#include "cli/media.h"
#include "tests/advisor/fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using advisor_test::rgb;
using advisor_test::same;

class Sampler : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/mokurina-sampler-XXXXXX";
        dir = mkdtemp(pattern);
        // 40 frames, each drawn from its number, so that a wrong frame shows.
        std::string error;
        auto writer = cli::create_writer(path(), W, H, cli::Rate{30, 1}, &error);
        ASSERT_TRUE(writer) << error;
        std::vector<PIXEL> px(W * H);
        for (int n = 0; n < FRAMES; ++n) {
            for (int i = 0; i < W * H; ++i) px[i] = rgb(6 * n, (i * 5 + n) % 256, 255 - 6 * n);
            cli::OutputFrame frame;
            frame.number = n;
            frame.rgb = px.data();
            ASSERT_TRUE(writer->write_frame(frame, &error)) << error;
        }
        ASSERT_TRUE(writer->finish(&error)) << error;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string path() const { return dir + "/clip.mkv"; }

    void expect_frames(const std::vector<int>& numbers, const std::vector<cli::Frame>& got) {
        std::string error;
        auto reader = cli::open_frames(path(), &error);
        ASSERT_TRUE(reader) << error;
        ASSERT_EQ(got.size(), numbers.size());
        std::vector<PIXEL> px(W * H);
        for (size_t k = 0; k < numbers.size(); ++k) {
            ASSERT_TRUE(reader->read(numbers[k], px.data(), &error)) << error;
            ASSERT_EQ(got[k].w, W);
            ASSERT_EQ(got[k].h, H);
            for (int i = 0; i < W * H; ++i)
                ASSERT_TRUE(same(got[k].px[i], px[i])) << "frame " << numbers[k] << " pixel " << i;
        }
    }

    static constexpr int W = 32, H = 24, FRAMES = 40;
    std::string dir;
};

TEST_F(Sampler, ExactFramesMatchTheReader) {
    const std::vector<int> wanted = {0, 1, 13, 27, 39};
    std::vector<cli::Frame> got;
    std::vector<int> taken;
    ASSERT_TRUE(cli::sample_video_frames(path(), wanted, 0, &got, &taken));
    EXPECT_EQ(taken, wanted);
    expect_frames(wanted, got);
}

TEST_F(Sampler, SlackTakesAnEarlierFrameWithinIt) {
    const std::vector<int> wanted = {5, 15, 25, 35};
    std::vector<cli::Frame> got;
    std::vector<int> taken;
    ASSERT_TRUE(cli::sample_video_frames(path(), wanted, 9, &got, &taken));
    ASSERT_EQ(taken.size(), wanted.size());
    for (size_t k = 0; k < wanted.size(); ++k) {
        EXPECT_LE(taken[k], wanted[k]);
        EXPECT_GE(taken[k], wanted[k] - 9);
        if (k > 0) {
            EXPECT_GT(taken[k], taken[k - 1]);
        }
    }
    expect_frames(taken, got);
}

TEST_F(Sampler, NotAVideoIsRefused) {
    std::vector<cli::Frame> got;
    std::vector<int> taken;
    EXPECT_FALSE(cli::sample_video_frames(dir + "/none.mkv", {0}, 0, &got, &taken));
    EXPECT_TRUE(got.empty());
}

}  // namespace
