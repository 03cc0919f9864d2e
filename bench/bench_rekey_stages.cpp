// The stages of the 1920x1080 re-key one by one, each on the mask the pipeline hands it:
// the bench scene is keyed once through the host, then the stages after the key are run
// in the pipeline's order with its default settings, and KeyMask is kept before each.
// `BM_RekeyStage/i` restores mask i (outside the timing) and times stage i alone.
// Against one run of BM_PipelineRekey/1920/1080/0 they tell where a re-key spends its
// time (the key here reads both images from memory; in the pipeline image B is in cache).
#include "bench/pipeline_rig.h"
#include "engine/colour_key.h"
#include "engine/contour_rounding.h"
#include "engine/frame_settings.h"
#include "engine/inner_edges.h"
#include "engine/region_fill.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

const int W = 1920;
const int H = 1080;

const char* const STAGE_NAMES[] = {
    "key and overlay", "smoothing", "background grains", "subject grains",
    "thin gaps",       "rounding",  "smoothing again",   "background grains again"};
const int STAGES = 8;

void run_stage(const FrameSettings& s, int stage) {
    switch (stage) {
        case 0:
            rgb_box_key_overlay_rows(W, 0, H, s.chroma_width);
            break;
        case 1:
        case 6:
            smooth_key_mask(W, H);
            break;
        case 2:
        case 7:
            fill_background_grains_unmarked(W, H, s.grain_limit);
            break;
        case 3:
            erase_subject_grains_unmarked(W, H, s.grain_limit);
            break;
        case 4:
            close_thin_gaps(W, H);
            break;
        default:
            round_contours(W, H, s.round_strength);
            break;
    }
}

struct RekeyStages {
    PipelineRig rig;
    FrameSettings s;
    std::vector<std::vector<unsigned char>> masks;  // KeyMask before stage i

    RekeyStages() : rig(W, H) {
        int track[Track::COUNT];
        int check[Check::COUNT];
        for (int i = 0; i < Track::COUNT; ++i) track[i] = TRACK_TABLE[i].default_value;
        for (int i = 0; i < Check::COUNT; ++i) check[i] = CHECK_TABLE[i].default_value;
        track[Track::head_frame] = 2;
        s = read_frame_settings(track, check);
        rig.host->process(0);  // RgbA, RgbB and the inner edge map of the frame pair
        for (int i = 0; i < STAGES; ++i) {
            masks.emplace_back(KeyMask, KeyMask + BYTE_PLANE_BYTES);
            run_stage(s, i);
        }
    }
};

void BM_RekeyStage(benchmark::State& state) {
    RekeyStages r;  // a rig per benchmark: the work buffers live as long as its host
    const int stage = static_cast<int>(state.range(0));
    state.SetLabel(STAGE_NAMES[stage]);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(KeyMask, r.masks[static_cast<size_t>(stage)].data(), BYTE_PLANE_BYTES);
        state.ResumeTiming();
        run_stage(r.s, stage);
    }
}
BENCHMARK(BM_RekeyStage)->DenseRange(0, STAGES - 1)->Unit(benchmark::kMicrosecond);

}  // namespace
