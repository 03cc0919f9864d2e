// The GDI line stepper of the portable model: an integer DDA (Bresenham) that calls
// the callback once per unit of the longer axis, from the start point included to the
// end point excluded. The cells visited depend only on the offsets of the end from the
// start. The shorter axis moves to the cell nearest the ideal line; where the line
// passes exactly halfway between two cells (the error term is 0) it stays on the
// start's side and moves one step later. A line whose two axes are equally long moves
// diagonally at every step; a line whose ends coincide visits nothing.
#include "platform/platform.h"

BOOL LineDDA(int x_start, int y_start, int x_end, int y_end, LINEDDAPROC proc, LPARAM data) {
    int dx = x_end - x_start;
    int dy = y_end - y_start;
    const int step_x = dx < 0 ? -1 : 1;
    const int step_y = dy < 0 ? -1 : 1;
    if (dx < 0) dx = -dx;
    if (dy < 0) dy = -dy;
    int x = x_start;
    int y = y_start;
    if (dx > dy) {
        // Mostly horizontal: one point per column.
        int error = 2 * dy - dx;
        for (int i = 0; i < dx; ++i) {
            proc(x, y, data);
            if (error > 0) {
                y += step_y;
                error -= 2 * dx;
            }
            error += 2 * dy;
            x += step_x;
        }
    } else {
        // Mostly vertical or diagonal: one point per row.
        int error = 2 * dx - dy;
        for (int i = 0; i < dy; ++i) {
            proc(x, y, data);
            if (error > 0) {
                x += step_x;
                error -= 2 * dy;
            }
            error += 2 * dx;
            y += step_y;
        }
    }
    return TRUE;
}
