// Frames in and out of files: video files through FFmpeg's libraries, still images
// and numbered image sequences ("shot_%04d.png") through stb. Frames are 8-bit
// pixels in the host's PIXEL order (b, g, r), w x h, rows packed.
//
// Every output is written to a temporary file beside its target and renamed over it
// only when complete (cli/temp_files.h); FFmpeg is handed plain file paths only
// ("file:" is put before each), so a colon in a name is just a character.
#pragma once

#include "cli/output_kinds.h"
#include "shell/host_interface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFrame;  // FFmpeg's
struct SwsContext;

namespace cli {

enum class MediaKind { IMAGE, SEQUENCE, VIDEO };

// "-" is standard input (as INPUT) or standard output (as OUTPUT).
const char* const STANDARD_STREAM = "-";

// A path with a "%d"-style number is a sequence, one with an image extension an
// image, anything else a video.
MediaKind media_kind(const std::string& path);
bool is_image_extension(const std::string& path);

// The one number conversion of a sequence pattern: "%d", "%Nd" or "%0Nd" ("%%" is a
// percent sign).
struct SequencePattern {
    std::string before, after;
    bool zero = false;
    int width = 0;
    // False, with a reason, for anything but exactly one conversion.
    bool parse(const std::string& pattern, std::string* error);
    std::string path(int number) const;
    // True when `path` is a name this pattern can produce (for some number).
    bool produces(const std::string& path) const;
};
bool check_sequence_pattern(const std::string& pattern, std::string* error);
std::string sequence_path(const std::string& pattern, int number);

struct Rate {
    int num = 25;
    int den = 1;
};

class FrameReader {
  public:
    virtual ~FrameReader() = default;
    int w() const { return w_; }
    int h() const { return h_; }
    int frame_count() const { return count_; }
    bool still() const { return kind_ == MediaKind::IMAGE; }
    MediaKind kind() const { return kind_; }
    // Frames per second of a video (a default for images and sequences).
    Rate rate() const { return rate_; }
    // The file number of the first frame of a sequence (0 otherwise).
    int first_number() const { return first_number_; }
    // Presentation times of the frames in time_base() units, in order (empty when the
    // file gives none: frames are then one rate() period apart).
    const std::vector<int64_t>& timestamps() const { return timestamps_; }
    Rate time_base() const { return time_base_; }
    // The shape of a pixel (1:1 unless the video says otherwise), for the upright frame.
    Rate sample_aspect() const { return sample_aspect_; }
    // The display rotation applied to the frames (0, 90, 180 or 270 degrees).
    int rotation() const { return rotation_; }
    // A video with a sound track, and the path FFmpeg opens it by.
    bool has_audio() const { return has_audio_; }
    const std::string& source() const { return source_; }
    // The files a sequence reads (the one file otherwise; none for a stream).
    virtual std::vector<std::string> files() const = 0;
    // Frame n (0-based) into dst, w x h pixels. Any order; a video jumps to the keyframe
    // at or before frame n and decodes forward to it.
    virtual bool read(int n, PIXEL* dst, std::string* error) = 0;
    // The frames that decoding starts from without others before them, in order, if
    // some frames need others (a video); empty when any frame reads alone or nothing
    // is known.
    virtual std::vector<int> keyframes() const { return {}; }

  protected:
    // Takes every property of `other` (a reader that wraps it gives the same).
    void copy_properties(const FrameReader& other) { *this = other; }
    FrameReader() = default;
    FrameReader(const FrameReader&) = default;
    FrameReader& operator=(const FrameReader&) = default;

    int w_ = 0, h_ = 0, count_ = 0;
    MediaKind kind_ = MediaKind::IMAGE;
    Rate rate_;
    int first_number_ = 0;
    std::vector<int64_t> timestamps_;
    Rate time_base_{0, 1};
    Rate sample_aspect_{1, 1};
    int rotation_ = 0;
    bool has_audio_ = false;
    std::string source_;
};

// The threads of each video decoder opened after the call (0, the default: as many as
// the machine has). A worker of --jobs, one of many processes, decodes in one.
void set_decoder_threads(int threads);

// Opens a video, an image or a sequence ("-": whatever standard input holds); null
// with a reason if it cannot be read.
std::unique_ptr<FrameReader> open_frames(const std::string& path, std::string* error);

// What an output is to be: its path ("-": standard output), kind, size and rate.
struct OutputPlan {
    std::string path;
    const OutputKind* kind = nullptr;
    int w = 0, h = 0;
    Rate rate;
    bool alpha = false;  // RGBA: the frames come with an alpha plane
    // Frame times: with a time base, each frame's pts counts in it (a variable rate
    // kept); without, frames are one rate period apart.
    Rate time_base{0, 1};
    Rate sample_aspect{1, 1};
    // The sound of this file is copied through, from audio_from_us to audio_to_us
    // (microseconds of its own time; -1: to the end).
    std::string audio_from;
    int64_t audio_from_us = 0;
    int64_t audio_to_us = -1;
};

// The checks open_output makes before anything is written, for the command to make
// them up front: the kind is known, can carry alpha if asked, takes the size.
bool check_output(const OutputPlan& plan, std::string* error);

struct OutputFrame {
    int number = 0;                        // names the file of a sequence
    const PIXEL* rgb = nullptr;            // w x h
    const unsigned char* alpha = nullptr;  // w x h, with OutputPlan::alpha
    int64_t pts = -1;                      // in OutputPlan::time_base; -1: the next period
    int64_t duration = 0;                  // in the same units; 0: unknown
};

class FrameWriter {
  public:
    // A writer destroyed before finish() succeeded removes its temporaries; the
    // targets stay as they were.
    virtual ~FrameWriter() = default;
    // Writes the next frame.
    virtual bool write_frame(const OutputFrame& frame, std::string* error) = 0;
    // Completes the file (flushes the encoder, writes the trailer), closes it and
    // renames it over the target (every file of a sequence). Called once.
    virtual bool finish(std::string* error) = 0;
};

// Opens the output; null with a reason. Nothing at the target changes until finish().
std::unique_ptr<FrameWriter> open_output(const OutputPlan& plan, std::string* error);
// The same with the kind by the path's extension.
std::unique_ptr<FrameWriter> create_writer(const std::string& path, int w, int h, Rate rate,
                                           std::string* error);

// One decoded video frame as w x h pixels (b, g, r), in the frame's own matrix and range
// (BT.601 when it does not say); *scaler is a cached swscale context. False when its
// pixel format cannot be converted.
bool frame_to_pixels(AVFrame* frame, SwsContext** scaler, PIXEL* dst);

// FFmpeg's text for one of its error codes.
std::string av_error(int code);

// Still image files (PNG, BMP, TGA, JPEG) by extension, through a temporary.
bool write_image(const std::string& path, int w, int h, const PIXEL* src, std::string* error);
bool read_image(const std::string& path, int* w, int* h, std::vector<PIXEL>* pixels,
                std::string* error);
// RGBA (r, g, b, a bytes) of an image, for inspecting alpha outputs.
bool read_image_rgba(const std::string& path, int* w, int* h, std::vector<unsigned char>* rgba,
                     std::string* error);

// FFmpeg's log lines: kept from the terminal unless shown (-v), and then each
// whole line at once, prefixed, on `err`.
void capture_ffmpeg_log(std::ostream* err, bool show);

}  // namespace cli
