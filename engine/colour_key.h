// Colour-difference key: the first mask of a frame, from the pixel-wise comparison
// of RgbA (the frame being filtered) with RgbB (the clean background).
#pragma once

// KeyMask[y][x] <- 2 where every channel of A differs from B by at most chroma_width,
// else 0; rows 0..h-1, columns 0..w-1.
void rgb_box_key(int w, int h, int chroma_width);
// The same for rows from .. to-1 alone (0 <= from <= to <= h), so that a caller can key
// each band of rows while it is still in cache.
void rgb_box_key_rows(int w, int from, int to, int chroma_width);
// Those rows with the inner edges laid over them in the same pass: KeyMask as after
// rgb_box_key_rows and then overlay_inner_edges_rows (0 where EdgePlanes[EDGE_INNER] is
// not 0).
void rgb_box_key_overlay_rows(int w, int from, int to, int chroma_width);

// KeyMask[y][x] <- 2 where the squared L*a*b* distance of the lifted colours is at most
// (0.1 * chroma_width)^2, else 0. The decision is exactly that of the plain double
// formula (lab_of_colour) for every pixel; most pixels are decided by bounds that
// prove the outcome without evaluating it.
void lab_distance_key(int w, int h, int chroma_width);
void lab_distance_key_rows(int w, int from, int to, int chroma_width);

// The L*a*b* value of one colour (b, g, r bytes) by the plain double formula.
struct LabColour {
    double l;
    double a;
    double b;
};
LabColour lab_of_colour(int b, int g, int r);

// The cell of 8 x 8 x 8 raw colours a colour (b, g, r bytes) lies in, as the key's
// bounds hold it: the L*a*b* value of the cell's centre colour and a radius within which
// the value of every colour of the cell lies.
struct LabCell {
    float l;
    float a;
    float b;
    float radius;
};
LabCell lab_cell_of(int b, int g, int r);

// The cube roots behind the formula and the key's estimates of them: colour_key_roots.h.
