// Edge completion, the large-grain passes, thin-gap closing and contour rounding on a
// realistic key mask at the common frame sizes, one by one and as the pipeline chains
// them with the default settings.
#include "engine/contour_rounding.h"
#include "engine/edge_completion.h"
#include "engine/pipeline.h"
#include "engine/region_fill.h"
#include "shell/work_buffers.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const int DEFAULT_GRAIN_LIMIT = 3 * 7000;
const int DEFAULT_ROUND_STRENGTH = 5;
const int DEFAULT_EDGE_FILL = 2;

struct BenchRandom {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
    double unit() { return (next() >> 8) * (1.0 / 16777216.0); }
};

void fill_square(unsigned char* plane, int w, int h, int x0, int y0, int size, unsigned char v,
                 BenchRandom& rng, int keep_in_four) {
    for (int y = y0; y < y0 + size && y < h; ++y)
        for (int x = x0; x < x0 + size && x < w; ++x)
            if (rng.below(4) < keep_in_four) plane[y * MASK_STRIDE + x] = v;
}

// KeyMask: a subject blob over about a third of the frame whose rim wanders in lobes and
// is ragged by a few cells, with holes of all sizes (two above the default grain limit)
// and subject specks in the background. Edge plane 5: broken edge lines and loose dots
// inside the subject.
void draw_scene(int w, int h) {
    BenchRandom rng{0x2545F491u};
    const double cx = w * 0.48, cy = h * 0.52;
    const double rx = w * 0.33, ry = h * 0.33;
    const double scale = rx < ry ? rx : ry;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = (x - cx) / rx, dy = (y - cy) / ry;
            const double angle = std::atan2(dy, dx);
            const double rim = 1.0 + 0.06 * std::sin(5 * angle) + 0.03 * std::sin(13 * angle + 1);
            const double inside_by = (rim - std::sqrt(dx * dx + dy * dy)) * scale;
            const bool subject = inside_by + (rng.unit() - 0.5) * 6.0 > 0;
            KeyMask[y * MASK_STRIDE + x] = subject ? KEY_SUBJECT : KEY_BACKGROUND;
        }
    const int small_features = w * h / 10000;
    for (int i = 0; i < small_features; ++i) {
        const int x = rng.below(w), y = rng.below(h);
        const bool in_subject = KeyMask[y * MASK_STRIDE + x] == KEY_SUBJECT;
        fill_square(KeyMask, w, h, x, y, 1 + rng.below(in_subject ? 8 : 4),
                    in_subject ? KEY_BACKGROUND : KEY_SUBJECT, rng, 3);
    }
    // Holes around the default limit of 21,000 cells at 1920 x 1080 (one below, two above).
    const int hole_w = w / 12, hole_h = h / 8;
    const int holes[3][2] = {{-hole_w, -hole_h / 2}, {hole_w / 2, -hole_h}, {-hole_w / 2, hole_h}};
    for (int i = 0; i < 3; ++i) {
        const int size_w = hole_w + (i - 1) * hole_w / 8;
        for (int y = 0; y < hole_h; ++y)
            for (int x = 0; x < size_w; ++x) {
                const int px = static_cast<int>(cx) + holes[i][0] + x;
                const int py = static_cast<int>(cy) + holes[i][1] + y;
                if (px >= 0 && px < w && py >= 0 && py < h)
                    KeyMask[py * MASK_STRIDE + px] = KEY_BACKGROUND;
            }
    }

    unsigned char* const edges = EdgePlanes[EDGE_INNER];
    for (int y = 0; y < h; ++y) std::memset(edges + y * MASK_STRIDE, 0, MASK_STRIDE);
    const int segments = w * h / 4000;
    for (int i = 0; i < segments; ++i) {
        int x = rng.below(w), y = rng.below(h);
        const int step_x = rng.below(3) - 1, step_y = rng.below(3) - 1;
        const int length = 10 + rng.below(70);
        for (int s = 0; s < length; ++s, x += step_x, y += step_y) {
            if (x < 0 || x >= w || y < 0 || y >= h) break;
            if (KeyMask[y * MASK_STRIDE + x] != KEY_SUBJECT) continue;
            if (rng.below(7) != 0) edges[y * MASK_STRIDE + x] = 1;  // gaps of a cell or two
        }
    }
    const int dots = w * h / 200;
    for (int i = 0; i < dots; ++i) {
        const int x = rng.below(w), y = rng.below(h);
        if (KeyMask[y * MASK_STRIDE + x] == KEY_SUBJECT) edges[y * MASK_STRIDE + x] = 1;
    }
}

