/*
 * Turns still images, numbered image sequences and videos into frames, either as RGB pixels or as
 * the host's YC rows. open_frames picks a reader by the path, or by the contents for standard
 * input, and callers then ask that reader for frames by number. Stills and sequence files are
 * decoded by stb and copied out; video goes through FFmpeg, where a seek or plain decoding brings
 * up the wanted frame and FrameConverter turns it into the requested form. Functions that can fail
 * return false or null and put the reason in *error. FFmpeg's log is captured here too, and
 * sequence patterns are parsed, expanded and matched.
 */
#include "cli/media.h"

#include "host/color.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <stb_image.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace cli {

// The text is copied into the returned string, so nothing points at the local buffer afterwards.
std::string av_error(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof(text));
    return text;
}

// Whole-frame and sliced conversion both get these flags through prepare_scaler, so they share one
// cached context and give the same pixels.
const int SCALER_FLAGS = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;

// The fallback for readers without a direct YC path: the virtual read() fills scratch_ with packed
// pixels, which are then converted. scratch_ keeps its memory between calls, so repeated reads at
// one size do not allocate again.
bool FrameReader::read_yc(int n, PIXEL_YC* dst, int stride, std::string* error) {
    scratch_.pixels.resize(static_cast<size_t>(w_) * h_);
    if (!read(n, scratch_.pixels.data(), error)) return false;
    pixels_to_yc(scratch_.pixels.data(), w_, h_, dst, stride);
    return true;
}

// stride counts PIXEL_YC elements, not bytes, and may exceed w; the source rows are packed w
// apart. The cast to size_t comes before the multiplication so that large frames do not overflow
// int.
void pixels_to_yc(const PIXEL* src, int w, int h, PIXEL_YC* dst, int stride) {
    for (int y = 0; y < h; ++y)
        host::rgb_to_yc_row(dst + static_cast<size_t>(y) * stride, src + static_cast<size_t>(y) * w,
                            w);
}

// The reverse of pixels_to_yc: here the source has the stride and the output rows are packed.
void yc_to_pixels(const PIXEL_YC* src, int stride, int w, int h, PIXEL* dst) {
    for (int y = 0; y < h; ++y)
        host::yc_to_rgb_row(dst + static_cast<size_t>(y) * w, src + static_cast<size_t>(y) * stride,
                            w);
}

// Gives row y as pixels without copying when the frame already holds RGB. Otherwise the row is
// converted into the caller's buffer, which needs room for w pixels, so use the returned pointer
// and not row itself: in the RGB case row is left unwritten. A later call with the same buffer
// overwrites an earlier converted row.
const PIXEL* output_row(const OutputFrame& frame, int w, int y, PIXEL* row) {
    if (frame.rgb != nullptr) return frame.rgb + static_cast<size_t>(y) * w;
    host::yc_to_rgb_row(row, frame.yc + static_cast<size_t>(y) * frame.yc_stride, w);
    return row;
}

