// The cells each pen tip covers: one table for the hand-work stamps and the pen
// cursors, which are generated from it at build time.
#pragma once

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