struct SavedPlanes {
    int w = 0, h = 0;
    std::vector<unsigned char> key;      // the scene's KeyMask
    std::vector<unsigned char> edges;    // the scene's edge plane 5
    std::vector<unsigned char> rounded;  // KeyMask as round_contours finds it by default
};
SavedPlanes Saved;

void save(std::vector<unsigned char>& to, const unsigned char* plane, int h) {
    to.assign(plane, plane + static_cast<size_t>(h) * MASK_STRIDE);
}
void restore(unsigned char* plane, const std::vector<unsigned char>& from) {
    std::memcpy(plane, from.data(), from.size());
}

void prepare(int w, int h) {
    if (!work_buffers_exist()) allocate_work_buffers();
    if (Saved.w == w && Saved.h == h) return;
    draw_scene(w, h);
    save(Saved.key, KeyMask, h);
    save(Saved.edges, EdgePlanes[EDGE_INNER], h);
    fill_background_grains(w, h, DEFAULT_GRAIN_LIMIT);
    erase_subject_grains(w, h, DEFAULT_GRAIN_LIMIT);
    close_thin_gaps(w, h);
    save(Saved.rounded, KeyMask, h);
    Saved.w = w;
    Saved.h = h;
}

void frame_sizes(benchmark::internal::Benchmark* b) {
    b->Args({720, 480})->Args({1280, 720})->Args({1920, 1080})->Args({2048, 2048});
    b->Unit(benchmark::kMillisecond);
}

// Runs `stage` on fresh copies of the planes it changes; the copying is not timed.
template <typename Stage>
void run(benchmark::State& state, const std::vector<unsigned char>& key_from, bool edges,
         Stage stage) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    prepare(w, h);
    for (auto _ : state) {
        state.PauseTiming();
        restore(KeyMask, key_from);
        if (edges) restore(EdgePlanes[EDGE_INNER], Saved.edges);
        state.ResumeTiming();
        stage(w, h);
        benchmark::ClobberMemory();
    }
}