namespace {

// stat follows symbolic links, so a link to a regular file counts and a folder with a matching
// name does not.
bool file_exists(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

// ---- Still images and sequences through stb ---------------------------------------------

class ImageReader : public FrameReader {
  public:
    bool open(const std::string& path, std::string* error) {
        if (!read_image(path, &w_, &h_, &pixels_, error)) return false;
        path_ = path;
        kind_ = MediaKind::IMAGE;
        count_ = 1;
        return true;
    }
    // For standard input path_ names the buffered copy, which is no file of the user's, so no
    // files are reported.
    std::vector<std::string> files() const override {
        return stream_input_ ? std::vector<std::string>() : std::vector<std::string>{path_};
    }
    void set_stream_input() { stream_input_ = true; }
    // A still image is the same picture whatever frame is asked for.
    bool read(int, PIXEL* dst, std::string*) override {
        std::memcpy(dst, pixels_.data(), pixels_.size() * sizeof(PIXEL));
        return true;
    }
    bool read_yc(int, PIXEL_YC* dst, int stride, std::string*) override {
        pixels_to_yc(pixels_.data(), w_, h_, dst, stride);
        return true;
    }

  private:
    std::string path_;
    bool stream_input_ = false;
    std::vector<PIXEL> pixels_;
};

// Frame n is file first_number_ + n. Only the first file is decoded on opening, to fix the size;
// each read decodes its file again and compares it with that size.
class SequenceReader : public FrameReader {
  public:
    bool open(const std::string& pattern, std::string* error) {
        if (!pattern_.parse(pattern, error)) return false;
        // The first file among numbers 0 to 9999, then every consecutive one after it.
        int first = -1;
        // With files 3, 4 and 6 present, first becomes 3 and the count below stops at the missing
        // 5, giving two frames. Only the search for the first number ends at 9999; the run that
        // follows may go beyond it.
        for (int n = 0; n <= 9999 && first < 0; ++n)
            if (file_exists(pattern_.path(n))) first = n;
        if (first < 0) {
            *error = "no file of the sequence exists (looked for numbers 0 to 9999)";
            return false;
        }
        int count = 0;
        while (file_exists(pattern_.path(first + count))) ++count;
        // These pixels are dropped when open returns; the call is there for w_ and h_, and to
        // report an unreadable first file early.
        std::vector<PIXEL> pixels;
        std::string why;
        std::string path = pattern_.path(first);
        if (!read_image(path, &w_, &h_, &pixels, &why)) {
            *error = path + ": " + why;
            return false;
        }
        kind_ = MediaKind::SEQUENCE;
        first_number_ = first;
        count_ = count;
        return true;
    }
    std::vector<std::string> files() const override {
        std::vector<std::string> all;
        for (int i = 0; i < count_; ++i) all.push_back(pattern_.path(first_number_ + i));
        return all;
    }
    bool read(int n, PIXEL* dst, std::string* error) override {
        if (!load(n, error)) return false;
        std::memcpy(dst, buffer_.data(), buffer_.size() * sizeof(PIXEL));
        return true;
    }
    bool read_yc(int n, PIXEL_YC* dst, int stride, std::string* error) override {
        if (!load(n, error)) return false;
        pixels_to_yc(buffer_.data(), w_, h_, dst, stride);
        return true;
    }

  private:
    // File n into buffer_.
    bool load(int n, std::string* error) {
        // There is no range check on n here: a number past the end names a file that was absent on
        // opening, and read_image reports it if it is still absent.
        std::string path = pattern_.path(first_number_ + n);
        int w = 0, h = 0;
        std::string why;
        if (!read_image(path, &w, &h, &buffer_, &why)) {
            *error = path + ": " + why;
            return false;
        }
        // Callers size their buffers from w_ and h_, and read copies the whole of buffer_, so an
        // image of another size must be refused before anything is copied.
        if (w != w_ || h != h_) {
            *error = path + ": the image is " + std::to_string(w) + "x" + std::to_string(h) +
                     ", the sequence " + std::to_string(w_) + "x" + std::to_string(h_);
            return false;
        }
        return true;
    }

    SequencePattern pattern_;
    std::vector<PIXEL> buffer_;
};

// ---- Video files through FFmpeg ----------------------------------------------------------

}  // namespace

namespace {

// The rows a band of the scaler takes at least; rounded up to whole chroma rows.
const int BAND_ROWS = 32;

// *scaler for the frame to BGR24 at its own size, in the frame's own matrix and range
// (BT.601 when it does not say). False when its pixel format cannot be converted.
bool prepare_scaler(AVFrame* frame, SwsContext** scaler) {
    // The cached context is reused while size, format and flags stay the same and replaced
    // otherwise, so *scaler may change and must be kept by the caller for the next frame.
    const int w = frame->width, h = frame->height;
    AVPixelFormat format = static_cast<AVPixelFormat>(frame->format);
    *scaler = sws_getCachedContext(*scaler, w, h, format, w, h, AV_PIX_FMT_BGR24, SCALER_FLAGS,
                                   nullptr, nullptr, nullptr);
    if (*scaler == nullptr) return false;
    int space = frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_ITU601 : frame->colorspace;
    int full = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    int *inv = nullptr, *table = nullptr, src_range = 0, dst_range = 0, b = 0, c = 0, s = 0;
    // Set for each frame, because the cached context may come from a frame with another matrix or
    // range. The 1 after the second table asks for full-range output; brightness, contrast and
    // saturation are passed back as they were read.
    if (sws_getColorspaceDetails(*scaler, &inv, &src_range, &table, &dst_range, &b, &c, &s) >= 0)
        sws_setColorspaceDetails(*scaler, sws_getCoefficients(space), full, table, 1, b, c, s);
    return true;
}

// The planes of the frame from row y on (the chroma planes from their row for it; a
// palette as it is).
void slice_planes(const AVFrame* frame, const AVPixFmtDescriptor* d, int y,
                  const uint8_t* planes[4]) {
    const int count = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(frame->format));
    for (int p = 0; p < 4; ++p) {
        planes[p] = frame->data[p];
        if (planes[p] == nullptr || p >= count) continue;
        // Only planes 1 and 2 can be subsampled in height; an alpha plane has full height. In
        // 4:2:0, where log2_chroma_h is 1, row 32 of the picture starts at chroma row 16.
        const int row = p == 1 || p == 2 ? y >> d->log2_chroma_h : y;
        // The offset is signed because FFmpeg allows a negative linesize for pictures stored
        // bottom up.
        planes[p] += static_cast<ptrdiff_t>(row) * frame->linesize[p];
    }
}

}  // namespace

// Converts the frame in one call straight into dst, which needs width * height pixels. The stride
// of width * 3 relies on PIXEL being three packed bytes in the blue, green, red order of BGR24.
bool frame_to_pixels(AVFrame* frame, SwsContext** scaler, PIXEL* dst) {
    if (!prepare_scaler(frame, scaler)) return false;
    uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(dst), nullptr, nullptr, nullptr};
    int strides[4] = {frame->width * 3, 0, 0, 0};
    return sws_scale(*scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) ==
           frame->height;
}

FrameConverter::~FrameConverter() {
    sws_freeContext(scaler_);
}

bool FrameConverter::to_pixels(AVFrame* frame, PIXEL* dst) {
    return frame_to_pixels(frame, &scaler_, dst);
}

