// Edge completion over the inner edge map.
//
// Start cells are the set cells (x, y) with x <= w-5 and y <= h-5. From each, a probe
// to the right, down, down-left and down-right, two cells away (and three at level 2),
// that finds a set cell bridges the cells between. The bridges of a start row land in
// that row and the two below it, and nothing after the start row reads that row again.
// So instead of a list of bridge cells the scan keeps three pending rows of bridge
// flags and writes a row into the plane once its start row is done: the result is the
// same as listing every bridge and setting them after the whole scan, and the storage
// never depends on how dense the map is.
#include "engine/edge_completion.h"

#include "shell/work_buffers.h"

#include <cstddef>
#include <cstring>

namespace {

// Bridge flags for rows y, y+1 and y+2 of the start row y, indexed by row mod 3.
unsigned char PendingBridges[3][MASK_STRIDE];

// A set cell of the map is any non-zero byte; `flags` gets 1 for them, 0 otherwise.
void set_flags(const unsigned char* row, unsigned char* flags, int n) {
    for (int x = 0; x < n; ++x) flags[x] = row[x] != 0;
}

// Writes the pending bridges of one row into the plane and clears them.
void write_bridges(unsigned char* row, unsigned char* pending, int w) {
    for (int x = 0; x < w; ++x)
        if (pending[x] != 0) row[x] = 1;
    std::memset(pending, 0, static_cast<size_t>(w));
}

}  // namespace

void complete_edges(int w, int h, int level) {
    // Levels beyond the track bar's range: 2 and above close gaps of one and two cells,
    // any other non-zero level gaps of one cell; 0 leaves the map alone.
    if (w > MAX_FRAME_W || h > MAX_FRAME_H || level == 0) return;
    // A frame narrower or lower than five cells has no start cells.
    if (w < 5 || h < 5) return;
    unsigned char* const plane = EdgePlanes[5];
    const int last_start_x = w - 5;
    const int last_start_y = h - 5;
    const bool two_cell_gaps = level >= 2;
    for (auto& row : PendingBridges) std::memset(row, 0, sizeof(row));

    // Flags of the start cells of one row.
    static unsigned char start[MASK_STRIDE];

    for (int y = 0; y <= last_start_y; ++y) {
        // No bridge has reached rows y to y+3 of the plane yet: they hold the map as
        // it was at the call.
        const unsigned char* const r0 = plane + static_cast<ptrdiff_t>(y) * MASK_STRIDE;
        const unsigned char* const r2 = r0 + 2 * MASK_STRIDE;
        const unsigned char* const r3 = r0 + 3 * MASK_STRIDE;
        set_flags(r0, start, last_start_x + 1);
        unsigned char* const here = PendingBridges[y % 3];
        unsigned char* const next = PendingBridges[(y + 1) % 3];
        unsigned char* const after = PendingBridges[(y + 2) % 3];

        // One-cell gaps: probes two cells away.
        for (int x = 0; x <= last_start_x; ++x) {
            const unsigned char s = start[x];
            here[x + 1] |= s & (r0[x + 2] != 0);  // right
            next[x] |= s & (r2[x] != 0);          // down
            next[x + 1] |= s & (r2[x + 2] != 0);  // down-right
        }
        for (int x = 2; x <= last_start_x; ++x)  // down-left: the probe stays in the frame
            next[x - 1] |= start[x] & (r2[x - 2] != 0);

        if (two_cell_gaps) {
            // Two-cell gaps: probes three cells away.
            for (int x = 0; x <= last_start_x; ++x) {
                const unsigned char s = start[x];
                const unsigned char right = s & (r0[x + 3] != 0);
                here[x + 1] |= right;
                here[x + 2] |= right;
                const unsigned char down = s & (r3[x] != 0);
                next[x] |= down;
                after[x] |= down;
                const unsigned char down_right = s & (r3[x + 3] != 0);
                next[x + 1] |= down_right;
                after[x + 2] |= down_right;
            }
            for (int x = 3; x <= last_start_x; ++x) {
                const unsigned char down_left = start[x] & (r3[x - 3] != 0);
                next[x - 1] |= down_left;
                after[x - 2] |= down_left;
            }
        }

        // Row y is read by no later start row and receives no more bridges.
        write_bridges(plane + static_cast<ptrdiff_t>(y) * MASK_STRIDE, here, w);
    }
    // The two rows below the last start row receive bridges but start none.
    for (int y = last_start_y + 1; y <= last_start_y + 2; ++y)
        write_bridges(plane + static_cast<ptrdiff_t>(y) * MASK_STRIDE, PendingBridges[y % 3], w);
}
