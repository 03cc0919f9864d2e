// Decoding, keying and encoding overlap: a reader that decodes the frames after the
// one asked for on a thread of its own, and a writer that encodes on a thread of its
// own while the caller keys the next frame. Both wrap a plain FrameReader or
// FrameWriter; their queues are bounded, and an error met on the thread comes back
// from the call that would have met it.
#pragma once

#include "cli/media.h"

#include <climits>
#include <memory>
#include <string>

namespace cli {

// Once frames are asked for one after another, decodes up to `depth` frames ahead,
// no further than frame `up_to`. Any other order is served directly, as by `inner`
// alone. A still image is returned as it is, and so is `inner` when there is nothing
// to read ahead (up_to below 1). Frames are read ahead the way the last was asked for:
// as pixels (read) or in the host's YC (read_yc), converted on the thread.
std::unique_ptr<FrameReader> prefetching_reader(std::unique_ptr<FrameReader> inner, int depth = 3,
                                                int up_to = INT_MAX);

// Two readers of the same file, each kept on its own run of frames: a frame is read by
// the reader that has just read the frame before it, else by one not used yet, else by
// the one nearest behind it. Frames asked for in two interleaved runs (frame n and
// its comparison frame n + K of the same take) then cost no seeking back and forth.
std::unique_ptr<FrameReader> two_cursor_reader(std::unique_ptr<FrameReader> a,
                                               std::unique_ptr<FrameReader> b);

// Sets up the readers of a run that keys INPUT frames first..last, each compared with
// the frame head_frame later in the edit (INPUT, then BACKGROUND): each reads ahead, no
// further than the run needs, and where INPUT serves comparison frames too, a second
// reader of `input_path` follows those.
void read_ahead(std::unique_ptr<FrameReader>* input, std::unique_ptr<FrameReader>* background,
                const std::string& input_path, int first, int last, int head_frame);

// write_frame() copies the frame (and its alpha) into a queue of up to `depth` frames and returns
// (a YC frame as it is: the thread converts it);
// a thread hands them to `inner` in order. A failure of `inner` is returned by the next
// write_frame() or by finish(), which waits for the queue and then finishes `inner`. Destroyed
// unfinished, the frames still queued are dropped and `inner` is destroyed unfinished.
std::unique_ptr<FrameWriter> queued_writer(std::unique_ptr<FrameWriter> inner, int w, int h,
                                           int depth = 3);

}  // namespace cli
