// The whole pipeline through the filter table's func_proc, on arbitrary frame pairs
// of 1 x 1 to 2049 x 2049 pixels (and some impossible geometries), with arbitrary
// track and check values (the host does not clamp them to their ranges) and an
// arbitrary hand-work log (points outside the frame, negative holds, every pen code).
//
// Checks: every frame is its own heap block of exactly max_w * h pixels, so any read
// or write beyond it is seen by AddressSanitizer; a geometry the planes cannot hold
// passes unchanged; the columns between w and the stride are never written; KeyMask
// holds only 0 and 2 in the frame and 0 beside it once the key has run; and the result
// does not depend on what the planes hold outside the frame (left there by an earlier,
// larger frame): a frame keyed twice from an empty cache, with different bytes beside
// and below it in every plane, comes out the same.
#include "engine/pipeline.h"
#include "fuzz/fuzz_common.h"
#include "handwork/handwork_log.h"
#include "platform/portable_window.h"
#include "shell/parameters.h"
#include "tests/support/test_host.h"
#include "window/controls.h"

namespace {

TestHost* Host = nullptr;
const unsigned char UNTOUCHED = 0x77;

PIXEL_YC pick_pixel(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        // Any three 16-bit values, as a host in trouble might deliver.
        return PIXEL_YC{in.ConsumeIntegral<short>(), in.ConsumeIntegral<short>(),
                        in.ConsumeIntegral<short>()};
    }
    PIXEL p;
    p.r = in.ConsumeIntegral<uint8_t>();
    p.g = in.ConsumeIntegral<uint8_t>();
    p.b = in.ConsumeIntegral<uint8_t>();
    PIXEL_YC yc;
    test_rgb_to_yc(p, &yc);
    return yc;
}

// Fills the max_w * h pixels of a frame from a tile of up to 8 x 8 pixels, with a
// rectangle of another tile (the subject, when it differs between the two frames).
void draw_frame(FuzzedDataProvider& in, std::vector<PIXEL_YC>& frame, int stride,
                const std::vector<PIXEL_YC>* base) {
    if (frame.empty()) return;
    const int tw = in.ConsumeIntegralInRange(1, 8), th = in.ConsumeIntegralInRange(1, 8);
    std::vector<PIXEL_YC> tile(static_cast<size_t>(tw) * th);
    for (auto& t : tile) t = pick_pixel(in);
    const int rows = static_cast<int>(frame.size() / static_cast<size_t>(stride));
    if (base != nullptr && in.ConsumeBool()) {
        frame = *base;
    } else {
        for (size_t i = 0; i < frame.size(); ++i) {
            const int x = static_cast<int>(i % static_cast<size_t>(stride));
            const int y = static_cast<int>(i / static_cast<size_t>(stride));
            frame[i] = tile[(y % th) * tw + (x % tw)];
        }
    }
    const int rects = in.ConsumeIntegralInRange(0, 4);
    for (int r = 0; r < rects; ++r) {
        const int x0 = in.ConsumeIntegralInRange(0, stride - 1);
        const int y0 = in.ConsumeIntegralInRange(0, rows - 1);
        const int x1 = in.ConsumeIntegralInRange(x0, stride - 1);
        const int y1 = in.ConsumeIntegralInRange(y0, rows - 1);
        const PIXEL_YC a = pick_pixel(in), b = pick_pixel(in);
        const bool noisy = in.ConsumeBool();
        fuzz::Random rnd(in.ConsumeIntegral<uint64_t>());
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                frame[static_cast<size_t>(y) * stride + x] = noisy && rnd.below(2) ? b : a;
    }
}

