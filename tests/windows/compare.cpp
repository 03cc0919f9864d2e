// mokurina-wine-compare: checks what the Windows test host reported under Wine
// against the native build and against what the filter must show.
//
//   frames WINE.yc NATIVE.yc [--png WINE.png NATIVE.png] [--same-as IMAGE | --differs-from IMAGE]
//       the two builds' frames are identical (and their PNG files byte for byte);
//       optionally the frame equals, or differs from, an image converted to Y/Cb/Cr
//   images WINE.png OTHER.png
//       the two images have the same pixels (for the mokurina command's PNG output)
//   linedda WINE.txt
//       the platform's LineDDA (printed by "mokurina-host.exe linedda") visits the
//       same points as the portable line stepper, and both keep the stepper's contract
//   controls WINE.txt VERSION
//       the seven controls, their texts, IDs, positions, styles and font
//   cursors WINE.txt
//       the ten pen cursors loaded from the module, pixel for pixel, and the cursor
//       chosen for each pen tip and zoom
//
// Exit code 0 when everything agrees; otherwise every difference is listed.
#include "engine/apply_hand_work.h"
#include "shell/cursor_ids.h"
#include "shell/texts.h"
#include "tests/windows/image_io.h"
#include "window/controls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Number of differences found so far, shared by the five comparisons. main() runs one of them per
// process, so the count is never set back. A comparison reads its input files, reports each
// disagreement through failure() and goes on where it can, so that one run lists as much as
// possible. It ends in finish(), which turns the count into the exit code. Reports from the
// Windows side are plain text lines, split by read_lines() and fields().
int Failures = 0;

// Printing stops after 200 messages to keep the output readable, but counting goes on, so finish()
// still gives the full number and the right exit code.
void failure(const std::string& what) {
    ++Failures;
    if (Failures <= 200) printf("DIFFERENCE: %s\n", what.c_str());
}

// A file that cannot be opened gives an empty string and no error. Callers have to notice this
// themselves, for example by a missing line or a wrong count.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        // The file is read in binary mode, so the carriage return of a Windows line end is still
        // there and would spoil comparisons of whole lines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// "word key=value key=value ..." -> the map of keys (the first word under "").
std::map<std::string, std::string> fields(const std::string& line) {
    std::map<std::string, std::string> f;
    std::istringstream in(line);
    std::string token;
    in >> f[""];
    // Tokens end at white space, so a value cannot contain a space; texts that may have one are
    // reported in hex. The split is at the first '=', a repeated key keeps its last value, and a
    // token without '=' is dropped.
    while (in >> token) {
        const size_t eq = token.find('=');
        if (eq != std::string::npos) f[token.substr(0, eq)] = token.substr(eq + 1);
    }
    return f;
}

// Gives two lowercase digits per byte, so "A1" becomes "4131". An empty text becomes "-", which
// keeps a visible value after the '='. The unsigned loop variable matters: a negative char would
// index outside DIGITS for bytes from 0x80 on.
std::string hex(const std::string& bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 15];
    }
    return out.empty() ? "-" : out;
}

// Changes ASCII letters only and so does not depend on the locale.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A key that is absent is reported as "(missing)", so an incomplete report cannot pass as
// agreement.
void expect_field(const std::map<std::string, std::string>& f, const std::string& key,
                  const std::string& want, const std::string& what) {
    auto it = f.find(key);
    const std::string got = it == f.end() ? "(missing)" : it->second;
    if (got != want) failure(what + ": " + key + " is " + got + ", expected " + want);
}

// A missing key gives -999999, a value that no real field is expected to have, so that it cannot
// be mistaken for a reported 0.
int to_int(const std::map<std::string, std::string>& f, const std::string& key) {
    auto it = f.find(key);
    return it == f.end() ? -999999 : atoi(it->second.c_str());
}

// Returns 0 or 1 only. The value 2 is kept for wrong arguments, which main() reports.
int finish(const char* what) {
    if (Failures == 0) {
        printf("%s: all agree\n", what);
        return 0;
    }
    printf("%s: %d difference(s)\n", what, Failures);
    return 1;
}

// ---- frames ---------------------------------------------------------------------