// The scaler takes the frame as slices of rows from the top, each a whole number of
// chroma rows, and gives out each output row once the rows its filters need have come:
// the same rows as for the whole frame at once (checked for every pixel format it reads
// but the Bayer patterns, which go whole). How many rows a slice gives depends only on
// the pixel format and the size (and, to be safe, the matrix and range are kept with
// them); the first frame of each is converted into a whole RGB frame and shows the most
// rows a slice gives, the size of the window that later frames are converted through.
bool FrameConverter::to_yc(AVFrame* frame, PIXEL_YC* dst, int stride) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (d == nullptr || !prepare_scaler(frame, &scaler_)) return false;
    const int w = frame->width, h = frame->height;
    if (d->flags & AV_PIX_FMT_FLAG_BAYER) {
        rgb_.resize(static_cast<size_t>(w) * h);
        if (!to_pixels(frame, rgb_.data())) return false;
        pixels_to_yc(rgb_.data(), w, h, dst, stride);
        return true;
    }
    if (frame->format != format_ || w != w_ || h != h_ || frame->colorspace != space_ ||
        frame->color_range != range_)
        return learn(frame, dst, stride);
    // A band more than the slices give, and a row: room to spare, and for a row written
    // a little past its end.
    const int window = rows_ + band_;
    // If the slices of the first frame gave at most 36 rows and band_ is 32, the window is 68 rows
    // and 69 are allocated, however tall the frame is.
    rgb_.resize(static_cast<size_t>(window + 1) * w);
    int strides[4] = {w * 3, 0, 0, 0};
    int done = 0;
    for (int y = 0; y < h; y += band_) {
        const uint8_t* planes[4];
        slice_planes(frame, d, y, planes);
        // The scaler writes output row r at out[0] + r * strides[0]: the window holds
        // rows done onwards.
        uint8_t* out[4] = {reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(rgb_.data()) -
                                                      static_cast<uintptr_t>(done) * strides[0]),
                           nullptr, nullptr, nullptr};
        const int got =
            sws_scale(scaler_, planes, frame->linesize, y, std::min(band_, h - y), out, strides);
        if (got < 0 || got > window || done + got > h) return false;
        // The rows are converted at once because the next slice writes over the window from its
        // start again.
        pixels_to_yc(rgb_.data(), w, got, dst + static_cast<size_t>(done) * stride, stride);
        done += got;
    }
    return done == h;
}

// Converts a whole frame while measuring rows_, the most rows one slice gives. It must feed the
// same bands as to_yc does later, or the measured maximum would not apply there. The caller has
// already prepared scaler_ and checked the pixel format.
bool FrameConverter::learn(AVFrame* frame, PIXEL_YC* dst, int stride) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const int w = frame->width, h = frame->height, step = 1 << d->log2_chroma_h;
    // Forgets the previous format first, so that a failure further down leaves nothing that
    // matches and the next frame is measured again. format_ is set only once the whole frame has
    // come out.
    format_ = -1;
    // Rounds up to a multiple of the chroma step. In 4:2:0 the step is 2 and 32 rows stay 32; a
    // BAND_ROWS of 33 would become 34.
    band_ = (BAND_ROWS + step - 1) / step * step;
    rows_ = 0;
    rgb_.assign(static_cast<size_t>(w) * h, PIXEL{});
    // Here the buffer holds the whole picture, so the output base stays fixed and the scaler
    // places each row by its own number.
    uint8_t* out[4] = {reinterpret_cast<uint8_t*>(rgb_.data()), nullptr, nullptr, nullptr};
    int strides[4] = {w * 3, 0, 0, 0};
    int done = 0;
    for (int y = 0; y < h; y += band_) {
        const uint8_t* planes[4];
        slice_planes(frame, d, y, planes);
        const int got =
            sws_scale(scaler_, planes, frame->linesize, y, std::min(band_, h - y), out, strides);
        if (got < 0 || done + got > h) return false;
        rows_ = std::max(rows_, got);
        done += got;
    }
    if (done != h) return false;
    pixels_to_yc(rgb_.data(), w, h, dst, stride);
    // Swapping with an empty vector releases the whole-frame memory; a later resize to the small
    // window alone would keep the capacity.
    std::vector<PIXEL>().swap(rgb_);
    format_ = frame->format;
    w_ = w;
    h_ = h;
    space_ = frame->colorspace;
    range_ = frame->color_range;
    return true;
}

namespace {

// Read each time a decoder is opened, including when a reader reopens its stream, so a change does
// not reach decoders already open.
int decoder_threads = 0;  // 0: as many as the machine has

// Presents a video as frames numbered in display order. Opening reads through all packets to count
// the frames and collect their times; fetch then decodes forwards or seeks, with next_ keeping
// track of where the decoder stands. The FFmpeg objects belong to this reader: open_stream creates
// them and close releases them, while converter_ lives through a reopening.
class VideoReader : public FrameReader {
  public:
    ~VideoReader() override { close(); }