void BM_complete_edges(benchmark::State& state) {
    prepare(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    run(state, Saved.key, true, [](int w, int h) { complete_edges(w, h, DEFAULT_EDGE_FILL); });
}
BENCHMARK(BM_complete_edges)->Apply(frame_sizes);

void BM_fill_background_grains(benchmark::State& state) {
    prepare(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    run(state, Saved.key, false,
        [](int w, int h) { fill_background_grains(w, h, DEFAULT_GRAIN_LIMIT); });
}
BENCHMARK(BM_fill_background_grains)->Apply(frame_sizes);

void BM_erase_subject_grains(benchmark::State& state) {
    prepare(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    run(state, Saved.key, false,
        [](int w, int h) { erase_subject_grains(w, h, DEFAULT_GRAIN_LIMIT); });
}
BENCHMARK(BM_erase_subject_grains)->Apply(frame_sizes);

void BM_close_thin_gaps(benchmark::State& state) {
    prepare(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    run(state, Saved.key, false, [](int w, int h) { close_thin_gaps(w, h); });
}
BENCHMARK(BM_close_thin_gaps)->Apply(frame_sizes);

void BM_round_contours(benchmark::State& state) {
    prepare(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    run(state, Saved.rounded, false,
        [](int w, int h) { round_contours(w, h, DEFAULT_ROUND_STRENGTH); });
}
BENCHMARK(BM_round_contours)->Apply(frame_sizes);

// Contour rounding on porous 2048x2048 masks: subject noise of one cell in `range(0)`,
// which growth joins into one region whose outlines are far longer than the outline
// store; thousands of start cells walk into them.
void BM_round_contours_porous(benchmark::State& state) {
    const int w = MAX_FRAME_W, h = MAX_FRAME_H;
    const uint32_t one_in = static_cast<uint32_t>(state.range(0));
    prepare(w, h);
    BenchRandom rng{0x9E3779B9u};
    std::vector<unsigned char> noise(static_cast<size_t>(h) * MASK_STRIDE, KEY_BACKGROUND);
    for (unsigned char& cell : noise)
        if (rng.next() % one_in == 0) cell = KEY_SUBJECT;
    for (auto _ : state) {
        state.PauseTiming();
        restore(KeyMask, noise);
        state.ResumeTiming();
        round_contours(w, h, static_cast<int>(state.range(1)));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_round_contours_porous)
    ->ArgsProduct({{3, 4, 6, 8}, {1, 5, 10}})
    ->Unit(benchmark::kMillisecond);

// These stages as the default pipeline runs them (the mask smoothing between them
// belongs to another stage and is left out).
void BM_engine_b_default_chain(benchmark::State& state) {
    prepare(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    run(state, Saved.key, true, [](int w, int h) {
        complete_edges(w, h, DEFAULT_EDGE_FILL);
        fill_background_grains(w, h, DEFAULT_GRAIN_LIMIT);
        erase_subject_grains(w, h, DEFAULT_GRAIN_LIMIT);
        close_thin_gaps(w, h);
        round_contours(w, h, DEFAULT_ROUND_STRENGTH);
        fill_background_grains(w, h, DEFAULT_GRAIN_LIMIT);
    });
}
BENCHMARK(BM_engine_b_default_chain)->Apply(frame_sizes);

}  // namespace

// ---- compositing as the pipeline meets it ------------------------------------------------
// The frame has just been copied in by the host (12 MB at 1920 x 1080) and is no longer
// in the caches; KeyMask is the refined mask. Painted for each mask type.
#include "engine/compositing.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Writes the bytes back to memory and out of every cache, as the host's copy of a
// large frame leaves them by the time the pipeline composes.
void flush(const void* bytes, size_t n) {
#if defined(__SSE2__)
    const char* p = static_cast<const char*>(bytes);
    for (size_t i = 0; i < n; i += 64) _mm_clflush(p + i);
    _mm_mfence();
#else
    (void)bytes;
    (void)n;
#endif
}

// Runs `paint` on a frame fresh from the host: copied in, then out of the caches.
template <typename Paint>
void on_fresh_frame(benchmark::State& state, Paint paint) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    prepare(w, h);
    restore(KeyMask, Saved.rounded);
    const size_t pixels = static_cast<size_t>(w) * h;
    std::vector<PIXEL_YC> source(pixels, PIXEL_YC{1000, 20, -30}), frame(pixels);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(frame.data(), source.data(), pixels * sizeof(PIXEL_YC));
        flush(frame.data(), pixels * sizeof(PIXEL_YC));
        state.ResumeTiming();
        paint(frame.data(), w, h);
        benchmark::ClobberMemory();
    }
}

void BM_compose_output_fresh_frame(benchmark::State& state) {
    const int mask_type = static_cast<int>(state.range(2));
    on_fresh_frame(state, [mask_type](PIXEL_YC* frame, int w, int h) {
        const PIXEL_YC blue = {467, 2048, -333};
        const PIXEL_YC red = {1220, -688, 2048};
        compose_output(frame, w, w, h, mask_type, blue, red);
    });
}
BENCHMARK(BM_compose_output_fresh_frame)->Apply([](benchmark::internal::Benchmark* b) {
    for (int mask_type = 1; mask_type <= 3; ++mask_type)
        b->Args({720, 480, mask_type})->Args({1920, 1080, mask_type});
    b->Unit(benchmark::kMillisecond);
});

// The floor for compositing: the whole fresh frame overwritten with one colour.
void BM_fill_fresh_frame(benchmark::State& state) {
    on_fresh_frame(state, [](PIXEL_YC* frame, int w, int h) {
        std::fill(frame, frame + static_cast<size_t>(w) * h, PIXEL_YC{467, 2048, -333});
    });
}
BENCHMARK(BM_fill_fresh_frame)->Args({720, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace
