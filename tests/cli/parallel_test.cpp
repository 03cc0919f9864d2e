// `mokurina key --jobs N` and what it stands on: frame-exact seeking in videos, the
// reader and writer threads, workers that give the frames (alpha and times too), the
// contact sheet and the key warnings of one process, a failed worker that fails the
// run and leaves the old output, standard output written by the parent and standard
// input read by one process, signals that stop every worker, and segments keyed apart
// and joined with FFmpeg's concat demuxer.
#include "cli/commands.h"
#include "cli/media.h"
#include "cli/parallel_key.h"
#include "cli/pipelined_io.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// The in-process runs of the command start the built `mokurina` as their workers.
const bool WORKERS_ARE_THE_COMMAND = [] {
    cli::set_worker_program(MOKURINA_COMMAND);
    return true;
}();

const int W = 48, H = 32;

// A textured room; with a subject, a red block that moves with the frame number.
std::vector<PIXEL> scene(int w, int h, int frame, bool subject) {
    std::vector<PIXEL> p(static_cast<size_t>(w) * h);
    int x0 = 4 + (frame * 3) % (w - 16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            PIXEL& c = p[static_cast<size_t>(y) * w + x];
            c.r = static_cast<unsigned char>(60 + 3 * x);
            c.g = static_cast<unsigned char>(90 + 2 * y);
            c.b = static_cast<unsigned char>(120 + ((x ^ y) + frame) % 7);
            if (subject && x >= x0 && x < x0 + 12 && y >= 6 && y < 24) {
                c.r = 230;
                c.g = static_cast<unsigned char>(30 + frame % 5);
                c.b = 40;
            }
        }
    return p;
}

bool write(cli::FrameWriter& writer, int number, const std::vector<PIXEL>& rgb,
           std::string* error) {
    cli::OutputFrame frame;
    frame.number = number;
    frame.rgb = rgb.data();
    return writer.write_frame(frame, error);
}

bool has_ffmpeg() {
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

class Jobs : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/mokurina-jobs-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    void clip(const std::string& name, int frames, bool subject, int w = W, int h = H) {
        std::string error;
        auto writer = cli::create_writer(path(name), w, h, cli::Rate{25, 1}, &error);
        ASSERT_TRUE(writer) << error;
        for (int f = 0; f < frames; ++f)
            ASSERT_TRUE(write(*writer, f, scene(w, h, f, subject), &error)) << error;
        ASSERT_TRUE(writer->finish(&error)) << error;
    }

    // Every frame of a file, read in order.
    std::vector<std::vector<PIXEL>> frames(const std::string& file) {
        std::string error;
        std::vector<std::vector<PIXEL>> all;
        auto reader = cli::open_frames(file, &error);
        EXPECT_TRUE(reader) << file << ": " << error;
        if (!reader) return all;
        for (int n = 0; n < reader->frame_count(); ++n) {
            std::vector<PIXEL> p(static_cast<size_t>(reader->w()) * reader->h());
            EXPECT_TRUE(reader->read(n, p.data(), &error)) << file << " " << n << ": " << error;
            all.push_back(p);
        }
        return all;
    }

    int run(const std::string& line) {
        std::istringstream s(line);
        std::vector<std::string> args;
        std::string word;
        while (s >> word) {
            size_t at = word.find('@');
            if (at != std::string::npos) word.replace(at, 1, dir + "/");
            args.push_back(word);
        }
        out.str("");
        err.str("");
        return cli::cli_main(args, out, err, false);
    }

    // What an output holds: the bytes of each file of a sequence (INPUT's numbers 5 to
    // 13, alpha and all), or a video's frames with their times.
    std::string content(const std::string& output) {
        std::string all;
        if (output.find('%') != std::string::npos) {
            for (int f = 5; f <= 13; ++f) {
                std::ifstream file(cli::sequence_path(output, f), std::ios::binary);
                EXPECT_TRUE(file.good()) << cli::sequence_path(output, f);
                all += std::string(std::istreambuf_iterator<char>(file), {}) + "|";
            }
            return all;
        }
        for (const std::vector<PIXEL>& p : frames(output))
            all.append(reinterpret_cast<const char*>(p.data()), p.size() * sizeof(PIXEL));
        std::string error;
        auto reader = cli::open_frames(output, &error);
        if (reader)
            for (int64_t t : reader->timestamps()) all += "@" + std::to_string(t);
        return all;
    }

    std::string dir;
    std::ostringstream out, err;
};

