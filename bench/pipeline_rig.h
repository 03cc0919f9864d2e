// The bench scene as an edit driven through the filter table by our host library.
#pragma once

#include "bench/bench_scene.h"
#include "host/color.h"
#include "host/edit.h"
#include "host/host.h"
#include "plugin/filter_table.h"
#include "shell/parameters.h"
#include "shell/work_buffers.h"

#include <memory>
#include <string>
#include <vector>

// An edit of frames 0 and 1 (the scene with its subject) and 2 and 3 (the clean take),
// with head_frame 2, so that frames 0 and 1 are both keyed against the clean take.
struct PipelineRig {
    std::unique_ptr<host::Edit> edit;
    std::unique_ptr<host::Host> host;

    PipelineRig(int w, int h) {
        allocate_work_buffers();
        make_bench_scene(w, h);
        std::vector<PIXEL_YC> a(static_cast<size_t>(w) * h), b(a.size());
        for (int y = 0; y < h; ++y) {
            host::rgb_to_yc_row(&a[static_cast<size_t>(y) * w],
                                reinterpret_cast<const PIXEL*>(RgbA + y * RGB_STRIDE), w);
            host::rgb_to_yc_row(&b[static_cast<size_t>(y) * w],
                                reinterpret_cast<const PIXEL*>(RgbB + y * RGB_STRIDE), w);
        }
        release_work_buffers();
        edit.reset(new host::Edit(w, h));
        edit->append_frame(a.data(), w);
        edit->append_frame(a.data(), w);
        edit->append_frame(b.data(), w);
        edit->append_frame(b.data(), w);
        edit->editing = true;
        host.reset(new host::Host(GetFilterTable(), nullptr, edit.get()));
        std::string error;
        host->start(&error);
        host->set_track(Track::head_frame, 2);
    }
};