int compare_frames(int argc, char** argv) {
    // argv[0] is the command word here, because main() passes argv + 1. Two file names therefore
    // need argc to be at least 3.
    if (argc < 3) return 2;
    winhost::YcImage a, b;
    std::string error;
    if (!winhost::load_yc(argv[1], &a, &error) || !winhost::load_yc(argv[2], &b, &error)) {
        failure(error);
        return finish("frames");
    }
    // The loops below use one index for both images, so different sizes must end the comparison
    // here.
    if (a.w != b.w || a.h != b.h) {
        failure("sizes " + std::to_string(a.w) + "x" + std::to_string(a.h) + " (Wine) and " +
                std::to_string(b.w) + "x" + std::to_string(b.h) + " (native)");
        return finish("frames");
    }
    int differing = 0;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) {
            const PIXEL_YC& p = a.pixels[static_cast<size_t>(y) * a.w + x];
            const PIXEL_YC& q = b.pixels[static_cast<size_t>(y) * a.w + x];
            if (p.y == q.y && p.cb == q.cb && p.cr == q.cr) continue;
            // Only the first 20 differing pixels become failures, which leaves room for later
            // messages. The total is printed separately after the loops, so the count in finish()
            // can be smaller than the number of differing pixels.
            if (++differing <= 20) {
                char text[160];
                snprintf(text, sizeof text, "pixel (%d, %d): Wine %d/%d/%d, native %d/%d/%d", x, y,
                         p.y, p.cb, p.cr, q.y, q.cb, q.cr);
                failure(text);
            }
        }
    if (differing > 0) printf("%d of %d pixels differ\n", differing, a.w * a.h);

    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        // An option with too few arguments after it fails this test and ends up in the last branch
        // as unknown.
        if (option == "--png" && i + 2 < argc) {
            const std::string p = read_file(argv[i + 1]), q = read_file(argv[i + 2]);
            // Two unreadable files would both be empty and compare equal, so an empty first file
            // counts as a failure.
            if (p.empty() || p != q)
                failure(std::string("PNG files ") + argv[i + 1] + " and " + argv[i + 2] +
                        " are not byte for byte the same");
            // Skips the two file names; the loop's own ++i then moves on to the next option.
            i += 2;
        } else if ((option == "--same-as" || option == "--differs-from") && i + 1 < argc) {
            winhost::RgbImage image;
            if (!winhost::load_image(argv[i + 1], &image, &error)) {
                failure(error);
            } else {
                const std::vector<PIXEL_YC> yc = winhost::rgb_to_yc_image(image);
                // Different sizes already mean "not the same". The loop then does not run at all,
                // which also keeps k inside a.pixels.
                bool same = image.w == a.w && image.h == a.h;
                for (size_t k = 0; same && k < yc.size(); ++k)
                    same = yc[k].y == a.pixels[k].y && yc[k].cb == a.pixels[k].cb &&
                           yc[k].cr == a.pixels[k].cr;
                if (option == "--same-as" && !same)
                    failure(std::string("the frame is not ") + argv[i + 1] + " unchanged");
                // An image of another size counts as different, so --differs-from accepts it.
                if (option == "--differs-from" && same)
                    failure(std::string("the frame is ") + argv[i + 1] + " unchanged");
            }
            ++i;
        } else {
            failure("unknown option " + option);
        }
    }
    return finish("frames");
}

// Compares decoded pixels, not file bytes, so two files that are packed differently still agree.
int compare_images(int argc, char** argv) {
    if (argc < 3) return 2;
    winhost::RgbImage a, b;
    std::string error;
    if (!winhost::load_image(argv[1], &a, &error) || !winhost::load_image(argv[2], &b, &error)) {
        failure(error);
        return finish("images");
    }
    if (a.w != b.w || a.h != b.h) {
        failure("the images' sizes differ");
        return finish("images");
    }
    int differing = 0;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) {
            // Three bytes per pixel, row after row: in an image 10 wide, pixel (2, 1) starts at
            // byte (1 * 10 + 2) * 3 = 36.
            const unsigned char* p = &a.rgb[(static_cast<size_t>(y) * a.w + x) * 3];
            const unsigned char* q = &b.rgb[(static_cast<size_t>(y) * a.w + x) * 3];
            if (p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) continue;
            if (++differing <= 20) {
                char text[160];
                snprintf(text, sizeof text, "pixel (%d, %d): %d/%d/%d and %d/%d/%d (r/g/b)", x, y,
                         p[0], p[1], p[2], q[0], q[1], q[2]);
                failure(text);
            }
        }
    if (differing > 0) printf("%d of %d pixels differ\n", differing, a.w * a.h);
    return finish("images");
}

