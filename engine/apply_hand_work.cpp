// The hand-work stage: every active record stamps its pen footprint into KeyMask
// in log order, then every active fill record floods its region.
#include "engine/apply_hand_work.h"

#include "engine/region_fill.h"
#include "handwork/handwork_log.h"
#include "shell/work_buffers.h"

#include <cstdint>
#include <cstring>

void decode_pen(int pen, unsigned char* value, int* tip) {
    // The code is judged as the record's signed 16-bit field.
    const int code = static_cast<int16_t>(pen);
    if (code <= 99) {
        *value = KEY_SUBJECT;
        *tip = static_cast<int>(static_cast<unsigned>(code) & 7u);
    } else {
        *value = KEY_BACKGROUND;
        *tip = static_cast<int>(static_cast<unsigned>(code - BACKGROUND_PEN_OFFSET) & 7u);
    }
}

namespace {

// In force on frames `frame` to `frame` + `hold`. The end is formed exactly (64 bits):
// a frame near the int32 limit or a negative hold from a file cannot wrap around into
// a record that acts on every frame.
bool is_active(const HandWorkRecord& r, int cur) {
    const int64_t last = static_cast<int64_t>(r.frame) + r.hold;
    return r.frame <= cur && cur <= last;
}

// Writes the footprint cells that lie inside the frame; the point itself may lie outside.
void stamp(const Footprint& print, int x, int y, int w, int h, unsigned char value) {
    for (int i = 0; i < print.row_count; ++i) {
        const FootprintRow& row = print.rows[i];
        const int cy = y + row.dy;
        if (cy < 0 || cy >= h) continue;
        int first = x + row.first_dx;
        int last = x + row.last_dx;
        if (first < 0) first = 0;
        if (last > w - 1) last = w - 1;
        if (first > last) continue;
        std::memset(KeyMask + static_cast<size_t>(cy) * MASK_STRIDE + first, value,
                    static_cast<size_t>(last - first + 1));
    }
}

}  // namespace

void apply_hand_work(int cur, int w, int h) {
    // Nothing outside the planes is ever touched, whatever size comes in.
    if (KeyMask == nullptr || WorkMask == nullptr) return;
    if (w <= 0 || h <= 0 || w > MAX_FRAME_W || h > MAX_FRAME_H) return;
    std::memset(WorkMask, 0, static_cast<size_t>(h) * MASK_STRIDE);
    const int n = count();
    if (n <= 0) return;
    const HandWorkRecord* records = HandWorkLog.records;

    for (int i = 0; i < n; ++i) {
        const HandWorkRecord& r = records[i];
        if (!is_active(r, cur)) continue;
        unsigned char value;
        int tip;
        decode_pen(r.pen, &value, &tip);
        if (tip <= 1) continue;
        stamp(PEN_FOOTPRINTS[tip], r.x, r.y, w, h, value);
    }

    // All fills come after all stamps; WorkMask marks accumulate across them, so a
    // later fill never re-enters cells an earlier fill visited. A fill needs its seed
    // inside the frame, so a fill point outside it is skipped.
    for (int i = 0; i < n; ++i) {
        const HandWorkRecord& r = records[i];
        if (!is_active(r, cur)) continue;
        unsigned char value;
        int tip;
        decode_pen(r.pen, &value, &tip);
        if (tip != 1) continue;
        if (r.x < 0 || r.x >= w || r.y < 0 || r.y >= h) continue;
        if (KeyMask[static_cast<size_t>(r.y) * MASK_STRIDE + r.x] == value) continue;
        region_fill(r.x, r.y, w, h, HAND_FILL_LIMIT, value);
    }
}
