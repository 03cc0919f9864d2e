// Frames in and out of files: video files through FFmpeg's libraries, still images
// and numbered image sequences ("shot_%04d.png") through stb. Frames are 8-bit
// pixels in the host's PIXEL order (b, g, r), w x h, rows packed.
#pragma once

#include "shell/host_interface.h"

#include <memory>
#include <string>
#include <vector>

namespace cli {

enum class MediaKind { IMAGE, SEQUENCE, VIDEO };

// A path with a "%d"-style number is a sequence, one with an image extension an
// image, anything else a video.
MediaKind media_kind(const std::string& path);
bool is_image_extension(const std::string& path);

// A sequence pattern holds exactly one "%d", "%Nd" or "%0Nd" (and "%%" for a percent
// sign). False, with a reason, for anything else.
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
    // Frame n (0-based) into dst, w x h pixels. Any order; a video jumps to the keyframe
    // at or before frame n and decodes forward to it.
    virtual bool read(int n, PIXEL* dst, std::string* error) = 0;
    // The frames that decoding starts from without others before them, in order, if
    // some frames need others (a video); empty when any frame reads alone or nothing
    // is known.
    virtual std::vector<int> keyframes() const { return {}; }

  protected:
    int w_ = 0, h_ = 0, count_ = 0;
    MediaKind kind_ = MediaKind::IMAGE;
    Rate rate_;
    int first_number_ = 0;
};

// The threads of each video decoder opened after the call (0, the default: as many as
// the machine has). A worker of --jobs, one of many processes, decodes in one.
void set_decoder_threads(int threads);

// Opens a video, an image or a sequence; null with a reason if it cannot be read.
std::unique_ptr<FrameReader> open_frames(const std::string& path, std::string* error);

class FrameWriter {
  public:
    virtual ~FrameWriter() = default;
    // Writes the next frame; `number` names the file of a sequence.
    virtual bool write(int number, const PIXEL* src, std::string* error) = 0;
    // Ends the file (flushes a video encoder). Called once after the last frame.
    virtual bool finish(std::string* error) = 0;
};

// A video file by its extension (.mkv and .avi: FFV1, lossless; .mp4, .mov: H.264;
// .webm: VP9; others: the container's usual codec), an image or an image sequence.
std::unique_ptr<FrameWriter> create_writer(const std::string& path, int w, int h, Rate rate,
                                           std::string* error);

// Still image files (PNG, BMP, TGA, JPEG) by extension.
bool write_image(const std::string& path, int w, int h, const PIXEL* src, std::string* error);
bool read_image(const std::string& path, int* w, int* h, std::vector<PIXEL>* pixels,
                std::string* error);

}  // namespace cli
