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

// Frame buffers used again rather than allocated per frame (a 1080p frame is 6 MB,
// and fresh pages cost a fault each).
class BufferPool {
  public:
    explicit BufferPool(size_t pixels) : pixels_(pixels) {}
    Pixels take() {
        if (free_.empty()) return Pixels(pixels_);
        Pixels p = std::move(free_.back());
        free_.pop_back();
        return p;
    }
    void give(Pixels p) { free_.push_back(std::move(p)); }

  private:
    size_t pixels_;
    std::vector<Pixels> free_;
};

class PrefetchReader : public FrameReader {
  public:
    PrefetchReader(std::unique_ptr<FrameReader> inner, int depth, int up_to)
        : inner_(std::move(inner)),
          depth_(depth < 1 ? 1 : depth),
          end_(up_to + 1),
          pool_(static_cast<size_t>(inner_->w()) * inner_->h()) {
        copy_properties(*inner_);
    }
    ~PrefetchReader() override { stop(); }
    std::vector<int> keyframes() const override { return inner_->keyframes(); }
    std::vector<std::string> files() const override { return inner_->files(); }

    bool read(int n, PIXEL* dst, std::string* error) override {
        const size_t bytes = static_cast<size_t>(w_) * h_ * sizeof(PIXEL);
        std::unique_lock<std::mutex> lock(mutex_);
        if (running_ && n == expected_) ready_.wait(lock, [&] { return !queue_.empty() || done_; });
        if (running_ && n == expected_ && !queue_.empty()) {
            Entry e = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            space_.notify_one();
            ++expected_;
            if (e.ok) std::memcpy(dst, e.pixels.data(), bytes);
            if (!e.ok) *error = e.error;
            lock.lock();
            pool_.give(std::move(e.pixels));
            return e.ok;
        }
        lock.unlock();
        // Out of order: stop reading ahead, serve this one, and read ahead again
        // from the next frame if this one followed the last.
        stop();
        bool ok = inner_->read(n, dst, error);
        bool sequential = n == last_ + 1;
        last_ = n;
        if (ok && sequential && n + 1 < end_) start(n + 1);
        return ok;
    }

  private:
    struct Entry {
        Pixels pixels;
        bool ok;
        std::string error;
    };

    void start(int from) {
        expected_ = from;
        quit_ = false;
        done_ = false;
        running_ = true;
        thread_ = std::thread([this, from] { run(from); });
    }

    void stop() {
        if (!running_) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        space_.notify_all();
        thread_.join();
        running_ = false;
        last_ = expected_ - 1;
        for (Entry& e : queue_) pool_.give(std::move(e.pixels));
        queue_.clear();
    }

    void run(int from) {
        for (int n = from; n < end_; ++n) {
            Entry e;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                space_.wait(lock,
                            [&] { return quit_ || static_cast<int>(queue_.size()) < depth_; });
                if (quit_) return;
                e.pixels = pool_.take();
            }
            e.ok = inner_->read(n, e.pixels.data(), &e.error);
            bool ok = e.ok;
            {
                std::lock_guard<std::mutex> lock(mutex_);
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
    BufferPool pool_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_, space_;
    std::deque<Entry> queue_;
    bool quit_ = false;
    bool done_ = false;  // the thread has read all it will
    bool running_ = false;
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
        int pick = 0;
        if (last_[0] + 1 == n)
            pick = 0;
        else if (last_[1] + 1 == n || last_[1] == UNUSED)
            pick = 1;
        else if (last_[1] < n && (last_[0] > n || last_[1] > last_[0]))
            pick = 1;
        last_[pick] = n;
        return readers_[pick]->read(n, dst, error);
    }

  private:
    static constexpr int UNUSED = -2;
    std::unique_ptr<FrameReader> readers_[2];
    int last_[2] = {UNUSED, UNUSED};
};

class QueuedWriter : public FrameWriter {
  public:
    QueuedWriter(std::unique_ptr<FrameWriter> inner, int w, int h, int depth)
        : inner_(std::move(inner)),
          depth_(depth < 1 ? 1 : depth),
          pixels_(static_cast<size_t>(w) * h),
          pool_(pixels_) {
        thread_ = std::thread([this] { run(); });
    }
    ~QueuedWriter() override {
        stop();
        inner_.reset();
    }

    bool write_frame(const OutputFrame& frame, std::string* error) override {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [&] { return failed_ || static_cast<int>(queue_.size()) < depth_; });
        if (failed_) {
            *error = error_;
            return false;
        }
        Job job{frame, pool_.take(), {}};
        lock.unlock();
        std::memcpy(job.pixels.data(), frame.rgb, pixels_ * sizeof(PIXEL));
        if (frame.alpha != nullptr) job.alpha.assign(frame.alpha, frame.alpha + pixels_);
        lock.lock();
        queue_.push_back(std::move(job));
        lock.unlock();
        work_.notify_one();
        return true;
    }

    bool finish(std::string* error) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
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
            if (quit_ || failed_) return;
            Job job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            std::string why;
            job.frame.rgb = job.pixels.data();
            job.frame.alpha = job.alpha.empty() ? nullptr : job.alpha.data();
            bool ok = inner_->write_frame(job.frame, &why);
            lock.lock();
            busy_ = false;
            pool_.give(std::move(job.pixels));
            if (!ok) {
                failed_ = true;
                error_ = why;
            }
            space_.notify_all();
            if (!ok) return;
        }
    }

    std::unique_ptr<FrameWriter> inner_;
    int depth_;
    size_t pixels_;
    BufferPool pool_;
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
    const int input_up_to = std::max(last, std::min(n_input - 1, last_compared));
    std::unique_ptr<FrameReader> second;
    std::string why;  // without a second reader, the one serves both runs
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
