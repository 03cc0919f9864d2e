// Image files for the test host and its checks: any image stb reads in, PNG out, and
// a raw dump of the host's Y/Cb/Cr frames for exact comparison.
#pragma once

#include "shell/host_interface.h"

#include <string>
#include <vector>

namespace winhost {

struct RgbImage {
    int w = 0;
    int h = 0;
    std::vector<unsigned char> rgb;  // r, g, b per pixel, rows top to bottom
};

bool load_image(const std::string& path, RgbImage* image, std::string* error);
bool save_png(const std::string& path, const RgbImage& image);

// The raw frame file: "MKYC", width and height as little-endian 32-bit integers, then
// w x h pixels of y, cb, cr as little-endian 16-bit integers, rows top to bottom.
struct YcImage {
    int w = 0;
    int h = 0;
    std::vector<PIXEL_YC> pixels;
};

bool save_yc(const std::string& path, const YcImage& image);
bool load_yc(const std::string& path, YcImage* image, std::string* error);

// The host's conversions, pixel for pixel.
std::vector<PIXEL_YC> rgb_to_yc_image(const RgbImage& image);
RgbImage yc_to_rgb_image(const YcImage& image);

}  // namespace winhost
