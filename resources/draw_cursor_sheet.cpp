// Draws the generated pen cursors, enlarged, into one PNG for the eye: tips 1 to 5
// from left to right, the normal cursors above the large ones. Transparent pixels
// show as a grey checkerboard, the hotspot as a red square.
//
//   draw_cursor_sheet <directory of the .cur files> <output.png>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int CURSOR_SIZE = 32;
const int ZOOM = 8;
const int GAP = 16;

// The array index is [y][x] with y downwards. The contents count only after decode returned true:
// a file that fails the later size check has already set the hotspot but no pixel.
struct Decoded {
    int hot_x, hot_y;
    int kind[CURSOR_SIZE][CURSOR_SIZE];  // 0 transparent, 1 black, 2 white, 3 inverted
};

// Little-endian read without a bounds check, so the caller checks the size first. The bytes 34 12
// (hex) give 0x1234.
unsigned u16(const std::vector<unsigned char>& b, size_t at) {
    return b[at] | (b[at + 1] << 8);
}
uint32_t u32(const std::vector<unsigned char>& b, size_t at) {
    return u16(b, at) | (static_cast<uint32_t>(u16(b, at + 2)) << 16);
}

// Reads the one-image, 1-bit cursors make_cursors writes; false for anything else.
bool decode(const std::string& path, Decoded* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::vector<unsigned char> b;
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    // The 22 bytes are the 6-byte directory plus one 16-byte entry. Testing the size first keeps
    // every header read below, up to the offset field in bytes 18 to 21, inside the buffer.
    if (b.size() < 22 || u16(b, 2) != 2 || u16(b, 4) != 1) return false;
    out->hot_x = static_cast<int>(u16(b, 10));
    out->hot_y = static_cast<int>(u16(b, 12));
    const size_t image = u32(b, 18);
    const size_t row_bytes = CURSOR_SIZE / 8;
    // Skips the 40-byte bitmap header and the two 4-byte palette entries. With the image right
    // after the directory, at 22, the bit planes start at 70.
    const size_t bits = image + 40 + 8;
    if (b.size() < bits + 2 * row_bytes * CURSOR_SIZE) return false;
    for (int y = 0; y < CURSOR_SIZE; ++y)
        for (int x = 0; x < CURSOR_SIZE; ++x) {
            // Rows are stored bottom-up and the leftmost pixel is the top bit. For x = 10, y = 0
            // this is row 31, byte 31 * 4 + 1 = 125, and the mask is 0x80 >> 2 = 0x20.
            const size_t row = static_cast<size_t>(CURSOR_SIZE - 1 - y) * row_bytes + x / 8;
            const int bit = 0x80 >> (x % 8);
            const bool xor_bit = (b[bits + row] & bit) != 0;
            const bool and_bit = (b[bits + row_bytes * CURSOR_SIZE + row] & bit) != 0;
            out->kind[y][x] = and_bit ? (xor_bit ? 3 : 0) : (xor_bit ? 2 : 1);
        }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: draw_cursor_sheet <cursor directory> <output.png>\n");
        return 2;
    }
    const int cell = CURSOR_SIZE * ZOOM;
    // Five cells of 256 pixels and six gaps of 16 give a width of 1376; two cells and three gaps
    // give a height of 560.
    const int width = 5 * cell + 6 * GAP;
    const int height = 2 * cell + 3 * GAP;
    // The fill value 96 stays visible as dark grey in the gaps, since the loops below write only
    // inside the cells.
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3, 96);
    for (int tip = 1; tip <= 5; ++tip)
        for (int large = 0; large < 2; ++large) {
            Decoded d;
            const std::string path = std::string(argv[1]) + "/pen" + std::to_string(tip) +
                                     (large ? "_large" : "_normal") + ".cur";
            if (!decode(path, &d)) {
                std::fprintf(stderr, "draw_cursor_sheet: cannot read %s\n", path.c_str());
                return 1;
            }
            const int left = GAP + (tip - 1) * (cell + GAP);
            const int top = GAP + large * (cell + GAP);
            for (int y = 0; y < cell; ++y)
                for (int x = 0; x < cell; ++x) {
                    const int px = x / ZOOM, py = y / ZOOM;
                    unsigned char r, g, b;
                    switch (d.kind[py][px]) {
                        case 1:
                            r = g = b = 0;
                            break;
                        case 2:
                            r = g = b = 255;
                            break;
                        // Inverted pixels have no fixed colour without a screen behind them, so
                        // magenta marks them.
                        case 3:
                            r = 255, g = 0, b = 255;
                            break;
                        default:
                            r = g = b = ((px + py) % 2 == 0) ? 200 : 170;
                            break;
                    }
                    const int in_x = x % ZOOM, in_y = y % ZOOM;
                    // Only the inner 4 x 4 of the 8 x 8 block turns red, so the hotspot pixel's
                    // own colour remains visible around it.
                    if (px == d.hot_x && py == d.hot_y && in_x >= 2 && in_x < ZOOM - 2 &&
                        in_y >= 2 && in_y < ZOOM - 2)
                        r = 230, g = 0, b = 0;
                    // Rows are packed at three bytes per pixel without padding, which must agree
                    // with the stride width * 3 given to stbi_write_png.
                    unsigned char* p = &rgb[(static_cast<size_t>(top + y) * width + left + x) * 3];
                    p[0] = r;
                    p[1] = g;
                    p[2] = b;
                }
        }
    if (!stbi_write_png(argv[2], width, height, 3, rgb.data(), width * 3)) {
        std::fprintf(stderr, "draw_cursor_sheet: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