// ---- LineDDA ------------------------------------------------------------------------

struct Line {
    // The start point and the offset to the end; the end itself is (sx + dx, sy + dy).
    int sx, sy, dx, dy;
    std::vector<POINT> points;
};

// LineDDA hands its last argument to each call unchanged. Here it carries the address of the
// vector, which must stay alive until LineDDA returns.
void CALLBACK collect_point(int x, int y, LPARAM data) {
    reinterpret_cast<std::vector<POINT>*>(data)->push_back(POINT{x, y});
}

// Writes the points relative to the start, so the same path from two starts gives the same text:
// (5, 5) and (6, 5) from (5, 5) become "0,0 1,0".
std::string describe(const std::vector<POINT>& points, int sx, int sy) {
    std::string s;
    for (const POINT& p : points)
        s += (s.empty() ? "" : " ") + std::to_string(p.x - sx) + "," + std::to_string(p.y - sy);
    return s.empty() ? "(none)" : s;
}

// The stepper's contract for one line: the start point first, one point per unit of
// the longer axis, each a step of at most one cell per axis towards the end, never the
// end itself; nothing when the ends coincide.
void check_contract(const Line& l, const char* who) {
    const int n = std::max(std::abs(l.dx), std::abs(l.dy));
    char head[96];
    snprintf(head, sizeof head, "%s LineDDA offset (%d, %d) from (%d, %d)", who, l.dx, l.dy, l.sx,
             l.sy);
    // An offset of (3, -2) needs 3 points. With a wrong count the checks below would only add
    // follow-up messages, so the line is given up here.
    if (static_cast<int>(l.points.size()) != n) {
        failure(std::string(head) + ": " + std::to_string(l.points.size()) + " points, expected " +
                std::to_string(n));
        return;
    }
    if (n == 0) return;
    if (l.points[0].x != l.sx || l.points[0].y != l.sy)
        failure(std::string(head) + ": does not begin at the start point");
    const int step_x = l.dx > 0 ? 1 : (l.dx < 0 ? -1 : 0);
    const int step_y = l.dy > 0 ? 1 : (l.dy < 0 ? -1 : 0);
    for (size_t k = 1; k < l.points.size(); ++k) {
        const int mx = l.points[k].x - l.points[k - 1].x, my = l.points[k].y - l.points[k - 1].y;
        // The longer axis must move by one cell at each step; the other may stay or move by one.
        // When both are equally long, x is treated as the longer one.
        const bool major_x = std::abs(l.dx) >= std::abs(l.dy) && l.dx != 0;
        const bool ok_x = major_x ? mx == step_x : (mx == 0 || mx == step_x);
        const bool ok_y = !major_x ? my == step_y : (my == 0 || my == step_y);
        if (!ok_x || !ok_y)
            failure(std::string(head) + ": step " + std::to_string(k) +
                    " is not one cell towards the end");
    }
    // The last point must be within one cell of the end on both axes, yet not on it. For (3, -2)
    // from (0, 0), the point (2, -1) passes and (3, -2) does not.
    const POINT& last = l.points.back();
    if (std::abs(l.sx + l.dx - last.x) > 1 || std::abs(l.sy + l.dy - last.y) > 1 ||
        (last.x == l.sx + l.dx && last.y == l.sy + l.dy))
        failure(std::string(head) + ": the last point is not next to the end point");
}

