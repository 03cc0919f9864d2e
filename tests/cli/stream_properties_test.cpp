// What a keyed video keeps of its input: the frame times of a variable rate, the
// pixel shape, the display rotation (applied, as FFmpeg does) and the sound.
#include "cli/commands.h"
#include "cli/media.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Builds small lossless videos with known frame times, pixel shape, rotation and sound, runs the
// keying command on them and reads the results back with FFmpeg. The tests describe an input in a
// Source, write it to a directory of their own, call the command through the fixture, and compare
// a Probe of the output, or its decoded pixels, with what went in. The generator and the pixel
// check share one colour formula, so the expected picture never has to be stored. The rotation
// test also asks FFmpeg which turn the written file calls for and derives its expectation from
// that.
const int W = 24, H = 16;

// Red grows with the column and green with the row, so a pixel taken from the wrong place shows.
// Red stays within a byte for the few frames used here (x = 23, n = 5 gives 235), while blue may
// wrap: x = 23, y = 15 gives 345, stored as 89. The frame number n shifts red and blue, so
// neighbouring frames differ too.
PIXEL pixel_at(int x, int y, int n) {
    PIXEL p;
    p.r = static_cast<unsigned char>(10 * x + n);
    p.g = static_cast<unsigned char>(12 * y);
    p.b = static_cast<unsigned char>(x * y + 3 * n);
    return p;
}

// The length of pts_ms is also the number of frames. Times must rise, since they go to the muxer
// as they stand.
struct Source {
    std::vector<int64_t> pts_ms;  // frame times in milliseconds
    AVRational sar{1, 1};
    int rotation = 0;  // the display matrix's rotation, as `ffmpeg -display_rotation` sets it
    int audio_ms = 0;  // a PCM sound track this long (0: none)
    // Matroska with FFV1; QuickTime with PNG frames where the display matrix must be
    // kept (this FFmpeg writes it to .mov only).
    bool quicktime = false;
};

