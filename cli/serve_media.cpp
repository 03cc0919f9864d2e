/*
 * Turns host frames into JPEG and BMP bytes in memory, and cursor files into PNG data URLs for the
 * page. The preview path feeds the host's luma and chroma to the JPEG library without passing
 * through RGB, trading precision for speed; the exact path converts each row with the host's own
 * routine and stores it uncompressed. Cursors go through decode_cursor() to an RGBA picture and
 * then through png_data_url(), which relies on base64(). No state is kept between calls.
 */
#include "cli/serve_media.h"

#include "host/color.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include <stb_image_write.h>

namespace cli {

namespace {

// Host Y 0..4096 and Cb, Cr about -2048..2048 to JPEG's 8-bit 0..255 with Cb and Cr
// centred on 128, rounded to nearest.
inline unsigned char to_byte(int v, int offset) {
    // The shift divides by 4096 and 2048 is half of that, for rounding: 2048 gives 128 and 4096
    // gives 255. The clamp is needed at the edge of chroma, where 2048 with offset 128 comes to
    // 256.
    int b = ((v * 255 + 2048) >> 12) + offset;
    return static_cast<unsigned char>(b < 0 ? 0 : (b > 255 ? 255 : b));
}

// The image writer may deliver its output in several pieces, so each is appended; the caller has
// to start with an empty vector.
void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* p = static_cast<const unsigned char*>(data);
    out->insert(out->end(), p, p + size);
}

struct JpegErrors {
    jpeg_error_mgr manager;  // first, so that the library's pointer is ours too
    std::jmp_buf back;
};

// The library's own handler would end the process. An error handler must not return to the library
// either, so it jumps back to the encoder's cleanup.
[[noreturn]] void jpeg_failed(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1);
}
// Keeps the library's warnings and trace messages off standard error.
void jpeg_quiet(j_common_ptr, int) {}

uint32_t read32(const unsigned char* p) {
    // Little-endian. The top byte is widened to unsigned before the shift, since 128 or more would
    // overflow a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
unsigned read16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}

}  // namespace

// The stride counts pixels, not bytes, and may exceed w. When the function returns false, *out is
// unchanged.
bool encode_preview_jpeg(const PIXEL_YC* frame, int stride, int w, int h, int quality,
                         std::vector<unsigned char>* out) {
    if (frame == nullptr || w <= 0 || h <= 0 || stride < w) return false;
    // The planes go in as raw 4:2:0 data, sixteen rows of Y and eight of Cb and Cr at a
    // time: the library then neither converts colours nor downsamples. Each chroma
    // sample is the rounded mean of its 2 x 2 pixels; the edge pixels repeat into the
    // padding the blocks need.
    const int pw = (w + 15) & ~15, cw = pw / 2;
    // Everything with a destructor exists before the jump point: the library reports
    // an error by jumping back to it.
    std::vector<unsigned char> planes(static_cast<size_t>(pw) * 16 + static_cast<size_t>(cw) * 16);
    jpeg_compress_struct info;
    JpegErrors errors;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_failed;
    errors.manager.emit_message = jpeg_quiet;
    jpeg_create_compress(&info);
    if (setjmp(errors.back) != 0) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return false;
    }
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = 3;
    info.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, JCS_YCbCr);
    jpeg_set_quality(&info, quality, TRUE);
    info.dct_method = JDCT_IFAST;
    info.raw_data_in = TRUE;
    // Y at 2 x 2 against chroma at 1 x 1 declares the 4:2:0 layout of the raw planes. This has to
    // follow the calls that fill in defaults, which set these factors too, and precede the start
    // of compression.
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    unsigned char* y_plane = planes.data();
    // One buffer holds a single band: 16 rows of Y, then 8 of Cb, then 8 of Cr.
    unsigned char* cb_plane = y_plane + static_cast<size_t>(pw) * 16;
    unsigned char* cr_plane = cb_plane + static_cast<size_t>(cw) * 8;
    JSAMPROW y_rows[16], cb_rows[8], cr_rows[8];
    for (int r = 0; r < 16; ++r) y_rows[r] = y_plane + static_cast<size_t>(r) * pw;
    for (int r = 0; r < 8; ++r) {
        cb_rows[r] = cb_plane + static_cast<size_t>(r) * cw;
        cr_rows[r] = cr_plane + static_cast<size_t>(r) * cw;
    }
    JSAMPARRAY bands[3] = {y_rows, cb_rows, cr_rows};
    // The library takes raw data in whole bands only. A height of 20 makes two bands; in the
    // second, the rows from 20 on repeat row 19.
    for (int top = 0; top < h; top += 16) {
        for (int r = 0; r < 8; ++r) {
            const int y0 = std::min(top + 2 * r, h - 1), y1 = std::min(top + 2 * r + 1, h - 1);
            const PIXEL_YC* a = frame + static_cast<size_t>(y0) * stride;
            const PIXEL_YC* b = frame + static_cast<size_t>(y1) * stride;
            unsigned char* ya = y_rows[2 * r];
            unsigned char* yb = y_rows[2 * r + 1];
            // Runs over the padded width: for w = 100, cw is 56, and from x = 50 on the samples
            // repeat pixel 99.
            for (int x = 0; x < cw; ++x) {
                const int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
                ya[2 * x] = to_byte(a[x0].y, 0);
                ya[2 * x + 1] = to_byte(a[x1].y, 0);
                yb[2 * x] = to_byte(b[x0].y, 0);
                yb[2 * x + 1] = to_byte(b[x1].y, 0);
                const int cb = a[x0].cb + a[x1].cb + b[x0].cb + b[x1].cb;
                const int cr = a[x0].cr + a[x1].cr + b[x0].cr + b[x1].cr;
                // Division truncates towards zero, so the 2 takes the sign of the sum to round
                // both sides alike: 7 gives 2 and -7 gives -2.
                cb_rows[r][x] = to_byte((cb + (cb >= 0 ? 2 : -2)) / 4, 128);
                cr_rows[r][x] = to_byte((cr + (cr >= 0 ? 2 : -2)) / 4, 128);
            }
        }
        // The band has been consumed when this returns, so the same buffer serves the next one.
        jpeg_write_raw_data(&info, bands, 16);
    }
    jpeg_finish_compress(&info);
    // The size is final only after jpeg_finish_compress(), and the bytes are copied before the
    // library's buffer is freed.
    out->assign(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return true;
}