int compare_linedda(int argc, char** argv) {
    if (argc < 2) return 2;
    std::vector<Line> wine;
    for (const std::string& text : read_lines(argv[1])) {
        std::istringstream in(text);
        std::string word, colon, point;
        Line l{};
        // Expects "line sx sy dx dy : x,y x,y ...", with white space around the colon. Lines that
        // begin otherwise or lack a number are passed over; the count below shows if too few
        // remain.
        if (!(in >> word >> l.sx >> l.sy >> l.dx >> l.dy >> colon) || word != "line") continue;
        while (in >> point) {
            POINT p{};
            if (sscanf(point.c_str(), "%d,%d", &p.x, &p.y) == 2) l.points.push_back(p);
        }
        wine.push_back(l);
    }
    // Without this check an empty or cut-off report would pass, since the loop below would have
    // little or nothing to compare. The lines that did arrive are still compared.
    if (wine.size() != 2 * 33 * 33)
        failure("expected " + std::to_string(2 * 33 * 33) + " lines from Wine, got " +
                std::to_string(wine.size()));

    int equal = 0;
    std::map<std::pair<int, int>, std::string> relative;  // Wine's points from the first start
    for (const Line& w : wine) {
        // The copy takes over the start and offset; its points are cleared so that only those of
        // the local LineDDA are collected.
        Line native = w;
        native.points.clear();
        LineDDA(w.sx, w.sy, w.sx + w.dx, w.sy + w.dy, collect_point,
                reinterpret_cast<LPARAM>(&native.points));
        check_contract(w, "Wine");
        check_contract(native, "portable");
        const std::string a = describe(w.points, w.sx, w.sy);
        const std::string b = describe(native.points, w.sx, w.sy);
        if (a != b) {
            char head[96];
            snprintf(head, sizeof head, "offset (%d, %d) from (%d, %d)", w.dx, w.dy, w.sx, w.sy);
            failure(std::string(head) + ": Wine visits [" + a + "], portable visits [" + b + "]");
        } else {
            ++equal;
        }
        // The key leaves out the start point. The first line with an offset sets the reference,
        // and a later one with the same offset must give the same relative path.
        auto key = std::make_pair(w.dx, w.dy);
        auto it = relative.find(key);
        if (it == relative.end())
            relative[key] = a;
        else if (it->second != a)
            failure("Wine's LineDDA offset (" + std::to_string(w.dx) + ", " + std::to_string(w.dy) +
                    ") depends on the start point");
    }
    printf("LineDDA: %d of %zu lines visit the same points\n", equal, wine.size());
    return finish("linedda");
}

// ---- controls ---------------------------------------------------------------------

struct ExpectedControl {
    int id;
    const char* class_name;
    const char* title;  // the window text given at creation
    const char* text;   // what WM_GETTEXT gives: for a list, its selected item
    // Multiplied by the layout's step to give y. Row 3 has no control, which leaves a gap above
    // the head frame button.
    int row;
    // For a button the exact height; for a list the upper limit of its opened height.
    int height;
    // Names joined by '|', in list order; a null pointer is what marks a button in
    // compare_controls.
    const char* items;  // lists only
    int selection;
};

// The order counts too: the children of the filter window must be reported in the same sequence.
// For a list, the text is the item at the selection index, as INNER_EG is at index 2.
const ExpectedControl CONTROLS[7] = {
    {ID_HANDWORK_UNDO, "BUTTON", TEXT_UNDO_BUTTON, TEXT_UNDO_BUTTON, 0, 18, nullptr, 0},
    {ID_HANDWORK_LOAD, "BUTTON", TEXT_LOAD_BUTTON, TEXT_LOAD_BUTTON, 1, 18, nullptr, 0},
    {ID_HANDWORK_SAVE, "BUTTON", TEXT_SAVE_BUTTON, TEXT_SAVE_BUTTON, 2, 18, nullptr, 0},
    {ID_HEAD_FRAME_BUTTON, "BUTTON", TEXT_HEAD_FRAME_BUTTON, TEXT_HEAD_FRAME_BUTTON, 4, 18, nullptr,
     0},
    {ID_CB1, "COMBOBOX", "cb1", "INPUT_A", 5, 100, "INPUT_A|EGLINE_A", 0},
    {ID_CB2, "COMBOBOX", "cb2", "INPUT_B", 6, 100, "INPUT_B|EGLINE_B", 0},
    {ID_CB3, "COMBOBOX", "cb3", "INNER_EG", 7, 100, "EGLINE_A|EGLINE_B|INNER_EG", 2},
};