// A lossless video (and PCM sound) written straight with FFmpeg.
void write_source(const std::string& path, const Source& s) {
    // The order below matters: the streams and their parameters must be complete before the header
    // is written, packets may go in only after it, and the trailer needs the file still open. A
    // failing ASSERT leaves this helper but not the calling test.
    AVFormatContext* f = nullptr;
    ASSERT_GE(
        avformat_alloc_output_context2(&f, nullptr, s.quicktime ? "mov" : "matroska", nullptr), 0);
    const AVCodec* vc = avcodec_find_encoder(s.quicktime ? AV_CODEC_ID_PNG : AV_CODEC_ID_FFV1);
    AVCodecContext* v = avcodec_alloc_context3(vc);
    v->width = W;
    v->height = H;
    v->pix_fmt = s.quicktime ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_BGR0;
    // One tick is one millisecond, so the values of pts_ms serve as frame timestamps without
    // conversion.
    v->time_base = AVRational{1, 1000};
    v->sample_aspect_ratio = s.sar;
    ASSERT_GE(avcodec_open2(v, vc, nullptr), 0);
    AVStream* vs = avformat_new_stream(f, nullptr);
    // Copied after the encoder is opened, because opening it can fill in extra data that the
    // container has to store.
    avcodec_parameters_from_context(vs->codecpar, v);
    vs->time_base = v->time_base;
    vs->sample_aspect_ratio = s.sar;
    if (s.rotation != 0) {
        // The matrix is nine 32-bit integers and belongs to the stream, which frees it. It has to
        // be attached before the header is written.
        uint8_t* m = av_stream_new_side_data(vs, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
        av_display_rotation_set(reinterpret_cast<int32_t*>(m), s.rotation);
    }
    AVCodecContext* a = nullptr;
    AVStream* as = nullptr;
    if (s.audio_ms > 0) {
        const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
        a = avcodec_alloc_context3(ac);
        a->sample_fmt = AV_SAMPLE_FMT_S16;
        a->sample_rate = 8000;
        av_channel_layout_default(&a->ch_layout, 1);
        // Sound timestamps count samples: one tick is 1/8000 s.
        a->time_base = AVRational{1, 8000};
        ASSERT_GE(avcodec_open2(a, ac, nullptr), 0);
        as = avformat_new_stream(f, nullptr);
        avcodec_parameters_from_context(as->codecpar, a);
        as->time_base = a->time_base;
    }
    // The explicit protocol keeps FFmpeg from reading a colon in the path as the end of a protocol
    // name.
    std::string url = "file:" + path;
    ASSERT_GE(avio_open(&f->pb, url.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(f, nullptr), 0);
    AVPacket* p = av_packet_alloc();
    // Takes out whatever packets the encoder has ready and stops when it wants more input or has
    // ended. The stream's time base is read here, not earlier, because writing the header may have
    // replaced the one asked for.
    auto drain = [&](AVCodecContext* c, AVStream* st) {
        while (avcodec_receive_packet(c, p) == 0) {
            // The 40 is in the encoder's ticks, milliseconds for video, so it has to be set before
            // the packet is rescaled.
            if (p->duration <= 0) p->duration = 40;  // video: the .mov keeps its last frame
            av_packet_rescale_ts(p, c->time_base, st->time_base);
            p->stream_index = st->index;
            // The muxer takes over the packet's data and leaves p blank, so p can be used again
            // without an unref.
            av_interleaved_write_frame(f, p);
        }
    };
    // Sound first in blocks of 10 ms, then the frames; the muxer interleaves them.
    if (a != nullptr) {
        // A block is 80 samples, 10 ms at 8000 Hz, so 400 ms gives 40 blocks or 3200 samples. A
        // length that is not a multiple of 10 is rounded up to the next block.
        for (int ms = 0; ms < s.audio_ms; ms += 10) {
            AVFrame* af = av_frame_alloc();
            af->format = AV_SAMPLE_FMT_S16;
            af->sample_rate = 8000;
            af->nb_samples = 80;
            av_channel_layout_default(&af->ch_layout, 1);
            av_frame_get_buffer(af, 0);
            int16_t* samples = reinterpret_cast<int16_t*>(af->data[0]);
            for (int i = 0; i < 80; ++i) samples[i] = static_cast<int16_t>((ms * 80 + i) * 37);
            // 8000 Hz is 8 samples per millisecond: the block at 10 ms starts at sample 80.
            af->pts = ms * 8;
            avcodec_send_frame(a, af);
            drain(a, as);
            av_frame_free(&af);
        }
        // A null frame tells the encoder that the input has ended; the drain after it collects
        // what was still held back.
        avcodec_send_frame(a, nullptr);
        drain(a, as);
    }
    for (size_t n = 0; n < s.pts_ms.size(); ++n) {
        // A new frame for each picture, because the encoder may keep a reference to the buffer it
        // was sent.
        AVFrame* vf = av_frame_alloc();
        vf->format = v->pix_fmt;
        vf->width = W;
        vf->height = H;
        av_frame_get_buffer(vf, 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                PIXEL c = pixel_at(x, y, static_cast<int>(n));
                if (s.quicktime) {
                    // Rows are linesize bytes apart, which may be more than 3 * W because of
                    // padding.
                    uint8_t* q = vf->data[0] + y * vf->linesize[0] + 3 * x;
                    q[0] = c.r;
                    q[1] = c.g;
                    q[2] = c.b;
                } else {
                    // BGR0 stores blue first and has a fourth, unused byte, hence the reversed
                    // order and the step of 4.
                    uint8_t* q = vf->data[0] + y * vf->linesize[0] + 4 * x;
                    q[0] = c.b;
                    q[1] = c.g;
                    q[2] = c.r;
                    q[3] = 0;
                }
            }
        vf->pts = s.pts_ms[n];
        avcodec_send_frame(v, vf);
        drain(v, vs);
        av_frame_free(&vf);
    }
    // Flushes the video encoder in the same way as the sound encoder; frames still inside it would
    // otherwise be lost.
    avcodec_send_frame(v, nullptr);
    drain(v, vs);
    // Finishes the container, including the index a .mov needs to be readable, so it comes before
    // the file is closed.
    ASSERT_GE(av_write_trailer(f), 0);
    av_packet_free(&p);
    avcodec_free_context(&v);
    // Without a sound track a is null, which this call accepts.
    avcodec_free_context(&a);
    // Freeing the format context does not close a file opened with avio_open, so that is done
    // first.
    avio_closep(&f->pb);
    avformat_free_context(f);
}

// The defaults stand for "not found": a file that cannot be opened gives no frame times, no sound
// and a first sound time of -1, and the comparisons in the tests then fail.
struct Probe {
    std::vector<int64_t> video_ms;  // frame times, sorted
    AVRational sar{0, 1};
    int w = 0, h = 0;
    bool audio = false;
    int64_t audio_samples = 0;
    int64_t first_audio_ms = -1;
};

// Reads packets without decoding them, so the times are those the container stores.
Probe probe(const std::string& path) {
    Probe r;
    AVFormatContext* f = nullptr;
    std::string url = "file:" + path;
    if (avformat_open_input(&f, url.c_str(), nullptr, nullptr) < 0) return r;
    avformat_find_stream_info(f, nullptr);
    // A missing stream gives a negative number, which no packet's stream_index equals, so the loop
    // below needs no separate check for it.
    int v = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int a = av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (v >= 0) {
        r.w = f->streams[v]->codecpar->width;
        r.h = f->streams[v]->codecpar->height;
        // The container's ratio comes first and the codec's is the fallback; a numerator of 0
        // means the ratio is unknown.
        r.sar = f->streams[v]->sample_aspect_ratio.num > 0
                    ? f->streams[v]->sample_aspect_ratio
                    : f->streams[v]->codecpar->sample_aspect_ratio;
    }
    r.audio = a >= 0;
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(f, p) >= 0) {
        const AVRational tb = f->streams[p->stream_index]->time_base;
        // Containers choose their own time base, so times are brought to milliseconds before they
        // are compared.
        const int64_t ms = av_rescale_q(p->pts, tb, AVRational{1, 1000});
        if (p->stream_index == v) r.video_ms.push_back(ms);
        if (p->stream_index == a) {
            // Two bytes a sample: the count holds for 16-bit mono PCM, which is what write_source
            // makes.
            r.audio_samples += p->size / 2;
            if (r.first_audio_ms < 0) r.first_audio_ms = ms;
        }
        av_packet_unref(p);
    }
    // Packets arrive in decoding order, which for H.264 with B-frames is not the order of display.
    std::sort(r.video_ms.begin(), r.video_ms.end());
    av_packet_free(&p);
    avformat_close_input(&f);
    return r;
}

// Gives each test a fresh directory and runs the command inside this process, keeping its error
// text for the failure messages.
class StreamProperties : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the final name in place of the X's.
        char pattern[] = "/tmp/mokurina-streams-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // Splits the line at white space, so no argument can contain a blank. A word starting with @
    // becomes a file in the test's directory: @take.mkv turns into dir/take.mkv. Error text is
    // cleared at the start, so err holds that of the latest run; normal output is dropped.
    int run(const std::string& line) {
        std::istringstream s(line);
        std::vector<std::string> args;
        for (std::string w; s >> w;) args.push_back(w[0] == '@' ? path(w.substr(1)) : w);
        err.str("");
        std::ostringstream out;
        return cli::cli_main(args, out, err, false);
    }
    std::string dir;
    std::ostringstream err;
};

