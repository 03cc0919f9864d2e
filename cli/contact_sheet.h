// A contact sheet: four pictures of one frame in a 2 x 2 grid, each with its label,
// written as a PNG.
#pragma once

#include "shell/host_interface.h"

#include <string>
#include <vector>

namespace cli {

struct SheetPanel {
    std::string label;
    const PIXEL* pixels;  // w x h, packed rows
};

// The sheet's own size for panels of w x h.
void contact_sheet_size(int w, int h, int* sheet_w, int* sheet_h);
// Draws the sheet into `out` (sheet_w x sheet_h).
void draw_contact_sheet(int w, int h, const SheetPanel panels[4], std::vector<PIXEL>* out);
bool write_contact_sheet(const std::string& path, int w, int h, const SheetPanel panels[4],
                         std::string* error);

}  // namespace cli
