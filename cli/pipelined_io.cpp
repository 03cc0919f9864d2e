/*
 * Moves frame decoding and encoding off the caller's thread through bounded queues, with one mutex
 * per object. On the reading side, serve() pops what run() decoded, or joins the thread and reads
 * from the wrapped reader itself, so two threads never decode from it at once. On the writing
 * side, write_frame() copies into a queue that run() drains into the wrapped writer, which the
 * caller finishes only after joining the thread. The buffer pools have no lock of their own:
 * take() and give() need the owner's mutex held or its thread joined.
 */
#include "cli/pipelined_io.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace cli {

namespace {

using Pixels = std::vector<PIXEL>;
using YcFrame = std::vector<PIXEL_YC>;

// Frame buffers used again rather than allocated per frame (a 1080p frame is 6 MB as
// pixels, 12 MB in YC, and fresh pages cost a fault each).
template <class Buffer>
class BufferPool {
  public:
    explicit BufferPool(size_t pixels) : pixels_(pixels) {}
    // A reused buffer still holds an older frame, so the caller must overwrite all of it.
    Buffer take() {
        if (free_.empty()) return Buffer(pixels_);
        Buffer p = std::move(free_.back());
        free_.pop_back();
        return p;
    }
    // An Entry or Job fills one of its two frame buffers and the other arrives here empty; pooling
    // that one would make take() hand out a buffer with no room for a frame.
    void give(Buffer p) {
        if (!p.empty()) free_.push_back(std::move(p));
    }

  private:
    size_t pixels_;
    std::vector<Buffer> free_;
};

// The rows of a YC frame from `src` (rows `src_stride` apart) to `dst` (rows `dst_stride`
// apart).
void copy_yc(const PIXEL_YC* src, int src_stride, int w, int h, PIXEL_YC* dst, int dst_stride) {
    // Strides count PIXEL_YC elements, not bytes, and may exceed w, so only the w used elements of
    // each row are copied.
    for (int y = 0; y < h; ++y)
        std::memcpy(dst + static_cast<size_t>(y) * dst_stride,
                    src + static_cast<size_t>(y) * src_stride,
                    static_cast<size_t>(w) * sizeof(PIXEL_YC));
}

// Where a frame is read to: pixels (rgb) or the host's YC (yc, rows `stride` apart).
struct Target {
    PIXEL* rgb;
    PIXEL_YC* yc;
    int stride;
    bool read(FrameReader* reader, int n, std::string* error) const {
        return yc != nullptr ? reader->read_yc(n, yc, stride, error) : reader->read(n, rgb, error);
    }
};

// running_, expected_ and last_ belong to the caller's thread and need no lock; queue_, quit_,
// done_ and the pools are shared under mutex_. yc_ changes only while no thread runs, so run() may
// read it unlocked.
class PrefetchReader : public FrameReader {
  public:
    PrefetchReader(std::unique_ptr<FrameReader> inner, int depth, int up_to)
        : inner_(std::move(inner)),
          depth_(depth < 1 ? 1 : depth),
          end_(up_to + 1),
          pool_(static_cast<size_t>(inner_->w()) * inner_->h()),
          yc_pool_(static_cast<size_t>(inner_->w()) * inner_->h()) {
        copy_properties(*inner_);
    }
    // Destroying a std::thread that is still joinable would terminate the process.
    ~PrefetchReader() override { stop(); }
    std::vector<int> keyframes() const override { return inner_->keyframes(); }
    std::vector<std::string> files() const override { return inner_->files(); }

    bool read(int n, PIXEL* dst, std::string* error) override {
        return serve(n, Target{dst, nullptr, 0}, error);
    }
    // Frames asked for in YC are read ahead in YC, converted on the thread.
    bool read_yc(int n, PIXEL_YC* dst, int stride, std::string* error) override {
        return serve(n, Target{nullptr, dst, stride}, error);
    }

  private:
    // One frame read ahead, or the failure met while reading it; yc_ decides which of the two
    // buffers is filled.
    struct Entry {
        Pixels pixels;
        YcFrame yc;
        bool ok;
        std::string error;
    };

