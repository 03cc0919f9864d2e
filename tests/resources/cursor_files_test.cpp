// The generated pen cursors: decoded from their .cur files and compared with the
// footprint table pixel by pixel, and the resource script that binds them to their IDs.
#include "engine/apply_hand_work.h"
#include "shell/cursor_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The four results of the two bitmaps. AND 1 with XOR 0 leaves the screen as it is, AND 1 with XOR
// 1 inverts it, and AND 0 shows the XOR bit as black or white.
enum Kind { CLEAR, BLACK, WHITE, INVERTED };

struct Cursor {
    // -1 cannot come out of an unsigned 16-bit field, so it marks a cursor whose header was not
    // decoded.
    int hot_x = -1;
    int hot_y = -1;
    Kind pixel[32][32];  // [y][x], y downwards
};

// A file that cannot be opened gives an empty vector, not an error; callers notice through the
// size or the number of matches.
std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}
// Little-endian and without a bounds check, so the caller must have checked the size first. The
// bytes 16 00 in hexadecimal give 22.
unsigned u16(const std::vector<unsigned char>& b, size_t at) {
    return b[at] | (b[at + 1] << 8);
}
uint32_t u32(const std::vector<unsigned char>& b, size_t at) {
    return u16(b, at) | (static_cast<uint32_t>(u16(b, at + 2)) << 16);
}

// A one-image 32 x 32 monochrome .cur: directory, BITMAPINFOHEADER, two colours, the
// XOR image and the AND mask, rows bottom-up.
void decode(const std::string& path, Cursor* c) {
    const std::vector<unsigned char> b = read_file(path);
    // 326 bytes in all. Fatal, because the reads below index the vector unchecked. ASSERT returns
    // from decode alone, so a caller has to ask whether it failed.
    ASSERT_EQ(b.size(), 6u + 16u + 40u + 8u + 128u + 128u) << path;
    EXPECT_EQ(u16(b, 0), 0u);
    EXPECT_EQ(u16(b, 2), 2u);  // cursor
    EXPECT_EQ(u16(b, 4), 1u);  // one image
    EXPECT_EQ(b[6], 32);
    EXPECT_EQ(b[7], 32);
    // In a cursor's directory entry these two words hold the hotspot; an icon file uses the same
    // place for planes and bit count.
    c->hot_x = static_cast<int>(u16(b, 10));
    c->hot_y = static_cast<int>(u16(b, 12));
    EXPECT_EQ(u32(b, 14), 40u + 8u + 256u);
    // The image follows the 6-byte header and the single 16-byte directory entry, hence 22.
    const size_t dib = u32(b, 18);
    ASSERT_EQ(dib, 22u);
    EXPECT_EQ(u32(b, dib), 40u);
    EXPECT_EQ(u32(b, dib + 4), 32u);
    EXPECT_EQ(u32(b, dib + 8), 64u);  // image and mask
    EXPECT_EQ(u16(b, dib + 12), 1u);
    EXPECT_EQ(u16(b, dib + 14), 1u);                     // 1 bit per pixel
    EXPECT_EQ(u32(b, dib + 16), 0u);                     // uncompressed
    // The mask drops the fourth, reserved byte of the palette entry.
    EXPECT_EQ(u32(b, dib + 40) & 0xFFFFFFu, 0x000000u);  // colour 0 black
    EXPECT_EQ(u32(b, dib + 44) & 0xFFFFFFu, 0xFFFFFFu);  // colour 1 white
    // Header and palette take 40 + 8 bytes, so the XOR image starts at byte 70 and the AND mask at
    // 198.
    const size_t xor_bits = dib + 48;
    const size_t and_bits = xor_bits + 128;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // A row is 4 bytes and the bottom row is stored first. Pixel (1, 1) is therefore in
            // byte (31 - 1) * 4 + 0 = 120, and its bit is 0x80 >> 1 = 0x40, since the leftmost
            // pixel is the highest bit.
            const size_t at = static_cast<size_t>(31 - y) * 4 + x / 8;
            const int bit = 0x80 >> (x % 8);
            const bool x_set = (b[xor_bits + at] & bit) != 0;
            const bool a_set = (b[and_bits + at] & bit) != 0;
            c->pixel[y][x] = a_set ? (x_set ? INVERTED : CLEAR) : (x_set ? WHITE : BLACK);
        }
}

