// region_fill and the two large-grain passes on arbitrary masks and pre-marked
// WorkMask cells, against a plain reference fill (fuzz/reference_fill.h). Every series of calls
// must leave the same KeyMask and WorkMask cells as the reference, never touch a cell outside the
// frame, and never write a PointList entry at or beyond the limit; the seed stack's bounds are
// watched by AddressSanitizer.
#include "engine/region_fill.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/reference_fill.h"

namespace {

// Draws a frame from the fuzz bytes and runs one to six operations on it twice, through the global
// work buffers and on plain copies, comparing after each. The buffers are allocated once and
// outlive an input, so each input first clears what the last one left. guard_list and check_list
// bracket each operation and need the same limit.
const uint32_t LIST_GUARD = 0xA5A5A5A5u;
const int LIST_GUARD_ENTRIES = 64;
// Starts at the full height, so the first input clears every row.
int DirtyRows = MAX_FRAME_H;  // rows the last input may have touched

bool plane_equals(const unsigned char* plane, const fuzz::Cells& p) {
    return fuzz::rows_equal(plane, p);
}

// The default range straddles the paint-or-keep boundary of a region covering the whole frame: 12
// cells give 10 to 14, and such a region is painted at limit 12 but only marked at 11.
int pick_limit(FuzzedDataProvider& in, int cells) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0:
            return in.ConsumeIntegralInRange(0, 3);
        case 1:
            return in.ConsumeIntegralInRange(0, cells + 1);
        case 2:
            return 3 * 7000;
        case 3:
            return HAND_FILL_LIMIT;
        case 4:
            return fuzz::pick_int(in, 0, HAND_FILL_LIMIT);
        default:
            return in.ConsumeIntegralInRange(cells > 2 ? cells - 2 : 0, cells + 2);
    }
}

// Entries 0 to limit - 1 belong to the fill, so limit 10 guards entries 10 to 73, cut off at the
// list's end.
void guard_list(int limit) {
    if (limit < 0 || limit >= POINT_LIST_CAPACITY) return;
    const int end = limit + LIST_GUARD_ENTRIES < POINT_LIST_CAPACITY ? limit + LIST_GUARD_ENTRIES
                                                                     : POINT_LIST_CAPACITY;
    for (int i = limit; i < end; ++i) PointList[i] = LIST_GUARD;
}

void check_list(int limit) {
    if (limit < 0 || limit >= POINT_LIST_CAPACITY) return;
    const int end = limit + LIST_GUARD_ENTRIES < POINT_LIST_CAPACITY ? limit + LIST_GUARD_ENTRIES
                                                                     : POINT_LIST_CAPACITY;
    for (int i = limit; i < end; ++i)
        if (PointList[i] != LIST_GUARD)
            fuzz::fail("PointList written at or beyond the limit", i, limit);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    allocate_work_buffers();
    if (!work_buffers_exist()) fuzz::fail("no working buffers");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    int w, h;
    fuzz::pick_frame(in, MAX_FRAME_W, &w, &h);
    // Spans the taller of the last and current frames plus two rows, within the buffer: height 40
    // after height 100 clears and checks 102 rows.
    const int rows = std::min(MAX_FRAME_H, std::max(DirtyRows, h) + 2);
    DirtyRows = h;

    // The mask: mostly 0 and 2; sometimes other byte values as well.
    static const uint8_t ALPHABET[] = {0, 2, 1, 3, 255};
    // One draw in eight admits all five values; otherwise only the first two count, so 0 and 2
    // must stay in front.
    const int alphabet_size = in.ConsumeIntegralInRange(0, 7) == 0 ? 5 : 2;
    fuzz::Cells key;
    key.w = w;
    key.h = h;
    key.v.assign(static_cast<size_t>(w) * h, 0);
    fuzz::make_mask(in, key, ALPHABET, alphabet_size);

    // WorkMask: free, or with some cells already closed (1 fill marks, 2 chord marks).
    fuzz::Cells work;
    work.w = w;
    work.h = h;
    work.v.assign(static_cast<size_t>(w) * h, 0);
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        static const uint8_t MARKS[] = {0, 1, 2, 7};
        fuzz::make_mask(in, work, MARKS, 4);
    }

    std::memset(KeyMask, 0, static_cast<size_t>(rows) * MASK_STRIDE);
    std::memset(WorkMask, 0, static_cast<size_t>(rows) * MASK_STRIDE);
    fuzz::load_rows(KeyMask, key, 0);
    fuzz::load_rows(WorkMask, work, 0);
    // Copied once, not per operation: both sides carry their own results forward, so later calls
    // meet the marks and paint of earlier ones.
    fuzz::Cells ref_key = key;
    fuzz::Cells ref_work = work;

    const int ops = in.ConsumeIntegralInRange(1, 6);
    for (int op = 0; op < ops; ++op) {
        const int kind = in.ConsumeIntegralInRange(0, 5);
        const int limit = pick_limit(in, w * h);
        // Set anew for each call, since an earlier fill with a higher limit may rightly have
        // listed cells here.
        guard_list(limit);
        FUZZ_SAY("op %d: kind %d limit %d\n", op, kind, limit);
        // Marks pile up over these fills, and a seed on a marked cell changes nothing; a grain
        // pass starts by clearing WorkMask.
        if (kind <= 3) {
            const int x = in.ConsumeIntegralInRange(0, w - 1);
            const int y = in.ConsumeIntegralInRange(0, h - 1);
            const uint8_t value = in.ConsumeBool() ? KEY_BACKGROUND : KEY_SUBJECT;
            region_fill(x, y, w, h, limit, value);
            fuzz::reference_fill(ref_key, ref_work, x, y, limit, value, false);
        } else if (kind == 4) {
            fill_background_grains(w, h, limit);
            fuzz::reference_grains(ref_key, ref_work, limit, false);
        } else {
            erase_subject_grains(w, h, limit);
            fuzz::reference_grains(ref_key, ref_work, limit, true);
        }
        check_list(limit);
        if (!plane_equals(KeyMask, ref_key))
            fuzz::fail("KeyMask differs from the reference", op, kind);
        if (!plane_equals(WorkMask, ref_work))
            fuzz::fail("WorkMask differs from the reference", op, kind);
        long at = fuzz::outside_changed(KeyMask, w, h, rows, 0);
        if (at >= 0)
            fuzz::fail("KeyMask changed outside the frame", at % MASK_STRIDE, at / MASK_STRIDE);
        at = fuzz::outside_changed(WorkMask, w, h, rows, 0);
        if (at >= 0)
            fuzz::fail("WorkMask changed outside the frame", at % MASK_STRIDE, at / MASK_STRIDE);
        // With no bytes left each draw returns its range's minimum, so further rounds would only
        // repeat one fill at cell (0, 0) with limit 0.
        if (in.remaining_bytes() == 0) break;
    }
    return 0;
}