    bool open(const std::string& path, std::string* error) {
        path_ = path;
        if (!open_stream(error)) return false;
        AVStream* s = format_->streams[stream_];
        decoded_w_ = decoder_->width;
        decoded_h_ = decoder_->height;
        // Needs decoded_w_ and decoded_h_ from the lines above, since the shown size is derived
        // from them.
        read_properties(s);
        kind_ = MediaKind::VIDEO;
        // Count the frames by their packets, keeping their times, then start again
        // from the beginning. Their times in presentation order name the frames for
        // seeking too.
        AVPacket* packet = av_packet_alloc();
        int count = 0;
        bool timed = true;
        std::vector<int64_t> keys;
        pts_.clear();
        while (av_read_frame(format_, packet) >= 0) {
            if (packet->stream_index == stream_) {
                ++count;
                // A single packet without a time clears this for good, and timestamps_ then stays
                // empty instead of holding a partial list.
                timed = timed && packet->pts != AV_NOPTS_VALUE;
                pts_.push_back(packet->pts);
                if (packet->flags & AV_PKT_FLAG_KEY) keys.push_back(packet->pts);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        count_ = count;
        // Packets come in decoding order; frames are shown in the order of their times.
        index_keyframes(keys);
        // Copied after index_keyframes has sorted pts_, so timestamps_ is in display order and
        // entry n belongs to frame n.
        timestamps_.clear();
        if (timed) timestamps_ = pts_;
        if (count_ == 0) {
            *error = "the video has no frames";
            return false;
        }
        if (w_ <= 0 || h_ <= 0) {
            *error = "the video has no frame size";
            return false;
        }
        // Where frames can be sought, the first read seeks to its frame; otherwise the
        // stream starts again.
        if (!key_frames_.empty()) {
            next_ = count_;
            return true;
        }
        close();
        return open_stream(error);
    }

    std::vector<std::string> files() const override {
        return stream_input_ ? std::vector<std::string>() : std::vector<std::string>{path_};
    }
    void set_stream_input() { stream_input_ = true; }

    bool read(int n, PIXEL* dst, std::string* error) override {
        return fetch(n, Destination{dst, nullptr, 0}, error);
    }
    // A turned frame is turned as pixels.
    bool read_yc(int n, PIXEL_YC* dst, int stride, std::string* error) override {
        // The base version calls read(), which turns the picture as pixels and only then converts
        // it to YC. So convert meets a YC destination only when rotation_ is 0.
        if (rotation_ != 0) return FrameReader::read_yc(n, dst, stride, error);
        return fetch(n, Destination{nullptr, dst, stride}, error);
    }

    std::vector<int> keyframes() const override { return key_frames_; }

  private:
    // Pixels (rgb) or the host's YC (yc, rows `stride` apart).
    struct Destination {
        PIXEL* rgb;
        PIXEL_YC* yc;
        int stride;
    };

    bool fetch(int n, Destination dst, std::string* error) {
        if (n < 0 || n >= count_) {
            *error = path_ + ": no frame " + std::to_string(n);
            return false;
        }
        // Seeks backwards when needed, and forwards only if a keyframe lies between the decoder
        // and n. With next_ at 10 and keyframes 0 and 50, frame 40 is reached by decoding on,
        // frame 60 by a seek. Without an index keyframe_before gives -1, so going back ends in a
        // reopened stream and going forward just decodes.
        if (n < next_ || keyframe_before(n) > next_) {
            if (!seek(n, error)) return false;
        }
        while (next_ <= n) {
            // After a successful seek frame_ already holds frame n, and decoding again here would
            // step past it. Frames before n are decoded, as later ones may depend on them, but not
            // converted.
            if (!decoded_ && !decode_next(error)) return false;
            decoded_ = false;
            if (next_ == n && !convert(dst, error)) return false;
            ++next_;
        }
        return true;
    }

    // Rate, time base, pixel shape, display rotation (as FFmpeg applies it by
    // default: the frames come upright) and whether there is sound.
    void read_properties(AVStream* s) {
        // The average rate is preferred, with the stream's base rate as the fallback; if neither
        // is positive, rate_ keeps its earlier value.
        AVRational r = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
        if (r.num > 0 && r.den > 0) rate_ = Rate{r.num, r.den};
        time_base_ = Rate{s->time_base.num, s->time_base.den};
        AVRational sar = s->sample_aspect_ratio.num > 0 ? s->sample_aspect_ratio
                                                        : s->codecpar->sample_aspect_ratio;
        if (sar.num > 0 && sar.den > 0) sample_aspect_ = Rate{sar.num, sar.den};
        const uint8_t* matrix = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
        rotation_ = 0;
        if (matrix != nullptr) {
            double theta = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
            // Brings the angle into the range from -0.9 up to 359.1, so that values just below a
            // full turn come out near 0. For example -90 becomes 270, and 359.5 becomes -0.5.
            // Angles not within one degree of 90, 180 or 270 leave rotation_ at 0.
            theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
            if (std::fabs(theta - 90) < 1) rotation_ = 90;
            if (std::fabs(theta - 180) < 1) rotation_ = 180;
            if (std::fabs(theta - 270) < 1) rotation_ = 270;
        }
        // A quarter turn swaps the sides and inverts the pixel shape: 1920x1080 with 4:3 pixels is
        // shown as 1080x1920 with 3:4 pixels.
        w_ = rotation_ % 180 != 0 ? decoded_h_ : decoded_w_;
        h_ = rotation_ % 180 != 0 ? decoded_w_ : decoded_h_;
        if (rotation_ % 180 != 0) sample_aspect_ = Rate{sample_aspect_.den, sample_aspect_.num};
        has_audio_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
        source_ = path_;
    }

    // Frame-exact seeking needs every packet's timestamp, each one different; without
    // them the reader decodes from the beginning.
    void index_keyframes(const std::vector<int64_t>& keys) {
        key_frames_.clear();
        std::sort(pts_.begin(), pts_.end());
        // AV_NOPTS_VALUE is the smallest int64_t, so after sorting a missing time is at the front
        // and one comparison finds it. Equal times end up side by side, where adjacent_find sees
        // them.
        bool usable = !pts_.empty() && pts_.front() != AV_NOPTS_VALUE &&
                      std::adjacent_find(pts_.begin(), pts_.end()) == pts_.end();
        for (int64_t t : keys) {
            // The position of a time in the sorted list is its frame number: with times 0, 20, 40
            // and 60, a keyframe at 40 is frame 2. One key that cannot be placed makes the whole
            // index unusable, and it is emptied below.
            auto at = std::lower_bound(pts_.begin(), pts_.end(), t);
            if (t == AV_NOPTS_VALUE || at == pts_.end() || *at != t) usable = false;
            if (usable) key_frames_.push_back(static_cast<int>(at - pts_.begin()));
        }
        if (!usable) key_frames_.clear();
        std::sort(key_frames_.begin(), key_frames_.end());
    }

    // The last keyframe at or before frame n (-1: none, or no seeking).
    int keyframe_before(int n) const {
        // With keyframes 0, 50 and 100, frame 50 gives 50 and frame 49 gives 0. The list must be
        // sorted for this search.
        auto at = std::upper_bound(key_frames_.begin(), key_frames_.end(), n);
        return at == key_frames_.begin() ? -1 : *(at - 1);
    }

    // Leaves frame n decoded in frame_ (decoded_) or, where the file cannot seek
    // exactly, the stream reopened at its first frame. The demuxer jumps to the keyframe
    // at or before a timestamp; the frames decoded from there are skipped up to frame
    // n's timestamp. A landing past it tries the keyframe before.
    bool seek(int n, std::string* error) {
        decoded_ = false;
        const int64_t target = pts_[n];
        // Up to three keyframes are tried, each earlier than the last. After keyframe 0 the lookup
        // for -1 finds nothing and the loop ends.
        for (int key = keyframe_before(n), tries = 0; key >= 0 && tries < 3;
             key = keyframe_before(key - 1), ++tries) {
            if (av_seek_frame(format_, stream_, pts_[key], AVSEEK_FLAG_BACKWARD) < 0) break;
            // The decoder still holds frames and references from the old position; they must go
            // before packets from the new one are fed. Flushing also lets it accept packets again
            // after it was drained, hence draining_ is reset.
            avcodec_flush_buffers(decoder_);
            draining_ = false;
            next_ = key;
            // Errors during an attempt are dropped, since an earlier keyframe or decoding from the
            // start may still reach the frame.
            std::string why;
            for (;;) {
                if (!decode_next(&why)) break;
                int64_t t = frame_->best_effort_timestamp;
                if (t == target) {
                    next_ = n;
                    decoded_ = true;
                    return true;
                }
                // Frames come out in display order, so once a time is past the target the wanted
                // frame will not follow from this landing. Without a time the position is unknown,
                // and the attempt is given up as well.
                if (t == AV_NOPTS_VALUE || t > target) break;
            }
        }
        // The last resort: open_stream sets next_ to 0, and fetch then decodes and counts from the
        // first frame up to n.
        close();
        return open_stream(error);
    }

    // Expects the FFmpeg pointers to be null, as they are at first and after close(). On failure,
    // what was already created stays in the members for close() or the destructor to release.
    bool open_stream(std::string* error) {
        // "file:" makes FFmpeg take the whole name as a path, never as a protocol.
        const std::string url = "file:" + path_;
        int e = avformat_open_input(&format_, url.c_str(), nullptr, nullptr);
        if (e < 0) {
            *error = av_error(e);
            return false;
        }
        e = avformat_find_stream_info(format_, nullptr);
        if (e < 0) {
            *error = "cannot read the stream information: " + av_error(e);
            return false;
        }
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream_ < 0 || codec == nullptr) {
            *error = stream_ == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video"
                                                          : "the file holds no video";
            return false;
        }
        decoder_ = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder_, format_->streams[stream_]->codecpar);
        decoder_->thread_count = decoder_threads;
        e = avcodec_open2(decoder_, codec, nullptr);
        if (e < 0) {
            *error = "cannot open the decoder: " + av_error(e);
            return false;
        }
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        next_ = 0;
        draining_ = false;
        decoded_ = false;
        return true;
    }

