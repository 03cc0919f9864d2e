#include "cli/media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <stb_image.h>
#include <stb_image_write.h>

#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

std::string lower_extension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

bool file_exists(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

std::string av_error(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof(text));
    return text;
}

// The position and form of the one number conversion of a pattern.
struct Pattern {
    std::string before, after;
    bool zero = false;
    int width = 0;
};

bool parse_pattern(const std::string& p, Pattern* out, std::string* error) {
    int conversions = 0;
    std::string* part = &out->before;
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
        bool zero = j < p.size() && p[j] == '0';
        if (zero) ++j;
        int width = 0;
        while (j < p.size() && std::isdigit(static_cast<unsigned char>(p[j])) && width < 100)
            width = width * 10 + (p[j++] - '0');
        if (j >= p.size() || p[j] != 'd' || width > 16) {
            *error = "a sequence pattern takes only %d, %Nd or %0Nd (and %% for a percent sign)";
            return false;
        }
        out->zero = zero;
        out->width = width;
        part = &out->after;
        ++conversions;
        i = j;
    }
    if (conversions != 1) {
        *error = "a sequence pattern needs exactly one frame number such as %04d";
        return false;
    }
    return true;
}

std::string format_pattern(const Pattern& p, int number) {
    std::string digits = std::to_string(number < 0 ? -number : number);
    size_t width = static_cast<size_t>(p.width);
    std::string sign = number < 0 ? "-" : "";
    if (digits.size() + sign.size() < width) {
        size_t pad = width - digits.size() - sign.size();
        if (p.zero)
            digits = sign + std::string(pad, '0') + digits;
        else
            digits = std::string(pad, ' ') + sign + digits;
    } else {
        digits = sign + digits;
    }
    return p.before + digits + p.after;
}

// ---- Still images and sequences through stb ---------------------------------------------

class ImageReader : public FrameReader {
  public:
    bool open(const std::string& path, std::string* error) {
        if (!read_image(path, &w_, &h_, &pixels_, error)) return false;
        kind_ = MediaKind::IMAGE;
        count_ = 1;
        return true;
    }
    // A still image is the same picture whatever frame is asked for.
    bool read(int, PIXEL* dst, std::string*) override {
        std::memcpy(dst, pixels_.data(), pixels_.size() * sizeof(PIXEL));
        return true;
    }

  private:
    std::vector<PIXEL> pixels_;
};

class SequenceReader : public FrameReader {
  public:
    bool open(const std::string& pattern, std::string* error) {
        if (!parse_pattern(pattern, &pattern_, error)) return false;
        // The first file among numbers 0 to 9999, then every consecutive one after it.
        int first = -1;
        for (int n = 0; n <= 9999 && first < 0; ++n)
            if (file_exists(format_pattern(pattern_, n))) first = n;
        if (first < 0) {
            *error = "no file of the sequence exists (looked for numbers 0 to 9999)";
            return false;
        }
        int count = 0;
        while (file_exists(format_pattern(pattern_, first + count))) ++count;
        std::vector<PIXEL> pixels;
        std::string why;
        std::string path = format_pattern(pattern_, first);
        if (!read_image(path, &w_, &h_, &pixels, &why)) {
            *error = path + ": " + why;
            return false;
        }
        kind_ = MediaKind::SEQUENCE;
        first_number_ = first;
        count_ = count;
        return true;
    }
    bool read(int n, PIXEL* dst, std::string* error) override {
        std::string path = format_pattern(pattern_, first_number_ + n);
        int w = 0, h = 0;
        std::string why;
        if (!read_image(path, &w, &h, &buffer_, &why)) {
            *error = path + ": " + why;
            return false;
        }
        if (w != w_ || h != h_) {
            *error = path + ": the image is " + std::to_string(w) + "x" + std::to_string(h) +
                     ", the sequence " + std::to_string(w_) + "x" + std::to_string(h_);
            return false;
        }
        std::memcpy(dst, buffer_.data(), buffer_.size() * sizeof(PIXEL));
        return true;
    }

  private:
    Pattern pattern_;
    std::vector<PIXEL> buffer_;
};