    // On a new reader of a long clip, reads of 4 and 5 go straight to inner_; 5 follows 4, so
    // start(6) runs and 6 comes from the queue. A jump to 20 joins the thread, discards the queued
    // frames and is read directly; 21 then starts reading ahead again at 22.
    bool serve(int n, Target t, std::string* error) {
        const bool yc = t.yc != nullptr;
        std::unique_lock<std::mutex> lock(mutex_);
        const bool queued = running_ && n == expected_ && yc == yc_;
        // done_ ends the wait when the thread has stopped at end_ or after a failure; if the queue
        // is empty too, the call falls through to the direct read.
        if (queued) ready_.wait(lock, [&] { return !queue_.empty() || done_; });
        if (queued && !queue_.empty()) {
            Entry e = std::move(queue_.front());
            queue_.pop_front();
            // The entry now belongs to this call alone, so the copy needs no lock and the thread
            // can decode on meanwhile.
            lock.unlock();
            space_.notify_one();
            // Moves past a failed frame too: the next read then finds the queue empty and done_
            // set, and goes to inner_ directly.
            ++expected_;
            if (e.ok && yc) copy_yc(e.yc.data(), w_, w_, h_, t.yc, t.stride);
            if (e.ok && !yc)
                std::memcpy(t.rgb, e.pixels.data(), static_cast<size_t>(w_) * h_ * sizeof(PIXEL));
            const bool ok = e.ok;
            if (!ok) *error = e.error;
            lock.lock();
            give(std::move(e));
            return ok;
        }
        lock.unlock();
        // Out of order, or asked for the other way: stop reading ahead, serve this one,
        // and read ahead again from the next frame if this one followed the last.
        stop();
        bool ok = t.read(inner_.get(), n, error);
        bool sequential = n == last_ + 1;
        last_ = n;
        if (ok && sequential && n + 1 < end_) start(n + 1, yc);
        return ok;
    }

    void give(Entry e) {
        pool_.give(std::move(e.pixels));
        yc_pool_.give(std::move(e.yc));
    }

    // Call only with no thread running. The fields are set without the lock because starting the
    // thread makes them visible to it.
    void start(int from, bool yc) {
        expected_ = from;
        yc_ = yc;
        quit_ = false;
        done_ = false;
        running_ = true;
        thread_ = std::thread([this, from] { run(from); });
    }

    void stop() {
        if (!running_) return;
        {
            // Without the lock the flag could change between the thread's test and its going to
            // sleep; the wake-up would be lost and join() would hang.
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        space_.notify_all();
        // Waits out a read in progress; the frame it yields is still queued, and is recycled
        // below.
        thread_.join();
        running_ = false;
        // The last frame served from the queue. A switch from pixels to YC at the expected frame
        // thus still counts as sequential, and reading ahead restarts at once in the new format.
        last_ = expected_ - 1;
        for (Entry& e : queue_) give(std::move(e));
        queue_.clear();
    }

    void run(int from) {
        for (int n = from; n < end_; ++n) {
            Entry e;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Only this thread adds to queue_, so room found here is still there when the
                // decoded frame is pushed.
                space_.wait(lock,
                            [&] { return quit_ || static_cast<int>(queue_.size()) < depth_; });
                if (quit_) return;
                if (yc_)
                    e.yc = yc_pool_.take();
                else
                    e.pixels = pool_.take();
            }
            e.ok = Target{e.pixels.data(), yc_ ? e.yc.data() : nullptr, w_}.read(inner_.get(), n,
                                                                                 &e.error);
            bool ok = e.ok;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // A failed read is queued behind the good frames, so its error surfaces when the
                // caller reaches that very frame.
                queue_.push_back(std::move(e));
            }
            ready_.notify_one();
            if (!ok) break;
        }
        // Past the last frame or a failure nothing more comes: a read beyond it is served
        // directly.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ready_.notify_one();
    }

    std::unique_ptr<FrameReader> inner_;
    int depth_;
    int end_;  // the frame after the last to read ahead
    BufferPool<Pixels> pool_;
    BufferPool<YcFrame> yc_pool_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_, space_;
    std::deque<Entry> queue_;
    bool quit_ = false;
    bool done_ = false;  // the thread has read all it will
    bool running_ = false;
    bool yc_ = false;   // the frames are read ahead in YC, while running
    int expected_ = 0;  // the frame the queue starts with, while running
    int last_ = -2;     // the frame served before, while not running
};

