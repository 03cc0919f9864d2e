// Imposes the active hand-work records on KeyMask: stamps first, then fills.
#pragma once

#include "shell/host_interface.h"

// Footprint of a pen tip: rows dy from -3 to +3 (top to bottom), each a range of
// dx from first_dx to last_dx. Tips 5, 6 and 7 share the largest footprint. Tip 0
// has no cells. Tip 1 has the single cell of the point: it is the seed of the
// tip's flood fill, and the stamp pass skips tip 1 (tips 0 and 1 stamp nothing).
// The pen cursors are drawn from this same table.
struct FootprintRow {
    int dy;
    int first_dx;
    int last_dx;
};
const int FOOTPRINT_MAX_ROWS = 7;
struct Footprint {
    int row_count;
    FootprintRow rows[FOOTPRINT_MAX_ROWS];
};
// Index by tip 0..7.
extern const Footprint PEN_FOOTPRINTS[8];

// Decodes a pen code into the mask value (0 subject, 2 background) and the tip.
void decode_pen(int pen, unsigned char* value, int* tip);

// Runs once per processed frame; `editp` gives the current frame number.
void apply_hand_work(FILTER* fp, void* editp, int w, int h);