HandWorkRecord pick_record(FuzzedDataProvider& in, int w, int h, int cur) {
    HandWorkRecord r;
    r.frame = in.ConsumeIntegralInRange(0, 3) == 0
                  ? fuzz::pick_int(in, fuzz::saturate(cur - 3LL), fuzz::saturate(cur + 3LL))
                  : fuzz::saturate(cur - static_cast<long long>(in.ConsumeIntegralInRange(0, 3)));
    r.hold = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegral<int16_t>()
                                                  : in.ConsumeIntegralInRange<int16_t>(0, 5);
    static const int16_t PENS[] = {0,   1,   2,   3,   4,    5,      6,     7,   8,
                                   99,  100, 101, 102, 103,  104,    105,   106, 107,
                                   108, 255, -1,  -8,  -100, -32768, 32767, 356};
    r.pen = in.ConsumeIntegralInRange(0, 3) == 0
                ? in.ConsumeIntegral<int16_t>()
                : PENS[in.ConsumeIntegralInRange<size_t>(0, sizeof(PENS) / sizeof(PENS[0]) - 1)];
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        r.x = in.ConsumeIntegral<int16_t>();
        r.y = in.ConsumeIntegral<int16_t>();
    } else {
        r.x = static_cast<int16_t>(in.ConsumeIntegralInRange(-4, w + 3));
        r.y = static_cast<int16_t>(in.ConsumeIntegralInRange(-4, h + 3));
    }
    return r;
}

// MOKURINA_FUZZ_IN_RANGE=id,id,...: track bars kept within their declared range, to set
// a known fault aside while the search goes on.
bool kept_in_range(int track) {
    static const char* list = std::getenv("MOKURINA_FUZZ_IN_RANGE");
    if (list == nullptr) return false;
    const char* id = TRACK_TABLE[track].identifier;
    const size_t n = std::strlen(id);
    for (const char* p = std::strstr(list, id); p != nullptr; p = std::strstr(p + 1, id))
        if ((p == list || p[-1] == ',') && (p[n] == 0 || p[n] == ',')) return true;
    return false;
}

int keep(int track, int v) {
    if (!kept_in_range(track)) return v;
    const TrackInfo& t = TRACK_TABLE[track];
    return v < t.minimum ? t.minimum : (v > t.maximum ? t.maximum : v);
}

void pick_parameters(FuzzedDataProvider& in) {
    for (int i = 0; i < Track::COUNT; ++i) {
        const TrackInfo& t = TRACK_TABLE[i];
        const int kind = in.ConsumeIntegralInRange(0, 7);
        if (kind == 0)
            Host->track[i] = fuzz::pick_int(in, t.minimum, t.maximum);
        else if (kind < 4)
            Host->track[i] = t.default_value;
        else
            Host->track[i] = in.ConsumeIntegralInRange(t.minimum, t.maximum);
        Host->track[i] = keep(i, Host->track[i]);
    }
    for (int i = 0; i < Check::COUNT; ++i)
        Host->check[i] = in.ConsumeIntegralInRange(0, 7) == 0 ? fuzz::pick_int(in, 0, 1)
                                                              : in.ConsumeIntegralInRange(0, 1);
}

bool geometry_fits(const TestHost& host) {
    return host.edit.w >= 1 && host.edit.h >= 1 && host.edit.w <= MAX_FRAME_W &&
           host.edit.h <= MAX_FRAME_H && host.edit.max_w >= host.edit.w;
}

void check_frame() {
    TestHost& host = *Host;
    if (!geometry_fits(host)) {
        if (host.last_info.ycp_edit !=
            (host.edit_buffer.empty() ? nullptr : host.edit_buffer.data()))
            fuzz::fail("frame outside the planes: ycp_edit exchanged");
        for (size_t i = 0; i < host.edit_buffer.size(); ++i)
            if (!(host.edit_buffer[i] == host.edit.image_a[i]))
                fuzz::fail("frame outside the planes was changed", static_cast<long>(i));
        return;
    }
    // The stride's columns beyond w belong to the host in both frames.
    for (int y = 0; y < host.edit.h; ++y)
        for (int x = host.edit.w; x < host.edit.max_w; ++x) {
            const size_t i = static_cast<size_t>(y) * host.edit.max_w + x;
            if (!(host.edit_buffer[i] == host.edit.image_a[i]))
                fuzz::fail("ycp_edit written beyond w", x, y);
            if (!(host.temp_buffer[i] == PIXEL_YC{-1, -1, -1}))
                fuzz::fail("ycp_temp written beyond w", x, y);
        }
    // KeyMask: untouched (the frame ended before the key) or only 0 and 2, 0 beside.
    const unsigned char first = KeyMask[0];
    const bool keyed = first != UNTOUCHED;
    for (int y = 0; y < host.edit.h; ++y) {
        const unsigned char* row = KeyMask + static_cast<size_t>(y) * MASK_STRIDE;
        for (int x = 0; x < MASK_STRIDE; ++x) {
            const unsigned char v = row[x];
            if (!keyed) {
                if (v != UNTOUCHED) fuzz::fail("KeyMask partly written", x, y, v);
            } else if (x < host.edit.w) {
                if (v != KEY_SUBJECT && v != KEY_BACKGROUND)
                    fuzz::fail("KeyMask value not 0 or 2", x, y, v);
            } else if (v != 0) {
                fuzz::fail("KeyMask written beside the frame", x, y, v);
            }
        }
    }
}

