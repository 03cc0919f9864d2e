// `mokurina key --jobs N`: the plug-in's state is process-wide, so more cores key more
// frames by running more processes. The frames are split into contiguous segments;
// each is keyed by a worker, `mokurina` itself started again with the same options
// (the filter's settings as the parent set them up), `--frames` of its segment and
// `--worker-raw FD`, which makes it write its keyed frames raw to the pipe FD instead
// of a file: a small header, each frame as the output writer takes it (number, time,
// pixels, alpha plane with --alpha), and a trailer with the counts of its keys, which
// the parent adds up for the warnings after the run. The parent reads the pipes in
// segment order and hands the frames to the one output writer, so only the parent
// ever touches OUTPUT (also when OUTPUT is standard output: the workers' standard
// output is /dev/null) and makes the checks that concern it.
//
// At most N segments are open (started and not yet written); the frames of the open
// segments after the one being written wait in memory, so the segments are made short
// enough for that memory to stay under a budget, and a segment starts when the oldest
// open one is written. A worker that fails fails the run: the others are stopped and
// every worker's messages are shown, each line prefixed with its frames.
#pragma once

#include "cli/advisor_command.h"
#include "cli/media.h"
#include "cli/options.h"
#include "cli/progress.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

// Exit statuses of a run stopped by SIGINT or SIGTERM where the signal's own action
// does not end the process (as a shell reports them).
const int EXIT_INTERRUPTED = 130;
const int EXIT_TERMINATED = 143;

// The number of workers for frames first..last: --jobs, or with 0 the processors this
// process may run on; never more than there are frames, so one frame (a single image
// for OUTPUT) is keyed in process.
int worker_count(const KeyOptions& k, int first, int last);

// The program started as a worker: /proc/self/exe unless set (a test program that
// calls the command in process sets the built `mokurina`).
void set_worker_program(const std::string& path);

struct ParallelKey {
    const KeyOptions* options;
    int first, last;  // the INPUT frames to key
    int jobs;         // workers, at least 2
    int w, h;
    bool alpha;                     // the frames come with an alpha plane (--alpha)
    std::string output_label;       // OUTPUT as messages name it
    std::vector<Setting> settings;  // every parameter of the filter, as set up for the run
    KeyWatch* watch;                // gets the counts of every worker's keys, in order (or null)
    // INPUT's keyframes: a segment that starts at one needs no frames decoded before it,
    // so segments start at the nearest one where there is one (empty: anywhere).
    std::vector<int> keyframes;
    // Bytes the frames that wait for their turn may take (0: a quarter of the memory,
    // at most 2 GiB).
    size_t memory_budget = 0;
};

// Keys the frames in workers and writes them with `writer` in order (the caller
// finishes it). EXIT_OK, or after a message on `err`: EXIT_FAILED, EXIT_INTERRUPTED or
// EXIT_TERMINATED; the workers are stopped and waited for in every case.
int key_in_workers(const ParallelKey& job, FrameWriter* writer, Progress* progress,
                   std::ostream& err);

// The writer of a worker: the header, then each frame (number, time, pixels, alpha),
// to `fd`; finish() sends the trailer with `tally`, the counts of the worker's keys.
std::unique_ptr<FrameWriter> raw_frame_writer(int fd, const OutputPlan& plan, int first, int count,
                                              std::function<KeyWatch::Tally()> tally);

}  // namespace cli
