/*
 * Lays out four labelled pictures on one grey sheet and writes it as an image. contact_sheet_size
 * holds the layout sum that both drawing and writing use, so the buffer and the size given to
 * write_image agree. Drawing fills the background first, then puts each label and its picture on
 * top; text goes through fill, which clips, while picture rows are copied directly.
 */
#include "cli/contact_sheet.h"

#include "cli/media.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_easy_font.h>
#pragma GCC diagnostic pop

#include <cstring>

namespace cli {

namespace {

const int GAP = 6;         // between panels and around the sheet
const int LABEL_H = 24;    // the strip above each panel
const int TEXT_SCALE = 2;  // stb_easy_font draws 1-pixel strokes, about 7 high
const PIXEL SHEET_COLOUR = {40, 40, 40};
const PIXEL TEXT_COLOUR = {235, 235, 235};

// The rectangle is half-open: x1 and y1 are not painted. Clipping keeps a long label from writing
// outside the sheet.
void fill(std::vector<PIXEL>* out, int sheet_w, int sheet_h, int x0, int y0, int x1, int y1,
          PIXEL c) {
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > sheet_w ? sheet_w : x1;
    y1 = y1 > sheet_h ? sheet_h : y1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) (*out)[static_cast<size_t>(y) * sheet_w + x] = c;
}

// The label's strokes are axis-aligned quads; each is filled as a rectangle.
void draw_text(std::vector<PIXEL>* out, int sheet_w, int sheet_h, int x, int y,
               const std::string& text) {
    // One buffer shared by all calls, so two threads must not draw text at once.
    static char vertices[64 * 1024];
    std::string t = text.substr(0, 120);
    unsigned char colour[4] = {255, 255, 255, 255};
    int quads = stb_easy_font_print(0, 0, &t[0], colour, vertices, sizeof(vertices));
    for (int q = 0; q < quads; ++q) {
        float xs[4], ys[4];
        for (int v = 0; v < 4; ++v) {
            // A vertex is 16 bytes: x, y and z as floats, then four colour bytes; only x and y are
            // used.
            std::memcpy(&xs[v], vertices + (q * 4 + v) * 16, sizeof(float));
            std::memcpy(&ys[v], vertices + (q * 4 + v) * 16 + 4, sizeof(float));
        }
        float lx = xs[0], hx = xs[0], ly = ys[0], hy = ys[0];
        for (int v = 1; v < 4; ++v) {
            lx = xs[v] < lx ? xs[v] : lx;
            hx = xs[v] > hx ? xs[v] : hx;
            ly = ys[v] < ly ? ys[v] : ly;
            hy = ys[v] > hy ? ys[v] : hy;
        }
        fill(out, sheet_w, sheet_h, x + static_cast<int>(lx * TEXT_SCALE),
             y + static_cast<int>(ly * TEXT_SCALE), x + static_cast<int>(hx * TEXT_SCALE),
             y + static_cast<int>(hy * TEXT_SCALE), TEXT_COLOUR);
    }
}

}  // namespace

void contact_sheet_size(int w, int h, int* sheet_w, int* sheet_h) {
    *sheet_w = 2 * w + 3 * GAP;
    *sheet_h = 2 * (h + LABEL_H) + 3 * GAP;
}

void draw_contact_sheet(int w, int h, const SheetPanel panels[4], std::vector<PIXEL>* out) {
    int sw = 0, sh = 0;
    contact_sheet_size(w, h, &sw, &sh);
    out->assign(static_cast<size_t>(sw) * sh, SHEET_COLOUR);
    for (int i = 0; i < 4; ++i) {
        int x0 = GAP + (i % 2) * (w + GAP);
        // For 640 x 360 panels, panel 3 starts at (652, 396); its picture ends at x 1292 and y
        // 780, one GAP short of the 1298 x 786 sheet.
        int y0 = GAP + (i / 2) * (h + LABEL_H + GAP);
        draw_text(out, sw, sh, x0 + 2, y0 + 4, panels[i].label);
        // A null picture leaves its place in the background colour, under its label.
        if (panels[i].pixels == nullptr) continue;
        for (int y = 0; y < h; ++y)
            std::memcpy(&(*out)[static_cast<size_t>(y0 + LABEL_H + y) * sw + x0],
                        panels[i].pixels + static_cast<size_t>(y) * w, sizeof(PIXEL) * w);
    }
}

bool write_contact_sheet(const std::string& path, int w, int h, const SheetPanel panels[4],
                         std::string* error) {
    std::vector<PIXEL> sheet;
    draw_contact_sheet(w, h, panels, &sheet);
    int sw = 0, sh = 0;
    contact_sheet_size(w, h, &sw, &sh);
    return write_image(path, sw, sh, sheet.data(), error);
}

}  // namespace cli
