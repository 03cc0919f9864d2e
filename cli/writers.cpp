// The writers behind open_output: images and sequences through stb into memory and
// then a temporary file, videos through FFmpeg into a temporary file; each renamed
// over its target in finish().
#include "cli/media.h"
#include "cli/temp_files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <stb_image_write.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

namespace cli {

namespace {

// One write() may take only part of the buffer, so the loop goes on from `done` until every byte
// is out. An interrupted call is tried again. A return of 0 sets no errno, so it is reported as a
// full device instead of looping for ever. An empty buffer succeeds without a call.
bool to_standard_output(const std::vector<unsigned char>& bytes, std::string* error) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = std::string("cannot write to standard output: ") +
                     std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The callback for stb's writers, which may call it many times for one picture, so it appends.
// `context` is the vector that encode_image() has just cleared.
void append_bytes(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(context);
    const unsigned char* p = static_cast<const unsigned char*>(data);
    bytes->insert(bytes->end(), p, p + size);
}

// The picture in the file format of `kind` (RGB, or RGBA with an alpha plane).
bool encode_image(const OutputKind& kind, int w, int h, const OutputFrame& frame,
                  const unsigned char* alpha, std::vector<unsigned char>* bytes,
                  std::string* error) {
    const int channels = alpha != nullptr ? 4 : 3;
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * channels);
    std::vector<PIXEL> converted(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        // `converted` is one row of scratch space lent to output_row() again for each row, so
        // `row` has to be used up before the next call.
        const PIXEL* row = output_row(frame, w, y, converted.data());
        for (int x = 0; x < w; ++x) {
            // `i` counts pixels, not bytes. At w = 640, the pixel x = 5, y = 2 has i = 1285: its
            // colour starts at byte 3855 with 3 channels or 5140 with 4, and its alpha is
            // alpha[1285].
            const size_t i = static_cast<size_t>(y) * w + x;
            unsigned char* p = &pixels[i * channels];
            // Copied member by member because stb wants R, G, B, while PIXEL lies in memory as B,
            // G, R (the scaler below reads it as BGR24).
            p[0] = row[x].r;
            p[1] = row[x].g;
            p[2] = row[x].b;
            if (alpha != nullptr) p[3] = alpha[i];
        }
    }
    bytes->clear();
    const std::string e = kind.encoder;
    // Stays 0 for an encoder name that none of the branches knows, which then ends in the same
    // error as a failed encoding.
    int ok = 0;
    if (e == "png")
        ok = stbi_write_png_to_func(append_bytes, bytes, w, h, channels, pixels.data(),
                                    w * channels);
    else if (e == "bmp")
        ok = stbi_write_bmp_to_func(append_bytes, bytes, w, h, channels, pixels.data());
    else if (e == "tga")
        ok = stbi_write_tga_to_func(append_bytes, bytes, w, h, channels, pixels.data());
    else if (e == "jpg")
        ok = stbi_write_jpg_to_func(append_bytes, bytes, w, h, channels, pixels.data(), 95);
    if (!ok || bytes->empty()) {
        *error = "cannot encode the image";
        return false;
    }
    return true;
}

// Stills and numbered sequences. Each frame is encoded in memory and goes straight to standard
// output or into a closed temporary in files_; only finish() puts those in place of their targets.
class ImageWriter : public FrameWriter {
  public:
    explicit ImageWriter(const OutputPlan& plan) : plan_(plan) {}

    bool open(std::string* error) {
        if (plan_.path == STANDARD_STREAM) return true;
        sequence_ = media_kind(plan_.path) == MediaKind::SEQUENCE;
        if (sequence_ && !pattern_.parse(plan_.path, error)) return false;
        // A first temporary shows now that the folder takes files.
        TempFile probe;
        // The probe is never committed, so the target keeps its contents here. For a sequence,
        // number 0 only supplies a name in the right folder; the real names come from the frame
        // numbers.
        return probe.create(sequence_ ? pattern_.path(0) : plan_.path, error);
    }

