// The whole pipeline through the filter table, as a host drives it: the re-key of a
// cached frame (what a track-bar drag costs) and a new frame with both edge maps.
#include "bench/pipeline_rig.h"
#include "host/color.h"
#include "shell/parameters.h"
#include "shell/work_buffers.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

void set_size(benchmark::State& state, int* w, int* h) {
    *w = static_cast<int>(state.range(0));
    *h = static_cast<int>(state.range(1));
}

void BM_PipelineRekey(benchmark::State& state) {
    int w, h;
    set_size(state, &w, &h);
    PipelineRig rig(w, h);
    rig.host->set_check(Check::precise_chroma, static_cast<int>(state.range(2)));
    rig.host->process(0);
    int chroma = 80;
    for (auto _ : state) {
        // A track-bar drag: a parameter changes, the frame stays.
        rig.host->set_track(Track::chroma_width, chroma);
        chroma = chroma == 80 ? 81 : 80;
        benchmark::DoNotOptimize(rig.host->process(0));
    }
}

void BM_PipelineNewFrame(benchmark::State& state) {
    int w, h;
    set_size(state, &w, &h);
    PipelineRig rig(w, h);
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.host->process(n));
        n ^= 1;
    }
}

void sizes(benchmark::internal::Benchmark* b, bool with_precise) {
    const int dims[][2] = {{720, 480}, {1280, 720}, {1920, 1080}, {2048, 2048}};
    for (const auto& d : dims) {
        if (with_precise) {
            b->Args({d[0], d[1], 0});
            b->Args({d[0], d[1], 1});
        } else {
            b->Args({d[0], d[1]});
        }
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PipelineRekey)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); });
BENCHMARK(BM_PipelineNewFrame)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); });

}  // namespace

namespace {

// What the host's own conversion of one frame costs (image B is converted on every
// processed frame), to tell the host's share of a re-key from the plug-in's.
void BM_HostYcToRgbFrame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<PIXEL_YC> yc(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < yc.size(); ++i) {
        PIXEL p = {static_cast<unsigned char>(i * 7), static_cast<unsigned char>(i * 13),
                   static_cast<unsigned char>(i * 29)};
        yc[i] = host::rgb_to_yc(p);
    }
    std::vector<PIXEL> rgb(yc.size());
    for (auto _ : state) {
        for (int y = 0; y < h; ++y)
            host::yc_to_rgb_row(&rgb[static_cast<size_t>(y) * w], &yc[static_cast<size_t>(y) * w],
                                w);
        benchmark::DoNotOptimize(rgb.data());
    }
}

// The host's own work in one process() call, without the plug-in: the frame copied into
// ycp_edit, ycp_temp cleared, and `state.range(2)` frames converted to RGB rows of the
// plug-in's stride (image B on a re-key; A and B on a new frame). A re-key or new frame
// above less this is the plug-in's share.
void BM_HostShare(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int conversions = static_cast<int>(state.range(2));
    std::vector<PIXEL_YC> frame(static_cast<size_t>(w) * h), edit, temp;
    for (size_t i = 0; i < frame.size(); ++i) {
        PIXEL p = {static_cast<unsigned char>(i * 7), static_cast<unsigned char>(i * 13),
                   static_cast<unsigned char>(i * 29)};
        frame[i] = host::rgb_to_yc(p);
    }
    std::vector<unsigned char> rgb(static_cast<size_t>(RGB_STRIDE) * h);
    for (auto _ : state) {
        host::load_frame_buffers(frame.data(), frame.size(), &edit, &temp);
        for (int c = 0; c < conversions; ++c)
            for (int y = 0; y < h; ++y)
                host::yc_to_rgb_row(
                    reinterpret_cast<PIXEL*>(&rgb[static_cast<size_t>(y) * RGB_STRIDE]),
                    &edit[static_cast<size_t>(y) * w], w);
        benchmark::DoNotOptimize(rgb.data());
        benchmark::DoNotOptimize(temp.data());
    }
}

BENCHMARK(BM_HostShare)->Apply([](benchmark::internal::Benchmark* b) {
    const int dims[][2] = {{720, 480}, {1280, 720}, {1920, 1080}, {2048, 2048}};
    for (int conversions = 1; conversions <= 2; ++conversions)
        for (const auto& d : dims) b->Args({d[0], d[1], conversions});
    b->Unit(benchmark::kMillisecond);
});

BENCHMARK(BM_HostYcToRgbFrame)
    ->Args({720, 480})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Args({2048, 2048})
    ->Unit(benchmark::kMillisecond);

}  // namespace
