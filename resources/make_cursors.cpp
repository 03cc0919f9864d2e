// Writes the ten pen cursors as .cur files, drawn from the pen footprint table.
//
// Each cursor is 32 x 32, monochrome: the tip's footprint in opaque white (one
// screen pixel per cell, or a 2 x 2 block for the large cursor), its bounding box
// starting at pixel (1, 1); a black outline on the pixels directly left, right,
// above or below a white one; everything else transparent. The hotspot is the
// top-left screen pixel of the point's own cell.
//
//   make_cursors <directory>   writes pen<tip>_<normal|large>.cur for tips 1 to 5
//
// Runs on the build machine during the build of either target.
#include "shell/pen_footprints.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int CURSOR_SIZE = 32;
const int MARGIN = 1;  // the footprint's bounding box starts at pixel (MARGIN, MARGIN)

enum CursorPixel : unsigned char { CLEAR = 0, OUTLINE = 1, INK = 2 };

struct CursorImage {
    CursorPixel pixels[CURSOR_SIZE][CURSOR_SIZE];  // [y][x], y downwards
    int hot_x;
    int hot_y;
};

bool draw_cursor(int tip, int scale, CursorImage* image) {
    const Footprint& print = PEN_FOOTPRINTS[tip];
    if (print.row_count <= 0) return false;
    int min_dx = 0, min_dy = 0;
    bool first = true;
    for (int i = 0; i < print.row_count; ++i) {
        const FootprintRow& row = print.rows[i];
        if (row.first_dx > row.last_dx) continue;
        if (first || row.dy < min_dy) min_dy = row.dy;
        if (first || row.first_dx < min_dx) min_dx = row.first_dx;
        first = false;
    }
    if (first) return false;

    for (int y = 0; y < CURSOR_SIZE; ++y)
        for (int x = 0; x < CURSOR_SIZE; ++x) image->pixels[y][x] = CLEAR;
    for (int i = 0; i < print.row_count; ++i) {
        const FootprintRow& row = print.rows[i];
        for (int dx = row.first_dx; dx <= row.last_dx; ++dx)
            for (int j = 0; j < scale; ++j)
                for (int k = 0; k < scale; ++k) {
                    const int x = MARGIN + scale * (dx - min_dx) + k;
                    const int y = MARGIN + scale * (row.dy - min_dy) + j;
                    // The whole outline must fit as well.
                    if (x < 1 || y < 1 || x >= CURSOR_SIZE - 1 || y >= CURSOR_SIZE - 1)
                        return false;
                    image->pixels[y][x] = INK;
                }
    }
    // The outline: 4-neighbours of white, no diagonal corners.
    for (int y = 0; y < CURSOR_SIZE; ++y)
        for (int x = 0; x < CURSOR_SIZE; ++x) {
            if (image->pixels[y][x] != CLEAR) continue;
            const bool touches = (x > 0 && image->pixels[y][x - 1] == INK) ||
                                 (x < CURSOR_SIZE - 1 && image->pixels[y][x + 1] == INK) ||
                                 (y > 0 && image->pixels[y - 1][x] == INK) ||
                                 (y < CURSOR_SIZE - 1 && image->pixels[y + 1][x] == INK);
            if (touches) image->pixels[y][x] = OUTLINE;
        }
    image->hot_x = MARGIN + scale * (0 - min_dx);
    image->hot_y = MARGIN + scale * (0 - min_dy);
    return true;
}

void put16(std::vector<unsigned char>* out, unsigned v) {
    out->push_back(static_cast<unsigned char>(v & 0xFF));
    out->push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void put32(std::vector<unsigned char>* out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One-image .cur file: the directory, a 1-bit DIB of double height (the XOR image,
// then the AND mask), rows bottom-up, leftmost pixel in the top bit.
// white: AND 0, XOR 1; black: AND 0, XOR 0; transparent: AND 1, XOR 0.
std::vector<unsigned char> encode_cur(const CursorImage& image) {
    const uint32_t ROW_BYTES = CURSOR_SIZE / 8;
    const uint32_t MASK_BYTES = ROW_BYTES * CURSOR_SIZE;
    const uint32_t HEADER_BYTES = 40;
    const uint32_t PALETTE_BYTES = 8;
    const uint32_t IMAGE_BYTES = HEADER_BYTES + PALETTE_BYTES + 2 * MASK_BYTES;
    const uint32_t DIRECTORY_BYTES = 6 + 16;

    std::vector<unsigned char> out;
    put16(&out, 0);  // reserved
    put16(&out, 2);  // type: cursor
    put16(&out, 1);  // one image
    out.push_back(CURSOR_SIZE);
    out.push_back(CURSOR_SIZE);
    out.push_back(2);  // colours
    out.push_back(0);
    put16(&out, static_cast<unsigned>(image.hot_x));
    put16(&out, static_cast<unsigned>(image.hot_y));
    put32(&out, IMAGE_BYTES);
    put32(&out, DIRECTORY_BYTES);

    put32(&out, HEADER_BYTES);
    put32(&out, CURSOR_SIZE);
    put32(&out, 2 * CURSOR_SIZE);  // XOR image and AND mask
    put16(&out, 1);                // planes
    put16(&out, 1);                // bits per pixel
    put32(&out, 0);                // uncompressed
    put32(&out, 2 * MASK_BYTES);
    put32(&out, 0);
    put32(&out, 0);
    put32(&out, 0);
    put32(&out, 0);
    put32(&out, 0x00000000);  // colour 0: black
    put32(&out, 0x00FFFFFF);  // colour 1: white

    for (int mask = 0; mask < 2; ++mask)
        for (int y = CURSOR_SIZE - 1; y >= 0; --y)
            for (int byte = 0; byte < CURSOR_SIZE / 8; ++byte) {
                unsigned char bits = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    const CursorPixel p = image.pixels[y][byte * 8 + bit];
                    const bool set = mask == 0 ? p == INK : p == CLEAR;
                    if (set) bits = static_cast<unsigned char>(bits | (0x80 >> bit));
                }
                out.push_back(bits);
            }
    return out;
}

bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_cursors <output directory>\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (int tip = 1; tip <= 5; ++tip)
        for (int scale = 1; scale <= 2; ++scale) {
            CursorImage image;
            if (!draw_cursor(tip, scale, &image)) {
                std::fprintf(stderr, "make_cursors: footprint of tip %d does not fit\n", tip);
                return 1;
            }
            const std::string path =
                dir + "/pen" + std::to_string(tip) + (scale == 1 ? "_normal" : "_large") + ".cur";
            if (!write_file(path, encode_cur(image))) {
                std::fprintf(stderr, "make_cursors: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    return 0;
}
