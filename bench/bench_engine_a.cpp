// The first keying stages on a realistic frame pair at the common frame sizes.
#include "bench/bench_scene.h"
#include "engine/colour_key.h"
#include "shell/work_buffers.h"

#include <benchmark/benchmark.h>

namespace {

void prepare(int w, int h) {
    static int scene_w = 0;
    static int scene_h = 0;
    if (!work_buffers_exist()) allocate_work_buffers();
    if (scene_w != w || scene_h != h) {
        make_bench_scene(w, h);
        scene_w = w;
        scene_h = h;
    }
}

void frame_sizes(benchmark::internal::Benchmark* b) {
    b->Args({720, 480})->Args({1280, 720})->Args({1920, 1080})->Args({2048, 2048});
    b->Unit(benchmark::kMillisecond);
}

void BM_rgb_box_key(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    prepare(w, h);
    for (auto _ : state) {
        rgb_box_key(w, h, 80);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_rgb_box_key)->Apply(frame_sizes);

void BM_lab_distance_key(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    prepare(w, h);
    for (auto _ : state) {
        lab_distance_key(w, h, 80);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_lab_distance_key)->Apply(frame_sizes);

}  // namespace