struct Layout {
    const char* version;
    int y0;
    int step;
};

// The version text must match as a whole. "0.99c" and "0.99c1" have different layouts, so
// comparing only the beginning would pick the wrong one.
const Layout LAYOUTS[] = {
    {"0.99c", 350, 22},  {"0.99d", 324, 20}, {"0.99", 324, 20},
    {"0.99c1", 324, 20}, {"1.09c", 350, 22}, {"Mokurina host 1.0", 324, 20},
};

int compare_controls(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string version = argv[2];
    const Layout* layout = nullptr;
    for (const Layout& l : LAYOUTS)
        if (version == l.version) layout = &l;
    if (layout == nullptr) {
        failure("no expected layout for the version text " + version);
        return finish("controls");
    }
    std::map<int, std::map<std::string, std::string>> controls;
    std::map<std::string, std::string> font;
    std::string children;
    for (const std::string& line : read_lines(argv[1])) {
        auto f = fields(line);
        // Collected by ID first, so the checks do not depend on where the control lines stand in
        // the report.
        if (f[""] == "control") controls[to_int(f, "id")] = f;
        if (f[""] == "font") font = f;
        // The number in this line has no '=', so fields() drops it; hence the comparison of the
        // whole line.
        if (f[""] == "acp" && line != "acp 932")
            failure("Wine's ANSI code page is not 932 (" + line + "): set LC_ALL=ja_JP.UTF-8");
        if (f[""] == "children") children = line;
    }
    std::string order = "children";
    for (const ExpectedControl& e : CONTROLS) order += " " + std::to_string(e.id);
    // Comparing the whole text catches a missing child, an extra one and a changed order at once.
    if (children != order)
        failure("the filter window's children are [" + children + "], expected [" + order + "]");

    for (const ExpectedControl& e : CONTROLS) {
        const std::string what = "control " + std::to_string(e.id);
        auto it = controls.find(e.id);
        if (it == controls.end() || it->second["found"] != "1") {
            failure(what + " does not exist");
            continue;
        }
        auto& f = it->second;
        // Windows does not distinguish case in class names, and the system may report "Button" for
        // "BUTTON".
        if (upper(f["class"]) != e.class_name)
            failure(what + ": class " + f["class"] + ", expected " + e.class_name);
        // Both sides are in hex, so spaces and the bytes of code page 932 get through the report
        // intact.
        expect_field(f, "text", hex(e.text), what);
        // A drop-down list may keep no title of its own (Wine's keeps none).
        if (!(e.items != nullptr && f["title"] == "-"))
            expect_field(f, "title", hex(e.title), what);
        expect_field(f, "ctrlid", std::to_string(e.id), what);
        expect_field(f, "x", "206", what);
        // With version "0.99c", row 4 is expected at 350 + 4 * 22 = 438; with "0.99d", at 324 + 4
        // * 20 = 404.
        expect_field(f, "y", std::to_string(layout->y0 + e.row * layout->step), what);
        expect_field(f, "w", "100", what);
        expect_field(f, "exstyle", "00000000", what);
        expect_field(f, "parent", "1", what);
        expect_field(f, "instance", "1", what);
        expect_field(f, "font", "1", what);
        // The height is compared exactly only for buttons. For lists, the closed height serves
        // merely as the lower bound for the opened one.
        if (e.items == nullptr) {
            expect_field(f, "h", std::to_string(e.height), what);
            expect_field(f, "style", "50030c00", what);
        } else {
            expect_field(f, "style", "50030003", what);
            expect_field(f, "items", e.items, what);
            expect_field(f, "sel", std::to_string(e.selection), what);
            // The system sizes the opened list to whole items, so the height given at
            // creation is an upper bound of what it reports.
            const int dropped = to_int(f, "dropped_h");
            // The opened list must be taller than the closed control. A missing dropped_h reads as
            // -999999 and fails as well.
            if (dropped <= to_int(f, "h") || dropped > e.height)
                failure(what + ": opened list height " + std::to_string(dropped) +
                        ", expected at most " + std::to_string(e.height));
        }
    }
    const std::string fw = "the control font";
    // If the report has no font line, the map is empty and each of these checks reports its field
    // as missing.
    expect_field(font, "found", "1", fw);
    expect_field(font, "height", "12", fw);
    expect_field(font, "width", "0", fw);
    expect_field(font, "escapement", "0", fw);
    expect_field(font, "orientation", "0", fw);
    expect_field(font, "weight", "500", fw);
    expect_field(font, "italic", "0", fw);
    expect_field(font, "underline", "0", fw);
    expect_field(font, "strikeout", "0", fw);
    expect_field(font, "charset", "128", fw);
    expect_field(font, "out", "0", fw);
    expect_field(font, "clip", "0", fw);
    expect_field(font, "quality", "2", fw);
    expect_field(font, "pitch", "48", fw);
    expect_field(font, "face", hex(TEXT_CONTROL_FONT), fw);
    return finish("controls");
}

