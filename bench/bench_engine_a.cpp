// The first keying stages on a realistic frame pair at the common frame sizes: the two
// colour keys, the edge line map, the inner edge map, the majority rule, the overlay,
// compositing, and these stages together as a re-key at the default settings runs them.
#include "bench/bench_scene.h"
#include "engine/colour_key.h"
#include "engine/colour_key_roots.h"
#include "engine/compositing.h"
#include "engine/edge_line_map.h"
#include "engine/inner_edges.h"
#include "shell/work_buffers.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

const int CHROMA_WIDTH = 80;  // the defaults of the track bars
const int EDGE_SENS_UPPER = 225;
const int EDGE_SENS_LOWER = 200;
const int EDGE_SPLIT_PCT = 70;

// The scene of the current size, with both edge maps, the inner edge map and the key
// built from it, so that every stage sees the input it meets in the pipeline. Other
// benchmarks share the working buffers, so every benchmark starts by putting them back.
struct SavedScene {
    int w = 0;
    int h = 0;
    std::vector<unsigned char> rgb_a, rgb_b, map_b, map_a, inner, mask;
};
SavedScene Saved;

void save(std::vector<unsigned char>& to, const unsigned char* from, size_t bytes) {
    to.assign(from, from + bytes);
}

void prepare(int w, int h) {
    if (!work_buffers_exist()) allocate_work_buffers();
    if (Saved.w != w || Saved.h != h) {
        make_bench_scene(w, h);
        build_edge_line_map(w, h, RgbB, EDGE_MAP_B);
        build_edge_line_map(w, h, RgbA, EDGE_MAP_A);
        build_inner_edge_map(w, h, EDGE_SENS_UPPER, EDGE_SENS_LOWER, EDGE_SPLIT_PCT);
        rgb_box_key(w, h, CHROMA_WIDTH);
        save(Saved.rgb_a, RgbA, RGB_PLANE_BYTES);
        save(Saved.rgb_b, RgbB, RGB_PLANE_BYTES);
        save(Saved.map_b, EdgePlanes[EDGE_MAP_B], BYTE_PLANE_BYTES);
        save(Saved.map_a, EdgePlanes[EDGE_MAP_A], BYTE_PLANE_BYTES);
        save(Saved.inner, EdgePlanes[EDGE_INNER], BYTE_PLANE_BYTES);
        save(Saved.mask, KeyMask, BYTE_PLANE_BYTES);
        Saved.w = w;
        Saved.h = h;
    }
    std::memcpy(RgbA, Saved.rgb_a.data(), RGB_PLANE_BYTES);
    std::memcpy(RgbB, Saved.rgb_b.data(), RGB_PLANE_BYTES);
    std::memcpy(EdgePlanes[EDGE_MAP_B], Saved.map_b.data(), BYTE_PLANE_BYTES);
    std::memcpy(EdgePlanes[EDGE_MAP_A], Saved.map_a.data(), BYTE_PLANE_BYTES);
    std::memcpy(EdgePlanes[EDGE_INNER], Saved.inner.data(), BYTE_PLANE_BYTES);
    std::memcpy(KeyMask, Saved.mask.data(), BYTE_PLANE_BYTES);
}

void restore(unsigned char* plane, const std::vector<unsigned char>& saved, int h) {
    std::memcpy(plane, saved.data(), static_cast<size_t>(h) * MASK_STRIDE);
}

void frame_sizes(benchmark::internal::Benchmark* b) {
    b->Args({720, 480})->Args({1280, 720})->Args({1920, 1080})->Args({2048, 2048});
    b->Unit(benchmark::kMillisecond);
}

int width(const benchmark::State& state) {
    return static_cast<int>(state.range(0));
}
int height(const benchmark::State& state) {
    return static_cast<int>(state.range(1));
}