    bool write_frame(const OutputFrame& frame, std::string* error) override {
        std::vector<unsigned char> bytes;
        if (!encode_image(*plan_.kind, plan_.w, plan_.h, frame, plan_.alpha ? frame.alpha : nullptr,
                          &bytes, error))
            return false;
        // Bytes sent to standard output cannot be taken back, so this path keeps nothing for
        // finish() to do.
        if (plan_.path == STANDARD_STREAM) return to_standard_output(bytes, error);
        const std::string target = sequence_ ? pattern_.path(frame.number) : plan_.path;
        auto file = std::make_unique<TempFile>();
        std::string why;
        // The chain stops at the first step that fails, so `why` tells of that step. The file is
        // closed before it joins files_, so a long sequence does not keep a file open for each
        // frame.
        if (!file->create(target, &why) || !file->write(bytes.data(), bytes.size(), &why) ||
            !file->close(&why)) {
            *error = target + ": " + why;
            return false;
        }
        // Every file of a sequence waits for the last, so that a run that fails
        // leaves the whole sequence as it was.
        files_.push_back(std::move(file));
        return true;
    }

    // Renames in the order the frames were written. With standard output files_ is empty and this
    // simply succeeds.
    bool finish(std::string* error) override {
        for (auto& file : files_) {
            std::string why;
            if (!file->commit(&why)) {
                *error = file->target() + ": " + why;
                return false;
            }
        }
        files_.clear();
        return true;
    }

  private:
    OutputPlan plan_;
    bool sequence_ = false;
    SequencePattern pattern_;
    std::vector<std::unique_ptr<TempFile>> files_;
};

// Encodes frames and muxes them, with an optional copied sound track. One frame_ and one packet_
// serve the whole run. A writer destroyed before finish() has succeeded throws its temporary away
// in release().
class VideoWriter : public FrameWriter {
  public:
    explicit VideoWriter(const OutputPlan& plan) : plan_(plan) {}
    ~VideoWriter() override { release(); }

    bool open(std::string* error) {
        // The order matters: the encoder needs the container's flags, both streams must exist
        // before open_file() writes the header, and the frame takes its pixel format from the
        // opened encoder. The first failure stops the chain, and the destructor frees what was
        // built so far.
        return create_container(error) && create_encoder(error) && add_audio(error) &&
               open_file(error) && create_frame(error);
    }

    bool write_frame(const OutputFrame& f, std::string* error) override {
        // The encoder may still hold a reference to the picture of an earlier call. This gives
        // frame_ buffers of its own in that case; otherwise scaling would overwrite a picture
        // still being encoded.
        int e = av_frame_make_writable(frame_);
        if (e < 0) {
            *error = av_error(e);
            return false;
        }
        if (!scaler_.scale(f, frame_, error)) return false;
        // Times start at 0 with the first frame written, as FFmpeg's output does.
        if (f.pts >= 0 && first_pts_ < 0) first_pts_ = f.pts;
        // A negative pts means the frame has no time of its own and follows the previous one by
        // one tick. Frames with pts 900, 903 and -1 are written at 0, 3 and 4.
        frame_->pts = f.pts >= 0 ? f.pts - first_pts_ : next_pts_;
        next_pts_ = frame_->pts + 1;
        // Kept by pts because the encoder may hand packets out later and in another order than the
        // frames went in; encode() looks the duration up again.
        if (f.duration > 0) durations_[frame_->pts] = f.duration;
        if (!encode(frame_, error)) return false;
        // The sound follows the picture up to this frame's time, which keeps the two streams
        // interleaved. With a time base of 1/25, pts 50 lets through sound up to 2,000,000
        // microseconds.
        return copy_audio(av_rescale_q(frame_->pts, encoder_->time_base, AV_TIME_BASE_Q), error);
    }

    bool finish(std::string* error) override {
        // A null frame makes the encoder give up the packets it still holds. INT64_MAX then lets
        // the rest of the sound through, up to audio_to_us or the end of the input.
        if (!encode(nullptr, error) || !copy_audio(INT64_MAX, error)) return false;
        // The trailer is written once, here; whatever it says, release() does not
        // write it again.
        header_written_ = false;
        int e = av_write_trailer(format_);
        if (e < 0) {
            *error = "cannot finish the file: " + av_error(e);
            return false;
        }
        // Writes are buffered, so an earlier failure may show only in pb->error even when the
        // trailer call succeeded. It has to be read before avio_closep() clears pb.
        if (format_->pb != nullptr && format_->pb->error < 0) {
            *error = "cannot write to the file: " + av_error(format_->pb->error);
            return false;
        }
        // Closing flushes what is still buffered and can fail too, so it comes before the rename:
        // the target is replaced only by a file written to its end.
        e = avio_closep(&format_->pb);
        if (e < 0) {
            *error = "cannot close the file: " + av_error(e);
            return false;
        }
        // The commit must precede release(), which discards file_. The failure returns above leave
        // the cleaning up to the destructor.
        if (plan_.path != STANDARD_STREAM && !file_.commit(error)) return false;
        release();
        return true;
    }