// Fills every plane outside the w x h frame (beside it in its rows, and the two rows
// below) with `v`.
void poison_outside(int w, int h, unsigned char v) {
    const int rows = h + 2 < MAX_FRAME_H ? h + 2 : MAX_FRAME_H;
    unsigned char* planes[] = {KeyMask,
                               WorkMask,
                               EdgePlanes[EDGE_CHANNEL_B],
                               EdgePlanes[EDGE_MAP_B],
                               EdgePlanes[EDGE_CHANNEL_A],
                               EdgePlanes[EDGE_MAP_A],
                               EdgePlanes[EDGE_SOBEL_TEMP],
                               EdgePlanes[EDGE_INNER]};
    for (unsigned char* plane : planes)
        for (int y = 0; y < rows; ++y) {
            const int from = y < h ? w : 0;
            std::memset(plane + static_cast<size_t>(y) * MASK_STRIDE + from, v, MASK_STRIDE - from);
        }
    for (unsigned char* rgb : {RgbA, RgbB})
        for (int y = 0; y < rows; ++y) {
            const int from = y < h ? 3 * w : 0;
            std::memset(rgb + static_cast<size_t>(y) * RGB_STRIDE + from, v, RGB_STRIDE - from);
        }
}

std::vector<PIXEL_YC> frame_result() {
    const TestHost& host = *Host;
    std::vector<PIXEL_YC> out(host.edit_buffer);
    out.insert(out.end(), host.temp_buffer.begin(), host.temp_buffer.end());
    return out;
}