// ---- cursors ----------------------------------------------------------------------

struct CursorPicture {
    std::vector<std::string> rows;  // W white, B black, . transparent
    int hot_x;
    int hot_y;
};

// The cursor of a pen tip as its footprint defines it: the cells in white, one pixel
// per cell (scale 1) or a 2 x 2 block (scale 2), the bounding box from pixel (1, 1),
// a black outline on the four neighbours of white pixels, the hotspot on the top-left
// pixel of the point's own cell.
CursorPicture expected_cursor(int tip, int scale) {
    const Footprint& print = PEN_FOOTPRINTS[tip];
    int min_dx = 0, min_dy = 0;
    // The first row that has cells must set both minimums. Starting from 0 alone would give a
    // wrong box if all cells lay to the right of the point or below it.
    bool first = true;
    for (int i = 0; i < print.row_count; ++i) {
        const FootprintRow& r = print.rows[i];
        // A row whose first cell lies after its last one is empty and must not widen the box.
        if (r.first_dx > r.last_dx) continue;
        if (first || r.first_dx < min_dx) min_dx = r.first_dx;
        if (first || r.dy < min_dy) min_dy = r.dy;
        first = false;
    }
    CursorPicture c;
    c.rows.assign(32, std::string(32, '.'));
    for (int i = 0; i < print.row_count; ++i) {
        const FootprintRow& r = print.rows[i];
        for (int dx = r.first_dx; dx <= r.last_dx; ++dx)
            for (int j = 0; j < scale; ++j)
                for (int k = 0; k < scale; ++k) {
                    // At scale 2 with min_dx -1, the cell at dx 0 fills the pixels x = 1 + 2 * 1 =
                    // 3 and 4.
                    const int x = 1 + scale * (dx - min_dx) + k,
                              y = 1 + scale * (r.dy - min_dy) + j;
                    if (x >= 0 && y >= 0 && x < 32 && y < 32) c.rows[y][x] = 'W';
                }
    }
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // Only 'W' is looked for among the neighbours, so the 'B' pixels written during this
            // pass do not spread, and one pass in place is enough. Pixels that touch white only at
            // a corner stay transparent.
            if (c.rows[y][x] == 'W') continue;
            const bool next_to_white =
                (x > 0 && c.rows[y][x - 1] == 'W') || (x < 31 && c.rows[y][x + 1] == 'W') ||
                (y > 0 && c.rows[y - 1][x] == 'W') || (y < 31 && c.rows[y + 1][x] == 'W');
            if (next_to_white) c.rows[y][x] = 'B';
        }
    // The point's own cell is at offset 0, so with min_dx -2 the hotspot is at 3 for scale 1 and
    // at 5 for scale 2.
    c.hot_x = 1 + scale * (0 - min_dx);
    c.hot_y = 1 + scale * (0 - min_dy);
    return c;
}