// The cursors are generated, so they are looked up in the build tree. Scale 1 selects the normal
// file and any other value the large one.
std::string cursor_path(int tip, int scale) {
    return std::string(MOKURINA_BINARY_DIR) + "/resources/cursors/pen" + std::to_string(tip) +
           (scale == 1 ? "_normal" : "_large") + ".cur";
}

// The cells of a tip's footprint, as offsets from the point.
std::set<std::pair<int, int>> footprint_cells(int tip) {
    std::set<std::pair<int, int>> cells;
    const Footprint& f = PEN_FOOTPRINTS[tip];
    // last_dx is inclusive: a row from -1 to 1 gives three cells. The table is indexed by the tip
    // number itself, not by tip - 1.
    for (int i = 0; i < f.row_count; ++i)
        for (int dx = f.rows[i].first_dx; dx <= f.rows[i].last_dx; ++dx)
            cells.insert({dx, f.rows[i].dy});
    return cells;
}

struct CursorCase {
    int tip;
    int scale;
    int id;
    int hot_x, hot_y;
    int white_pixels;
};

// The white count is the number of cells times scale squared: tip 5 has 37 cells, so 37 at normal
// size and 37 * 4 = 148 at large size. These numbers are written out so that a changed footprint
// table does not silently change the expectation too.
const CursorCase CURSORS[] = {
    {1, 1, 50011, 1, 1, 1},   {1, 2, 50012, 1, 1, 4},  {2, 1, 50021, 1, 1, 4},
    {2, 2, 50022, 1, 1, 16},  {3, 1, 50031, 2, 2, 9},  {3, 2, 50032, 3, 3, 36},
    {4, 1, 50041, 3, 3, 21},  {4, 2, 50042, 5, 5, 84}, {5, 1, 50051, 4, 4, 37},
    {5, 2, 50052, 7, 7, 148},
};

TEST(PenCursorFiles, DrawTheFootprintWithOutlineAndHotspot) {
    for (const CursorCase& c : CURSORS) {
        SCOPED_TRACE(cursor_path(c.tip, c.scale));
        Cursor cursor;
        decode(cursor_path(c.tip, c.scale), &cursor);
        // A fatal failure inside decode only leaves decode. Without this check the loop would go
        // on to compare pixels that were never set.
        if (testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(cursor.hot_x, c.hot_x);
        EXPECT_EQ(cursor.hot_y, c.hot_y);

        // White: each cell a scale x scale block, the bounding box from pixel (1, 1);
        // the hotspot is the top-left pixel of the point's own cell.
        const std::set<std::pair<int, int>> cells = footprint_cells(c.tip);
        ASSERT_FALSE(cells.empty());
        int min_dx = 99, min_dy = 99;
        for (const auto& cell : cells) {
            min_dx = std::min(min_dx, cell.first);
            min_dy = std::min(min_dy, cell.second);
        }
        // The hotspot moves by one block for each cell left of the point. Tip 5 reaches 3 cells to
        // the left, so the large cursor has 1 + 2 * 3 = 7. The 1 is the margin kept for the black
        // outline.
        EXPECT_EQ(1 + c.scale * -min_dx, c.hot_x);
        EXPECT_EQ(1 + c.scale * -min_dy, c.hot_y);
        bool white[32][32] = {};
        // Each cell becomes a block: at scale 2 the cell at min_dx, min_dy fills pixels 1 and 2 in
        // both directions, and the next cell to the right starts at pixel 3.
        for (const auto& cell : cells)
            for (int j = 0; j < c.scale; ++j)
                for (int i = 0; i < c.scale; ++i)
                    white[1 + c.scale * (cell.second - min_dy) + j]
                         [1 + c.scale * (cell.first - min_dx) + i] = true;

        int white_count = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                // Only the four direct neighbours count, so a pixel that touches white just at a
                // corner stays clear. The range tests keep the lookups inside the 32 x 32 array.
                const bool next_to_white =
                    (x > 0 && white[y][x - 1]) || (x < 31 && white[y][x + 1]) ||
                    (y > 0 && white[y - 1][x]) || (y < 31 && white[y + 1][x]);
                // White wins over the outline, and INVERTED is never expected, so an inverting
                // pixel anywhere fails the test.
                const Kind want = white[y][x] ? WHITE : next_to_white ? BLACK : CLEAR;
                ASSERT_EQ(cursor.pixel[y][x], want) << "pixel " << x << "," << y;
                white_count += white[y][x];
            }
        EXPECT_EQ(white_count, c.white_pixels);
        EXPECT_EQ(cursor.pixel[c.hot_y][c.hot_x], WHITE);
    }
}

