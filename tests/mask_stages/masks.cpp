/*
 * Turns drawings, generated patterns and raw planes into tightly packed pictures and back, so that
 * tests can compare whole masks by value. Pictures have rows of w cells while planes have rows of
 * MASK_STRIDE bytes, so each transfer copies row by row. A typical test loads a picture into a
 * plane, runs a stage, reads the frame back and then checks that the cells around it still hold
 * their filler. The fixture at the end owns the planes for a whole suite, and they must exist
 * before any load or read.
 */
#include "tests/mask_stages/masks.h"

#include <cstring>
#include <random>

namespace {

Picture picture_from(const std::vector<std::string>& rows, uint8_t hash, uint8_t dot) {
    // The first row sets the width, so no later row may be shorter; no rows at all give a 0 x 0
    // picture.
    Picture p(rows.empty() ? 0 : static_cast<int>(rows[0].size()), static_cast<int>(rows.size()),
              dot);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) p.at(x, y) = rows[y][x] == '#' ? hash : dot;
    return p;
}

std::string draw(const Picture& p, const char* symbols) {
    // The leading newline puts the first row on a line of its own in a failure message, so that
    // the columns line up.
    std::string s = "\n";
    for (int y = 0; y < p.h; ++y) {
        // Cell values 0, 1 and 2 index `symbols` directly, so it needs at least three characters.
        for (int x = 0; x < p.w; ++x) s += p.at(x, y) < 3 ? symbols[p.at(x, y)] : '?';
        s += '\n';
    }
    return s;
}

}  // namespace

Picture key_picture(const std::vector<std::string>& rows) {
    return picture_from(rows, KEY_SUBJECT, KEY_BACKGROUND);
}
Picture edge_picture(const std::vector<std::string>& rows) {
    return picture_from(rows, 1, 0);
}
std::string draw_key(const Picture& p) {
    return draw(p, "#o.");
}
std::string draw_edges(const Picture& p) {
    return draw(p, ".#?");
}

void load_plane(unsigned char* plane, const Picture& p, uint8_t outside) {
    // The whole plane gets `outside` first and the frame is copied over it; a 0 x 0 picture
    // therefore just fills the plane.
    std::memset(plane, outside, BYTE_PLANE_BYTES);
    for (int y = 0; y < p.h; ++y) std::memcpy(plane + y * MASK_STRIDE, &p.cells[y * p.w], p.w);
}

Picture read_plane(const unsigned char* plane, int w, int h) {
    Picture p(w, h, 0);
    for (int y = 0; y < h; ++y) std::memcpy(&p.cells[y * w], plane + y * MASK_STRIDE, w);
    return p;
}

bool outside_untouched(const unsigned char* plane, int w, int h, uint8_t outside) {
    return outside_holds(plane, w, h, outside, outside);
}

bool outside_holds(const unsigned char* plane, int w, int h, uint8_t beside, uint8_t below) {
    static unsigned char expected[MASK_STRIDE];
    for (int y = 0; y < MAX_FRAME_H; ++y) {
        // Rows of the frame are compared from column w on, rows beneath it from column 0. With w =
        // 3 and h = 2, rows 0 and 1 skip three cells and row 2 is compared whole; a 0 x 0 frame
        // checks every row against `below`.
        const int from = y < h ? w : 0;
        std::memset(expected, y < h ? beside : below, sizeof(expected));
        if (std::memcmp(plane + y * MASK_STRIDE + from, expected, MASK_STRIDE - from) != 0)
            return false;
    }
    return true;
}