// ---- Video files through FFmpeg ----------------------------------------------------------

int decoder_threads = 0;  // 0: as many as the machine has

class VideoReader : public FrameReader {
  public:
    ~VideoReader() override { close(); }

    bool open(const std::string& path, std::string* error) {
        path_ = path;
        if (!open_stream(error)) return false;
        AVStream* s = format_->streams[stream_];
        w_ = decoder_->width;
        h_ = decoder_->height;
        AVRational r = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
        if (r.num > 0 && r.den > 0) rate_ = Rate{r.num, r.den};
        kind_ = MediaKind::VIDEO;
        // Count the frames by their packets, then start again from the beginning. Their
        // timestamps in presentation order name the frames for seeking.
        AVPacket* packet = av_packet_alloc();
        int count = 0;
        std::vector<int64_t> keys;
        pts_.clear();
        while (av_read_frame(format_, packet) >= 0) {
            if (packet->stream_index == stream_) {
                ++count;
                pts_.push_back(packet->pts);
                if (packet->flags & AV_PKT_FLAG_KEY) keys.push_back(packet->pts);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        count_ = count;
        index_keyframes(keys);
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

    bool read(int n, PIXEL* dst, std::string* error) override {
        if (n < 0 || n >= count_) {
            *error = path_ + ": no frame " + std::to_string(n);
            return false;
        }
        if (n < next_ || keyframe_before(n) > next_) {
            if (!seek(n, error)) return false;
        }
        while (next_ <= n) {
            if (!decoded_ && !decode_next(error)) return false;
            decoded_ = false;
            if (next_ == n && !convert(dst, error)) return false;
            ++next_;
        }
        return true;
    }

    std::vector<int> keyframes() const override { return key_frames_; }

  private:
    // Frame-exact seeking needs every packet's timestamp, each one different; without
    // them the reader decodes from the beginning.
    void index_keyframes(const std::vector<int64_t>& keys) {
        key_frames_.clear();
        std::sort(pts_.begin(), pts_.end());
        bool usable = !pts_.empty() && pts_.front() != AV_NOPTS_VALUE &&
                      std::adjacent_find(pts_.begin(), pts_.end()) == pts_.end();
        for (int64_t t : keys) {
            auto at = std::lower_bound(pts_.begin(), pts_.end(), t);
            if (t == AV_NOPTS_VALUE || at == pts_.end() || *at != t) usable = false;
            if (usable) key_frames_.push_back(static_cast<int>(at - pts_.begin()));
        }
        if (!usable) key_frames_.clear();
        std::sort(key_frames_.begin(), key_frames_.end());
    }

    // The last keyframe at or before frame n (-1: none, or no seeking).
    int keyframe_before(int n) const {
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
        for (int key = keyframe_before(n), tries = 0; key >= 0 && tries < 3;
             key = keyframe_before(key - 1), ++tries) {
            if (av_seek_frame(format_, stream_, pts_[key], AVSEEK_FLAG_BACKWARD) < 0) break;
            avcodec_flush_buffers(decoder_);
            draining_ = false;
            next_ = key;
            std::string why;
            for (;;) {
                if (!decode_next(&why)) break;
                int64_t t = frame_->best_effort_timestamp;
                if (t == target) {
                    next_ = n;
                    decoded_ = true;
                    return true;
                }
                if (t == AV_NOPTS_VALUE || t > target) break;
            }
        }
        close();
        return open_stream(error);
    }

    bool open_stream(std::string* error) {
        int e = avformat_open_input(&format_, path_.c_str(), nullptr, nullptr);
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

    void close() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
        avformat_close_input(&format_);
        sws_freeContext(scaler_);
        scaler_ = nullptr;
    }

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
            if (draining_) continue;
            // Feed the next packet of the stream, or the end of the stream.
            for (;;) {
                e = av_read_frame(format_, packet_);
                if (e < 0) {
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
                av_packet_unref(packet_);
            }
        }
    }

    bool convert(PIXEL* dst, std::string* error) {
        if (frame_->width != w_ || frame_->height != h_) {
            *error = path_ + ": frame " + std::to_string(next_) + " changes the size to " +
                     std::to_string(frame_->width) + "x" + std::to_string(frame_->height);
            return false;
        }
        AVPixelFormat format = static_cast<AVPixelFormat>(frame_->format);
        scaler_ = sws_getCachedContext(scaler_, w_, h_, format, w_, h_, AV_PIX_FMT_BGR24,
                                       SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                       nullptr, nullptr);
        if (scaler_ == nullptr) {
            *error = path_ + ": cannot convert its pixel format to RGB";
            return false;
        }
        // The frame's own matrix and range (BT.601 when it does not say).
        int space =
            frame_->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_ITU601 : frame_->colorspace;
        int full = frame_->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        int *inv = nullptr, *table = nullptr, src_range = 0, dst_range = 0, b = 0, c = 0, s = 0;
        if (sws_getColorspaceDetails(scaler_, &inv, &src_range, &table, &dst_range, &b, &c, &s) >=
            0)
            sws_setColorspaceDetails(scaler_, sws_getCoefficients(space), full, table, 1, b, c, s);
        uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(dst), nullptr, nullptr, nullptr};
        int strides[4] = {w_ * 3, 0, 0, 0};
        sws_scale(scaler_, frame_->data, frame_->linesize, 0, h_, planes, strides);
        av_frame_unref(frame_);
        return true;
    }

    std::string path_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int stream_ = -1;
    int next_ = 0;  // the number of the next frame the decoder gives
    bool draining_ = false;
    bool decoded_ = false;         // frame_ holds frame next_, decoded by a seek
    std::vector<int64_t> pts_;     // every frame's timestamp, in presentation order
    std::vector<int> key_frames_;  // the frames that decoding can start from
};

// ---- Writers -----------------------------------------------------------------------------

class ImageWriter : public FrameWriter {
  public:
    ImageWriter(std::string path, int w, int h, bool sequence, Pattern pattern)
        : path_(std::move(path)), w_(w), h_(h), sequence_(sequence), pattern_(pattern) {}
    bool write(int number, const PIXEL* src, std::string* error) override {
        std::string path = sequence_ ? format_pattern(pattern_, number) : path_;
        std::string why;
        if (!write_image(path, w_, h_, src, &why)) {
            *error = path + ": " + why;
            return false;
        }
        return true;
    }
    bool finish(std::string*) override { return true; }