// The expected pictures are stated here without the footprint table, so a mistake shared by the
// table and the drawing code cannot hide.
TEST(PenCursorFiles, SmallestCursorsAsDrawnByHand) {
    // Tip 1, normal: a white pixel at (1, 1) and its four neighbours black.
    Cursor one;
    decode(cursor_path(1, 1), &one);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool centre = x == 1 && y == 1;
            const bool ring = (x == 1 && (y == 0 || y == 2)) || (y == 1 && (x == 0 || x == 2));
            EXPECT_EQ(one.pixel[y][x], centre ? WHITE : ring ? BLACK : CLEAR) << x << "," << y;
        }
    // Tip 1 large and tip 2 normal are the same picture.
    Cursor large_one, two;
    // One cell doubled to 2 x 2 pixels covers the same four pixels as four cells at normal size.
    decode(cursor_path(1, 2), &large_one);
    decode(cursor_path(2, 1), &two);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) EXPECT_EQ(large_one.pixel[y][x], two.pixel[y][x]);
}

TEST(PenCursorFiles, ResourceScriptBindsEachIdToItsFile) {
    const std::vector<unsigned char> bytes =
        read_file(std::string(MOKURINA_SOURCE_DIR) + "/resources/mokurina.rc");
    const std::string script(bytes.begin(), bytes.end());
    const std::pair<const char*, int> SYMBOLS[] = {
        {"IDC_PEN1_NORMAL", IDC_PEN1_NORMAL}, {"IDC_PEN1_LARGE", IDC_PEN1_LARGE},
        {"IDC_PEN2_NORMAL", IDC_PEN2_NORMAL}, {"IDC_PEN2_LARGE", IDC_PEN2_LARGE},
        {"IDC_PEN3_NORMAL", IDC_PEN3_NORMAL}, {"IDC_PEN3_LARGE", IDC_PEN3_LARGE},
        {"IDC_PEN4_NORMAL", IDC_PEN4_NORMAL}, {"IDC_PEN4_LARGE", IDC_PEN4_LARGE},
        {"IDC_PEN5_NORMAL", IDC_PEN5_NORMAL}, {"IDC_PEN5_LARGE", IDC_PEN5_LARGE},
    };
    // Group 1 is the symbol and group 2 the file name without its extension. The name must follow
    // the quote directly, so an entry with a folder in its path does not match and shows up as a
    // missing cursor in the final count.
    std::regex line(R"((IDC_\w+)\s+CURSOR\s+\"(\w+)\.cur\")");
    int found = 0;
    for (std::sregex_iterator it(script.begin(), script.end(), line), end; it != end; ++it) {
        // 0 means that the symbol is not in SYMBOLS; the check after the loop then reports the
        // name from the script.
        int id = 0;
        for (const auto& s : SYMBOLS)
            if ((*it)[1].str() == s.first) id = s.second;
        ASSERT_NE(id, 0) << (*it)[1].str();
        // The i-th cursor of start-up's table is the normal or large cursor of its tip.
        const int index = found++;
        // Fatal, because the next line indexes PEN_CURSOR_IDS and an extra cursor in the script
        // would read past its end.
        ASSERT_LT(index, PEN_CURSOR_COUNT);
        EXPECT_EQ(id, PEN_CURSOR_IDS[index]);
        // The IDs come in pairs, normal then large: index 4 is tip 3 normal and index 5 is tip 3
        // large. The script must list its cursors in this same order.
        const int tip = index / 2 + 1;
        EXPECT_EQ((*it)[2].str(),
                  "pen" + std::to_string(tip) + (index % 2 == 0 ? "_normal" : "_large"));
    }
    // Catches entries that are missing or that the pattern did not recognise; the loop alone would
    // pass on an empty script.
    EXPECT_EQ(found, PEN_CURSOR_COUNT);
}

}  // namespace