  private:
    bool create_container(std::string* error) {
        // The muxer is chosen by name alone; no file name is given, so the extension of the target
        // has no say here.
        int e = avformat_alloc_output_context2(&format_, nullptr, plan_.kind->muxer, nullptr);
        if (e < 0 || format_ == nullptr) {
            *error = std::string("this FFmpeg has no ") + plan_.kind->muxer + " muxer";
            return false;
        }
        return true;
    }

    // Returns null when the encoder is missing, and leaves AV_PIX_FMT_NONE for a format name
    // FFmpeg does not know; create_encoder() tests both. The fallback encoder keeps the pixel
    // format of the first choice.
    const AVCodec* find_encoder(AVPixelFormat* pixel_format) const {
        const char* name = plan_.alpha ? plan_.kind->alpha_encoder : plan_.kind->encoder;
        const char* format =
            plan_.alpha ? plan_.kind->alpha_pixel_format : plan_.kind->pixel_format;
        *pixel_format = av_get_pix_fmt(format);
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        // Without libx264, MPEG-4 part 2 in the same 4:2:0.
        if (codec == nullptr && std::strcmp(name, "libx264") == 0)
            codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        return codec;
    }

    bool create_encoder(std::string* error) {
        AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
        const AVCodec* codec = find_encoder(&pixel_format);
        if (codec == nullptr || pixel_format == AV_PIX_FMT_NONE) {
            *error = std::string("this FFmpeg has no ") +
                     (plan_.alpha ? plan_.kind->alpha_encoder : plan_.kind->encoder) +
                     " encoder for ." + plan_.kind->extension + " files";
            return false;
        }
        stream_ = avformat_new_stream(format_, nullptr);
        encoder_ = avcodec_alloc_context3(codec);
        if (stream_ == nullptr || encoder_ == nullptr) {
            *error = "out of memory";
            return false;
        }
        encoder_->width = plan_.w;
        encoder_->height = plan_.h;
        encoder_->pix_fmt = pixel_format;
        // Without a time base in the plan, one tick is one frame period: a rate of 30000/1001
        // gives 1001/30000. The step of 1 in next_pts_ is then exactly one frame.
        encoder_->time_base = plan_.time_base.num > 0
                                  ? AVRational{plan_.time_base.num, plan_.time_base.den}
                                  : AVRational{plan_.rate.den, plan_.rate.num};
        encoder_->framerate = AVRational{plan_.rate.num, plan_.rate.den};
        encoder_->sample_aspect_ratio =
            AVRational{plan_.sample_aspect.num, plan_.sample_aspect.den};
        // Zero lets FFmpeg choose the number of threads.
        encoder_->thread_count = 0;
        // These tags must agree with the conversion: swscale's defaults for RGB to YUV are BT.601
        // and limited range, and EncoderScaler::open() sets nothing else. Changing one side alone
        // would shift the colours in players.
        if (codec->id != AV_CODEC_ID_FFV1) {
            encoder_->color_range = AVCOL_RANGE_MPEG;
            encoder_->colorspace = AVCOL_SPC_BT470BG;  // BT.601
        }
        set_encoder_options(codec);
        // Such containers keep the codec's headers once in the file header instead of in the
        // packets. The encoder has to know this before it is opened.
        if (format_->oformat->flags & AVFMT_GLOBALHEADER)
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int e = avcodec_open2(encoder_, codec, nullptr);
        if (e < 0) {
            *error = std::string("cannot open the ") + codec->name + " encoder: " + av_error(e);
            return false;
        }
        // Copied only after avcodec_open2(), because opening fills in the codec headers and
        // settles the remaining parameters.
        avcodec_parameters_from_context(stream_->codecpar, encoder_);
        stream_->time_base = encoder_->time_base;
        stream_->sample_aspect_ratio = encoder_->sample_aspect_ratio;
        return true;
    }