    // Each of these functions accepts a pointer that is already null and sets it to null
    // afterwards, so close can run after a partial opening and more than once.
    void close() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
        avformat_close_input(&format_);
    }

    // Leaves the next frame of the decoder in frame_. It asks the decoder first and feeds a packet
    // only when that answers EAGAIN, since one packet need not give one frame: several may be
    // needed before the first, and frames may remain after the last. next_ is not advanced here;
    // the callers do that.
    bool decode_next(std::string* error) {
        for (;;) {
            int e = avcodec_receive_frame(decoder_, frame_);
            if (e == 0) return true;
            if (e == AVERROR_EOF) {
                *error = path_ + ": the video ends after " + std::to_string(next_) +
                         " frames, its packets promised " + std::to_string(count_);
                return false;
            }
            if (e != AVERROR(EAGAIN)) {
                *error =
                    path_ + ": cannot decode frame " + std::to_string(next_) + ": " + av_error(e);
                return false;
            }
            // Once the end has been signalled no more packets may be sent; the loop keeps
            // collecting the remaining frames until the decoder reports the end.
            if (draining_) continue;
            // Feed the next packet of the stream, or the end of the stream.
            for (;;) {
                e = av_read_frame(format_, packet_);
                if (e < 0) {
                    // A null packet tells the decoder that the stream is over, so it gives out the
                    // frames it was holding back for reordering.
                    avcodec_send_packet(decoder_, nullptr);
                    draining_ = true;
                    break;
                }
                if (packet_->stream_index == stream_) {
                    e = avcodec_send_packet(decoder_, packet_);
                    av_packet_unref(packet_);
                    if (e < 0 && e != AVERROR(EAGAIN)) {
                        *error = path_ + ": damaged data near frame " + std::to_string(next_) +
                                 ": " + av_error(e);
                        return false;
                    }
                    break;
                }
                // Packets of other streams, such as sound, are released and skipped; the inner
                // loop goes on to the next one.
                av_packet_unref(packet_);
            }
        }
    }