bool encode_exact_bmp(const PIXEL_YC* frame, int stride, int w, int h,
                      std::vector<unsigned char>* out) {
    if (frame == nullptr || w <= 0 || h <= 0 || stride < w) return false;
    // stb takes r, g, b bytes; the host's PIXEL is b, g, r.
    std::vector<PIXEL> rgb(static_cast<size_t>(w));
    std::vector<unsigned char> packed(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        host::yc_to_rgb_row(rgb.data(), frame + static_cast<size_t>(y) * stride, w);
        unsigned char* d = &packed[static_cast<size_t>(y) * w * 3];
        for (int x = 0; x < w; ++x) {
            d[3 * x] = rgb[x].r;
            d[3 * x + 1] = rgb[x].g;
            d[3 * x + 2] = rgb[x].b;
        }
    }
    out->clear();
    return stbi_write_bmp_to_func(append_bytes, out, w, h, 3, packed.data()) != 0;
}

bool decode_cursor(const unsigned char* data, size_t size, CursorPicture* picture) {
    // Directory (6 bytes), one entry (16 bytes), then a BITMAPINFOHEADER, a two-colour
    // palette, the XOR image and the AND mask, rows bottom-up, 32-bit aligned.
    if (data == nullptr || size < 22 || read16(data + 2) != 2 || read16(data + 4) < 1) return false;
    const uint32_t offset = read32(data + 18);
    // Testing the offset first keeps the unsigned subtraction from wrapping. The 48 bytes are the
    // 40-byte header and two palette entries of four bytes.
    if (offset > size || size - offset < 48) return false;
    const unsigned char* bmp = data + offset;
    const int w = static_cast<int>(read32(bmp + 4));
    // The stored height covers the XOR image and the AND mask together, so a 32-row cursor says
    // 64.
    const int h = static_cast<int>(read32(bmp + 8)) / 2;
    if (read32(bmp) != 40 || read16(bmp + 14) != 1 || w <= 0 || h <= 0 || w > 256 || h > 256)
        return false;
    // One bit per pixel, rounded up to 32 bits: a width of 32 takes 4 bytes, 33 takes 8.
    const size_t row_bytes = static_cast<size_t>((w + 31) / 32) * 4;
    const size_t mask_bytes = row_bytes * h;
    if (size - offset < 48 + 2 * mask_bytes) return false;
    const unsigned char* palette = bmp + 40;
    const unsigned char* xor_image = bmp + 48;
    const unsigned char* and_mask = xor_image + mask_bytes;
    picture->w = w;
    picture->h = h;
    picture->hot_x = static_cast<int>(read16(data + 10));
    picture->hot_y = static_cast<int>(read16(data + 12));
    picture->rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Flips the rows to top-down; with h = 32, y = 0 reads stored row 31. The leftmost
            // pixel is the highest bit, so x = 10 is bit 0x20 of byte 1.
            const size_t at = static_cast<size_t>(h - 1 - y) * row_bytes + x / 8;
            const int bit = 0x80 >> (x % 8);
            const bool transparent = (and_mask[at] & bit) != 0;
            const int colour = (xor_image[at] & bit) != 0 ? 1 : 0;
            unsigned char* p = &picture->rgba[(static_cast<size_t>(y) * w + x) * 4];
            // The pixel keeps the zeros from assign(), alpha included.
            if (transparent) continue;  // (screen-inverting pixels are not used)
            // Palette entries are stored blue, green, red.
            p[0] = palette[colour * 4 + 2];
            p[1] = palette[colour * 4 + 1];
            p[2] = palette[colour * 4 + 0];
            p[3] = 255;
        }
    return true;
}

std::string png_data_url(const CursorPicture& picture) {
    std::vector<unsigned char> png;
    // An empty picture or a failed encoding gives an empty string instead of a URL.
    if (picture.w <= 0 || !stbi_write_png_to_func(append_bytes, &png, picture.w, picture.h, 4,
                                                  picture.rgba.data(), picture.w * 4))
        return "";
    return "data:image/png;base64," + base64(png.data(), png.size());
}

std::string base64(const unsigned char* data, size_t size) {
    static const char* const DIGITS =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        // Three bytes form 24 bits, read out as four 6-bit digits. Missing bytes count as zero and
        // their digits become '=': the single byte 0x4D gives "TQ==".
        uint32_t v = static_cast<uint32_t>(data[i]) << 16;
        if (i + 1 < size) v |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (i + 2 < size) v |= data[i + 2];
        out += DIGITS[(v >> 18) & 63];
        out += DIGITS[(v >> 12) & 63];
        out += i + 1 < size ? DIGITS[(v >> 6) & 63] : '=';
        out += i + 2 < size ? DIGITS[v & 63] : '=';
    }
    return out;
}

}  // namespace cli