class TwoCursorReader : public FrameReader {
  public:
    TwoCursorReader(std::unique_ptr<FrameReader> a, std::unique_ptr<FrameReader> b) {
        readers_[0] = std::move(a);
        readers_[1] = std::move(b);
        copy_properties(*readers_[0]);
    }
    std::vector<int> keyframes() const override { return readers_[0]->keyframes(); }
    std::vector<std::string> files() const override { return readers_[0]->files(); }
    bool read(int n, PIXEL* dst, std::string* error) override {
        return readers_[pick(n)]->read(n, dst, error);
    }
    bool read_yc(int n, PIXEL_YC* dst, int stride, std::string* error) override {
        return readers_[pick(n)]->read_yc(n, dst, stride, error);
    }

  private:
    // When neither reader continues at n, the closer one behind it wins: with last_ at {4, 10},
    // frame 12 goes to reader 1 and frame 7 to reader 0.
    int pick(int n) {
        int pick = 0;
        if (last_[0] + 1 == n)
            pick = 0;
        else if (last_[1] + 1 == n || last_[1] == UNUSED)
            pick = 1;
        else if (last_[1] < n && (last_[0] > n || last_[1] > last_[0]))
            pick = 1;
        last_[pick] = n;
        return pick;
    }

    // Not -1, because -1 + 1 would make an unused reader look as if it had just read the frame
    // before 0.
    static constexpr int UNUSED = -2;
    std::unique_ptr<FrameReader> readers_[2];
    int last_[2] = {UNUSED, UNUSED};
};

// A failure is permanent: the thread ends, and later calls of write_frame() and finish() return
// the same error_.
class QueuedWriter : public FrameWriter {
  public:
    QueuedWriter(std::unique_ptr<FrameWriter> inner, int w, int h, int depth)
        : inner_(std::move(inner)),
          depth_(depth < 1 ? 1 : depth),
          w_(w),
          h_(h),
          pixels_(static_cast<size_t>(w) * h),
          pool_(pixels_),
          yc_pool_(pixels_) {
        // Started in the body, when the mutex, conditions and queue declared after thread_ have
        // been constructed.
        thread_ = std::thread([this] { run(); });
    }
    ~QueuedWriter() override {
        // The thread may be inside inner_->write_frame(), so it is joined before inner_ is
        // destroyed.
        stop();
        inner_.reset();
    }

