// Edge completion: closes gaps of one cell (level 1) or of one and two cells (level 2)
// between set cells of the inner edge map (EDGE_INNER) along rows, columns and
// diagonals. Bridges never build on bridges: every probe reads the plane as it was.
#pragma once

// Sets the bridge cells of EDGE_INNER found from the plane as it was at the call.
// level is 1 or 2 as the track bar gives it; a level above 2 acts as 2, any other
// non-zero level (a negative one) as 1, and 0 changes nothing. Frames narrower or lower
// than five cells have no start cells and stay as they are; w, h <= 2048.
void complete_edges(int w, int h, int level);