    bool convert(Destination dst, std::string* error) {
        if (rotation_ == 0) return convert_upright(dst, error);
        upright_.resize(static_cast<size_t>(decoded_w_) * decoded_h_);
        if (!convert_upright(Destination{upright_.data(), nullptr, 0}, error)) return false;
        // Turned as FFmpeg's transpose=clock (90), hflip+vflip (180), transpose=cclock (270).
        const int iw = decoded_w_, ih = decoded_h_;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                // For each output pixel the source position is worked out. With a decoded picture
                // 4 wide and 2 high turned by 90, output (0, 0) takes source (0, 1), the bottom
                // left corner, and output (1, 0) takes source (0, 0).
                int sx = x, sy = y;
                if (rotation_ == 90) {
                    sx = y;
                    sy = ih - 1 - x;
                } else if (rotation_ == 180) {
                    sx = iw - 1 - x;
                    sy = ih - 1 - y;
                } else {
                    sx = iw - 1 - y;
                    sy = x;
                }
                dst.rgb[static_cast<size_t>(y) * w_ + x] =
                    upright_[static_cast<size_t>(sy) * iw + sx];
            }
        return true;
    }

    bool convert_upright(Destination dst, std::string* error) {
        // These locals hide the members of the same name on purpose of size: the frame is still
        // unturned here, so it is compared with the decoded size and not the shown one.
        const int w_ = decoded_w_, h_ = decoded_h_;
        if (frame_->width != w_ || frame_->height != h_) {
            *error = path_ + ": frame " + std::to_string(next_) + " changes the size to " +
                     std::to_string(frame_->width) + "x" + std::to_string(frame_->height);
            return false;
        }
        if (dst.yc != nullptr ? !converter_.to_yc(frame_, dst.yc, dst.stride)
                              : !converter_.to_pixels(frame_, dst.rgb)) {
            *error = path_ + ": cannot convert its pixel format to RGB";
            return false;
        }
        av_frame_unref(frame_);
        return true;
    }

    int decoded_w_ = 0, decoded_h_ = 0;  // before the display rotation
    std::vector<PIXEL> upright_;
    std::string path_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    FrameConverter converter_;
    int stream_ = -1;
    int next_ = 0;  // the number of the next frame the decoder gives
    bool draining_ = false;
    bool stream_input_ = false;
    bool decoded_ = false;         // frame_ holds frame next_, decoded by a seek
    std::vector<int64_t> pts_;     // every frame's timestamp, in presentation order
    std::vector<int> key_frames_;  // the frames that decoding can start from
};

// Standard input, kept in an unnamed temporary file so that it can be read twice
// (a video's frames are counted first) and probed for its kind.
bool buffer_standard_input(std::string* path, std::string* error) {
    // Standard input can be consumed only once, so the descriptor is kept for the life of the
    // process, and later calls hand out the same path without reading again.
    static int fd = -1;
    if (fd < 0) {
        const char* dir = getenv("TMPDIR");
        std::string name =
            std::string(dir != nullptr && *dir ? dir : "/tmp") + "/mokurina-stdin-XXXXXX";
        // mkstemp replaces the X characters in place, so name holds the real file name for the
        // unlink below.
        fd = mkstemp(&name[0]);
        if (fd < 0) {
            *error = std::string("cannot keep standard input: ") + std::strerror(errno);
            return false;
        }
        // The name is removed at once while the descriptor keeps the data alive; the system frees
        // the space when the last descriptor closes, even if the program is killed.
        unlink(name.c_str());
        char buffer[65536];
        for (;;) {
            ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *error = std::string("cannot read standard input: ") + std::strerror(errno);
                return false;
            }
            if (n == 0) break;
            // write may take fewer bytes than offered, so the rest is offered again from where it
            // stopped.
            for (ssize_t done = 0; done < n;) {
                ssize_t w = write(fd, buffer + done, static_cast<size_t>(n - done));
                if (w <= 0) {
                    *error = std::string("cannot keep standard input: ") +
                             std::strerror(w < 0 ? errno : ENOSPC);
                    return false;
                }
                done += w;
            }
        }
    }
    *path = "/dev/fd/" + std::to_string(fd);
    return true;
}

std::ostream* LogOut = nullptr;
bool LogShown = false;

void log_line(void* avcl, int level, const char* format, va_list args) {
    // FFmpeg leaves filtering by level to the callback, so without this line every message would
    // come through.
    if (level > av_log_get_level()) return;
    // FFmpeg may build one line from several calls. The pieces collect here until a newline
    // arrives, and print_prefix carries over whether the next piece starts a line and needs its
    // prefix.
    static std::string pending;
    static int print_prefix = 1;
    char line[1024];
    av_log_format_line2(avcl, level, format, args, line, sizeof(line), &print_prefix);
    pending += line;
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
        if (LogShown && LogOut != nullptr)
            *LogOut << "mokurina: ffmpeg: " << pending.substr(0, end + 1) << std::flush;
        pending.erase(0, end + 1);
    }
}

}  // namespace

// Only the pointer is kept, so the stream must live as long as FFmpeg may log. With show false the
// level is set to quiet, and log_line turns ordinary messages away before formatting them.
void capture_ffmpeg_log(std::ostream* err, bool show) {
    LogOut = err;
    LogShown = show;
    av_log_set_level(show ? AV_LOG_INFO : AV_LOG_QUIET);
    av_log_set_callback(log_line);
}

void set_decoder_threads(int threads) {
    decoder_threads = threads;
}

bool is_image_extension(const std::string& path) {
    static const char* const EXTENSIONS[] = {"png", "bmp", "tga", "jpg", "jpeg",
                                             "gif", "ppm", "pgm", "pnm", "psd"};
    std::string e = lower_extension(path);
    for (const char* x : EXTENSIONS)
        if (e == x) return true;
    return false;
}

// Decides by name alone, without opening the file. The percent sign is looked for after the last
// slash, so one in a folder name does not make a path a sequence, and it is tested before the
// extension: "a%04d.png" is a sequence and not an image. What matches neither test counts as
// video.
MediaKind media_kind(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.find('%') != std::string::npos) return MediaKind::SEQUENCE;
    if (is_image_extension(path)) return MediaKind::IMAGE;
    return MediaKind::VIDEO;
}

// Splits a pattern into the text before the number, the number's width and padding, and the text
// after it. "shot%04d.png" gives before "shot", zero true, width 4 and after ".png". A doubled
// percent sign adds a single one to the text.
bool SequencePattern::parse(const std::string& p, std::string* error) {
    *this = SequencePattern();
    int conversions = 0;
    std::string* part = &before;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '%') {
            *part += p[i];
            continue;
        }
        if (i + 1 < p.size() && p[i + 1] == '%') {
            *part += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool z = j < p.size() && p[j] == '0';
        if (z) ++j;
        int wd = 0;
        // Stopping once wd reaches 100 keeps a long run of digits from overflowing int; a width
        // that large is refused just below anyway.
        while (j < p.size() && std::isdigit(static_cast<unsigned char>(p[j])) && wd < 100)
            wd = wd * 10 + (p[j++] - '0');
        if (j >= p.size() || p[j] != 'd' || wd > 16) {
            *error = "a sequence pattern takes only %d, %Nd or %0Nd (and %% for a percent sign)";
            return false;
        }
        zero = z;
        width = wd;
        // Text from here on belongs after the number. A second conversion would overwrite the
        // width, but the count below then refuses the pattern.
        part = &after;
        ++conversions;
        // Leaves i on the 'd', and the loop's own step moves past it.
        i = j;
    }
    if (conversions != 1) {
        *error = "a sequence pattern needs exactly one frame number such as %04d";
        return false;
    }
    return true;
}

std::string SequencePattern::path(int number) const {
    // Widened before negating, because the smallest int has no positive counterpart in int.
    std::string digits = std::to_string(number < 0 ? -static_cast<long long>(number) : number);
    size_t w = static_cast<size_t>(width);
    std::string sign = number < 0 ? "-" : "";
    // The sign counts towards the width. With width 4, -5 becomes "-005" when padded with zeros
    // and "  -5" with spaces. A number that is already wider, such as 12345, is written in full
    // and never cut.
    if (digits.size() + sign.size() < w) {
        size_t pad = w - digits.size() - sign.size();
        if (zero)
            digits = sign + std::string(pad, '0') + digits;
        else
            digits = std::string(pad, ' ') + sign + digits;
    } else {
        digits = sign + digits;
    }
    return before + digits + after;
}

// Takes the number out from between the fixed texts, then builds the name again with path() and
// compares. That last step catches wrong padding: for "shot%04d.png" the name "shot7.png" yields
// 7, but path(7) is "shot0007.png", so it is refused.
bool SequencePattern::produces(const std::string& p) const {
    // The size test demands at least one character for the number, and it also keeps the two fixed
    // texts from overlapping in a short name.
    if (p.size() <= before.size() + after.size() || p.compare(0, before.size(), before) != 0 ||
        p.compare(p.size() - after.size(), after.size(), after) != 0)
        return false;
    std::string middle = p.substr(before.size(), p.size() - before.size() - after.size());
    size_t start = middle.find_first_not_of(' ');
    if (start == std::string::npos) return false;
    std::string digits = middle.substr(start);
    if (digits[0] == '-') digits = digits.substr(1);
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long long n = std::stoll(digits);
    if (middle.find('-') != std::string::npos) n = -n;
    // The range is checked before the cast to int, so the number passed to path() is the one that
    // was read.
    if (n < -2147483647LL - 1 || n > 2147483647LL) return false;
    return path(static_cast<int>(n)) == p;
}

bool check_sequence_pattern(const std::string& pattern, std::string* error) {
    SequencePattern p;
    return p.parse(pattern, error);
}

std::string sequence_path(const std::string& pattern, int number) {
    SequencePattern p;
    std::string error;
    // A pattern that does not parse comes back unchanged, and its error text is dropped.
    if (!p.parse(pattern, &error)) return pattern;
    return p.path(number);
}

namespace {

// On success *data belongs to the caller, who must release it with stbi_image_free. stb converts
// to the requested number of channels whatever the file holds, so the callers can rely on 3 or 4
// bytes per pixel; got receives the file's own number and is not used.
bool load_pixels(const std::string& path, int channels, int* w, int* h, unsigned char** data,
                 std::string* error) {
    struct stat s;
    if (stat(path.c_str(), &s) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    // A named pipe is let through along with regular files, while folders and devices are refused
    // before stb opens them.
    if (!S_ISREG(s.st_mode) && !S_ISFIFO(s.st_mode)) {
        *error = "not a file";
        return false;
    }
    int got = 0;
    *data = stbi_load(path.c_str(), w, h, &got, channels);
    if (*data == nullptr) {
        *error = std::string("cannot read the image: ") + stbi_failure_reason();
        return false;
    }
    return true;
}

}  // namespace

// Copies channel by channel, since stb gives red first and PIXEL need not have that order. *pixels
// is replaced only after the load has succeeded.
bool read_image(const std::string& path, int* w, int* h, std::vector<PIXEL>* pixels,
                std::string* error) {
    unsigned char* data = nullptr;
    if (!load_pixels(path, 3, w, h, &data, error)) return false;
    size_t n = static_cast<size_t>(*w) * *h;
    pixels->resize(n);
    for (size_t i = 0; i < n; ++i) {
        (*pixels)[i].r = data[3 * i];
        (*pixels)[i].g = data[3 * i + 1];
        (*pixels)[i].b = data[3 * i + 2];
    }
    stbi_image_free(data);
    return true;
}

bool read_image_rgba(const std::string& path, int* w, int* h, std::vector<unsigned char>* rgba,
                     std::string* error) {
    unsigned char* data = nullptr;
    if (!load_pixels(path, 4, w, h, &data, error)) return false;
    // Here the bytes are kept in stb's order, four per pixel, and copied before stb's own buffer
    // is freed.
    rgba->assign(data, data + static_cast<size_t>(*w) * *h * 4);
    stbi_image_free(data);
    return true;
}

std::unique_ptr<FrameReader> open_frames(const std::string& path, std::string* error) {
    if (path == STANDARD_STREAM) {
        std::string buffered;
        if (!buffer_standard_input(&buffered, error)) return nullptr;
        int w = 0, h = 0, c = 0;
        // Standard input has no name to judge by, so its contents decide: if stb recognises an
        // image header it is read as a still, otherwise it is handed to FFmpeg as a video.
        if (stbi_info(buffered.c_str(), &w, &h, &c)) {
            auto r = std::make_unique<ImageReader>();
            if (!r->open(buffered, error)) return nullptr;
            r->set_stream_input();
            return r;
        }
        auto r = std::make_unique<VideoReader>();
        if (!r->open(buffered, error)) return nullptr;
        r->set_stream_input();
        return r;
    }
    switch (media_kind(path)) {
        case MediaKind::IMAGE: {
            auto r = std::make_unique<ImageReader>();
            if (!r->open(path, error)) return nullptr;
            return r;
        }
        case MediaKind::SEQUENCE: {
            auto r = std::make_unique<SequenceReader>();
            if (!r->open(path, error)) return nullptr;
            return r;
        }
        default: {
            // Checked before FFmpeg is involved, so that a missing file or a folder gets a plain
            // message.
            struct stat s;
            if (stat(path.c_str(), &s) != 0) {
                *error = std::strerror(errno);
                return nullptr;
            }
            if (S_ISDIR(s.st_mode)) {
                *error = "a folder, not a file";
                return nullptr;
            }
            auto r = std::make_unique<VideoReader>();
            if (!r->open(path, error)) return nullptr;
            return r;
        }
    }
}

}  // namespace cli