int compare_cursors(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::vector<std::string> lines = read_lines(argv[1]);
    // The hotspots as the pen tips' table gives them: normal, then large.
    const int HOTSPOTS[5][2] = {{1, 1}, {1, 1}, {2, 3}, {3, 5}, {4, 7}};
    for (int tip = 1; tip <= 5; ++tip)
        for (int scale = 1; scale <= 2; ++scale) {
            // Tip 3 at scale 2 has the ID 50000 + 30 + 2 = 50032.
            const int id = 50000 + tip * 10 + scale;
            const std::string what = "cursor " + std::to_string(id);
            size_t at = 0;
            while (at < lines.size() && fields(lines[at])["id"] != std::to_string(id)) ++at;
            if (at == lines.size()) {
                failure(what + " is not reported");
                continue;
            }
            auto f = fields(lines[at]);
            expect_field(f, "loaded", "1", what + " (LoadCursorA)");
            expect_field(f, "image", "1", what + " (LoadImageA)");
            // Without a cursor there are no pixels to compare; the failed load has already been
            // reported above.
            if (f["loaded"] != "1") continue;
            // One number serves both axes, since each of these hotspots lies on the diagonal.
            const int hot = HOTSPOTS[tip - 1][scale - 1];
            expect_field(f, "icon", "0", what);
            expect_field(f, "hot_x", std::to_string(hot), what);
            expect_field(f, "hot_y", std::to_string(hot), what);
            expect_field(f, "w", "32", what);
            expect_field(f, "h", "32", what);
            const CursorPicture want = expected_cursor(tip, scale);
            // This does not involve Wine's report: it checks that the numbers in HOTSPOTS and the
            // footprint table still agree with each other.
            if (want.hot_x != hot || want.hot_y != hot)
                failure(what + ": the footprint table puts the hotspot at (" +
                        std::to_string(want.hot_x) + ", " + std::to_string(want.hot_y) + ")");
            for (int y = 0; y < 32; ++y) {
                // The 32 rows must follow directly after the line with the ID. A row beyond the
                // end of the report reads as empty and so counts as a difference.
                const std::string got = at + 1 + y < lines.size() ? lines[at + 1 + y] : "";
                const std::string expected = "row " + std::to_string(y) + " " + want.rows[y];
                if (got != expected) failure(what + ": [" + got + "], expected [" + expected + "]");
            }
        }

    // The chosen cursor: the normal one up to zoom 1.5, the large one up to 2.5, none
    // above or for a tip outside 1 to 5.
    int choices = 0;
    for (const std::string& line : lines) {
        auto f = fields(line);
        if (f[""] != "pen") continue;
        ++choices;
        // The zoom is in tenths, which avoids comparing fractions: 15 still means the normal
        // cursor, 16 to 25 the large one, and 26 none.
        const int tip = to_int(f, "tip"), zoom = to_int(f, "zoom_x10");
        int want = 0;
        if (tip >= 1 && tip <= 5 && zoom <= 15) want = 50000 + tip * 10 + 1;
        if (tip >= 1 && tip <= 5 && zoom > 15 && zoom <= 25) want = 50000 + tip * 10 + 2;
        const std::string what = "pen tip " + std::to_string(tip) + " at zoom " +
                                 std::to_string(zoom / 10) + "." + std::to_string(zoom % 10);
        // At zoom 1.5 the report gives 15, and the expected distance is 30.
        expect_field(f, "mouse_dx", std::to_string(zoom * 2), what + " (mouse placed)");
        expect_field(f, "chosen", std::to_string(want), what);
        expect_field(f, "other", "0", what);
        expect_field(f, "result", "0", what);
    }
    // Without the count, a report that has no pen lines would pass unnoticed.
    if (choices != 35) failure("expected 35 pen cursor choices, got " + std::to_string(choices));
    return finish("cursors");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr,
                "usage: mokurina-wine-compare frames|images|linedda|controls|cursors ...\n");
        return 2;
    }
    const std::string command = argv[1];
    // The value 2 stays if no command matches, and a comparison returns it when arguments are
    // missing, so both cases end in the same message.
    int rc = 2;
    // Dropping the program name makes the command word argv[0] for the comparison, and its first
    // file argv[1].
    if (command == "frames") rc = compare_frames(argc - 1, argv + 1);
    if (command == "images") rc = compare_images(argc - 1, argv + 1);
    if (command == "linedda") rc = compare_linedda(argc - 1, argv + 1);
    if (command == "controls") rc = compare_controls(argc - 1, argv + 1);
    if (command == "cursors") rc = compare_cursors(argc - 1, argv + 1);
    if (rc == 2) fprintf(stderr, "mokurina-wine-compare: bad arguments for %s\n", command.c_str());
    return rc;
}
