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
#include "engine/edge_completion.h"

#include "engine/cell_masks.h"
#include "shell/work_buffers.h"

#include <cstddef>
#include <cstring>

namespace {

unsigned char PendingRows[3][MASK_STRIDE];  // bridges found for a row, by row mod 3

// Sets the pending bridges of one row in the plane (to 1) and clears them.
void write_bridges(unsigned char* __restrict plane_row, unsigned char* __restrict pending, int n) {
    for (int x = 0; x < n; ++x) {
        const unsigned char bridge = pending[x];  // 0 or 1
        plane_row[x] = static_cast<unsigned char>((plane_row[x] & (bridge - 1)) | bridge);
    }
    std::memset(pending, 0, static_cast<size_t>(n));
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
    const int start_columns = w - 4;   // start cells lie in columns 0 .. w-5
    const int bridge_columns = w - 2;  // bridges in columns 0 .. w-3
    auto plane_row = [plane](int y) { return plane + static_cast<ptrdiff_t>(y) * MASK_STRIDE; };
    auto pending = [](int y) { return PendingRows[y % 3]; };
    std::memset(PendingRows, 0, sizeof(PendingRows));

    for (int y = 0; y <= h - 5; ++y) {
        // Rows y and below hold the map as it was at the call.
        const unsigned char* const r0 = plane_row(y);
        const unsigned char* const r2 = r0 + 2 * MASK_STRIDE;
        const unsigned char* const r3 = r0 + 3 * MASK_STRIDE;
        unsigned char* const here = pending(y);
        unsigned char* const next = pending(y + 1);
        unsigned char* const after = pending(y + 2);
        for (int x0 = 0; x0 < start_columns; x0 += 16) {
            // The start cells among the next sixteen columns.
            const int n = start_columns - x0 < 16 ? start_columns - x0 : 16;
            const uint32_t in_reach = n == 16 ? cell_masks::ALL : (1u << n) - 1;
            uint32_t starts = ~cell_masks::equal_first(r0 + x0, n, 0) & in_reach;
            for (; starts != 0; starts &= starts - 1) {
                // Every probe is a store, found or not: no branch to mispredict.
                const int x = x0 + cell_masks::lowest(starts);
                here[x + 1] |= r0[x + 2] != 0;
                next[x] |= r2[x] != 0;
                next[x + 1] |= r2[x + 2] != 0;
                if (x >= 2) next[x - 1] |= r2[x - 2] != 0;  // the probe stays in the frame
                if (!two_cell_gaps) continue;
                const unsigned char right = r0[x + 3] != 0;
                here[x + 1] |= right;
                here[x + 2] |= right;
                const unsigned char down = r3[x] != 0;
                next[x] |= down;
                after[x] |= down;
                const unsigned char down_right = r3[x + 3] != 0;
                next[x + 1] |= down_right;
                after[x + 2] |= down_right;
                if (x >= 3) {
                    const unsigned char down_left = r3[x - 3] != 0;
                    next[x - 1] |= down_left;
                    after[x - 2] |= down_left;
                }
            }
        }
        write_bridges(plane_row(y), here, bridge_columns);
    }
    // The two rows below the last start row receive bridges but start none.
    for (int y = h - 4; y <= h - 3; ++y) write_bridges(plane_row(y), pending(y), bridge_columns);
}
