// Edge completion over the inner edge map.
//
// Start cells are the set cells (x, y) with x <= w-5 and y <= h-5. From each, a probe
// to the right, down, down-left and down-right, two cells away (and three at level 2),
// that finds a set cell bridges the cells between. The bridges of a start row land in
// that row and the two below it, and the probes of a start row read that row and the
// two and three below it. So instead of a list of bridge cells the scan keeps three
// pending rows of bridge flags and writes a row into the plane once its start row is
// done: no later start row reads that row or adds to it, and no row a later start row
// reads has changed. The result is the same as listing every bridge and setting them
// after the whole scan, and the storage never depends on how dense the map is.
//
// The rows are read as bits (set or not), packed once from the plane as it was, and
// every probe is decided for a word of cells at once: a bridge cell c of a probe is set
// where the start cell and the probed cell, each shifted to c, are both set.
#include "engine/edge_completion.h"

#include "engine/cell_rows.h"
#include "shell/work_buffers.h"

#include <cstddef>

namespace {

using namespace cell_rows;

// Packed rows y .. y+3 by row mod 4, the bridges pending for rows y .. y+2 by row mod 3,
// and the start cells of row y (columns 0 .. w-5).
BitRow Rows[4];
BitRow Pending[3];
BitRow Starts;

// Sets the bridges of one row in the plane (to 1) and clears them.
void write_bridges(unsigned char* plane_row, BitRow& bridges, int words) {
    Word* bits = bridges.cells();
    for (int k = 0; k < words; ++k) {
        if (bits[k] == 0) continue;
        for_each_cell(bits[k], k, [plane_row](int x) { plane_row[x] = 1; });
        bits[k] = 0;
    }
}

// Set cells of a plane row: not 0.
uint32_t set16(const unsigned char* p) {
    return ~cell_masks::zero16(p) & cell_masks::ALL;
}

}  // namespace

void complete_edges(int w, int h, int level) {
    // Levels beyond the track bar's range: 2 and above close gaps of one and two cells,
    // any other non-zero level gaps of one cell; 0 leaves the map alone.
    if (w > MAX_FRAME_W || h > MAX_FRAME_H || level == 0) return;
    // A frame narrower or lower than five cells has no start cells.
    if (w < 5 || h < 5) return;
    const bool two_cell_gaps = level >= 2;
    unsigned char* const plane = EdgePlanes[EDGE_INNER];
    auto plane_row = [plane](int y) { return plane + static_cast<ptrdiff_t>(y) * MASK_STRIDE; };
    const int words = words_for(w);

    for (int y = 0; y < 3; ++y) pack_row(plane_row(y), w, set16, Rows[y]);
    for (BitRow& row : Pending) clear_row(row, w);
    clear_row(Starts, w);

    for (int y = 0; y <= h - 5; ++y) {
        // Rows y and below hold the map as it was at the call.
        pack_row(plane_row(y + 3), w, set16, Rows[(y + 3) % 4]);
        const Word* const r0 = Rows[y % 4].cells();
        const Word* const r2 = Rows[(y + 2) % 4].cells();
        const Word* const r3 = Rows[(y + 3) % 4].cells();
        Word* const here = Pending[y % 3].cells();
        Word* const next = Pending[(y + 1) % 3].cells();
        Word* const after = Pending[(y + 2) % 3].cells();
        Word* const s = Starts.cells();
        for (int k = 0; k < words; ++k) s[k] = r0[k] & first_bits(w - 4 - k * WORD_BITS);
        // Probes that leave the frame on the left read the zero word before column 0.
        for (int k = 0; k < words; ++k) {
            // Most words of the map have no start cell within two columns.
            if ((s[k - 1] | s[k] | s[k + 1]) == 0) continue;
            const Word start = s[k];
            const Word start_l1 = from_left(s, k, 1);   // start cell at c - 1
            const Word start_r1 = from_right(s, k, 1);  // start cell at c + 1
            here[k] |= start_l1 & from_right(r0, k, 1);
            next[k] |= (start & r2[k]) | (start_l1 & from_right(r2, k, 1)) |
                       (start_r1 & from_left(r2, k, 1));
            if (!two_cell_gaps) continue;
            const Word start_l2 = from_left(s, k, 2);
            const Word start_r2 = from_right(s, k, 2);
            const Word down = start & r3[k];
            here[k] |= (start_l1 & from_right(r0, k, 2)) | (start_l2 & from_right(r0, k, 1));
            next[k] |= down | (start_l1 & from_right(r3, k, 2)) | (start_r1 & from_left(r3, k, 2));
            after[k] |= down | (start_l2 & from_right(r3, k, 1)) | (start_r2 & from_left(r3, k, 1));
        }
        write_bridges(plane_row(y), Pending[y % 3], words);
    }
    // The two rows below the last start row receive bridges but start none.
    for (int y = h - 4; y <= h - 3; ++y) write_bridges(plane_row(y), Pending[y % 3], words);
}