TEST_F(StreamProperties, VariableFrameTimesPixelShapeAndSoundGoThrough) {
    Source s;
    // The gaps are 40, 80, 10, 70 and 100 ms, so an output with a constant frame rate cannot match
    // them.
    s.pts_ms = {0, 40, 120, 130, 200, 300};
    s.sar = AVRational{2, 1};
    s.audio_ms = 400;
    write_source(path("take.mkv"), s);
    Probe in = probe(path("take.mkv"));
    // Checks the written input first, so that a fault in the generator is not taken for one in the
    // command.
    ASSERT_EQ(in.video_ms, s.pts_ms);
    ASSERT_TRUE(in.audio);

    // In one process and in workers, whose frames carry their times to the parent.
    for (const std::string jobs : {"1", "3"}) {
        SCOPED_TRACE("--jobs " + jobs);
        ASSERT_EQ(
            run("key @take.mkv --head-frame 3 -o @all.mkv --set mask_type=0 -q -y --jobs " + jobs),
            0)
            << err.str();
        Probe all = probe(path("all.mkv"));
        EXPECT_EQ(all.video_ms, s.pts_ms);
        // Multiplied crosswise, so equal ratios written differently, such as 2:1 and 4:2, pass. An
        // unknown 0:1 fails, as 0 * 1 is not 2 * 1.
        EXPECT_EQ(all.sar.num * s.sar.den, s.sar.num * all.sar.den);
        EXPECT_TRUE(all.audio);
        EXPECT_EQ(all.audio_samples, in.audio_samples);

        // A part: the times and the sound start with its first frame.
        ASSERT_EQ(run("key @take.mkv --head-frame 3 -o @part.mkv --frames 1:3 --set mask_type=0 "
                      "-q -y --jobs " +
                      jobs),
                  0)
            << err.str();
        Probe part = probe(path("part.mkv"));
        // Frames 1 to 3 stood at 40, 120 and 130 ms; with the first one moved to zero they are at
        // 0, 80 and 90.
        EXPECT_EQ(part.video_ms, (std::vector<int64_t>{0, 80, 90}));
        EXPECT_TRUE(part.audio);
        EXPECT_EQ(part.first_audio_ms, 0);
        // Frame 4 starts at 200 ms, so the part lasts 160 ms or 1280 samples. The tolerance of 80
        // samples is one 10 ms block.
        EXPECT_NEAR(part.audio_samples, (200 - 40) * 8, 80);  // frames 1 to 3 last until 200 ms
    }

    ASSERT_EQ(run("key @take.mkv --head-frame 3 -o @silent.mkv -an -q"), 0) << err.str();
    EXPECT_FALSE(probe(path("silent.mkv")).audio);

    // H.264 in MP4 keeps the times too; PCM sound does not fit MP4: said, with -an.
    EXPECT_EQ(run("key @take.mkv --head-frame 3 -o @o.mp4 -q"), cli::EXIT_FAILED);
    // Reads the message of the failed run just above, so no other run may come between the two.
    EXPECT_NE(
        err.str().find(".mp4 cannot hold the input's pcm_s16le sound; -an leaves the sound out"),
        std::string::npos)
        << err.str();
    ASSERT_EQ(run("key @take.mkv --head-frame 3 -o @o.mp4 -an -q"), 0) << err.str();
    EXPECT_EQ(probe(path("o.mp4")).video_ms, s.pts_ms);
}