    bool write_frame(const OutputFrame& frame, std::string* error) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // failed_ must end the wait: after a failure nothing empties the queue, and a full one
        // would block forever.
        space_.wait(lock, [&] { return failed_ || static_cast<int>(queue_.size()) < depth_; });
        if (failed_) {
            *error = error_;
            return false;
        }
        // A YC frame is queued as it is: the thread converts it.
        Job job{frame, {}, {}, {}};
        if (frame.rgb != nullptr)
            job.pixels = pool_.take();
        else
            job.yc = yc_pool_.take();
        // The copy runs unlocked so the thread can go on. With a single calling thread, the room
        // found above cannot be taken meanwhile.
        lock.unlock();
        if (frame.rgb != nullptr)
            std::memcpy(job.pixels.data(), frame.rgb, pixels_ * sizeof(PIXEL));
        else
            copy_yc(frame.yc, frame.yc_stride, w_, h_, job.yc.data(), w_);
        if (frame.alpha != nullptr) job.alpha.assign(frame.alpha, frame.alpha + pixels_);
        lock.lock();
        queue_.push_back(std::move(job));
        lock.unlock();
        work_.notify_one();
        return true;
    }

    // Ends the thread, so no write_frame() may follow: its frame would stay in the queue.
    bool finish(std::string* error) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // busy_ covers the frame already popped but still being written, which an empty queue
            // alone would miss.
            space_.wait(lock, [&] { return failed_ || (queue_.empty() && !busy_); });
        }
        stop();
        if (failed_) {
            *error = error_;
            return false;
        }
        return inner_->finish(error);
    }

  private:
    struct Job {
        OutputFrame frame;  // its pointers are set when it is written
        Pixels pixels;
        YcFrame yc;
        std::vector<unsigned char> alpha;
    };

    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        work_.notify_all();
        thread_.join();
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            // quit_ wins over queued frames, which is how destruction drops them; finish() sets it
            // only once the queue is drained or the writer has failed.
            if (quit_ || failed_) return;
            Job job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            std::string why;
            // The copied OutputFrame still points at the caller's memory, which may have been
            // reused by now, so its pointers are aimed at the job's own buffers. An empty buffer
            // means the frame lacks that form.
            job.frame.rgb = job.pixels.empty() ? nullptr : job.pixels.data();
            job.frame.yc = job.yc.empty() ? nullptr : job.yc.data();
            job.frame.yc_stride = w_;
            job.frame.alpha = job.alpha.empty() ? nullptr : job.alpha.data();
            bool ok = inner_->write_frame(job.frame, &why);
            lock.lock();
            busy_ = false;
            pool_.give(std::move(job.pixels));
            yc_pool_.give(std::move(job.yc));
            if (!ok) {
                failed_ = true;
                error_ = why;
            }
            // Serves both waits on space_: write_frame() for room and finish() for the queue to
            // drain.
            space_.notify_all();
            if (!ok) return;
        }
    }

    std::unique_ptr<FrameWriter> inner_;
    int depth_;
    int w_, h_;
    size_t pixels_;
    BufferPool<Pixels> pool_;
    BufferPool<YcFrame> yc_pool_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable work_, space_;
    std::deque<Job> queue_;
    bool quit_ = false;
    bool busy_ = false;
    bool failed_ = false;
    std::string error_;
};

}  // namespace

std::unique_ptr<FrameReader> prefetching_reader(std::unique_ptr<FrameReader> inner, int depth,
                                                int up_to) {
    if (!inner || inner->still()) return inner;
    // Also turns the default INT_MAX into a real frame number, so that up_to + 1 in PrefetchReader
    // cannot overflow.
    if (up_to >= inner->frame_count()) up_to = inner->frame_count() - 1;
    if (up_to < 1) return inner;
    return std::make_unique<PrefetchReader>(std::move(inner), depth, up_to);
}

std::unique_ptr<FrameReader> two_cursor_reader(std::unique_ptr<FrameReader> a,
                                               std::unique_ptr<FrameReader> b) {
    if (!a || !b) return a ? std::move(a) : std::move(b);
    return std::make_unique<TwoCursorReader>(std::move(a), std::move(b));
}

void read_ahead(std::unique_ptr<FrameReader>* input, std::unique_ptr<FrameReader>* background,
                const std::string& input_path, int first, int last, int head_frame) {
    const int n_input = (*input)->frame_count();
    const int last_compared = last + head_frame;  // in the edit
    // For 100 INPUT frames, last 49 and head_frame 30 give 79. With last 99 the compared frame is
    // 129, so INPUT is read up to 99 and BACKGROUND up to 129 - 100 = 29.
    const int input_up_to = std::max(last, std::min(n_input - 1, last_compared));
    std::unique_ptr<FrameReader> second;
    std::string why;  // without a second reader, the one serves both runs
    // If even the first comparison frame lies past INPUT, a second reader would have nothing to
    // do.
    if ((*input)->kind() == MediaKind::VIDEO && head_frame > 0 && first + head_frame < n_input)
        second = open_frames(input_path, &why);
    *input = prefetching_reader(std::move(*input), 3, input_up_to);
    if (second)
        *input = two_cursor_reader(std::move(*input),
                                   prefetching_reader(std::move(second), 3, input_up_to));
    if (*background)
        *background = prefetching_reader(std::move(*background), 3, last_compared - n_input);
}

std::unique_ptr<FrameWriter> queued_writer(std::unique_ptr<FrameWriter> inner, int w, int h,
                                           int depth) {
    if (!inner) return inner;
    return std::make_unique<QueuedWriter>(std::move(inner), w, h, depth);
}

}  // namespace cli
