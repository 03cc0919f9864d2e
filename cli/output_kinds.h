// The kinds of file `mokurina` writes, in one table: by extension (or by the name
// -f gives), how each is made and whether it can carry an alpha channel.
#pragma once

#include <string>

namespace cli {

struct OutputKind {
    const char* extension;  // lower case, without the dot: "mkv"
    bool image;             // a still image (stb), else a video (FFmpeg)
    const char* muxer;      // FFmpeg's muxer; null for images
    const char* encoder;    // FFmpeg's encoder; for images the stb writer: "png"
    const char* pixel_format;
    const char* alpha_encoder;  // null: the kind cannot carry alpha
    const char* alpha_pixel_format;
    bool even_size;   // 4:2:0 chroma: the width and height must be even
    bool streamable;  // can be written to a pipe (-o -)
    const char* description;
};

// By extension ("x.MKV", "shot_%04d.png") or, when `by_name`, by the name -f gives
// ("mkv", "matroska", "png"). Null for kinds not in the table.
const OutputKind* output_kind_for_path(const std::string& path);
const OutputKind* output_kind_by_name(const std::string& name);

// ".mkv .avi ..." of every kind (only those with alpha, or those that stream).
std::string output_extensions(bool alpha_only = false, bool streamable_only = false);

std::string lower_extension(const std::string& path);

}  // namespace cli