// The turn FFmpeg's command applies by default: theta = -(the matrix's rotation),
// 90 transpose=clock, 180 hflip+vflip, 270 transpose=cclock.
int ffmpeg_turn(const std::string& path) {
    // Looks at stream 0, which is the video in the soundless files this is used on. The -1 for a
    // file that does not open matches none of the test's turns.
    AVFormatContext* f = nullptr;
    std::string url = "file:" + path;
    if (avformat_open_input(&f, url.c_str(), nullptr, nullptr) < 0) return -1;
    avformat_find_stream_info(f, nullptr);
    // Null when the stream carries no matrix, which counts as no turn.
    const uint8_t* m = av_stream_get_side_data(f->streams[0], AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    // Rounded, because the matrix holds fixed-point numbers and an angle read back as 89.99 would
    // otherwise be cut to 89.
    int theta = m == nullptr ? 0
                             : -static_cast<int>(std::lround(
                                   av_display_rotation_get(reinterpret_cast<const int32_t*>(m))));
    avformat_close_input(&f);
    // The remainder keeps the sign in C++, so 360 is added: -90 becomes 270, and 0 stays 0.
    return ((theta % 360) + 360) % 360;
}

TEST_F(StreamProperties, TheDisplayRotationIsAppliedAsFfmpegDoes) {
    // Maps backwards, from an output pixel to its source. For 90, output (0, 0) comes from (0,
    // 15), the bottom left corner, which a clockwise turn moves to the top left.
    struct Turn {
        int theta;
        int (*x)(int ox, int oy);  // where output pixel (ox, oy) comes from
        int (*y)(int ox, int oy);
    };
    const Turn turns[] = {
        {90, [](int, int oy) { return oy; }, [](int ox, int) { return H - 1 - ox; }},
        {270, [](int, int oy) { return W - 1 - oy; }, [](int ox, int) { return ox; }},
        {180, [](int ox, int) { return W - 1 - ox; }, [](int, int oy) { return H - 1 - oy; }},
    };
    std::set<int> seen;
    // Three matrices that must lead to three different turns; the set seen proves at the end that
    // none was tried twice.
    for (int rotation : {90, -90, 180}) {
        SCOPED_TRACE(rotation);
        Source s;
        s.pts_ms = {0, 40};
        s.rotation = rotation;
        s.quicktime = true;
        write_source(path("turned.mov"), s);
        // The expected turn is read from the finished file, so it does not depend on the sign
        // convention in which the rotation was written.
        const int theta = ffmpeg_turn(path("turned.mov"));
        const Turn* t = nullptr;
        for (const Turn& c : turns)
            if (c.theta == theta) t = &c;
        // Stops before t is used when the angle is not in the table.
        ASSERT_NE(t, nullptr) << theta;
        seen.insert(theta);
        ASSERT_EQ(run("key @turned.mov --head-frame 1 -o @upright.png --frames 0 --set mask_type=0 "
                      "-q -y"),
                  0)
            << err.str();
        int w = 0, h = 0;
        std::vector<PIXEL> got;
        std::string error;
        ASSERT_TRUE(cli::read_image(path("upright.png"), &w, &h, &got, &error)) << error;
        // 90 and 270 leave a remainder of 90 and swap the sides, giving 16 x 24; 180 leaves 0 and
        // keeps 24 x 16.
        const bool quarter = theta % 180 != 0;
        ASSERT_EQ(w, quarter ? H : W);
        ASSERT_EQ(h, quarter ? W : H);
        // Wrong pixels are counted, so a bad turn reports one number instead of up to 384
        // failures.
        int wrong = 0;
        for (int oy = 0; oy < h; ++oy)
            for (int ox = 0; ox < w; ++ox) {
                // The last argument is 0 because the command was asked for frame 0; the colours
                // must match exactly.
                PIXEL want = pixel_at(t->x(ox, oy), t->y(ox, oy), 0), g = got[oy * w + ox];
                wrong += g.r != want.r || g.g != want.g || g.b != want.b ? 1 : 0;
            }
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(seen.size(), 3u);  // all three turns were tried
}

}  // namespace
