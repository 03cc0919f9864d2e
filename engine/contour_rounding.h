// Thin-gap closing and contour rounding of KeyMask: one-cell cracks close, the subject
// grows by a cell, and chords between outline points a few steps apart cut its convex
// corners and spurs off as background.
#pragma once

#include "platform/platform.h"

#include <cstdint>

struct ContourPoint {
    int32_t x;
    int32_t y;
};

const int CONTOUR_CAPACITY = 30000;          // points of one outline walk
const int MARK_SEED_STACK_CAPACITY = 50000;  // pending seeds that end a marking early
const int SHORT_OUTLINE_POINTS = 25;         // outlines up to this long get two-step chords
const unsigned char LONG_OUTLINE_MARK = 3;   // WorkMask of a region whose outline was too long

// The eight neighbour steps (dx, dy) by direction d: up, up-left, left, down-left,
// down, down-right, right, up-right; y grows downwards.
extern const int STEP_OFFSETS[8][2];
// The first direction searched after a step in direction d.
extern const int SEARCH_START[8];

// Outline points of the walk in progress (process-wide, reused by every walk).
extern ContourPoint ContourStore[CONTOUR_CAPACITY];

// A background cell between two subject cells, vertically or horizontally, becomes
// subject; in place, in raster order. Frames under 3 cells wide or high are unchanged.
void close_thin_gaps(int w, int h);

// Grows the subject by one cell, then walks the outlines of the subject regions (and of
// background regions met right of a large subject region) and paints chords between
// outline points `strength` steps apart as background. Leaves its marks in WorkMask.
// A subject region whose outline is longer than CONTOUR_CAPACITY gets no chord and is
// closed (WorkMask LONG_OUTLINE_MARK), so that none of its cells walks again.
// A strength below 1 acts as 1; a larger one than the track bar's 10 is used as given,
// and an outline of n points gets no chord of that length when strength >= n - 1.
// A frame under 3 cells wide has no column to grow or to start a walk from, so only
// WorkMask rows 0..h-1 are cleared; a frame of 1 or 2 rows is grown and walked, but no
// chord point lies off its outermost rows.
void round_contours(int w, int h, int strength);

// 8-neighbour boundary walk over the cells of KeyMask value `target` from (x0, y0).
// Returns n >= 3 for a closed outline of n points (points[0] and points[n-1] are the
// start), 1 when the start has no neighbour of value target, -2 when `capacity` points
// were stored before the walk closed (also for a capacity below 1, which stores nothing).
// Returns 1 for a frame larger than the planes or a start outside the frame.
int trace_contour(ContourPoint* points, int capacity, int x0, int y0, int w, int h,
                  unsigned char target);

// Marks the 4-connected region of (x, y) in WorkMask (1) and gives its cells `value`;
// nothing when (x, y) is already marked. Ends early when the seed stack fills.
void mark_region(int x, int y, int w, int h, unsigned char value);

// What the line stepper hands the chord callback: the KeyMask value a chord paints and
// the size of the frame being rounded.
struct ChordPaint {
    unsigned char value;
    int w;
    int h;
};
// The line stepper's callback; `paint` is the address of a ChordPaint. Paints one chord
// point (KeyMask paint->value, WorkMask 2) unless it lies on the outermost rows or
// columns of that frame.
void CALLBACK plot_chord_point(int x, int y, LPARAM paint);
