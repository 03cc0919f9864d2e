// The host's colour conversion of one 1920x1080 frame each way, per kernel (0 plain,
// 1 SSE2, 2 AVX2 where the processor has it); the label names the kernel. And the host's
// other work on a frame it filters: the copy into ycp_edit and the cleared ycp_temp.
#include "host/color.h"
#include "host/host.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

const int W = 1920, H = 1080;

const host::ColorKernel* kernel_of(benchmark::State& state) {
    int count = 0;
    const host::ColorKernel* kernels = host::color_kernels(&count);
    const int k = static_cast<int>(state.range(0));
    // Both conversion benchmarks register indices 0 to 2 whatever the processor offers, so an
    // index past the list is reported as skipped. The null return tells the caller to leave before
    // it uses a kernel.
    if (k >= count) {
        state.SkipWithError("kernel not available here");
        return nullptr;
    }
    state.SetLabel(kernels[k].name);
    return &kernels[k];
}

std::vector<PIXEL> test_picture() {
    std::vector<PIXEL> rgb(static_cast<size_t>(W) * H);
    // The multipliers are odd, so each channel passes through all 256 byte values in any 256
    // consecutive pixels as the products wrap. Pixel 100 gets 700, 1300 and 2900 modulo 256, that
    // is 188, 20 and 84.
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = {static_cast<unsigned char>(i * 7), static_cast<unsigned char>(i * 13),
                  static_cast<unsigned char>(i * 29)};
    return rgb;
}

void BM_ColorToRgbFrame(benchmark::State& state) {
    const host::ColorKernel* kernel = kernel_of(state);
    if (kernel == nullptr) return;
    std::vector<PIXEL> rgb = test_picture();
    std::vector<PIXEL_YC> yc(rgb.size());
    // The input is prepared outside the timed loop with the single-pixel conversion, so it is the
    // same whichever kernel is measured. The picture in rgb is then overwritten as the output.
    for (size_t i = 0; i < rgb.size(); ++i) yc[i] = host::rgb_to_yc(rgb[i]);
    for (auto _ : state) {
        for (int y = 0; y < H; ++y)
            kernel->to_rgb(&rgb[static_cast<size_t>(y) * W], &yc[static_cast<size_t>(y) * W], W);
        benchmark::DoNotOptimize(rgb.data());
    }
}

void BM_ColorToYcFrame(benchmark::State& state) {
    const host::ColorKernel* kernel = kernel_of(state);
    if (kernel == nullptr) return;
    std::vector<PIXEL> rgb = test_picture();
    std::vector<PIXEL_YC> yc(rgb.size());
    for (auto _ : state) {
        // Rows are packed without padding, so row y starts at pixel y * W and the kernel is called
        // once per row.
        for (int y = 0; y < H; ++y)
            kernel->to_yc(&yc[static_cast<size_t>(y) * W], &rgb[static_cast<size_t>(y) * W], W);
        benchmark::DoNotOptimize(yc.data());
    }
}

void BM_HostFrameBuffers(benchmark::State& state) {
    std::vector<PIXEL> rgb = test_picture();
    // edit and temp outlive the loop, so each iteration hands the same two vectors back to the
    // host.
    std::vector<PIXEL_YC> frame(rgb.size()), edit, temp;
    for (size_t i = 0; i < rgb.size(); ++i) frame[i] = host::rgb_to_yc(rgb[i]);
    for (auto _ : state) {
        host::load_frame_buffers(frame.data(), frame.size(), &edit, &temp);
        benchmark::DoNotOptimize(edit.data());
        benchmark::DoNotOptimize(temp.data());
    }
}

BENCHMARK(BM_ColorToRgbFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorToYcFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostFrameBuffers)->Unit(benchmark::kMillisecond);

}  // namespace
