// The pictures `mokurina serve` hands to the page: the preview as JPEG, an exact frame
// as BMP, and the plug-in's pen cursors as PNG data URLs.
#pragma once

#include "shell/host_interface.h"

#include <string>
#include <vector>

namespace cli {

// The preview straight from the host's Y/Cb/Cr: JPEG stores the same full-range
// BT.601 Y/Cb/Cr, so the frame goes to the encoder as 8-bit Y/Cb/Cr without an RGB
// step (4:2:0, the given quality). False on an encoder failure or a bad size.
bool encode_preview_jpeg(const PIXEL_YC* frame, int stride, int w, int h, int quality,
                         std::vector<unsigned char>* out);

// The frame converted by the host's own conversion, as the output file gets it, in a
// 24-bit BMP (stb's writer, as `mokurina key -o x.bmp` writes).
bool encode_exact_bmp(const PIXEL_YC* frame, int stride, int w, int h,
                      std::vector<unsigned char>* out);

// A decoded monochrome .cur: RGBA pixels (transparent, black or white) and hotspot.
struct CursorPicture {
    int w = 0, h = 0;
    int hot_x = 0, hot_y = 0;
    std::vector<unsigned char> rgba;
};
// A one-image, 1-bit .cur file (AND and XOR masks). False for anything else.
bool decode_cursor(const unsigned char* data, size_t size, CursorPicture* picture);
// "data:image/png;base64,..." of the picture.
std::string png_data_url(const CursorPicture& picture);

std::string base64(const unsigned char* data, size_t size);

}  // namespace cli
