// Frames converted a band of rows at a time give the frames of the whole-frame
// conversion bit for bit: decoded frames of every kind of pixel format into the host's
// YC, the host's YC into each encoder's pixel format, and the readers, the reading
// ahead and the queued writer that carry YC frames.
#include "cli/media.h"
#include "cli/pipelined_io.h"
#include "host/color.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

Frame new_frame(AVPixelFormat format, int w, int h) {
    Frame f(av_frame_alloc());
    f->format = format;
    f->width = w;
    f->height = h;
    EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0) << av_get_pix_fmt_name(format);
    return f;
}

// Every byte of every plane random, samples of more than 8 bits kept to their depth.
void fill(AVFrame* f, std::mt19937* random) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    for (int p = 0; p < 4 && f->buf[p] != nullptr; ++p)
        for (size_t i = 0; i < f->buf[p]->size; ++i) f->buf[p]->data[i] = (*random)() & 0xff;
    const int depth = d->comp[0].depth;
    if (depth <= 8 || depth >= 16 || (d->flags & AV_PIX_FMT_FLAG_BE)) return;
    for (int p = 0; p < 4 && f->buf[p] != nullptr; ++p) {
        uint16_t* s = reinterpret_cast<uint16_t*>(f->buf[p]->data);
        for (size_t i = 0; i < f->buf[p]->size / 2; ++i)
            s[i] = static_cast<uint16_t>((d->comp[0].shift > 0 ? s[i] << d->comp[0].shift : s[i]) &
                                         (((1 << depth) - 1) << d->comp[0].shift));
    }
}

// What a decoded frame gave before: the whole frame as pixels, then each row converted.
std::vector<PIXEL_YC> whole_frame_yc(AVFrame* f) {
    SwsContext* scaler = nullptr;
    std::vector<PIXEL> rgb(static_cast<size_t>(f->width) * f->height);
    EXPECT_TRUE(cli::frame_to_pixels(f, &scaler, rgb.data()));
    sws_freeContext(scaler);
    std::vector<PIXEL_YC> yc(rgb.size());
    cli::pixels_to_yc(rgb.data(), f->width, f->height, yc.data(), f->width);
    return yc;
}

bool same_yc(const std::vector<PIXEL_YC>& want, const PIXEL_YC* got, int w, int h, int stride) {
    for (int y = 0; y < h; ++y)
        if (std::memcmp(&want[static_cast<size_t>(y) * w], got + static_cast<size_t>(y) * stride,
                        static_cast<size_t>(w) * sizeof(PIXEL_YC)) != 0)
            return false;
    return true;
}

struct Size {
    int w, h;
};

// Heights that are and are not a whole number of bands and of chroma rows, one row,
// one column, odd widths.
const Size SIZES[] = {{64, 48}, {33, 17}, {7, 5}, {16, 1}, {1, 40}, {30, 37}, {96, 70}};

TEST(FrameConversion, BandsOfDecodedFramesGiveTheWholeFramesYc) {
    const char* const FORMATS[] = {
        "yuv420p", "yuvj420p", "yuv422p",  "yuv444p", "yuv440p",     "yuv410p",
        "yuv411p", "yuva420p", "nv12",     "nv21",    "yuv420p10le", "yuv422p10le",
        "p010le",  "gray",     "gray10le", "rgb24",   "bgr24",       "bgr0",
        "rgba",    "gbrp",     "pal8",     "yuyv422", "uyvy422",     "bayer_bggr8"};
    std::mt19937 random(7);
    for (const char* name : FORMATS) {
        const AVPixelFormat format = av_get_pix_fmt(name);
        ASSERT_NE(format, AV_PIX_FMT_NONE) << name;
        // One converter for every size in turn (each change of size learns its bands
        // again), each size twice: the frame it learns from and one after it.
        cli::FrameConverter converter;
        for (const Size& s : SIZES) {
            // A Bayer pattern takes rows in pairs.
            if (std::strncmp(name, "bayer", 5) == 0 && s.h % 2 != 0) continue;
            for (int pass = 0; pass < 2; ++pass) {
                Frame f = new_frame(format, s.w, s.h);
                fill(f.get(), &random);
                // Both matrices, both ranges.
                f->colorspace = pass == 0 ? AVCOL_SPC_UNSPECIFIED : AVCOL_SPC_BT709;
                f->color_range = (s.w + pass) % 2 == 0 ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
                std::vector<PIXEL_YC> want = whole_frame_yc(f.get());
                const int stride = s.w + 3;
                std::vector<PIXEL_YC> got(static_cast<size_t>(stride) * s.h);
                ASSERT_TRUE(converter.to_yc(f.get(), got.data(), stride)) << name;
                EXPECT_TRUE(same_yc(want, got.data(), s.w, s.h, stride))
                    << name << " " << s.w << "x" << s.h << " frame " << pass;
            }
        }
    }
}