    // The sound track of plan_.audio_from, packets copied as they are.
    bool add_audio(std::string* error) {
        if (plan_.audio_from.empty()) return true;
        // The "file:" prefix keeps a path with a colon in it from being taken for a protocol name.
        const std::string url = "file:" + plan_.audio_from;
        int e = avformat_open_input(&audio_in_, url.c_str(), nullptr, nullptr);
        if (e >= 0) e = avformat_find_stream_info(audio_in_, nullptr);
        // On success `e` is the index of the chosen stream, on failure an error code; an earlier
        // error skips this step and is reported below.
        if (e >= 0) e = av_find_best_stream(audio_in_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (e < 0) {
            *error = "cannot read the sound of " + plan_.audio_from + ": " + av_error(e);
            return false;
        }
        audio_index_ = e;
        const AVCodecParameters* par = audio_in_->streams[audio_index_]->codecpar;
        // Only 1 means that the container can hold the codec; both "no" and "not known" are
        // refused here, before any file is created.
        if (avformat_query_codec(format_->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
            *error = std::string(".") + plan_.kind->extension + " cannot hold the input's " +
                     avcodec_get_name(par->codec_id) + " sound; -an leaves the sound out";
            return false;
        }
        audio_out_ = avformat_new_stream(format_, nullptr);
        if (audio_out_ == nullptr || avcodec_parameters_copy(audio_out_->codecpar, par) < 0) {
            *error = "out of memory";
            return false;
        }
        // The tag belongs to the input's container. Zero lets the output's muxer choose its own.
        audio_out_->codecpar->codec_tag = 0;
        audio_out_->time_base = audio_in_->streams[audio_index_]->time_base;
        audio_packet_ = av_packet_alloc();
        return audio_packet_ != nullptr;
    }

    // Sound packets up to `until_us` after the start (microseconds), those inside the
    // range of the frames written, shifted to start with them.
    bool copy_audio(int64_t until_us, std::string* error) {
        // Also the state after the sound has ended: the exits below close audio_in_, which makes
        // later calls return at once.
        if (audio_in_ == nullptr) return true;
        const AVRational tb = audio_in_->streams[audio_index_]->time_base;
        for (;;) {
            // A packet that came too early in a former call is still in audio_packet_ and is
            // judged again before another is read.
            if (!audio_pending_) {
                int e = av_read_frame(audio_in_, audio_packet_);
                if (e < 0) {
                    avformat_close_input(&audio_in_);
                    return true;
                }
                // Packets of other streams are dropped, and so are those without a pts, which
                // could not be placed in time.
                if (audio_packet_->stream_index != audio_index_ ||
                    audio_packet_->pts == AV_NOPTS_VALUE) {
                    av_packet_unref(audio_packet_);
                    continue;
                }
                audio_pending_ = true;
            }
            const int64_t at = av_rescale_q(audio_packet_->pts, tb, AV_TIME_BASE_Q);
            // The end of the range is exclusive, and a negative audio_to_us means no end.
            if (plan_.audio_to_us >= 0 && at >= plan_.audio_to_us) {
                av_packet_unref(audio_packet_);
                avformat_close_input(&audio_in_);
                return true;
            }
            // With a range from 10 s, a packet at 12.5 s belongs 2.5 s into the output. At a frame
            // time of 2 s it stays pending, and a later call writes it.
            if (at - plan_.audio_from_us > until_us) return true;  // its turn comes later
            audio_pending_ = false;
            if (at < plan_.audio_from_us) {
                av_packet_unref(audio_packet_);
                continue;
            }
            // The shift is formed in the input's own time base. For a start at 10 s and a base of
            // 1/48000 it is 480000, so pts 600000 becomes 120000. The dts moves by the same amount
            // to keep its distance from the pts.
            const int64_t shift = av_rescale_q(plan_.audio_from_us, AV_TIME_BASE_Q, tb);
            audio_packet_->pts -= shift;
            if (audio_packet_->dts != AV_NOPTS_VALUE) audio_packet_->dts -= shift;
            av_packet_rescale_ts(audio_packet_, tb, audio_out_->time_base);
            audio_packet_->stream_index = audio_out_->index;
            audio_packet_->pos = -1;
            // The muxer takes over the packet's data and leaves audio_packet_ blank, so it can be
            // read into again without an unref.
            int e = av_interleaved_write_frame(format_, audio_packet_);
            if (e < 0) {
                *error = "cannot write to the file: " + av_error(e);
                return false;
            }
        }
    }

    void set_encoder_options(const AVCodec* codec) {
        if (codec->id == AV_CODEC_ID_FFV1) {
            // Slice checksums need version 3 of FFV1, which the level below selects.
            av_opt_set_int(encoder_->priv_data, "slicecrc", 1, 0);
            encoder_->level = 3;
        }
        if (std::strcmp(codec->name, "libx264") == 0) {
            av_opt_set(encoder_->priv_data, "crf", "16", 0);
            av_opt_set(encoder_->priv_data, "preset", "medium", 0);
        }
        if (std::strcmp(codec->name, "libvpx-vp9") == 0) {
            // With a bit rate of 0, crf alone sets the quality of VP9; otherwise the encoder would
            // also hold to a target rate.
            encoder_->bit_rate = 0;
            // The alpha plane is the key: lossless, or its edges would ring.
            if (plan_.alpha)
                av_opt_set_int(encoder_->priv_data, "lossless", 1, 0);
            else
                av_opt_set(encoder_->priv_data, "crf", "24", 0);
        }
        if (std::strcmp(codec->name, "prores_ks") == 0) {
            av_opt_set(encoder_->priv_data, "profile", "4444", 0);
            av_opt_set_int(encoder_->priv_data, "alpha_bits", 16, 0);
        }
        if (codec->id == AV_CODEC_ID_MPEG4) {
            // Fixed quantiser instead of a bit rate. global_quality is in lambda units, so
            // quantiser 2 is multiplied by FF_QP2LAMBDA.
            encoder_->flags |= AV_CODEC_FLAG_QSCALE;
            encoder_->global_quality = FF_QP2LAMBDA * 2;
        }
    }

    // The temporary beside the target (or standard output), opened by FFmpeg as a
    // plain path.
    bool open_file(std::string* error) {
        std::string url = "pipe:1";
        if (plan_.path != STANDARD_STREAM) {
            if (!file_.create(plan_.path, error)) return false;
            std::string ignored;
            file_.close(&ignored);  // FFmpeg opens the file by name
            url = "file:" + file_.path();
        }
        int e = avio_open(&format_->pb, url.c_str(), AVIO_FLAG_WRITE);
        if (e < 0) {
            *error = "cannot create the file: " + av_error(e);
            return false;
        }
        // The muxer may replace the time bases of the streams here, which is why packets are
        // rescaled to the stream's time base just before they are written.
        e = avformat_write_header(format_, nullptr);
        if (e < 0) {
            *error = "cannot write the file header: " + av_error(e);
            return false;
        }
        header_written_ = true;
        return true;
    }

    bool create_frame(std::string* error) {
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (frame_ == nullptr || packet_ == nullptr) {
            *error = "out of memory";
            return false;
        }
        // av_frame_get_buffer() works out its planes from these three fields, so they are set
        // first.
        frame_->format = encoder_->pix_fmt;
        frame_->width = plan_.w;
        frame_->height = plan_.h;
        if (av_frame_get_buffer(frame_, 0) < 0) {
            *error = "out of memory";
            return false;
        }
        if (!scaler_.open(plan_.w, plan_.h, plan_.alpha, encoder_->pix_fmt)) {
            *error = "cannot convert RGB to the encoder's pixel format";
            return false;
        }
        return true;
    }

    // Sends one frame, or null to flush, then writes every packet that is ready. Emptying the
    // encoder on each call leaves it room to accept the next frame.
    bool encode(AVFrame* frame, std::string* error) {
        int e = avcodec_send_frame(encoder_, frame);
        if (e < 0) {
            *error = "the encoder refused a frame: " + av_error(e);
            return false;
        }
        for (;;) {
            e = avcodec_receive_packet(encoder_, packet_);
            // Neither is a failure: EAGAIN means it wants another frame, EOF that the flush is
            // complete.
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
            if (e < 0) {
                *error = "the encoder failed: " + av_error(e);
                return false;
            }
            // Each frame lasts one frame period; without it a container such as .mov
            // gives the last frame no duration and players drop it.
            if (packet_->duration <= 0) {
                // The lookup has to come before the rescaling below, since the keys are in the
                // encoder's time base. A frame without a known duration gets one tick, and used
                // entries are erased so that the map stays small.
                auto known = durations_.find(packet_->pts);
                packet_->duration = known != durations_.end() ? known->second : 1;
                if (known != durations_.end()) durations_.erase(known);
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

    // Frees everything. A file left unfinished gets no trailer: its temporary goes.
    void release() {
        // These calls accept null and clear the pointers, so release() works after a half-finished
        // open() and a second time from the destructor after finish().
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&encoder_);
        if (format_ != nullptr) {
            // Freeing the context does not close its output, so that comes first. The streams
            // belong to the context and go with it.
            if (format_->pb != nullptr) avio_closep(&format_->pb);
            avformat_free_context(format_);
            format_ = nullptr;
        }
        header_written_ = false;
        av_packet_free(&audio_packet_);
        avformat_close_input(&audio_in_);
        file_.discard();
    }

    OutputPlan plan_;
    TempFile file_;
    AVFormatContext* format_ = nullptr;
    AVStream* stream_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    EncoderScaler scaler_;
    int64_t next_pts_ = 0;
    int64_t first_pts_ = -1;
    std::map<int64_t, int64_t> durations_;  // by pts, of frames given a duration
    bool header_written_ = false;
    AVFormatContext* audio_in_ = nullptr;
    int audio_index_ = -1;
    AVStream* audio_out_ = nullptr;
    AVPacket* audio_packet_ = nullptr;
    bool audio_pending_ = false;  // audio_packet_ holds a packet not yet written
};

// The rows of a picture the encoder's scaler takes at a time.
const int SCALER_BAND_ROWS = 32;

}  // namespace

EncoderScaler::~EncoderScaler() {
    sws_freeContext(scaler_);
}

bool EncoderScaler::open(int w, int h, bool alpha, int pixel_format) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(pixel_format);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    sws_freeContext(scaler_);
    // Source and target have the same size, so only the pixel format changes.
    scaler_ = sws_getContext(w, h, alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24, w, h, format,
                             SCALER_FLAGS, nullptr, nullptr, nullptr);
    w_ = w;
    h_ = h;
    alpha_ = alpha;
    // The scaler takes the rows of an RGB picture in slices from the top and gives the
    // picture of the whole frame at once, except at an odd width under horizontally
    // halved chroma: its last chroma sample takes in bytes past the end of the row,
    // which the whole frame has from the next row and a slice does not. Those go whole.
    banded_ = d != nullptr && w % (1 << d->log2_chroma_w) == 0;
    return scaler_ != nullptr && d != nullptr;
}

bool EncoderScaler::scale(const OutputFrame& frame, AVFrame* dst, std::string* error) {
    const int channels = alpha_ ? 4 : 3;
    const size_t row_bytes = static_cast<size_t>(w_) * channels;
    const int band = banded_ ? SCALER_BAND_ROWS : h_;
    // The scaler reads up to a few bytes past the last row it is given (a whole pixel at
    // an odd width under halved chroma): the last rows always come from a buffer of our
    // own with room after them. Pixels before those are scaled where they are.
    const int direct = frame.rgb != nullptr && !alpha_ && banded_ ? std::max(0, h_ - band) : 0;
    const size_t spare = 64;
    if (alpha_)
        bgra_.resize((static_cast<size_t>(band) + 1) * row_bytes + spare);
    else
        pixels_.resize((static_cast<size_t>(band) + 1) * w_ + spare);
    // Here pixels_ is only the one-row scratch space for output_row(); the band itself is built in
    // bgra_.
    if (alpha_ && frame.rgb == nullptr) pixels_.resize(w_);
    int strides[4] = {static_cast<int>(row_bytes), 0, 0, 0};
    for (int y = 0; y < h_;) {
        const int n = y < direct ? direct : std::min(band, h_ - y);
        const uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
        if (y < direct) {
            planes[0] = reinterpret_cast<const uint8_t*>(frame.rgb);
        } else if (!alpha_) {
            if (frame.rgb != nullptr)
                std::memcpy(pixels_.data(), frame.rgb + static_cast<size_t>(y) * w_,
                            static_cast<size_t>(n) * row_bytes);
            else
                yc_to_pixels(frame.yc + static_cast<size_t>(y) * frame.yc_stride, frame.yc_stride,
                             w_, n, pixels_.data());
            planes[0] = reinterpret_cast<const uint8_t*>(pixels_.data());
        } else {
            for (int i = 0; i < n; ++i) {
                const PIXEL* row = output_row(frame, w_, y + i, pixels_.data());
                const unsigned char* a = frame.alpha + static_cast<size_t>(y + i) * w_;
                unsigned char* p = &bgra_[static_cast<size_t>(i) * row_bytes];
                for (int x = 0; x < w_; ++x) {
                    p[4 * x] = row[x].b;
                    p[4 * x + 1] = row[x].g;
                    p[4 * x + 2] = row[x].r;
                    p[4 * x + 3] = a[x];
                }
            }
            planes[0] = bgra_.data();
        }
        // planes[0] points at the first row of the slice, not of the picture, while `y` tells the
        // scaler where the slice belongs. Slices must follow each other from the top without gaps.
        const int e = sws_scale(scaler_, planes, strides, y, n, dst->data, dst->linesize);
        if (e < 0) {
            *error = "cannot convert the frame to the encoder's pixel format: " + av_error(e);
            return false;
        }
        y += n;
    }
    return true;
}

// The test for a null kind comes first because all the later ones read through it.
bool check_output(const OutputPlan& plan, std::string* error) {
    if (plan.kind == nullptr) {
        *error = "unknown kind of file; mokurina writes " + output_extensions();
        return false;
    }
    if (plan.alpha && plan.kind->alpha_encoder == nullptr) {
        *error = std::string(".") + plan.kind->extension + " cannot carry alpha; --alpha writes " +
                 output_extensions(true);
        return false;
    }
    if (plan.path == STANDARD_STREAM && !plan.kind->streamable) {
        *error = std::string(".") + plan.kind->extension +
                 " cannot be written to a pipe; standard output takes " +
                 output_extensions(false, true);
        return false;
    }
    // Alpha through prores_ks is exempt from the even-size rule of its kind; other encoders of
    // such a kind refuse a size like 641x480.
    const bool even =
        plan.kind->even_size && !(plan.alpha && plan.kind->alpha_encoder &&
                                  std::strcmp(plan.kind->alpha_encoder, "prores_ks") == 0);
    if (even && (plan.w % 2 != 0 || plan.h % 2 != 0)) {
        *error = "the frame size " + std::to_string(plan.w) + "x" + std::to_string(plan.h) +
                 " is odd; ." + plan.kind->extension +
                 " (4:2:0) needs an even width and height (.mkv takes any size)";
        return false;
    }
    return true;
}

// The caller gets a writer that is already open, or null with *error set. A writer whose open()
// fails is destroyed here, which frees what it had acquired.
std::unique_ptr<FrameWriter> open_output(const OutputPlan& plan, std::string* error) {
    if (!check_output(plan, error)) return nullptr;
    if (plan.kind->image) {
        auto writer = std::make_unique<ImageWriter>(plan);
        if (!writer->open(error)) return nullptr;
        return writer;
    }
    auto writer = std::make_unique<VideoWriter>(plan);
    if (!writer->open(error)) return nullptr;
    return writer;
}

std::unique_ptr<FrameWriter> create_writer(const std::string& path, int w, int h, Rate rate,
                                           std::string* error) {
    OutputPlan plan;
    plan.path = path;
    plan.kind = output_kind_for_path(path);
    plan.w = w;
    plan.h = h;
    plan.rate = rate;
    return open_output(plan, error);
}

bool write_image(const std::string& path, int w, int h, const PIXEL* src, std::string* error) {
    OutputPlan plan;
    plan.path = path;
    plan.kind = output_kind_for_path(path);
    plan.w = w;
    plan.h = h;
    // A video extension counts as unknown here, so check_output() refuses it before a file is
    // made.
    if (plan.kind != nullptr && !plan.kind->image) plan.kind = nullptr;
    std::unique_ptr<FrameWriter> writer = open_output(plan, error);
    OutputFrame frame;
    frame.rgb = src;
    // Without finish() the picture would stay in its temporary and never reach `path`. A null
    // writer ends the chain with the error open_output() has set.
    return writer != nullptr && writer->write_frame(frame, error) && writer->finish(error);
}

}  // namespace cli
