// Frames in and out of files: video files through FFmpeg's libraries, still images
// and numbered image sequences ("shot_%04d.png") through stb. Frames are 8-bit
// pixels in the host's PIXEL order (b, g, r), w x h, rows packed, or the host's YC
// frames, made from those pixels and back by the host's own conversion (host/color.h).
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
    // Frame n in the host's YC, w x h pixels with rows `stride` apart: exactly read()'s
    // pixels through host::rgb_to_yc_row. Here read() and a conversion; a reader that
    // can spares the whole RGB frame in between (a video's frames go through the
    // scaler a band of rows at a time).
    virtual bool read_yc(int n, PIXEL_YC* dst, int stride, std::string* error);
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

  private:
    // The RGB frame of the plain read_yc(); never copied with the properties.
    struct Scratch {
        std::vector<PIXEL> pixels;
        Scratch() = default;
        Scratch(const Scratch&) {}
        Scratch& operator=(const Scratch&) { return *this; }
    } scratch_;
};

// The flags of every libswscale conversion of ours (no scaling: the colour conversion,
// rounded exactly, chroma taken at full resolution), in and out.
extern const int SCALER_FLAGS;

// The host's YC frame (rows `stride` apart) from w x h pixels, and back.
void pixels_to_yc(const PIXEL* src, int w, int h, PIXEL_YC* dst, int stride);
void yc_to_pixels(const PIXEL_YC* src, int stride, int w, int h, PIXEL* dst);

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

// The picture comes as pixels (rgb) or as the host's YC frame (yc, rows yc_stride apart),
// which the writer turns into pixels with host::yc_to_rgb_row as it needs them.
struct OutputFrame {
    int number = 0;                        // names the file of a sequence
    const PIXEL* rgb = nullptr;            // w x h
    const unsigned char* alpha = nullptr;  // w x h, with OutputPlan::alpha
    int64_t pts = -1;                      // in OutputPlan::time_base; -1: the next period
    int64_t duration = 0;                  // in the same units; 0: unknown
    const PIXEL_YC* yc = nullptr;          // w x h, when rgb is null
    int yc_stride = 0;                     // in pixels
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

// Row y of a frame's picture as pixels: its own row, or its YC row converted into `row`
// (w pixels).
const PIXEL* output_row(const OutputFrame& frame, int w, int y, PIXEL* row);

// One decoded video frame as w x h pixels (b, g, r), in the frame's own matrix and range
// (BT.601 when it does not say); *scaler is a cached swscale context. False when its
// pixel format cannot be converted.
bool frame_to_pixels(AVFrame* frame, SwsContext** scaler, PIXEL* dst);

// Decoded video frames into the host's YC: the pixels of frame_to_pixels through
// host::rgb_to_yc_row, bit for bit, with the scaler fed a band of rows at a time so
// that the RGB rows stay in the cache.
class FrameConverter {
  public:
    FrameConverter() = default;
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;
    ~FrameConverter();
    // False when the frame's pixel format cannot be converted.
    bool to_pixels(AVFrame* frame, PIXEL* dst);
    bool to_yc(AVFrame* frame, PIXEL_YC* dst, int stride);

  private:
    bool learn(AVFrame* frame, PIXEL_YC* dst, int stride);
    SwsContext* scaler_ = nullptr;
    int format_ = -1, w_ = 0, h_ = 0;  // the frames `rows_` was learned from
    int space_ = -1, range_ = -1;
    int band_ = 0;  // rows fed to the scaler at a time
    int rows_ = 0;  // the most rows one band gave out
    std::vector<PIXEL> rgb_;
};

// The encoder's pictures from frames: BGR24 (BGRA with an alpha plane) through the
// scaler into the encoder's pixel format. A YC frame goes a band of rows at a time (its
// rows converted by host::yc_to_rgb_row into a small buffer) where that gives the
// picture of the whole frame at once, bit for bit.
class EncoderScaler {
  public:
    EncoderScaler() = default;
    EncoderScaler(const EncoderScaler&) = delete;
    EncoderScaler& operator=(const EncoderScaler&) = delete;
    ~EncoderScaler();
    // False when the scaler cannot make `pixel_format` (an AVPixelFormat).
    bool open(int w, int h, bool alpha, int pixel_format);
    // The frame (with its alpha plane when opened with alpha) into dst, a frame of the
    // size and pixel format opened.
    bool scale(const OutputFrame& frame, AVFrame* dst, std::string* error);

  private:
    SwsContext* scaler_ = nullptr;
    int w_ = 0, h_ = 0;
    bool alpha_ = false;
    bool banded_ = false;
    std::vector<PIXEL> pixels_;
    std::vector<unsigned char> bgra_;
};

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