void check_independent_of_outside() {
    TestHost& host = *Host;
    if (!geometry_fits(host)) return;
    reset_pipeline_state();
    poison_outside(host.edit.w, host.edit.h, 0);
    host.run_frame();
    const std::vector<PIXEL_YC> first = frame_result();
    const bool first_exchanged = host.last_info.ycp_edit != host.edit_buffer.data();
    reset_pipeline_state();
    poison_outside(host.edit.w, host.edit.h, 0xA5);
    host.run_frame();
    const std::vector<PIXEL_YC> second = frame_result();
    if ((host.last_info.ycp_edit != host.edit_buffer.data()) != first_exchanged)
        fuzz::fail("result depends on the planes outside the frame (exchange)");
    for (size_t i = 0; i < first.size(); ++i)
        if (!(first[i] == second[i])) {
            const size_t n = host.edit_buffer.size();
            const size_t j = i < n ? i : i - n;
            fuzz::fail(i < n ? "ycp_edit depends on the planes outside the frame"
                             : "ycp_temp depends on the planes outside the frame",
                       static_cast<long>(j % static_cast<size_t>(host.edit.max_w)),
                       static_cast<long>(j / static_cast<size_t>(host.edit.max_w)));
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Host = new TestHost(TestHost::Frames::pair);
    Host->start();
    Host->open_window();
    if (!work_buffers_exist()) fuzz::fail("no working buffers");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    TestHost& host = *Host;
    // Each input starts from a freshly loaded plug-in: the frame cache is keyed by frame
    // number only, so an earlier input's edge maps would otherwise stand in for this
    // input's frames and make runs irreproducible. The cache still works within an input.
    reset_pipeline_state();

    // Geometry: mostly sound, sometimes what no host should send.
    fuzz::pick_frame(in, MAX_FRAME_W + 1, &host.edit.w, &host.edit.h);
    host.edit.max_w = host.edit.w + in.ConsumeIntegralInRange(0, 8);
    switch (in.ConsumeIntegralInRange(0, 15)) {
        case 0:
            host.edit.max_w = host.edit.w - in.ConsumeIntegralInRange(1, 3);
            break;
        case 1:
            host.edit.w = in.ConsumeIntegralInRange(-2, 0);
            break;
        case 2:
            host.edit.h = in.ConsumeIntegralInRange(-2, 0);
            break;
        default:
            break;
    }
    host.edit.editing = in.ConsumeIntegralInRange(0, 15) != 0;
    host.edit.saving = in.ConsumeIntegralInRange(0, 3) == 0;
    host.edit.current = in.ConsumeIntegralInRange(0, 7) == 0 ? fuzz::pick_int(in, 0, 100)
                                                             : in.ConsumeIntegralInRange(0, 20);
    pick_parameters(in);
    // The drop-down lists' selections, any index (an invalid one leaves none selected),
    // then the notification a user's choice sends, which the filter reads them on.
    for (HWND list : {ComboBox1, ComboBox2, ComboBox3})
        if (list != nullptr)
            SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(in.ConsumeIntegralInRange(-1, 4)),
                         0);
    if (ComboBox1 != nullptr)
        host.filter.func_WndProc(host.filter.hwnd, WM_COMMAND,
                                 portable::command_wparam(ComboBox1, CBN_SELCHANGE), 0, &host,
                                 &host.filter);
    // Image B is the frame current + head_frame, when the edit has it.
    host.edit.b_frame = static_cast<long long>(host.edit.current) + host.track[Track::head_frame];
    if (in.ConsumeIntegralInRange(0, 15) == 0) host.edit.b_frame = -12345678901LL;

    host.edit.image_a.assign(host.pair_pixels(), PIXEL_YC{0, 0, 0});
    host.edit.image_b.assign(host.pair_pixels(), PIXEL_YC{0, 0, 0});
    const int stride = host.edit.max_w > 0 ? host.edit.max_w : 1;
    draw_frame(in, host.edit.image_a, stride, nullptr);
    draw_frame(in, host.edit.image_b, stride, &host.edit.image_a);

    FUZZ_SAY("%zu bytes left for the log\n", in.remaining_bytes());
    clear();
    const int records = in.ConsumeIntegralInRange(0, 48);
    for (int i = 0; i < records; ++i)
        append(pick_record(in, host.edit.w, host.edit.h, host.edit.current));

    const int runs = in.ConsumeIntegralInRange(1, 2);
    for (int run = 0; run < runs; ++run) {
        if (run > 0) {
            // The same frame redrawn after a change (the cache path), or the next frame.
            if (in.ConsumeBool()) host.edit.current += host.edit.current < INT32_MAX ? 1 : 0;
            const int t = in.ConsumeIntegralInRange(0, Track::COUNT - 1);
            host.track[t] =
                keep(t, fuzz::pick_int(in, TRACK_TABLE[t].minimum, TRACK_TABLE[t].maximum));
            host.edit.b_frame =
                static_cast<long long>(host.edit.current) + host.track[Track::head_frame];
        }
        const int rows = host.edit.h >= 1 && host.edit.h <= MAX_FRAME_H ? host.edit.h : MAX_FRAME_H;
        std::memset(KeyMask, UNTOUCHED, static_cast<size_t>(rows) * MASK_STRIDE);
        FUZZ_SAY("frame %d x %d stride %d, frame %d, B %lld, records %d, checks", host.edit.w,
                 host.edit.h, host.edit.max_w, host.edit.current, host.edit.b_frame, count());
        for (int i = 0; i < Check::COUNT; ++i) FUZZ_SAY(" %d", host.check[i]);
        FUZZ_SAY(", tracks");
        for (int i = 0; i < Track::COUNT; ++i) FUZZ_SAY(" %d", host.track[i]);
        FUZZ_SAY("\n");
        host.run_frame();
        check_frame();
    }
    if (in.ConsumeIntegralInRange(0, 3) == 3) check_independent_of_outside();
    // Give the frames back, so that no input leaves more blocks allocated than it found
    // (libFuzzer would rerun it looking for a leak).
    std::vector<PIXEL_YC>().swap(host.edit.image_a);
    std::vector<PIXEL_YC>().swap(host.edit.image_b);
    std::vector<PIXEL_YC>().swap(host.edit_buffer);
    std::vector<PIXEL_YC>().swap(host.temp_buffer);
    return 0;
}