Picture make_pattern(Pattern pattern, int w, int h, uint8_t on, uint8_t off, uint32_t seed) {
    Picture p(w, h, off);
    // The standard fixes the output of mt19937, so a seed gives the same random cells on each run.
    // Patterns that draw no numbers ignore it.
    std::mt19937 rng(seed);
    switch (pattern) {
        case Pattern::random_half:
            for (auto& c : p.cells) c = (rng() & 1) ? on : off;
            break;
        case Pattern::random_sparse:
            for (auto& c : p.cells) c = (rng() & 7) == 0 ? on : off;
            break;
        case Pattern::checkerboard:
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) p.at(x, y) = ((x + y) & 1) ? off : on;
            break;
        case Pattern::stripes_h:
            for (int y = 0; y < h; y += 2)
                for (int x = 0; x < w; ++x) p.at(x, y) = on;
            break;
        case Pattern::stripes_v:
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; x += 2) p.at(x, y) = on;
            break;
        case Pattern::spiral: {
            // A square spiral path with one free cell between its turns.
            int left = 0, top = 0, right = w - 1, bottom = h - 1;
            while (left <= right && top <= bottom) {
                for (int x = left; x <= right; ++x) p.at(x, top) = on;
                for (int y = top; y <= bottom; ++y) p.at(right, y) = on;
                // With fewer than three rows left, a bottom edge would touch the top one, so the
                // path ends here.
                if (top + 2 > bottom) break;
                for (int x = right; x >= left; --x) p.at(x, bottom) = on;
                if (left + 2 > right) break;
                // The left side stops two rows below the top, which keeps the turn from closing
                // into a ring. In a 9 x 9 frame it ends at (0, 2), the link fills (1, 2) and the
                // next turn starts at (2, 2).
                for (int y = bottom; y >= top + 2; --y) p.at(left, y) = on;
                left += 2;
                top += 2;
                right -= 2;
                bottom -= 2;
                if (left <= right) p.at(left - 1, top) = on;  // link into the next turn
            }
            break;
        }
        case Pattern::full:
            for (auto& c : p.cells) c = on;
            break;
        case Pattern::empty:
            break;
        case Pattern::blobs: {
            // An ellipse over about a third of the frame with a noisy rim, holes, specks.
            const long cx = w / 2, cy = h / 2;
            // The added 1 keeps both radii at least 1, so the divisions below also work in a 1 x 1
            // frame.
            const long rx = w * 0.36 + 1, ry = h * 0.36 + 1;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    long dx = x - cx, dy = y - cy;
                    // The ellipse's rim lies at d = 1024. Noise runs from -80 to 79, so cells up
                    // to 944 are always on, cells from 1104 are always off, and those between are
                    // left to chance.
                    long d = (dx * dx * 1024) / (rx * rx) + (dy * dy * 1024) / (ry * ry);
                    long noise = static_cast<long>(rng() % 160) - 80;
                    p.at(x, y) = d + noise < 1024 ? on : off;
                }
            const int features = w * h / 600 + 4;
            for (int i = 0; i < features; ++i) {
                const int x0 = rng() % w, y0 = rng() % h;
                const int size = 1 + rng() % 7;
                // Even features cut holes and odd ones add specks, over whatever earlier features
                // left.
                const uint8_t v = (i & 1) ? on : off;
                for (int y = y0; y < h && y < y0 + size; ++y)
                    for (int x = x0; x < w && x < x0 + size; ++x)
                        if (rng() % 4 != 0) p.at(x, y) = v;
            }
            break;
        }
        case Pattern::comb:
            // The off cells have odd x and odd y, so no two of them touch, even at a corner.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) p.at(x, y) = (y % 2 == 0 || x % 2 == 0) ? on : off;
            break;
    }
    return p;
}

const char* pattern_name(Pattern pattern) {
    switch (pattern) {
        case Pattern::random_half:
            return "random_half";
        case Pattern::random_sparse:
            return "random_sparse";
        case Pattern::checkerboard:
            return "checkerboard";
        case Pattern::stripes_h:
            return "stripes_h";
        case Pattern::stripes_v:
            return "stripes_v";
        case Pattern::spiral:
            return "spiral";
        case Pattern::full:
            return "full";
        case Pattern::empty:
            return "empty";
        case Pattern::blobs:
            return "blobs";
        case Pattern::comb:
            return "comb";
    }
    return "?";
}

// The buffers are shared by all tests of a suite, so planes keep the cells of the test before;
// each test has to load what it relies on.
void PlanesTest::SetUpTestSuite() {
    allocate_work_buffers();
}
void PlanesTest::TearDownTestSuite() {
    release_work_buffers();
}
void PlanesTest::SetUp() {
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs without its
    // planes.
    ASSERT_TRUE(work_buffers_exist());
}
