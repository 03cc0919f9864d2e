/*
 * Moves frames between files, packed RGB images and the host's Y/Cb/Cr pixels. Loading and saving
 * work on whole images in memory, and the two conversions pass through the host's own
 * blue-green-red pixel type so that its row functions do the arithmetic. The raw format is written
 * and read byte by byte, which makes the files independent of the machine's byte order and struct
 * layout.
 */
#include "tests/windows/image_io.h"

#include "host/color.h"

#include <cstdint>
#include <cstdio>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#include "stb_image.h"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace winhost {

bool load_image(const std::string& path, RgbImage* image, std::string* error) {
    int w = 0, h = 0, channels = 0;
    // The final 3 makes stb deliver three bytes per pixel whatever the file holds; channels
    // receives the file's own count and is not used.
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 3);
    if (data == nullptr) {
        *error = path + ": " + stbi_failure_reason();
        return false;
    }
    image->w = w;
    image->h = h;
    // Copied into the vector before stb's buffer is freed; the cast makes the size product run in
    // size_t rather than int.
    image->rgb.assign(data, data + static_cast<size_t>(w) * h * 3);
    stbi_image_free(data);
    return true;
}

bool save_png(const std::string& path, const RgbImage& image) {
    return stbi_write_png(path.c_str(), image.w, image.h, 3, image.rgb.data(), image.w * 3) != 0;
}

namespace {

// Lowest byte first: 250 is written as FA 00 00 00.
void put_u32(FILE* f, uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 24)};
    fwrite(b, 1, 4, f);
}

// On a short read the value is left unset, so the result must be tested before it is used.
bool get_u32(FILE* f, uint32_t* v) {
    unsigned char b[4];
    if (fread(b, 1, 4, f) != 4) return false;
    *v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

}  // namespace

// The file is 12 header bytes plus 6 per pixel: a 250 x 190 frame takes 285,012 bytes.
bool save_yc(const std::string& path, const YcImage& image) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    fwrite("MKYC", 1, 4, f);
    put_u32(f, static_cast<uint32_t>(image.w));
    put_u32(f, static_cast<uint32_t>(image.h));
    std::vector<unsigned char> bytes;
    bytes.reserve(image.pixels.size() * 6);
    for (const PIXEL_YC& p : image.pixels)
        for (short v : {p.y, p.cb, p.cr}) {
            // Masking keeps the two's complement bytes of negative values: -2 is stored as FE FF.
            bytes.push_back(static_cast<unsigned char>(v & 0xFF));
            bytes.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
        }
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a failed write; it also flushes
    // buffered bytes, so its own failure counts.
    return fclose(f) == 0 && ok;
}

bool load_yc(const std::string& path, YcImage* image, std::string* error) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = path + ": cannot open";
        return false;
    }
    char magic[4];
    uint32_t w = 0, h = 0;
    // The chain stops at the first failure, and the size limit is tested before anything is
    // allocated: at most 4096 x 4096 x 6 = 100,663,296 bytes.
    bool ok = fread(magic, 1, 4, f) == 4 && std::string(magic, 4) == "MKYC" && get_u32(f, &w) &&
              get_u32(f, &h) && w <= 4096 && h <= 4096;
    if (ok) {
        std::vector<unsigned char> bytes(static_cast<size_t>(w) * h * 6);
        ok = fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // The image takes its new size even if the pixel data was cut short, so its contents count
        // only when the function returns true.
        image->w = static_cast<int>(w);
        image->h = static_cast<int>(h);
        image->pixels.resize(static_cast<size_t>(w) * h);
        for (size_t i = 0; ok && i < image->pixels.size(); ++i) {
            const unsigned char* b = &bytes[i * 6];
            // The cast restores the sign: FE FF joins to 65534, which becomes -2.
            image->pixels[i].y = static_cast<short>(b[0] | (b[1] << 8));
            image->pixels[i].cb = static_cast<short>(b[2] | (b[3] << 8));
            image->pixels[i].cr = static_cast<short>(b[4] | (b[5] << 8));
        }
    }
    fclose(f);
    if (!ok) *error = path + ": not a complete MKYC frame file";
    return ok;
}

std::vector<PIXEL_YC> rgb_to_yc_image(const RgbImage& image) {
    const size_t n = static_cast<size_t>(image.w) * image.h;
    std::vector<PIXEL> bgr(n);
    for (size_t i = 0; i < n; ++i)
        bgr[i] = PIXEL{image.rgb[i * 3 + 2], image.rgb[i * 3 + 1], image.rgb[i * 3]};
    std::vector<PIXEL_YC> yc(n);
    // Rows have no padding, so the whole image can be converted as a single row of n pixels.
    if (n > 0) host::rgb_to_yc_row(yc.data(), bgr.data(), static_cast<int>(n));
    return yc;
}

RgbImage yc_to_rgb_image(const YcImage& image) {
    RgbImage out;
    out.w = image.w;
    out.h = image.h;
    // The count comes from the pixel vector, so it must hold w x h entries for the result to match
    // its stated size.
    const size_t n = image.pixels.size();
    std::vector<PIXEL> bgr(n);
    if (n > 0) host::yc_to_rgb_row(bgr.data(), image.pixels.data(), static_cast<int>(n));
    out.rgb.resize(n * 3);
    for (size_t i = 0; i < n; ++i) {
        out.rgb[i * 3] = bgr[i].r;
        out.rgb[i * 3 + 1] = bgr[i].g;
        out.rgb[i * 3 + 2] = bgr[i].b;
    }
    return out;
}

}  // namespace winhost
