// trace_contour, mark_region, close_thin_gaps and round_contours on arbitrary masks,
// against plain reference versions (fuzz/reference_fill.h; the rounding against the
// reference of the engine tests). The outline store handed to trace_contour is
// a heap block of exactly `capacity` points (or the plug-in's own ContourStore), so
// AddressSanitizer sees a walk that stores one point too many; the marking's seed
// stack is watched the same way. Cells outside the frame must stay untouched, and
// round_contours must stay within its buffers for any strength, also outside the
// track bar's range, since the host does not clamp track values.
#include "engine/contour_rounding.h"
#include "engine/pipeline.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/reference_fill.h"
#include "tests/mask_stages/reference.h"

namespace {

int DirtyRows = MAX_FRAME_H;

Picture to_picture(const fuzz::Cells& c) {
    Picture p(c.w, c.h, 0);
    p.cells = c.v;
    return p;
}

void check_outside(int w, int h, int rows, const char* after) {
    long at = fuzz::outside_changed(KeyMask, w, h, rows, 0);
    if (at >= 0) {
        std::fprintf(stderr, "after %s\n", after);
        fuzz::fail("KeyMask changed outside the frame", at % MASK_STRIDE, at / MASK_STRIDE);
    }
    at = fuzz::outside_changed(WorkMask, w, h, rows, 0);
    if (at >= 0) {
        std::fprintf(stderr, "after %s\n", after);
        fuzz::fail("WorkMask changed outside the frame", at % MASK_STRIDE, at / MASK_STRIDE);
    }
}

void compare(const fuzz::Cells& key, const fuzz::Cells& work, const char* after, bool with_work) {
    if (!fuzz::rows_equal(KeyMask, key)) {
        std::fprintf(stderr, "after %s\n", after);
        fuzz::fail("KeyMask differs from the reference", key.w, key.h);
    }
    if (with_work && !fuzz::rows_equal(WorkMask, work)) {
        std::fprintf(stderr, "after %s\n", after);
        fuzz::fail("WorkMask differs from the reference", key.w, key.h);
    }
}

void run_trace(FuzzedDataProvider& in, fuzz::Cells& key, int w, int h) {
    const bool own_store = in.ConsumeIntegralInRange(0, 3) == 0;
    int capacity = CONTOUR_CAPACITY;
    if (!own_store) {
        switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0:
                capacity = in.ConsumeIntegralInRange(1, 8);
                break;
            case 1:
                capacity = in.ConsumeIntegralInRange(1, 200);
                break;
            case 2:
                capacity = in.ConsumeIntegralInRange(1, CONTOUR_CAPACITY);
                break;
            default:
                capacity = CONTOUR_CAPACITY;
                break;
        }
    }
    const int x0 = in.ConsumeIntegralInRange(0, w - 1);
    const int y0 = in.ConsumeIntegralInRange(0, h - 1);
    const uint8_t target = in.ConsumeBool() ? KEY_SUBJECT : KEY_BACKGROUND;
    std::vector<ContourPoint> heap_store(own_store ? 0 : capacity);
    ContourPoint* points = own_store ? ContourStore : heap_store.data();
    const int n = trace_contour(points, capacity, x0, y0, w, h, target);
    FUZZ_SAY("trace from (%d, %d) target %d capacity %d%s: %d\n", x0, y0, target, capacity,
             own_store ? " (ContourStore)" : "", n);
    static std::vector<std::pair<int, int>> expected;
    const int want = fuzz::reference_trace(key, expected, capacity, x0, y0, target);
    if (n != want)
        fuzz::fail("trace_contour outcome differs from the reference", n, want, capacity);
    if (n >= 3) {
        for (int i = 0; i < n; ++i)
            if (points[i].x != expected[i].first || points[i].y != expected[i].second)
                fuzz::fail("trace_contour point differs from the reference", i, points[i].x,
                           points[i].y);
        if (points[0].x != x0 || points[0].y != y0 || points[n - 1].x != x0 ||
            points[n - 1].y != y0)
            fuzz::fail("outline does not start and end at the start cell", n);
    }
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
    const int rows = std::min(MAX_FRAME_H, std::max(DirtyRows, h) + 2);
    DirtyRows = h;

    static const uint8_t ALPHABET[] = {0, 2};
    fuzz::Cells key;
    key.w = w;
    key.h = h;
    key.v.assign(static_cast<size_t>(w) * h, 0);
    fuzz::make_mask(in, key, ALPHABET, 2);
    fuzz::Cells work;
    work.w = w;
    work.h = h;
    work.v.assign(static_cast<size_t>(w) * h, 0);
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        static const uint8_t MARKS[] = {0, 1, 2};
        fuzz::make_mask(in, work, MARKS, 3);
    }
    std::memset(KeyMask, 0, static_cast<size_t>(rows) * MASK_STRIDE);
    std::memset(WorkMask, 0, static_cast<size_t>(rows) * MASK_STRIDE);
    fuzz::load_rows(KeyMask, key, 0);
    fuzz::load_rows(WorkMask, work, 0);
    fuzz::Cells ref_key = key;
    fuzz::Cells ref_work = work;

    const int ops = in.ConsumeIntegralInRange(1, 4);
    for (int op = 0; op < ops; ++op) {
        switch (in.ConsumeIntegralInRange(0, 4)) {
            case 0:
            case 1:
                run_trace(in, ref_key, w, h);
                check_outside(w, h, rows, "trace_contour");
                compare(ref_key, ref_work, "trace_contour", true);
                break;
            case 2: {
                const int x = in.ConsumeIntegralInRange(0, w - 1);
                const int y = in.ConsumeIntegralInRange(0, h - 1);
                // round_contours marks a region with its own value; any value must be safe.
                const uint8_t value = in.ConsumeBool()
                                          ? ref_key.at(x, y)
                                          : (in.ConsumeBool() ? KEY_SUBJECT : KEY_BACKGROUND);
                FUZZ_SAY("mark_region (%d, %d) value %d\n", x, y, value);
                mark_region(x, y, w, h, value);
                fuzz::reference_fill(ref_key, ref_work, x, y, 0, value, true);
                check_outside(w, h, rows, "mark_region");
                compare(ref_key, ref_work, "mark_region", true);
                break;
            }
            case 3:
                close_thin_gaps(w, h);
                fuzz::reference_close_gaps(ref_key);
                check_outside(w, h, rows, "close_thin_gaps");
                compare(ref_key, ref_work, "close_thin_gaps", true);
                break;
            default: {
                // Within the track bar's range against the reference; outside it only
                // the bounds are checked.
                const int strength = in.ConsumeIntegralInRange(0, 3) == 0
                                         ? fuzz::pick_int(in, 1, 10)
                                         : in.ConsumeIntegralInRange(1, 10);
                FUZZ_SAY("round_contours strength %d\n", strength);
                round_contours(w, h, strength);
                check_outside(w, h, rows, "round_contours");
                if (strength < 1 || strength > 10) return 0;
                // The reference walks every start cell in full: on large porous masks it
                // takes minutes under the sanitizers.
                if (fuzz::tolerated("slow-reference-rounding") &&
                    static_cast<long long>(w) * h > fuzz::SLOW_ROUNDING_CELLS)
                    return 0;
                Picture k = to_picture(ref_key), wk = to_picture(ref_work);
                ref_round_contours(k, wk, strength);
                ref_key.v = k.cells;
                ref_work.v = wk.cells;
                compare(ref_key, ref_work, "round_contours", true);
                break;
            }
        }
        if (in.remaining_bytes() == 0) break;
    }
    return 0;
}