bool same_frames(const std::vector<std::vector<PIXEL>>& a,
                 const std::vector<std::vector<PIXEL>>& b) {
    if (a.size() != b.size()) return false;
    for (size_t n = 0; n < a.size(); ++n)
        if (a[n].size() != b[n].size() ||
            std::memcmp(a[n].data(), b[n].data(), a[n].size() * sizeof(PIXEL)) != 0)
            return false;
    return true;
}

// ---- Seeking ------------------------------------------------------------------------------

TEST_F(Jobs, ReadingInAnyOrderGivesTheFramesOfReadingInOrder) {
    if (!has_ffmpeg()) GTEST_SKIP() << "the ffmpeg program is not installed (scripts/bootstrap)";
    // Keyframes every few frames, B-frames in H.264; and FFV1 with its own frames between
    // keyframes (ours writes one every 12).
    struct Case {
        const char* file;
        const char* codec;
    };
    const Case cases[] = {
        {"h264.mp4", "-c:v libx264 -g 9 -bf 3 -pix_fmt yuv420p"},
        {"h264.mkv", "-c:v libx264 -g 7 -bf 2 -pix_fmt yuv420p"},
        {"ffv1.mkv", "-c:v ffv1 -g 5"},
        {"ffv1.avi", "-c:v ffv1 -g 6 -level 3"},
    };
    const int orders[] = {59, 0, 30, 31, 29, 45, 44, 10, 58, 1, 17, 17, 18, 3, 59, 27};
    for (const Case& c : cases) {
        std::string file = path(c.file);
        std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=96x64:rate=25 "
            "-frames:v 60 " +
            std::string(c.codec) + " '" + file + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::vector<std::vector<PIXEL>> want = frames(file);
        ASSERT_EQ(want.size(), 60u) << c.file;
        std::string error;
        auto reader = cli::open_frames(file, &error);
        ASSERT_TRUE(reader) << error;
        std::vector<PIXEL> got(96 * 64);
        for (int n : orders) {
            ASSERT_TRUE(reader->read(n, got.data(), &error)) << c.file << " " << n << error;
            EXPECT_EQ(std::memcmp(got.data(), want[n].data(), got.size() * sizeof(PIXEL)), 0)
                << c.file << ": frame " << n;
        }
    }
    clip("ours.mkv", 40, true);
    std::vector<std::vector<PIXEL>> want = frames(path("ours.mkv"));
    std::string error;
    auto reader = cli::open_frames(path("ours.mkv"), &error);
    std::vector<PIXEL> got(W * H);
    for (int n : {39, 13, 12, 11, 25, 0, 24}) {
        ASSERT_TRUE(reader->read(n, got.data(), &error)) << error;
        EXPECT_EQ(std::memcmp(got.data(), want[n].data(), got.size() * sizeof(PIXEL)), 0) << n;
    }
}

// ---- Reader and writer threads -------------------------------------------------------------

// Frame n is n in every byte; frame `broken` fails. Counts the frames decoded.
class CountingReader : public cli::FrameReader {
  public:
    CountingReader(int count, int broken) : broken_(broken) {
        w_ = 4;
        h_ = 2;
        count_ = count;
        kind_ = cli::MediaKind::VIDEO;
    }
    bool read(int n, PIXEL* dst, std::string* error) override {
        ++*reads;
        order->push_back(n);
        if (n == broken_) {
            *error = "frame " + std::to_string(n) + " is damaged";
            return false;
        }
        std::memset(dst, n, 8 * sizeof(PIXEL));
        return true;
    }
    std::vector<std::string> files() const override { return {}; }
    std::shared_ptr<int> reads = std::make_shared<int>(0);
    std::shared_ptr<std::vector<int>> order = std::make_shared<std::vector<int>>();

  private:
    int broken_;
};

