/*
 * Stores a sequence of frames as runs, each either one picture in memory or a span produced by a
 * loader, and hands out pointers to their pixels. Appending gives a run the next free frame
 * number, so runs stay sorted and without gaps, which the lookup's binary search relies on. Loaded
 * frames pass through a few slots, reused by least recent use.
 */
#include "host/edit.h"

#include <algorithm>
#include <cstring>

namespace host {

Edit::Edit(int w, int h, int max_w, int max_h)
    : w_(std::max(w, 0)),
      h_(std::max(h, 0)),
      max_w_(std::max(max_w, w_)),
      max_h_(std::max(max_h, h_)) {}

void Edit::append_frame(const PIXEL_YC* pixels, int stride) {
    Run run{count_, 1, nullptr, {}};
    run.pixels.assign(static_cast<size_t>(max_w_) * max_h_, PIXEL_YC{0, 0, 0});
    for (int y = 0; y < h_; ++y)
        std::memcpy(&run.pixels[static_cast<size_t>(y) * max_w_],
                    pixels + static_cast<size_t>(y) * stride, sizeof(PIXEL_YC) * w_);
    runs_.push_back(std::move(run));
    ++count_;
}

void Edit::append_frames(int count, FrameLoader loader) {
    if (count <= 0 || !loader) return;
    runs_.push_back(Run{count_, count, std::move(loader), {}});
    count_ += count;
}

const PIXEL_YC* Edit::frame(int n) {
    if (n < 0 || n >= count_) return nullptr;
    // The run holding frame n: the last one starting at or before n.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), n,
                               [](int f, const Run& r) { return f < r.first; });
    // Run 0 starts at frame 0, so there is always a run to step back to. With runs starting at 0,
    // 1 and 11, frame 5 finds 11, steps back to 1 and asks that loader for index 4.
    Run& run = *(it - 1);
    if (!run.loader) return run.pixels.data();

    Slot* slot = nullptr;
    for (Slot& s : slots_)
        if (s.frame == n) slot = &s;
    if (slot == nullptr) {
        slot = &slots_[0];
        for (Slot& s : slots_)
            if (s.last_use < slot->last_use) slot = &s;
        // Marked empty before the pixels are overwritten, so that after a failed load the slot
        // can't pass for its former frame.
        slot->frame = -1;
        // Black outside w x h, whatever the loader writes.
        slot->pixels.assign(static_cast<size_t>(max_w_) * max_h_, PIXEL_YC{0, 0, 0});
        std::string why;
        if (!run.loader(n - run.first, slot->pixels.data(), max_w_, &why)) {
            if (error_.empty()) error_ = why.empty() ? "a frame could not be read" : why;
            return nullptr;
        }
        slot->frame = n;
    }
    slot->last_use = ++clock_;
    return slot->pixels.data();
}

}  // namespace host
