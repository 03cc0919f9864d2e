// The plug-in's working buffers: allocated together at start-up, released at
// the end, never per frame. Frames are limited to 2048 x 2048 pixels by their size.
#pragma once

#include <cstdint>

// Largest frame the planes hold.
const int MAX_FRAME_W = 2048;
const int MAX_FRAME_H = 2048;

// Row strides: RGB planes hold b, g, r bytes per pixel; byte planes one per cell.
const int RGB_STRIDE = 8192;
const int MASK_STRIDE = 2048;

const int EDGE_PLANE_COUNT = 6;
// The edge planes by role: the edge line maps of images B and A and the inner edge
// map built from their difference. The other three are the channel copies and the
// Sobel temporary of a plain build; the stages leave them alone.
enum EdgePlane : int {
    EDGE_CHANNEL_B = 0,
    EDGE_MAP_B = 1,
    EDGE_CHANNEL_A = 2,
    EDGE_MAP_A = 3,
    EDGE_SOBEL_TEMP = 4,
    EDGE_INNER = 5,
};
const int POINT_LIST_CAPACITY = 4194304;   // one entry per cell of the largest frame
const int HANDWORK_LOG_CAPACITY = 1000000;  // records the log may hold
const int HANDWORK_LOG_SLOTS = 1048576;     // storage slots (12 MiB)

const int RGB_PLANE_BYTES = RGB_STRIDE * MAX_FRAME_H;    // 16 MiB
const int BYTE_PLANE_BYTES = MASK_STRIDE * MAX_FRAME_H;  // 4 MiB

// KeyMask values.
const unsigned char KEY_SUBJECT = 0;
const unsigned char KEY_BACKGROUND = 2;

// One hand correction point; the same five values form a line of the CSV file.
struct HandWorkRecord {
    int32_t frame;  // host frame number when recorded
    int16_t hold;   // further frames in force; 0 = its own frame only
    int16_t pen;    // tip 1..5 for subject, tip + 100 for background
    int16_t x;      // image column
    int16_t y;      // image row
};
static_assert(sizeof(HandWorkRecord) == 12, "HandWorkRecord is 12 bytes");

struct HandWorkLogStorage {
    HandWorkRecord* records;  // HANDWORK_LOG_SLOTS slots, or null when absent
    int32_t count;            // valid records 0 .. count-1
};

// The buffers, in allocation order. All null when absent.
extern unsigned char* RgbB;       // image B (comparison head frame), RGB_STRIDE rows
extern unsigned char* KeyMask;    // 0 subject, 2 background, MASK_STRIDE rows
extern unsigned char* WorkMask;   // fill and rounding marks, MASK_STRIDE rows
extern uint32_t* PointList;       // cell references: index y * MASK_STRIDE + x
extern unsigned char* RgbA;       // image A (frame being filtered), RGB_STRIDE rows
extern unsigned char* EdgePlanes[EDGE_PLANE_COUNT];  // indexed by EdgePlane
extern HandWorkLogStorage HandWorkLog;

// Makes all buffers exist, or none (a failure releases everything).
void allocate_work_buffers();
// Releases whatever exists; the hand-work log's count becomes 0.
void release_work_buffers();
// True when the buffers exist (they always exist together).
bool work_buffers_exist();

// A PointList entry for cell (x, y) and back.
inline uint32_t cell_ref(int x, int y) { return static_cast<uint32_t>(y) * MASK_STRIDE + x; }