TEST(PipelinedIo, ThePrefetchingReaderGivesEachFrameAndEachErrorAsAsked) {
    auto inner = std::make_unique<CountingReader>(20, 12);
    std::shared_ptr<int> reads = inner->reads;
    auto reader = cli::prefetching_reader(std::move(inner), 3);
    ASSERT_EQ(reader->frame_count(), 20);
    struct Step {
        int n;
        bool ok;
    };
    // In order (read ahead), backwards, a jump, the damaged frame, past it, the end.
    const Step steps[] = {{0, true},  {1, true},  {2, true},  {3, true},  {1, true},
                          {2, true},  {9, true},  {10, true}, {11, true}, {12, false},
                          {13, true}, {14, true}, {19, true}, {5, true},  {6, true}};
    PIXEL p[8];
    for (const Step& s : steps) {
        std::string error;
        EXPECT_EQ(reader->read(s.n, p, &error), s.ok) << s.n;
        if (s.ok) {
            EXPECT_EQ(p[7].r, s.n) << s.n;
        } else {
            EXPECT_EQ(error, "frame 12 is damaged");
        }
    }
    reader.reset();
    // Reading ahead wastes at most a few frames at each change of direction.
    EXPECT_LE(*reads, 15 + 6 * 3);

    // Nothing is read beyond the frames the run needs.
    inner = std::make_unique<CountingReader>(20, -1);
    reads = inner->reads;
    reader = cli::prefetching_reader(std::move(inner), 3, 5);
    for (int n = 0; n <= 5; ++n) {
        std::string error;
        ASSERT_TRUE(reader->read(n, p, &error));
        EXPECT_EQ(p[0].b, n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(*reads, 6);
}

TEST(PipelinedIo, TwoCursorsFollowTwoInterleavedRunsOfFrames) {
    auto a = std::make_unique<CountingReader>(30, -1), b = std::make_unique<CountingReader>(30, -1);
    auto order_a = a->order, order_b = b->order;
    auto reader = cli::two_cursor_reader(std::move(a), std::move(b));
    // Frame n and its comparison frame n + 12, in either order, then a jump back.
    std::vector<int> asked;
    for (int n = 0; n < 8; ++n)
        for (int m : n % 3 == 0 ? std::vector<int>{n + 12, n} : std::vector<int>{n, n + 12})
            asked.push_back(m);
    asked.insert(asked.end(), {3, 4, 15});
    PIXEL p[8];
    for (int n : asked) {
        std::string error;
        ASSERT_TRUE(reader->read(n, p, &error));
        EXPECT_EQ(p[3].g, n);
    }
    // Each reader reads one run in order, one frame after another; the only step back is
    // the one asked for, and the frame after it follows the reader nearest behind.
    std::vector<int> want_a = {0, 1, 2, 3, 4, 5, 6, 7, 3, 4, 15},
                     want_b = {12, 13, 14, 15, 16, 17, 18, 19};
    EXPECT_EQ(*order_a, want_a);
    EXPECT_EQ(*order_b, want_b);
    EXPECT_EQ(order_a->size() + order_b->size(), asked.size());
}

// Records the numbers written with a byte of the picture, of the alpha plane and the
// time; fails at frame `broken`.
class RecordingWriter : public cli::FrameWriter {
  public:
    RecordingWriter(std::shared_ptr<std::vector<int>> got, int broken)
        : got_(std::move(got)), broken_(broken) {}
    bool write_frame(const cli::OutputFrame& frame, std::string* error) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (frame.number == broken_) {
            *error = "disk full";
            return false;
        }
        got_->push_back(frame.number * 1000 + frame.rgb[0].g);
        got_->push_back(frame.alpha == nullptr ? -2 : frame.alpha[7]);
        got_->push_back(static_cast<int>(frame.pts * 10 + frame.duration));
        return true;
    }
    bool finish(std::string*) override {
        got_->push_back(-1);
        return true;
    }

  private:
    std::shared_ptr<std::vector<int>> got_;
    int broken_;
};

TEST(PipelinedIo, TheQueuedWriterWritesInOrderAndCarriesItsErrorBack) {
    for (int broken : {-5, 0, 4, 9}) {
        auto got = std::make_shared<std::vector<int>>();
        auto writer = cli::queued_writer(std::make_unique<RecordingWriter>(got, broken), 4, 2, 2);
        PIXEL p[8];
        unsigned char alpha[8];
        std::string error;
        bool ok = true;
        int n = 0;
        for (; n < 10 && ok; ++n) {
            // The caller's buffers change after each call; odd frames have alpha.
            std::memset(p, n, sizeof(p));
            std::memset(alpha, 50 + n, sizeof(alpha));
            cli::OutputFrame frame{n, p, n % 2 == 1 ? alpha : nullptr, 3 * n, 2};
            ok = writer->write_frame(frame, &error);
        }
        if (ok) ok = writer->finish(&error);
        if (broken < 0) {
            EXPECT_TRUE(ok) << error;
            std::vector<int> want;
            for (int i = 0; i < 10; ++i)
                want.insert(want.end(), {i * 1000 + i, i % 2 == 1 ? 50 + i : -2, 30 * i + 2});
            want.push_back(-1);
            EXPECT_EQ(*got, want);
        } else {
            EXPECT_FALSE(ok) << broken;
            EXPECT_EQ(error, "disk full");
            EXPECT_EQ(got->size(), 3 * static_cast<size_t>(broken)) << broken;  // not finished
        }
    }
}

// ---- Workers -------------------------------------------------------------------------------

TEST_F(Jobs, WorkersGiveTheFramesOfOneProcess) {
    clip("take.mkv", 23, true);
    clip("clean.mkv", 23, false);
    // Background pens of the largest tip over the subject's path, frames 2 to 20.
    std::ofstream(path("hw.csv")) << "     2,    18, 105,   20,   15\r\n"
                                  << "     2,    18, 105,   30,   12\r\n";
    for (int f = 0; f < 9; ++f) {
        char name[32];
        std::snprintf(name, sizeof(name), "shot_%02d.png", f + 5);
        std::string error;
        ASSERT_TRUE(cli::write_image(path(name), W, H, scene(W, H, f, f < 6).data(), &error));
    }
    struct Case {
        const char* options;
        const char* output;  // written once per number of jobs, "#" replaced by it
    };
    const Case cases[] = {
        {"@take.mkv -b @clean.mkv --contact-sheet @sheet#.png", "@out#.mkv"},
        {"@take.mkv -b @clean.mkv --matte --set grain_pixels=20 --frames 4:20", "@out#.mkv"},
        {"@take.mkv -b @clean.mkv --set show_background=1 --view1 EGLINE_A", "@out#.mkv"},
        {"@take.mkv -b @clean.mkv --set debug_split=1 --view1 EGLINE_A --view3 INNER_EG",
         "@out#.mkv"},
        {"@shot_%02d.png --head-frame 6", "@seq#_%03d.png"},
        {"@take.mkv --head-frame 12 --set precise_chroma=1", "@out#.mkv"},
        // One frame, one image: keyed in process whatever --jobs says.
        {"@take.mkv -b @clean.mkv --frames 17", "@one#.png"},
        // Measured once, by the parent: the workers key with its settings.
        {"@take.mkv -b @clean.mkv --auto --frames 2:22", "@out#.mkv"},
        // The input picture with the key as alpha, in a sequence of frames 5 to 13.
        {"@take.mkv -b @clean.mkv --alpha --set grain_pixels=20 --frames 5:13", "@alpha#_%03d.png"},
        // Last: the hand-work log stays in this process after the run that loads it.
        {"@take.mkv -b @clean.mkv --set grain_pixels=1", "@out#.mkv"},
        {"@take.mkv -b @clean.mkv --set grain_pixels=1 --hand-work @hw.csv", "@out#.mkv"},
    };
    std::vector<std::string> one_process;  // of each case
    int warned = 0;                        // cases whose keys were doubtful
    for (const Case& c : cases) {
        std::vector<std::string> results;
        std::string said;  // by one process: only the warnings about the key
        for (const char* jobs : {"1", "3", "7", "40"}) {
            std::string output = c.output, options = c.options;
            output.replace(output.find('#'), 1, jobs);
            if (options.find('#') != std::string::npos) options.replace(options.find('#'), 1, jobs);
            ASSERT_EQ(run("key " + options + " -o " + output + " -q -y --jobs " + jobs),
                      cli::EXIT_OK)
                << c.options << " --jobs " << jobs << "\n"
                << err.str();
            // The warnings after the key are those of one process: the workers' counts
            // add up to its counts.
            if (std::string(jobs) == "1") {
                said = err.str();
                if (!said.empty()) ++warned;
                EXPECT_EQ(said.find("mokurina: warning: ") == 0, !said.empty()) << said;
            }
            EXPECT_EQ(err.str(), said) << c.options << " --jobs " << jobs;
            output.replace(0, 1, dir + "/");
            results.push_back(content(output));
        }
        ASSERT_FALSE(results[0].empty());
        one_process.push_back(results[0]);
        if (std::string(c.options).find("--contact-sheet") != std::string::npos) {
            // The parent keys the sheet's frame itself, as one process does.
            std::vector<std::vector<PIXEL>> one = frames(path("sheet1.png")),
                                            many = frames(path("sheet7.png"));
            EXPECT_TRUE(same_frames(one, many));
        }
        for (size_t i = 1; i < results.size(); ++i)
            EXPECT_TRUE(results[0] == results[i]) << c.options << " run " << i;
    }
    EXPECT_GT(warned, 0);  // the defaults key this small scene all background
    // The hand-work changes frames, so the workers are shown to load it.
    EXPECT_NE(one_process[9], one_process[10]);
}

int count_temporaries(const std::string& dir) {
    int n = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d != nullptr ? readdir(d) : nullptr)
        if (std::string(e->d_name).find(".part") != std::string::npos) ++n;
    if (d != nullptr) closedir(d);
    return n;
}