// The encoder's picture of a frame, band by band, against the frame converted whole
// into pixels and scaled at once: YC frames, and pixels (the frames of --jobs workers,
// the input pictures of --alpha).
TEST(FrameConversion, BandsOfFramesGiveTheEncodersWholePicture) {
    struct Case {
        const char* format;
        bool alpha;
    };
    const Case CASES[] = {{"bgr0", false},        {"yuv420p", false}, {"yuv444p", false},
                          {"yuv422p", false},     {"nv12", false},    {"bgra", true},
                          {"yuva444p10le", true}, {"yuva420p", true}};
    std::mt19937 random(11);
    for (const Case& c : CASES) {
        const AVPixelFormat format = av_get_pix_fmt(c.format);
        for (const Size& s : SIZES) {
            const int stride = s.w + 5;
            std::vector<PIXEL_YC> yc(static_cast<size_t>(stride) * s.h);
            std::uniform_int_distribution<int> luma(-300, 4400), chroma(-2300, 2300);
            for (PIXEL_YC& p : yc) {
                p.y = static_cast<short>(luma(random));
                p.cb = static_cast<short>(chroma(random));
                p.cr = static_cast<short>(chroma(random));
            }
            std::vector<unsigned char> alpha(static_cast<size_t>(s.w) * s.h);
            for (unsigned char& a : alpha) a = random() & 0xff;
            std::vector<PIXEL> rgb(static_cast<size_t>(s.w) * s.h);
            cli::yc_to_pixels(yc.data(), stride, s.w, s.h, rgb.data());

            // The whole picture at once, with zeros after it (at an odd width under halved
            // chroma the scaler reads a pixel past the last row; the writer's own buffers
            // have zeros there).
            const int channels = c.alpha ? 4 : 3;
            std::vector<unsigned char> packed(static_cast<size_t>(s.w) * (s.h + 1) * channels + 64);
            for (size_t i = 0; i < rgb.size(); ++i) {
                unsigned char* p = &packed[i * channels];
                p[0] = rgb[i].b;
                p[1] = rgb[i].g;
                p[2] = rgb[i].r;
                if (c.alpha) p[3] = alpha[i];
            }
            SwsContext* scaler = sws_getContext(
                s.w, s.h, c.alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24, s.w, s.h, format,
                SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
            ASSERT_NE(scaler, nullptr) << c.format;
            Frame want = new_frame(format, s.w, s.h);
            const uint8_t* planes[4] = {packed.data(), nullptr, nullptr, nullptr};
            int strides[4] = {s.w * channels, 0, 0, 0};
            sws_scale(scaler, planes, strides, 0, s.h, want->data, want->linesize);
            sws_freeContext(scaler);

            cli::OutputFrame as_yc, as_rgb;
            as_yc.yc = yc.data();
            as_yc.yc_stride = stride;
            as_rgb.rgb = rgb.data();
            if (c.alpha) as_yc.alpha = as_rgb.alpha = alpha.data();
            cli::EncoderScaler writer;
            ASSERT_TRUE(writer.open(s.w, s.h, c.alpha, format)) << c.format;
            for (const cli::OutputFrame* frame : {&as_yc, &as_rgb, &as_yc}) {
                Frame got = new_frame(format, s.w, s.h);
                std::string error;
                ASSERT_TRUE(writer.scale(*frame, got.get(), &error)) << error;
                const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
                for (int p = 0; p < 4 && want->data[p] != nullptr; ++p) {
                    const int rows = p == 1 || p == 2 ? AV_CEIL_RSHIFT(s.h, d->log2_chroma_h) : s.h;
                    const int bytes = av_image_get_linesize(format, s.w, p);
                    for (int y = 0; y < rows; ++y)
                        ASSERT_EQ(std::memcmp(got->data[p] + y * got->linesize[p],
                                              want->data[p] + y * want->linesize[p], bytes),
                                  0)
                            << c.format << " " << s.w << "x" << s.h
                            << (frame == &as_rgb ? " pixels" : " yc") << " plane " << p << " row "
                            << y;
                }
            }
        }
    }
}

bool has_ffmpeg() {
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

class Readers : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/mokurina-bands-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

// Each reader's YC frames are its pixels converted, whichever way and order they are
// asked for: a 4:2:0 video (decoded through the scaler in bands) read directly, read
// ahead, and by two cursors; its first frame as an image and as a sequence.
TEST_F(Readers, YcFramesAreThePixelsConverted) {
    if (!has_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    const std::string clip = dir + "/clip.mkv";
    const std::string make =
        "ffmpeg -v error -f lavfi -i testsrc2=size=70x46:rate=25 -frames:v 30 "
        "-pix_fmt yuv420p -c:v ffv1 -g 7 '" +
        clip + "' && ffmpeg -v error -i '" + clip + "' -frames:v 1 '" + dir +
        "/still.png' && cp '" + dir + "/still.png' '" + dir + "/seq_0003.png'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::string error;
    auto pixels = cli::open_frames(clip, &error);
    ASSERT_TRUE(pixels) << error;
    const int w = pixels->w(), h = pixels->h(), stride = w + 2;
    std::vector<std::vector<PIXEL_YC>> want;
    for (int n = 0; n < pixels->frame_count(); ++n) {
        std::vector<PIXEL> rgb(static_cast<size_t>(w) * h);
        ASSERT_TRUE(pixels->read(n, rgb.data(), &error)) << error;
        want.emplace_back(rgb.size());
        cli::pixels_to_yc(rgb.data(), w, h, want.back().data(), w);
    }
    std::vector<int> order;
    for (int n = 0; n < 30; ++n) order.push_back(n);
    for (int n : {3, 4, 5, 20, 21, 2, 29, 0, 1, 14, 15, 16, 17}) order.push_back(n);
    const std::string kinds[] = {"direct", "ahead", "two cursors"};
    for (const std::string& kind : kinds) {
        auto reader = cli::open_frames(clip, &error);
        ASSERT_TRUE(reader) << error;
        if (kind == "ahead") reader = cli::prefetching_reader(std::move(reader), 2);
        if (kind == "two cursors")
            reader = cli::two_cursor_reader(cli::prefetching_reader(std::move(reader), 2),
                                            cli::open_frames(clip, &error));
        std::vector<PIXEL_YC> got(static_cast<size_t>(stride) * h);
        std::vector<PIXEL> rgb(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < order.size(); ++i) {
            const int n = order[i];
            // Now and then pixels in between, as --alpha asks for the input picture.
            if (i % 9 == 4) {
                ASSERT_TRUE(reader->read(n, rgb.data(), &error)) << error;
                continue;
            }
            ASSERT_TRUE(reader->read_yc(n, got.data(), stride, &error)) << error;
            EXPECT_TRUE(same_yc(want[n], got.data(), w, h, stride)) << kind << " frame " << n;
        }
    }
    for (const std::string name : {"still.png", "seq_%04d.png"}) {
        auto reader = cli::open_frames(dir + "/" + name, &error);
        ASSERT_TRUE(reader) << error;
        std::vector<PIXEL> rgb(static_cast<size_t>(w) * h);
        ASSERT_TRUE(reader->read(0, rgb.data(), &error)) << error;
        std::vector<PIXEL_YC> image(rgb.size()), got(static_cast<size_t>(stride) * h);
        cli::pixels_to_yc(rgb.data(), w, h, image.data(), w);
        ASSERT_TRUE(reader->read_yc(0, got.data(), stride, &error)) << error;
        EXPECT_TRUE(same_yc(image, got.data(), w, h, stride)) << name;
    }
}

// Records each frame's first pixel, row by row, as the writer sees it.
class RowWriter : public cli::FrameWriter {
  public:
    RowWriter(int w, int h, std::shared_ptr<std::vector<PIXEL>> got) : w_(w), h_(h), got_(got) {}
    bool write_frame(const cli::OutputFrame& frame, std::string*) override {
        std::vector<PIXEL> row(static_cast<size_t>(w_));
        for (int y = 0; y < h_; ++y)
            got_->push_back(cli::output_row(frame, w_, y, row.data())[w_ - 1]);
        return true;
    }
    bool finish(std::string*) override { return true; }

  private:
    int w_, h_;
    std::shared_ptr<std::vector<PIXEL>> got_;
};

TEST(FrameConversion, TheQueuedWriterCarriesYcFramesAndPixelsAlike) {
    const int w = 5, h = 3, stride = 8;
    auto got = std::make_shared<std::vector<PIXEL>>();
    auto writer = cli::queued_writer(std::make_unique<RowWriter>(w, h, got), w, h, 2);
    std::vector<PIXEL> want;
    std::string error;
    for (int n = 0; n < 6; ++n) {
        // The caller's buffer changes after each call.
        std::vector<PIXEL_YC> yc(static_cast<size_t>(stride) * h);
        for (int y = 0; y < h; ++y)
            yc[static_cast<size_t>(y) * stride + w - 1] =
                host::rgb_to_yc(PIXEL{static_cast<unsigned char>(10 * n + y), 200, 7});
        std::vector<PIXEL> rgb(static_cast<size_t>(w) * h,
                               PIXEL{1, static_cast<unsigned char>(n), 3});
        cli::OutputFrame frame;
        if (n % 2 == 0) {
            frame.yc = yc.data();
            frame.yc_stride = stride;
        } else {
            frame.rgb = rgb.data();
        }
        ASSERT_TRUE(writer->write_frame(frame, &error)) << error;
        for (int y = 0; y < h; ++y)
            want.push_back(n % 2 == 0 ? PIXEL{static_cast<unsigned char>(10 * n + y), 200, 7}
                                      : rgb[0]);
        std::fill(yc.begin(), yc.end(), PIXEL_YC{0, 0, 0});
        std::fill(rgb.begin(), rgb.end(), PIXEL{0, 0, 0});
    }
    ASSERT_TRUE(writer->finish(&error)) << error;
    ASSERT_EQ(got->size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(got->at(i).b == want[i].b && got->at(i).g == want[i].g &&
                    got->at(i).r == want[i].r)
            << i;
}

}  // namespace
