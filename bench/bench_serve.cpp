// What a track-bar drag costs on the page of `mokurina serve`: the session's own path
// from a new value to the JPEG the page draws (the plug-in's re-key through the filter
// table, the host's work around it, and the preview encoding), and the encoding alone.
#include "bench/bench_scene.h"
#include "cli/serve.h"
#include "cli/serve_media.h"
#include "cli/serve_session.h"
#include "host/color.h"
#include "shell/work_buffers.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The bench scene as two still images, INPUT and BACKGROUND, in a fresh folder.
struct SceneFiles {
    std::string dir, input, background;
    SceneFiles(int w, int h) {
        char pattern[] = "/tmp/mokurina-bench-serve-XXXXXX";
        dir = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        input = dir + "/take.png";
        background = dir + "/clean.png";
        allocate_work_buffers();
        make_bench_scene(w, h);
        std::vector<PIXEL> a(static_cast<size_t>(w) * h), b(a.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned char* pa = RgbA + y * RGB_STRIDE + 3 * x;
                const unsigned char* pb = RgbB + y * RGB_STRIDE + 3 * x;
                a[static_cast<size_t>(y) * w + x] = PIXEL{pa[0], pa[1], pa[2]};
                b[static_cast<size_t>(y) * w + x] = PIXEL{pb[0], pb[1], pb[2]};
            }
        release_work_buffers();
        std::string why;
        cli::write_image(input, w, h, a.data(), &why);
        cli::write_image(background, w, h, b.data(), &why);
    }
    ~SceneFiles() {
        std::remove(input.c_str());
        std::remove(background.c_str());
        rmdir(dir.c_str());
    }
};

void BM_ServeTrackDrag(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    SceneFiles files(w, h);
    cli::ServeOptions options;
    options.input = files.input;
    options.background = files.background;
    cli::ServeSession session(options);
    std::string why;
    if (!session.open(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::vector<unsigned char> jpeg;
    session.preview_jpeg(0, &jpeg, &why);
    int chroma = 80;
    size_t bytes = 0;
    for (auto _ : state) {
        // One step of a drag: the new value, then the preview the page asks for.
        chroma = chroma == 80 ? 81 : 80;
        benchmark::DoNotOptimize(session.set_values(0, {{"chroma_width", chroma}}));
        session.preview_jpeg(0, &jpeg, &why);
        bytes = jpeg.size();
    }
    state.counters["jpeg_kB"] = static_cast<double>(bytes) / 1024;
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ServePreviewJpeg(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    allocate_work_buffers();
    make_bench_scene(w, h);
    std::vector<PIXEL_YC> frame(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        host::rgb_to_yc_row(&frame[static_cast<size_t>(y) * w],
                            reinterpret_cast<const PIXEL*>(RgbA + y * RGB_STRIDE), w);
    release_work_buffers();
    std::vector<unsigned char> jpeg;
    for (auto _ : state) {
        cli::encode_preview_jpeg(frame.data(), w, w, h, 75, &jpeg);
        benchmark::DoNotOptimize(jpeg.data());
    }
}

BENCHMARK(BM_ServeTrackDrag)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ServePreviewJpeg)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);

}  // namespace
