#include "cli/parallel_key.h"

#include "cli/commands.h"
#include "cli/temp_files.h"
#include "host/parameter_names.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace cli {

namespace {

// A worker's pipe: the header, each frame (its record, its w x h pixels and, with
// alpha, its w x h alpha plane), then the trailer with the counts of its keys.
const char RAW_MAGIC[8] = {'M', 'K', 'R', 'A', 'W', '0', '2', '\n'};
const char RAW_END[8] = {'M', 'K', 'E', 'N', 'D', '0', '2', '\n'};

struct RawHeader {
    char magic[8];
    int32_t w, h, first, count, alpha;
};

struct RawFrameRecord {
    int32_t number, pad;
    int64_t pts, duration;
};

struct RawTrailer {
    char magic[8];
    int32_t w, h, frames, all_background, all_subject, sample_frame;
};

// The descriptor a worker finds its pipe on.
const int WORKER_FD = 3;

std::string& worker_program() {
    static std::string path = "/proc/self/exe";
    return path;
}

// Bytes read: `size` in full, fewer at the end of the pipe, -1 on an error.
ssize_t read_all(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

class RawFrameWriter : public FrameWriter {
  public:
    RawFrameWriter(int fd, const OutputPlan& plan, int first, int count,
                   std::function<KeyWatch::Tally()> tally)
        : fd_(fd), pixels_(static_cast<size_t>(plan.w) * plan.h), tally_(std::move(tally)) {
        std::memset(&header_, 0, sizeof(header_));
        std::memcpy(header_.magic, RAW_MAGIC, sizeof(RAW_MAGIC));
        header_.w = plan.w;
        header_.h = plan.h;
        header_.first = first;
        header_.count = count;
        header_.alpha = plan.alpha ? 1 : 0;
    }
    ~RawFrameWriter() override { ::close(fd_); }
    bool write_frame(const OutputFrame& frame, std::string* error) override {
        if (!send_header(error)) return false;
        RawFrameRecord record{frame.number, 0, frame.pts, frame.duration};
        if (!write_all(fd_, &record, sizeof(record)) || !write_pixels(frame)) return broken(error);
        if (header_.alpha != 0) {
            if (frame.alpha == nullptr) {
                *error = "a frame without its alpha plane";
                return false;
            }
            if (!write_all(fd_, frame.alpha, pixels_)) return broken(error);
        }
        return true;
    }
    // The trailer tells the parent that every frame came, and how the keys came out.
    bool finish(std::string* error) override {
        if (!send_header(error)) return false;
        KeyWatch::Tally t = tally_ ? tally_() : KeyWatch::Tally();
        RawTrailer trailer;
        std::memcpy(trailer.magic, RAW_END, sizeof(RAW_END));
        trailer.w = t.summary.w;
        trailer.h = t.summary.h;
        trailer.frames = t.summary.frames;
        trailer.all_background = t.summary.all_background;
        trailer.all_subject = t.summary.all_subject;
        trailer.sample_frame = t.sample_frame;
        return write_all(fd_, &trailer, sizeof(trailer)) || broken(error);
    }

  private:
    // A YC frame goes converted a band of rows at a time.
    bool write_pixels(const OutputFrame& frame) {
        if (frame.rgb != nullptr) return write_all(fd_, frame.rgb, pixels_ * sizeof(PIXEL));
        const int w = header_.w, h = header_.h, band = 16;
        band_.resize(static_cast<size_t>(w) * band);
        for (int y = 0; y < h; y += band) {
            const int n = std::min(band, h - y);
            yc_to_pixels(frame.yc + static_cast<size_t>(y) * frame.yc_stride, frame.yc_stride, w, n,
                         band_.data());
            if (!write_all(fd_, band_.data(), static_cast<size_t>(w) * n * sizeof(PIXEL)))
                return false;
        }
        return true;
    }

    bool send_header(std::string* error) {
        if (!header_sent_ && !write_all(fd_, &header_, sizeof(header_))) return broken(error);
        header_sent_ = true;
        return true;
    }
    bool broken(std::string* error) {
        *error = std::string("the pipe to the parent: ") + std::strerror(errno);
        return false;
    }
    int fd_;
    size_t pixels_;
    std::vector<PIXEL> band_;
    std::function<KeyWatch::Tally()> tally_;
    RawHeader header_;
    bool header_sent_ = false;
};

// The signal that asks the run to stop (0: none).
volatile sig_atomic_t stop_signal = 0;

// The handlers in place before the run (the command's, which remove the temporaries).
struct sigaction OldInt, OldTerm;

// The pids of the running workers, one slot a segment (0: none), for the handler
// below; a slot is emptied before its worker is reaped.
std::atomic<pid_t>* LiveWorkers = nullptr;
std::atomic<size_t> LiveWorkerSlots{0};

// The first signal asks for an orderly stop; a second one (the output stalled, say)
// ends the process at once through the handler in place before, as without this one
// (the temporaries still go), after asking the workers to end.
void on_stop_signal(int sig) {
    if (stop_signal != 0) {
        const size_t slots = LiveWorkerSlots.load();
        for (size_t i = 0; i < slots; ++i) {
            const pid_t pid = LiveWorkers[i].load();
            if (pid > 0) kill(pid, SIGTERM);
        }
        sigaction(sig, sig == SIGINT ? &OldInt : &OldTerm, nullptr);
        raise(sig);
        return;
    }
    stop_signal = sig;
}

// SIGINT and SIGTERM stop the run while the workers are keying; the old handlers
// come back afterwards.
class StopSignals {
  public:
    StopSignals() {
        stop_signal = 0;
        struct sigaction a;
        std::memset(&a, 0, sizeof(a));
        a.sa_handler = on_stop_signal;
        sigemptyset(&a.sa_mask);
        sigaction(SIGINT, &a, &OldInt);
        sigaction(SIGTERM, &a, &OldTerm);
    }
    ~StopSignals() {
        sigaction(SIGINT, &OldInt, nullptr);
        sigaction(SIGTERM, &OldTerm, nullptr);
    }
};

std::string range_text(int a, int b) {
    return std::to_string(a) + ":" + std::to_string(b);
}

// The command line of a worker: the options of the run, the filter's settings as the
// parent set them up (--auto measured once, in the parent), the frames of its segment.
std::vector<std::string> worker_arguments(const ParallelKey& job, int a, int b) {
    const KeyOptions& k = *job.options;
    std::vector<std::string> args = {"mokurina", "key", k.input};
    if (!k.background.empty()) args.insert(args.end(), {"-b", k.background});
    for (const Setting& s : job.settings)
        for (int i = 0; i < host::PARAMETER_NAME_COUNT; ++i) {
            const host::ParameterName& p = host::PARAMETER_NAMES[i];
            // The head frame comes from -b or --head-frame.
            if (p.is_check == s.is_check && p.index == s.index &&
                std::strcmp(p.identifier, "head_frame") != 0)
                args.insert(args.end(),
                            {"--set", std::string(p.identifier) + "=" + std::to_string(s.value)});
        }
    if (k.alpha) args.push_back("--alpha");
    if (!k.format.empty()) args.insert(args.end(), {"-f", k.format});
    if (k.head_frame_given) args.insert(args.end(), {"--head-frame", std::to_string(k.head_frame)});
    for (int i = 0; i < 3; ++i)
        if (!k.views[i].empty()) args.insert(args.end(), {VIEW_LISTS[i].option, k.views[i]});
    if (!k.hand_work.empty()) args.insert(args.end(), {"--hand-work", k.hand_work});
    if (k.fps_given)
        args.insert(args.end(),
                    {"--fps", std::to_string(k.fps_num) + "/" + std::to_string(k.fps_den)});
    args.insert(args.end(), {"--frames", range_text(a, b), "-o", k.output, "-q", "--jobs", "1",
                             "--worker-raw", std::to_string(WORKER_FD)});
    return args;
}

using Pixels = std::vector<PIXEL>;

// A frame from a worker: its record, its pixels and, with alpha, its alpha plane.
struct RawFrame {
    RawFrameRecord record;
    Pixels rgb;
    std::vector<unsigned char> alpha;
};

struct Worker {
    int a = 0, b = 0;  // its frames
    size_t slot = 0;   // in LiveWorkers
    pid_t pid = -1;
    int fd = -1;               // the read end of its pipe
    FILE* messages = nullptr;  // its standard error
    std::thread reader;
    // Shared with the reader thread, under the run's mutex:
    std::deque<RawFrame> frames;  // read, not yet written
    KeyWatch::Tally tally;        // from its trailer
    bool ended = false;           // the pipe ended and the worker was waited for
    bool reaped = false;
    bool stopped = false;  // stopped by the parent
    int status = 0;
    std::string fault;  // what was wrong with its pipe
};

class Run {
  public:
    Run(const ParallelKey& job, FrameWriter* writer, Progress* progress, std::ostream& err)
        : job_(job), writer_(writer), progress_(progress), err_(err) {
        pixels_ = static_cast<size_t>(job.w) * job.h;
        bytes_ = pixels_ * (sizeof(PIXEL) + (job.alpha ? 1 : 0));
        size_t budget = job.memory_budget;
        if (budget == 0) {
            long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
            budget = pages > 0 && page > 0 ? static_cast<size_t>(pages) * page / 4 : 1u << 30;
            if (budget > (size_t(2) << 30)) budget = size_t(2) << 30;
        }
        const int total = job.last - job.first + 1;
        size_t length = static_cast<size_t>((total + job.jobs - 1) / job.jobs);
        size_t fits = budget / (bytes_ * static_cast<size_t>(job.jobs));
        if (length > fits) length = fits < 1 ? 1 : fits;
        const int step = static_cast<int>(length);
        std::vector<int> starts = {job.first};
        for (int a = job.first + step; a <= job.last; a += step) {
            // The keyframe nearest to a, within half a segment.
            int start = a, distance = step / 2 + 1;
            for (int key : job.keyframes)
                if (key > starts.back() && key <= job.last && std::abs(key - a) < distance) {
                    start = key;
                    distance = std::abs(key - a);
                }
            if (start > starts.back()) starts.push_back(start);
        }
        starts.push_back(job.last + 1);
        for (size_t i = 0; i + 1 < starts.size(); ++i) {
            auto w = std::make_unique<Worker>();
            w->a = starts[i];
            w->b = starts[i + 1] - 1;
            w->slot = i;
            workers_.push_back(std::move(w));
        }
        live_.reset(new std::atomic<pid_t>[workers_.size()]);
        for (size_t i = 0; i < workers_.size(); ++i) live_[i].store(0);
    }

    int run() {
        int status = EXIT_OK;
        LiveWorkers = live_.get();
        LiveWorkerSlots.store(workers_.size());
        {
            StopSignals signals;
            status = write_in_order();
            stop_all();
            if (status != EXIT_OK) report();
            for (auto& w : workers_)
                if (w->messages != nullptr) std::fclose(w->messages);
        }
        LiveWorkerSlots.store(0);
        // A signal that came after the last frame was written (while the workers were
        // reaped, say) stops the run too: the output is not committed.
        if (signal_ == 0 && stop_signal != 0) status = stopped_by_signal();
        // Stopped by a signal, the run ends as one process would: by that signal, through
        // the handlers in place before (the command's remove the temporaries).
        if (signal_ != 0) raise(signal_);
        return status;
    }

  private:
    int write_in_order() {
        size_t written_segments = 0;
        std::string why;
        for (size_t s = 0; s < workers_.size(); ++s) {
            while (started_ < workers_.size() && started_ - written_segments < size_t(job_.jobs))
                if (!start(*workers_[started_++])) return EXIT_FAILED;
            Worker& w = *workers_[s];
            for (int n = w.a; n <= w.b + 1; ++n) {
                // Wait for frame n (or, past the last, for the worker's end).
                RawFrame frame;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    for (;;) {
                        if (stop_signal != 0) return stopped_by_signal();
                        if (failed_) return EXIT_FAILED;
                        if (n <= w.b ? !w.frames.empty() : w.ended) break;
                        if (w.ended) return EXIT_FAILED;  // ended before its last frame
                        changed_.wait_for(lock, std::chrono::milliseconds(100));
                        progress_->update(received_);
                    }
                    if (n > w.b) break;
                    frame = std::move(w.frames.front());
                    w.frames.pop_front();
                }
                OutputFrame out;
                out.number = frame.record.number;
                out.rgb = frame.rgb.data();
                out.alpha = job_.alpha ? frame.alpha.data() : nullptr;
                out.pts = frame.record.pts;
                out.duration = frame.record.duration;
                if (!writer_->write_frame(out, &why)) {
                    write_error_ = job_.output_label + ": " + why;
                    return EXIT_FAILED;
                }
                std::lock_guard<std::mutex> lock(mutex_);
                progress_->update(received_);
                if (spare_.size() < 4) spare_.push_back(std::move(frame));
            }
            w.reader.join();
            if (job_.watch != nullptr) job_.watch->add(w.tally);
            ++written_segments;
        }
        return EXIT_OK;
    }

    bool start(Worker& w) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return spawn_failed(w, std::strerror(errno));
        // The child's end must not already be WORKER_FD, or dup2 would keep it close-on-exec.
        int child_end = fcntl(ends[1], F_DUPFD_CLOEXEC, WORKER_FD + 1);
        ::close(ends[1]);
        w.fd = ends[0];
        w.messages = std::tmpfile();
        if (child_end < 0 || w.messages == nullptr) {
            if (child_end >= 0) ::close(child_end);
            return spawn_failed(w, std::strerror(errno));
        }
        fcntl(fileno(w.messages), F_SETFD, FD_CLOEXEC);
        std::vector<std::string> args = worker_arguments(job_, w.a, w.b);
        std::vector<char*> argv;
        for (std::string& s : args) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fileno(w.messages), 2);
        posix_spawn_file_actions_adddup2(&actions, child_end, WORKER_FD);
        pid_t pid = -1;
        int e =
            posix_spawn(&pid, worker_program().c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(child_end);
        if (e != 0) return spawn_failed(w, worker_program() + ": " + std::strerror(e));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            w.pid = pid;
        }
        live_[w.slot].store(pid);
        w.reader = std::thread([this, &w] { read_frames(w); });
        return true;
    }

    bool spawn_failed(Worker& w, const std::string& why) {
        write_error_ = "cannot start the worker for frames " + range_text(w.a, w.b) + ": " + why;
        return false;
    }

    // The reader thread of one worker: its frames into memory, then its exit status.
    void read_frames(Worker& w) {
        const int count = w.b - w.a + 1;
        std::string fault;
        RawHeader header;
        ssize_t got = read_all(w.fd, &header, sizeof(header));
        if (got == static_cast<ssize_t>(sizeof(header))) {
            if (std::memcmp(header.magic, RAW_MAGIC, sizeof(RAW_MAGIC)) != 0 ||
                header.w != job_.w || header.h != job_.h || header.first != w.a ||
                header.count != count || header.alpha != (job_.alpha ? 1 : 0))
                fault = "its frames came with a wrong header";
        } else {
            fault = "it sent no frames";
        }
        for (int i = 0; fault.empty() && i < count; ++i) {
            RawFrame f;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!spare_.empty()) {
                    f = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            f.rgb.resize(pixels_);
            f.alpha.resize(job_.alpha ? pixels_ : 0);
            if (read_all(w.fd, &f.record, sizeof(f.record)) !=
                    static_cast<ssize_t>(sizeof(f.record)) ||
                read_all(w.fd, f.rgb.data(), pixels_ * sizeof(PIXEL)) !=
                    static_cast<ssize_t>(pixels_ * sizeof(PIXEL)) ||
                read_all(w.fd, f.alpha.data(), f.alpha.size()) !=
                    static_cast<ssize_t>(f.alpha.size())) {
                fault =
                    "it sent " + std::to_string(i) + " of its " + std::to_string(count) + " frames";
                break;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            w.frames.push_back(std::move(f));
            ++received_;
            changed_.notify_all();
        }
        RawTrailer trailer;
        if (fault.empty()) {
            if (read_all(w.fd, &trailer, sizeof(trailer)) !=
                    static_cast<ssize_t>(sizeof(trailer)) ||
                std::memcmp(trailer.magic, RAW_END, sizeof(RAW_END)) != 0) {
                fault = "it sent its frames but did not finish";
            } else {
                w.tally.summary.w = trailer.w;
                w.tally.summary.h = trailer.h;
                w.tally.summary.frames = trailer.frames;
                w.tally.summary.all_background = trailer.all_background;
                w.tally.summary.all_subject = trailer.all_subject;
                w.tally.sample_frame = trailer.sample_frame;
            }
        }
        ::close(w.fd);
        w.fd = -1;
        // Wait for its end without reaping, so that the pid stays its own while stop_all
        // may still signal it; then reap it under the lock.
        siginfo_t info;
        while (waitid(P_PID, static_cast<id_t>(w.pid), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(mutex_);
        live_[w.slot].store(0);
        int status = 0;
        waitpid(w.pid, &status, 0);
        w.reaped = true;
        w.status = status;
        bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (fault.empty() && !ok) fault = "failed";
        w.fault = fault;
        w.ended = true;
        if (!fault.empty()) failed_ = true;
        changed_.notify_all();
    }

    void stop_all() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& w : workers_)
                if (w->pid > 0 && !w->reaped) {
                    w->stopped = true;
                    kill(w->pid, SIGTERM);
                }
        }
        for (auto& w : workers_)
            if (w->reader.joinable()) w->reader.join();
    }

    int stopped_by_signal() {
        signal_ = stop_signal;
        return signal_ == SIGINT ? EXIT_INTERRUPTED : EXIT_TERMINATED;
    }

    // Every worker's messages, each line prefixed with its frames; then why the run
    // stopped.
    void report() {
        progress_->finish();
        std::string failed_range;
        for (auto& w : workers_) {
            if (w->pid <= 0) continue;
            const std::string prefix = "mokurina: frames " + range_text(w->a, w->b) + ": ";
            bool said = false;
            if (w->messages != nullptr) {
                std::rewind(w->messages);
                char line[4096];
                while (std::fgets(line, sizeof(line), w->messages) != nullptr) {
                    std::string text = line;
                    if (!text.empty() && text.back() == '\n') text.pop_back();
                    if (text.compare(0, 10, "mokurina: ") == 0) text = text.substr(10);
                    err_ << prefix << text << "\n";
                    said = true;
                }
            }
            if (w->fault.empty() || w->stopped || signal_ != 0) continue;
            if (failed_range.empty()) failed_range = range_text(w->a, w->b);
            if (WIFSIGNALED(w->status))
                err_ << prefix << "the worker was ended by signal " << WTERMSIG(w->status) << "\n";
            else if (!said)
                err_ << prefix << "the worker " << w->fault << " (exit status "
                     << WEXITSTATUS(w->status) << ")\n";
        }
        if (!write_error_.empty())
            err_ << "mokurina: " << write_error_ << "\n";
        else if (signal_ != 0)
            err_ << "mokurina: stopped by " << (signal_ == SIGINT ? "SIGINT" : "SIGTERM")
                 << "; the workers are stopped\n";
        else if (!failed_range.empty())
            err_ << "mokurina: the worker for frames " << failed_range
                 << " failed; the other workers are stopped\n";
    }

    const ParallelKey& job_;
    FrameWriter* writer_;
    Progress* progress_;
    std::ostream& err_;
    size_t pixels_ = 0;
    size_t bytes_ = 0;  // of one frame
    std::vector<std::unique_ptr<Worker>> workers_;
    std::unique_ptr<std::atomic<pid_t>[]> live_;  // the pids LiveWorkers shows
    size_t started_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RawFrame> spare_;  // frame buffers to use again
    int received_ = 0;
    bool failed_ = false;
    int signal_ = 0;
    std::string write_error_;  // the output writer's, or a worker's that did not start
};

int processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace

int worker_count(const KeyOptions& k, int first, int last) {
    // Standard input cannot be read by more than one process.
    if (k.input == "-" || k.background == "-") return 1;
    int jobs = k.jobs > 0 ? k.jobs : processors();
    int frames = last - first + 1;
    return std::max(1, std::min(jobs, frames));
}

void set_worker_program(const std::string& path) {
    worker_program() = path;
}

int key_in_workers(const ParallelKey& job, FrameWriter* writer, Progress* progress,
                   std::ostream& err) {
    Run run(job, writer, progress, err);
    return run.run();
}

std::unique_ptr<FrameWriter> raw_frame_writer(int fd, const OutputPlan& plan, int first, int count,
                                              std::function<KeyWatch::Tally()> tally) {
    return std::make_unique<RawFrameWriter>(fd, plan, first, count, std::move(tally));
}

}  // namespace cli