void BM_rgb_box_key(benchmark::State& state) {
    const int w = width(state);
    const int h = height(state);
    prepare(w, h);
    for (auto _ : state) {
        rgb_box_key(w, h, CHROMA_WIDTH);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_rgb_box_key)->Apply(frame_sizes);

void BM_lab_distance_key(benchmark::State& state) {
    const int w = width(state);
    const int h = height(state);
    prepare(w, h);
    for (auto _ : state) {
        lab_distance_key(w, h, CHROMA_WIDTH);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_lab_distance_key)->Apply(frame_sizes);

// Both keys at 1920 x 1080 across the tolerance: the narrower it is, the more pixels the
// L*a*b* key leaves to its estimates (the box key's cost does not depend on it).
void tolerances(benchmark::internal::Benchmark* b) {
    for (int chroma_width : {10, 30, 80, 255}) b->Args({1920, 1080, chroma_width});
    b->Unit(benchmark::kMillisecond);
}

void BM_rgb_box_key_by_tolerance(benchmark::State& state) {
    const int w = width(state);
    const int h = height(state);
    const int chroma_width = static_cast<int>(state.range(2));
    prepare(w, h);
    for (auto _ : state) {
        rgb_box_key(w, h, chroma_width);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_rgb_box_key_by_tolerance)->Apply(tolerances);

void BM_lab_distance_key_by_tolerance(benchmark::State& state) {
    const int w = width(state);
    const int h = height(state);
    const int chroma_width = static_cast<int>(state.range(2));
    prepare(w, h);
    for (auto _ : state) {
        lab_distance_key(w, h, chroma_width);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_lab_distance_key_by_tolerance)->Apply(tolerances);

// The cube root of the formula (ours, correctly rounded) and its estimates, against the
// C library's pow, over a sweep of the formula's range.
template <double (*Power)(double)>
void power_sweep(benchmark::State& state) {
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) sum += Power(0.0705 + i * 0.00094);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
double library_power(double t) {
    return std::pow(t, 1.0 / 3.0);
}
BENCHMARK(power_sweep<power_one_third>)->Name("BM_power_one_third");
BENCHMARK(power_sweep<estimate_power_one_third>)->Name("BM_estimate_power_one_third");
BENCHMARK(power_sweep<library_power>)->Name("BM_library_pow");

void BM_build_edge_line_map(benchmark::State& state) {
    const int w = width(state);
    const int h = height(state);
    prepare(w, h);
    for (auto _ : state) {
        build_edge_line_map(w, h, RgbA, EDGE_MAP_A);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_build_edge_line_map)->Apply(frame_sizes);

void BM_build_inner_edge_map(benchmark::State& state) {
    const int w = width(state);
    const int h = height(state);
    prepare(w, h);
    for (auto _ : state) {
        build_inner_edge_map(w, h, EDGE_SENS_UPPER, EDGE_SENS_LOWER, EDGE_SPLIT_PCT);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_build_inner_edge_map)->Apply(frame_sizes);

void BM_despeckle_inner_edges(benchmark::State& state) {
    const int w = width(state);
    const int h = height(state);
    prepare(w, h);
    for (auto _ : state) {
        state.PauseTiming();
        restore(EdgePlanes[EDGE_INNER], Saved.inner, h);
        state.ResumeTiming();
        despeckle_inner_edges(w, h);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_despeckle_inner_edges)->Apply(frame_sizes);

void BM_overlay_inner_edges(benchmark::State& state) {
    const int w = width(state);
    const int h = height(state);
    prepare(w, h);
    for (auto _ : state) {
        overlay_inner_edges(w, h);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_overlay_inner_edges)->Apply(frame_sizes);

void BM_smooth_key_mask(benchmark::State& state) {
    const int w = width(state);
    const int h = height(state);
    prepare(w, h);
    for (auto _ : state) {
        state.PauseTiming();
        restore(KeyMask, Saved.mask, h);
        state.ResumeTiming();
        smooth_key_mask(w, h);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_smooth_key_mask)->Apply(frame_sizes);

// A host frame for compositing (type 1: the background painted).
std::vector<PIXEL_YC> Frame(static_cast<size_t>(MAX_FRAME_W) * MAX_FRAME_H);

FILTER_PROC_INFO host_frame(int w, int h) {
    FILTER_PROC_INFO info = {};
    info.ycp_edit = Frame.data();
    info.w = w;
    info.h = h;
    info.max_w = w;
    return info;
}

void BM_compose_output(benchmark::State& state) {
    const int w = width(state);
    const int h = height(state);
    prepare(w, h);
    FILTER_PROC_INFO info = host_frame(w, h);
    const PIXEL_YC blue = {467, 2048, -333};
    for (auto _ : state) {
        compose_output(info.ycp_edit, info.max_w, w, h, 1, blue, blue);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_compose_output)->Apply(frame_sizes);

// These stages as a re-key at the default settings runs them (the other stages of the
// pipeline left out): key, inner edge map, despeckling, overlay, two smoothings and
// compositing.
void BM_rekey_stages_of_this_group(benchmark::State& state) {
    const int w = width(state);
    const int h = height(state);
    prepare(w, h);
    FILTER_PROC_INFO info = host_frame(w, h);
    const PIXEL_YC blue = {467, 2048, -333};
    for (auto _ : state) {
        std::memset(KeyMask, 0, static_cast<size_t>(h) * MASK_STRIDE);
        rgb_box_key(w, h, CHROMA_WIDTH);
        build_inner_edge_map(w, h, EDGE_SENS_UPPER, EDGE_SENS_LOWER, EDGE_SPLIT_PCT);
        despeckle_inner_edges(w, h);
        overlay_inner_edges(w, h);
        smooth_key_mask(w, h);
        smooth_key_mask(w, h);
        compose_output(info.ycp_edit, info.max_w, w, h, 1, blue, blue);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_rekey_stages_of_this_group)->Apply(frame_sizes);

}  // namespace