  private:
    std::string path_;
    int w_, h_;
    bool sequence_;
    Pattern pattern_;
};

class VideoWriter : public FrameWriter {
  public:
    ~VideoWriter() override { release(); }

    bool open(const std::string& path, int w, int h, Rate rate, std::string* error) {
        path_ = path;
        w_ = w;
        h_ = h;
        int e = avformat_alloc_output_context2(&format_, nullptr, nullptr, path.c_str());
        if (e < 0 || format_ == nullptr) {
            *error = "unknown kind of video file (by its extension)";
            return false;
        }
        std::string ext = lower_extension(path);
        const AVCodec* codec = nullptr;
        AVPixelFormat pixel_format = AV_PIX_FMT_YUV420P;
        bool odd = (w % 2) != 0 || (h % 2) != 0;
        if (ext == "mkv" || ext == "avi" || ext == "nut") {
            codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
            pixel_format = AV_PIX_FMT_BGR0;  // 8-bit RGB, lossless
        } else if (ext == "mp4" || ext == "mov" || ext == "m4v") {
            codec = avcodec_find_encoder_by_name("libx264");
            if (codec != nullptr) {
                pixel_format = odd ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
            } else {
                codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
            }
        } else if (ext == "webm") {
            codec = avcodec_find_encoder_by_name("libvpx-vp9");
            pixel_format = odd ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
        } else {
            codec = avcodec_find_encoder(format_->oformat->video_codec);
            if (codec != nullptr && codec->pix_fmts != nullptr)
                pixel_format = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_BGR24,
                                                                 0, nullptr);
        }
        if (codec == nullptr) {
            *error = "no video encoder for ." + ext + " files in this FFmpeg";
            return false;
        }
        if (odd && pixel_format == AV_PIX_FMT_YUV420P) {
            *error = "the frame size " + std::to_string(w) + "x" + std::to_string(h) +
                     " is odd; ." + ext + " needs an even width and height (use .mkv)";
            return false;
        }
        stream_ = avformat_new_stream(format_, nullptr);
        encoder_ = avcodec_alloc_context3(codec);
        encoder_->width = w;
        encoder_->height = h;
        encoder_->pix_fmt = pixel_format;
        encoder_->time_base = AVRational{rate.den, rate.num};
        encoder_->framerate = AVRational{rate.num, rate.den};
        encoder_->thread_count = 0;
        if (pixel_format != AV_PIX_FMT_BGR0) {
            encoder_->color_range = AVCOL_RANGE_MPEG;
            encoder_->colorspace = AVCOL_SPC_BT470BG;  // BT.601
        }
        if (codec->id == AV_CODEC_ID_FFV1) {
            av_opt_set_int(encoder_->priv_data, "slicecrc", 1, 0);
            encoder_->level = 3;
        }
        if (std::strcmp(codec->name, "libx264") == 0) {
            av_opt_set(encoder_->priv_data, "crf", "16", 0);
            av_opt_set(encoder_->priv_data, "preset", "medium", 0);
        }
        if (std::strcmp(codec->name, "libvpx-vp9") == 0) {
            av_opt_set(encoder_->priv_data, "crf", "24", 0);
            encoder_->bit_rate = 0;
        }
        if (codec->id == AV_CODEC_ID_MPEG4) {
            encoder_->flags |= AV_CODEC_FLAG_QSCALE;
            encoder_->global_quality = FF_QP2LAMBDA * 2;
        }
        if (format_->oformat->flags & AVFMT_GLOBALHEADER)
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        e = avcodec_open2(encoder_, codec, nullptr);
        if (e < 0) {
            *error = std::string("cannot open the ") + codec->name + " encoder: " + av_error(e);
            return false;
        }
        avcodec_parameters_from_context(stream_->codecpar, encoder_);
        stream_->time_base = encoder_->time_base;
        if (!(format_->oformat->flags & AVFMT_NOFILE)) {
            e = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE);
            if (e < 0) {
                *error = "cannot create the file: " + av_error(e);
                return false;
            }
        }
        e = avformat_write_header(format_, nullptr);
        if (e < 0) {
            *error = "cannot write the file header: " + av_error(e);
            return false;
        }
        header_written_ = true;
        frame_ = av_frame_alloc();
        frame_->format = pixel_format;
        frame_->width = w;
        frame_->height = h;
        av_frame_get_buffer(frame_, 0);
        packet_ = av_packet_alloc();
        scaler_ = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, pixel_format,
                                 SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                 nullptr, nullptr);
        if (scaler_ == nullptr) {
            *error = "cannot convert RGB to the encoder's pixel format";
            return false;
        }
        return true;
    }

    bool write(int, const PIXEL* src, std::string* error) override {
        int e = av_frame_make_writable(frame_);
        if (e < 0) {
            *error = av_error(e);
            return false;
        }
        const uint8_t* planes[4] = {reinterpret_cast<const uint8_t*>(src), nullptr, nullptr,
                                    nullptr};
        int strides[4] = {w_ * 3, 0, 0, 0};
        sws_scale(scaler_, planes, strides, 0, h_, frame_->data, frame_->linesize);
        frame_->pts = next_pts_++;
        return encode(frame_, error);
    }

    bool finish(std::string* error) override {
        if (!encode(nullptr, error)) return false;
        int e = av_write_trailer(format_);
        if (e < 0) {
            *error = "cannot finish the file: " + av_error(e);
            return false;
        }
        header_written_ = false;
        release();
        return true;
    }

  private:
    bool encode(AVFrame* frame, std::string* error) {
        int e = avcodec_send_frame(encoder_, frame);
        if (e < 0) {
            *error = "the encoder refused a frame: " + av_error(e);
            return false;
        }
        for (;;) {
            e = avcodec_receive_packet(encoder_, packet_);
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
            if (e < 0) {
                *error = "the encoder failed: " + av_error(e);
                return false;
            }
            av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            e = av_interleaved_write_frame(format_, packet_);
            if (e < 0) {
                *error = "cannot write to the file: " + av_error(e);
                return false;
            }
        }
    }

    void release() {
        if (header_written_ && format_ != nullptr) av_write_trailer(format_);
        header_written_ = false;
        sws_freeContext(scaler_);
        scaler_ = nullptr;
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&encoder_);
        if (format_ != nullptr) {
            if (!(format_->oformat->flags & AVFMT_NOFILE) && format_->pb != nullptr)
                avio_closep(&format_->pb);
            avformat_free_context(format_);
            format_ = nullptr;
        }
    }

    std::string path_;
    int w_ = 0, h_ = 0;
    AVFormatContext* format_ = nullptr;
    AVStream* stream_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int64_t next_pts_ = 0;
    bool header_written_ = false;
};

}  // namespace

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

MediaKind media_kind(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.find('%') != std::string::npos) return MediaKind::SEQUENCE;
    if (is_image_extension(path)) return MediaKind::IMAGE;
    return MediaKind::VIDEO;
}

bool check_sequence_pattern(const std::string& pattern, std::string* error) {
    Pattern p;
    return parse_pattern(pattern, &p, error);
}

std::string sequence_path(const std::string& pattern, int number) {
    Pattern p;
    std::string error;
    if (!parse_pattern(pattern, &p, &error)) return pattern;
    return format_pattern(p, number);
}

bool read_image(const std::string& path, int* w, int* h, std::vector<PIXEL>* pixels,
                std::string* error) {
    if (!file_exists(path)) {
        struct stat s;
        *error = stat(path.c_str(), &s) == 0 ? "not a file" : std::strerror(errno);
        return false;
    }
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), w, h, &channels, 3);
    if (data == nullptr) {
        *error = std::string("cannot read the image: ") + stbi_failure_reason();
        return false;
    }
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

bool write_image(const std::string& path, int w, int h, const PIXEL* src, std::string* error) {
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        rgb[3 * i] = src[i].r;
        rgb[3 * i + 1] = src[i].g;
        rgb[3 * i + 2] = src[i].b;
    }
    std::string e = lower_extension(path);
    int ok = 0;
    errno = 0;
    if (e == "png")
        ok = stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3);
    else if (e == "bmp")
        ok = stbi_write_bmp(path.c_str(), w, h, 3, rgb.data());
    else if (e == "tga")
        ok = stbi_write_tga(path.c_str(), w, h, 3, rgb.data());
    else if (e == "jpg" || e == "jpeg")
        ok = stbi_write_jpg(path.c_str(), w, h, 3, rgb.data(), 95);
    else {
        *error = "images are written as .png, .bmp, .tga or .jpg";
        return false;
    }
    if (!ok) {
        *error = std::string("cannot write the image") +
                 (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
        return false;
    }
    return true;
}