std::string file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST_F(Jobs, AFailedWorkerFailsTheRunAndLeavesTheOldOutput) {
    // The sequence's frame 9 is damaged: the worker of frames 8 to 11 fails on it.
    for (int f = 0; f < 12; ++f) {
        char name[32];
        std::snprintf(name, sizeof(name), "in_%02d.png", f);
        std::string error;
        if (f == 9)
            std::ofstream(path(name)) << "not a picture";
        else
            ASSERT_TRUE(cli::write_image(path(name), W, H, scene(W, H, f, true).data(), &error));
    }
    std::string error;
    ASSERT_TRUE(cli::write_image(path("bg.png"), W, H, scene(W, H, 0, false).data(), &error));
    struct Case {
        const char* output;
        const char* kept;  // a file the user had, replaced only by a run that succeeds
    };
    const Case cases[] = {{"out_%02d.png", "out_09.png"}, {"old.mkv", "old.mkv"}};
    for (const Case& c : cases) {
        std::ofstream(path(c.kept)) << "the user's own file";
        EXPECT_EQ(run(std::string("key @in_%02d.png -b @bg.png -y --jobs 3 -o @") + c.output),
                  cli::EXIT_FAILED);
        const std::string said = err.str();
        EXPECT_NE(said.find("mokurina: frames 8:11: INPUT '" + dir + "/in_%02d.png': " + dir +
                            "/in_09.png: cannot read the image"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("the worker for frames 8:11 failed"), std::string::npos) << said;
        // Nothing is written over, and no temporary stays behind.
        EXPECT_EQ(file_bytes(path(c.kept)), "the user's own file") << c.output;
        EXPECT_EQ(count_temporaries(dir), 0) << c.output;
        struct stat s;
        EXPECT_NE(stat(path("out_11.png").c_str(), &s), 0);
    }
}

// Runs the built command with its standard input from `in` and its standard output to
// `out`; its exit status.
int run_to_file(std::vector<std::string> args, const std::string& out,
                const std::string& in = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    args.insert(args.begin(), "mokurina");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    int e = posix_spawn(&pid, MOKURINA_COMMAND, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (e != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(Jobs, StandardOutputIsWrittenByTheParentAlone) {
    clip("take.mkv", 23, true);
    clip("clean.mkv", 23, false);
    std::string streams[2];
    const char* jobs[2] = {"1", "4"};
    for (int i = 0; i < 2; ++i) {
        const std::string out = path(std::string("stdout") + jobs[i] + ".mkv");
        ASSERT_EQ(run_to_file({"key", path("take.mkv"), "-b", path("clean.mkv"), "-o", "-", "-f",
                               "mkv", "-q", "--set", "grain_pixels=20", "--jobs", jobs[i]},
                              out),
                  cli::EXIT_OK);
        streams[i] = content(out);
        EXPECT_FALSE(streams[i].empty());
    }
    EXPECT_TRUE(streams[0] == streams[1]);
}

TEST_F(Jobs, StandardInputIsKeyedInOneProcess) {
    // Only one process can read standard input: --jobs is then one process, and
    // its frames are those of reading the file.
    clip("take.mkv", 12, true);
    clip("clean.mkv", 12, false);
    const std::vector<std::string> options = {"-b",    path("clean.mkv"), "-q", "--jobs", "4",
                                              "--set", "grain_pixels=20", "-o"};
    std::vector<std::string> from_file = {"key", path("take.mkv")}, piped = {"key", "-"};
    from_file.insert(from_file.end(), options.begin(), options.end());
    piped.insert(piped.end(), options.begin(), options.end());
    from_file.push_back(path("file.mkv"));
    piped.push_back(path("piped.mkv"));
    ASSERT_EQ(run_to_file(from_file, path("out1")), cli::EXIT_OK);
    ASSERT_EQ(run_to_file(piped, path("out2"), path("take.mkv")), cli::EXIT_OK);
    EXPECT_TRUE(content(path("file.mkv")) == content(path("piped.mkv")));
    EXPECT_EQ(count_temporaries(dir), 0);
}

// The pids of the processes whose parent is `parent`.
std::set<pid_t> children_of(pid_t parent) {
    std::set<pid_t> found;
    DIR* d = opendir("/proc");
    if (d == nullptr) return found;
    while (dirent* e = readdir(d)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) found.insert(pid);
    }
    closedir(d);
    return found;
}

TEST_F(Jobs, SigintAndSigtermStopEveryWorker) {
    // Long enough that the run is still keying when the signal comes.
    clip("long.mkv", 800, true, 160, 120);
    clip("long_bg.mkv", 800, false, 160, 120);
    // A second signal while the first stop is under way ends the run at once, and
    // still through the command's handler: no temporary stays behind.
    struct Stop {
        int sig, times;
    } stops[] = {{SIGTERM, 1}, {SIGINT, 1}, {SIGINT, 2}};
    for (const Stop& stop : stops) {
        const int sig = stop.sig;
        std::string out = path("stopped.mkv");
        std::vector<std::string> args = {
            "mokurina", "key", path("long.mkv"), "-b", path("long_bg.mkv"),
            "-o",       out,   "--jobs",         "3",  "-q"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, MOKURINA_COMMAND, nullptr, nullptr, argv.data(), environ), 0);
        std::set<pid_t> workers;
        for (int i = 0; i < 200 && workers.size() < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            workers = children_of(pid);
        }
        ASSERT_EQ(workers.size(), 3u);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int k = 0; k < stop.times; ++k) {
            if (k > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(kill(pid, sig), 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Ended by the signal, as one process is, after the workers.
        ASSERT_TRUE(WIFSIGNALED(status)) << sig;
        EXPECT_EQ(WTERMSIG(status), sig);
        // After one signal the parent waits for its workers; after two it asks them to end
        // and goes, so they may take a moment (or wait as zombies for their new parent).
        auto running = [](pid_t w) {
            std::ifstream stat("/proc/" + std::to_string(w) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            size_t paren = text.rfind(')');
            return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
        };
        for (pid_t w : workers) {
            for (int i = 0; i < 200 && stop.times > 1 && running(w); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_FALSE(running(w)) << "worker " << w << " still runs";
        }
        DIR* d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr);
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            EXPECT_FALSE(name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
                << name << " left after " << stop.times << " signal(s) " << sig;
        }
        closedir(d);
    }
}

// ---- Beyond one machine --------------------------------------------------------------------

TEST_F(Jobs, SegmentsJoinedByTheConcatDemuxerGiveTheFramesOfOneRun) {
    if (!has_ffmpeg()) GTEST_SKIP() << "the ffmpeg program is not installed (scripts/bootstrap)";
    clip("take.mkv", 20, true);
    clip("clean.mkv", 20, false);
    ASSERT_EQ(run("key @take.mkv -b @clean.mkv -o @whole.mkv -q --jobs 1"), cli::EXIT_OK)
        << err.str();
    // As the README's recipe: segments, a list of them, one join without re-encoding.
    std::ofstream list(path("list.txt"));
    const char* ranges[] = {"0:6", "7:13", "14:19"};
    for (int k = 0; k < 3; ++k) {
        const std::string range = ranges[k], part = "part_" + std::to_string(k) + ".mkv";
        ASSERT_EQ(run(std::string("key @take.mkv -b @clean.mkv -q --jobs 1 --frames ") + range +
                      " -o @" + part),
                  cli::EXIT_OK)
            << err.str();
        list << "file '" << path(part) << "'\n";
    }
    list.close();
    std::string join = "ffmpeg -v error -y -f concat -safe 0 -i '" + path("list.txt") +
                       "' -c copy '" + path("joined.mkv") + "'";
    ASSERT_EQ(std::system(join.c_str()), 0) << join;
    EXPECT_TRUE(same_frames(frames(path("whole.mkv")), frames(path("joined.mkv"))));
}

}  // namespace
