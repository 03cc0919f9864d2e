#include "cli/frame_sampler.h"

#include "cli/media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

namespace cli {

namespace {

// Owns the FFmpeg state of one sampling run.
struct Sampler {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    int stream = -1;
    int64_t first_ts = AV_NOPTS_VALUE;
    double ticks_per_frame = 0;  // stream time base units per frame

    ~Sampler() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        sws_freeContext(scaler);
    }

    // The time between frames from the timestamps of the first packets (containers such
    // as Matroska need not record the rate, and round the timestamps).
    static double frame_ticks(const std::string& path) {
        AVFormatContext* f = nullptr;
        if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) return 0;
        std::vector<int64_t> ts;
        int video = avformat_find_stream_info(f, nullptr) < 0
                        ? -1
                        : av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* p = av_packet_alloc();
        while (video >= 0 && p != nullptr && ts.size() < 31 && av_read_frame(f, p) >= 0) {
            if (p->stream_index == video && p->pts != AV_NOPTS_VALUE) ts.push_back(p->pts);
            av_packet_unref(p);
        }
        av_packet_free(&p);
        avformat_close_input(&f);
        if (ts.size() < 3) return 0;
        std::sort(ts.begin(), ts.end());
        return static_cast<double>(ts.back() - ts.front()) / static_cast<double>(ts.size() - 1);
    }

    bool open(const std::string& path) {
        ticks_per_frame = frame_ticks(path);
        if (ticks_per_frame <= 0) return false;
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(format, nullptr) < 0) return false;
        const AVCodec* codec = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream < 0 || codec == nullptr) return false;
        AVStream* s = format->streams[stream];
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, s->codecpar);
        decoder->thread_count = 0;
        if (avcodec_open2(decoder, codec, nullptr) < 0) return false;
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        return packet != nullptr && frame != nullptr;
    }

    // The next decoded frame into `frame`, or false at the end or on damage.
    bool decode() {
        for (;;) {
            int e = avcodec_receive_frame(decoder, frame);
            if (e == 0) return true;
            if (e != AVERROR(EAGAIN)) return false;
            for (;;) {
                if (av_read_frame(format, packet) < 0) {
                    avcodec_send_packet(decoder, nullptr);
                    break;
                }
                bool ours = packet->stream_index == stream;
                e = ours ? avcodec_send_packet(decoder, packet) : 0;
                av_packet_unref(packet);
                if (e < 0 && e != AVERROR(EAGAIN)) return false;
                if (ours) break;
            }
        }
    }

    // The number of the decoded frame, from its timestamp.
    int64_t number() const {
        int64_t ts = frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE || first_ts == AV_NOPTS_VALUE) return -1;
        return std::llround(static_cast<double>(ts - first_ts) / ticks_per_frame);
    }
};

// Frames closer than this ahead of the decoder are reached by decoding on.
const int SEEK_DISTANCE = 2;

}  // namespace

bool sample_video_frames(const std::string& path, const std::vector<int>& numbers, int slack,
                         std::vector<Frame>* out, std::vector<int>* taken) {
    Sampler s;
    if (!s.open(path) || !s.decode()) return false;
    s.first_ts = s.frame->best_effort_timestamp;
    if (s.first_ts == AV_NOPTS_VALUE) return false;
    std::vector<Frame> frames;
    std::vector<int> numbers_taken;
    int64_t at = 0;  // the number of the frame in s.frame
    for (int n : numbers) {
        if (n < at) return false;  // not ascending
        if (n - at > SEEK_DISTANCE) {
            int64_t target = s.first_ts + std::llround(n * s.ticks_per_frame);
            if (av_seek_frame(s.format, s.stream, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
            avcodec_flush_buffers(s.decoder);
            if (!s.decode()) return false;
            at = s.number();
            if (at < 0 || at > n) return false;
        }
        // A key frame within the slack serves: it costs no decoding.
        const int64_t want =
            n - at <= slack && at >= (numbers_taken.empty() ? -1 : numbers_taken.back() + 1) ? at
                                                                                             : n;
        while (at < want) {
            av_frame_unref(s.frame);
            if (!s.decode()) return false;
            int64_t next = s.number();
            if (next != at + 1) return false;  // a gap or a repeat: not a constant rate
            at = next;
        }
        Frame f;
        f.w = s.frame->width;
        f.h = s.frame->height;
        f.px.resize(static_cast<size_t>(f.w) * f.h);
        if (!frame_to_pixels(s.frame, &s.scaler, f.px.data())) return false;
        frames.push_back(std::move(f));
        numbers_taken.push_back(static_cast<int>(at));
    }
    for (Frame& f : frames) out->push_back(std::move(f));
    if (taken != nullptr) *taken = numbers_taken;
    return true;
}

}  // namespace cli