std::unique_ptr<FrameReader> open_frames(const std::string& path, std::string* error) {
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
            struct stat s;
            if (stat(path.c_str(), &s) != 0) {
                *error = std::strerror(errno);
                return nullptr;
            }
            auto r = std::make_unique<VideoReader>();
            if (!r->open(path, error)) return nullptr;
            return r;
        }
    }
}

std::unique_ptr<FrameWriter> create_writer(const std::string& path, int w, int h, Rate rate,
                                           std::string* error) {
    MediaKind kind = media_kind(path);
    if (kind != MediaKind::VIDEO) {
        Pattern p;
        if (kind == MediaKind::SEQUENCE && !parse_pattern(path, &p, error)) return nullptr;
        std::string probe = kind == MediaKind::SEQUENCE ? format_pattern(p, 0) : path;
        std::string e = lower_extension(probe);
        if (e != "png" && e != "bmp" && e != "tga" && e != "jpg" && e != "jpeg") {
            *error = "images are written as .png, .bmp, .tga or .jpg";
            return nullptr;
        }
        return std::make_unique<ImageWriter>(path, w, h, kind == MediaKind::SEQUENCE, p);
    }
    auto v = std::make_unique<VideoWriter>();
    if (!v->open(path, w, h, rate, error)) return nullptr;
    return v;
}

}  // namespace cli
