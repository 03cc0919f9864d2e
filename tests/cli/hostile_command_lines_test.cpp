// The built `mokurina` run as a process on tiny generated media, with command lines a
// careless or unlucky user might type: outputs onto inputs, onto each other, onto
// devices and full disks, interrupted runs. For each: the exit status, the message,
// every file that was there before byte-identical afterwards (but the outputs the
// case allows), and no temporary left behind.
#include "cli/media.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Both are even because .mp4 (4:2:0) refuses odd sizes. odd.png is made one pixel smaller each
// way, 23x15, for the cases that expect that refusal.
const int W = 24, H = 16;            // the tiny frames of most cases
// Noise hardly compresses, so one such frame stays near its raw 320 * 240 * 3 = 230400 bytes and
// cannot fit on the 64 KiB disk.
const int BIG_W = 320, BIG_H = 240;  // noise frames for full disks and signals
// The signal cases need a run that is still going some 30 ms after its first temporary appears, so
// this number must not shrink to where the run could end first.
const int BIG_FRAMES = 40;

// Reads in binary to the end. A path that cannot be opened gives an empty string, just as an empty
// file does.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the bytes are in the file when this returns.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rnd(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rnd() & 0xFF);
    return s;
}

// A smooth backdrop, with an 8x8 red square on it if `subject` is set. The backdrop depends on x
// and y alone, so a frame with the subject and its clean plate agree exactly outside the square.
// With the default x0 of 8 the square covers columns 8 to 15 and rows 4 to 11.
std::vector<PIXEL> scene(int w, int h, bool subject, int x0 = 8) {
    std::vector<PIXEL> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            PIXEL& c = p[static_cast<size_t>(y) * w + x];
            // At 24x16 the backdrop stays far below 255: red reaches 60 + 3 * 23 = 129 and green
            // 90 + 2 * 15 = 120. A much wider frame would wrap around in the cast.
            c.r = static_cast<unsigned char>(60 + 3 * x);
            c.g = static_cast<unsigned char>(90 + 2 * y);
            // A fine texture of 0 to 6 on top of 120: at x = 5, y = 3 the exclusive or is 6, so
            // blue is 126.
            c.b = static_cast<unsigned char>(120 + (x ^ y) % 7);
            if (subject && x >= x0 && x < x0 + 8 && y >= 4 && y < 12) {
                c.r = 230;
                c.g = 30;
                c.b = 40;
            }
        }
    return p;
}

// Every channel of every pixel is drawn on its own, and the cast keeps the low 8 bits of each
// draw. This leaves an image encoder nothing to compress, which is what makes the big frames fill
// a disk.
std::vector<PIXEL> noise(int w, int h, unsigned seed) {
    std::mt19937 rnd(seed);
    std::vector<PIXEL> p(static_cast<size_t>(w) * h);
    for (PIXEL& c : p) {
        c.r = static_cast<unsigned char>(rnd());
        c.g = static_cast<unsigned char>(rnd());
        c.b = static_cast<unsigned char>(rnd());
    }
    return p;
}

// Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this function: the
// caller goes on making the other media, and the test framework reports the failure.
void image(const std::string& path, const std::vector<PIXEL>& p, int w = W, int h = H) {
    std::string error;
    ASSERT_TRUE(cli::write_image(path, w, h, p.data(), &error)) << path << ": " << error;
}

// Writes `frames` frames at 25 per second. The square starts at column 2 + 3n, so four frames have
// it at 2, 5, 8 and 11; without a subject that position is unused and all frames are the same
// backdrop.
void video(const std::string& path, int frames, bool subject) {
    std::string error;
    auto writer = cli::create_writer(path, W, H, cli::Rate{25, 1}, &error);
    ASSERT_TRUE(writer) << error;
    for (int n = 0; n < frames; ++n) {
        std::vector<PIXEL> p = scene(W, H, subject, 2 + 3 * n);
        cli::OutputFrame f;
        f.number = n;
        f.rgb = p.data();
        ASSERT_TRUE(writer->write_frame(f, &error)) << error;
    }
    // Finishing is checked as well as each frame, so that the cases never start from a video whose
    // end could not be written.
    ASSERT_TRUE(writer->finish(&error)) << error;
}

// Every file below `dir`: its bytes, or where a link points.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    // The iterator does not descend into links to folders by default. The media need that:
    // `linked` points at its own folder, and following it would list the same files over and over.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        std::string rel = fs::relative(it->path(), dir).string();
        // Links are asked for first because the two other questions follow a link and answer for
        // its target. Anything that is neither link, regular file nor folder is left out.
        if (it->is_symlink())
            files[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            files[rel] = read_file(it->path().string());
        else if (it->is_directory())
            files[rel + "/"] = "";
    }
    return files;
}

// `exited` tells how to read `status`: with true, 1 is an exit status; with false, it is a signal
// number. The defaults, false and -1, match no outcome a case expects.
struct Outcome {
    bool exited = false;
    int status = -1;  // the exit status, or the signal that ended it
    std::string out, err;
};

// Counts names ending in .part at any depth, as outputs may lie in subfolders such as old_seq/ or
// disk/. run_command takes the first one as the sign that the run has begun to write.
int count_temporaries(const std::string& dir) {
    int n = 0;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it)
        if (it->path().extension() == ".part") ++n;
    return n;
}

// Runs the command in `dir`; standard input from `in` (or /dev/null), standard output
// to `out_path`. With a signal, sends it once a temporary exists and frames go out.
Outcome run_command(const std::string& dir, const std::string& io, std::vector<std::string> args,
                    const std::string& in, const std::string& out_path, int signal_number) {
    // The captured streams go to `io`, beside the case's folder and not inside it. Otherwise the
    // snapshot taken afterwards would show them as new files that the case does not allow.
    const std::string err_path = io + "/stderr";
    pid_t pid = fork();
    // The child must never return into the test, so each path ends in execv or _exit. _exit skips
    // the exit handlers and the stdio buffers copied from the parent, which would otherwise be run
    // or printed twice. The statuses 120, 121 and 122 tell which step failed: the folder, the
    // redirections or the start of the program.
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        // Without a given file the command reads /dev/null, so it meets the end of its input at
        // once and cannot wait on the terminal of whoever runs the tests.
        int i = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
        // /dev/full opens like a file under these flags, and each write to it then fails with "no
        // space left on device".
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0) _exit(121);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        // No shell is involved, so patterns such as s_%04d.png reach the command untouched. execv
        // wants writable pointers; these point into the strings of `args` and `program`, which
        // therefore must not be changed or moved before the call.
        std::vector<char*> argv;
        // The path is looked up after chdir, so it has to be absolute: a relative one would be
        // sought in the case's folder.
        std::string program = MOKURINA_COMMAND;
        argv.push_back(&program[0]);
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(122);
    }
    Outcome outcome;
    if (signal_number != 0) {
        auto start = std::chrono::steady_clock::now();
        // Polls every millisecond until a temporary shows up. After 20 seconds without one the
        // signal is sent all the same, so a run that never writes still gets stopped.
        while (count_temporaries(dir) == 0 &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            int st;
            // WNOHANG makes this a glance, not a wait. If the run has already ended, this call has
            // collected it and its number may go to another process, so the function must return
            // here, without kill or a second waitpid.
            if (waitpid(pid, &st, WNOHANG) == pid) {
                outcome.exited = WIFEXITED(st);
                outcome.status = WIFEXITED(st) ? WEXITSTATUS(st) : WTERMSIG(st);
                // The added line explains the failure that follows: a signal case expects death by
                // signal, and this run ended by itself. run_case lets the line through its check
                // of message prefixes.
                outcome.err = read_file(err_path) + "\n(ended before the signal was sent)";
                return outcome;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The pause lets the run get on with its frames, so that the signal lands in the middle of
        // the work and not at the moment the first temporary is created.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Only the started process gets the signal, not its workers, unlike Ctrl-C in a terminal,
        // which reaches the whole group. If the run ended during the pause it has not been
        // collected yet, so the number is still its own and the waitpid below reports the normal
        // end.
        kill(pid, signal_number);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    outcome.exited = WIFEXITED(st);
    outcome.status = WIFEXITED(st) ? WEXITSTATUS(st) : WTERMSIG(st);
    // /dev/full must not be read back: it gives zeros without end, and read_file would never
    // return.
    outcome.out = out_path == "/dev/full" ? "" : read_file(out_path);
    outcome.err = read_file(err_path);
    return outcome;
}

// The cases fill these fields by position, so a new field belongs at the end with a default. A
// full-disk case, for example, has to spell out both file names and the 0 of `killed_by` before
// its true. With `killed_by` set, run_case compares the ending with that signal and does not look
// at `message`.
struct Case {
    const char* what;
    // There is no quoting, so an argument cannot hold a space. File names are relative to the
    // case's folder, which is where the command runs.
    const char* line;  // the arguments, split at spaces
    int status;        // the exit status (or with `killed_by`, the signal)
    // Looked for anywhere in standard error, so a part of the message is enough. It may leave out
    // what a case does not care about.
    const char* message;
    // Real file names, not patterns: the output o_%d.png with --frames 2 is listed as o_2.png.
    // When the case expects status 0, each of these must also exist afterwards.
    std::set<std::string> may_change;  // outputs the case may create or replace
    const char* stdin_file = "";       // a file of the case's folder
    const char* stdout_to = "";        // "/dev/full", or "" for a file
    int killed_by = 0;                 // SIGINT, SIGTERM: sent mid-run
    bool full_disk = false;            // `disk/` is a 64 KiB tmpfs
    bool read_only_disk = false;       // `disk/` is mounted read-only
};

// The media are made once for the whole suite, and each case works in its own copy, so a case that
// replaces a file does not disturb the next. The fixture's methods run in the order make_media,
// then run_case for each row of a table, then the removal of everything below `root`.
class HostileCommandLines : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // An array and not a pointer to a literal, because mkdtemp writes the name it chose over
        // the X characters.
        char pattern[] = "/tmp/mokurina-hostile-XXXXXX";
        root = mkdtemp(pattern);
        base = root + "/base";
        make_media(base);
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    // Makes every file the command lines name. The names must stay free of spaces, because
    // run_case pastes the listing of this folder unquoted into a shell command. The links come
    // last, since a hard link needs its target to exist.
    static void make_media(const std::string& d) {
        fs::create_directories(d + "/seq");
        fs::create_directories(d + "/bad");
        fs::create_directories(d + "/big");
        fs::create_directories(d + "/old_seq");
        fs::create_directories(d + "/adir");
        fs::create_directories(d + "/sub");
        // A folder with the name of an image: its extension passes as a known kind, so the refusal
        // has to come from looking at what is really there.
        fs::create_directories(d + "/dir.png");
        image(d + "/in.png", scene(W, H, true));
        image(d + "/bg.png", scene(W, H, false));
        image(d + "/sheet.png", scene(W, H, false));
        image(d + "/odd.png", scene(W - 1, H - 1, true), W - 1, H - 1);
        // The subject moves as in take.mkv, so a still background keys both. old_seq/ gets random
        // bytes under image names: these files only serve as outputs already there, and any change
        // to them shows.
        for (int n = 0; n < 4; ++n) {
            char name[64];
            std::snprintf(name, sizeof(name), "/seq/s_%04d.png", n);
            image(d + name, scene(W, H, true, 2 + 3 * n));
            std::snprintf(name, sizeof(name), "/old_seq/o_%04d.png", n);
            write_file(d + name, random_bytes(300, 10 + n));
        }
        // A sequence whose fourth file is damaged: the run stops there.
        for (int n = 0; n < 6; ++n) {
            char name[64];
            std::snprintf(name, sizeof(name), "/bad/b_%04d.png", n);
            // Counting from 0, this is the fourth file. It starts with the PNG signature but holds
            // no image, so the run meets three good frames first and fails only when it reaches
            // this one.
            if (n == 3)
                write_file(d + name, "\x89PNG\r\n\x1a\n but nothing after");
            else
                image(d + name, scene(W, H, true, 2 + 2 * n));
        }
        // No case may name big/ as an output. run_case hard-links these files, so a write in place
        // would pass through to the base and to every later case. The seeds 100 to 139 make each
        // frame different, and 99 is left for the background.
        for (int n = 0; n < BIG_FRAMES; ++n) {
            char name[64];
            std::snprintf(name, sizeof(name), "/big/n_%04d.png", n);
            image(d + name, noise(BIG_W, BIG_H, 100 + n), BIG_W, BIG_H);
        }
        image(d + "/big_bg.png", noise(BIG_W, BIG_H, 99), BIG_W, BIG_H);
        // Frames of about 9 KiB each: a few fit on the 64 KiB disk, the rest do not.
        fs::create_directories(d + "/mid");
        for (int n = 0; n < 12; ++n) {
            char name[64];
            std::snprintf(name, sizeof(name), "/mid/m_%04d.png", n);
            image(d + name, noise(64, 48, 200 + n), 64, 48);
        }
        image(d + "/mid_bg.png", noise(64, 48, 199), 64, 48);
        video(d + "/take.mkv", 4, true);
        video(d + "/clean.mkv", 4, false);
        write_file(d + "/old.mkv", random_bytes(4096, 1));
        write_file(d + "/old.png", random_bytes(2048, 2));
        // Two records with a line of junk between them. This is where the later case gets its
        // numbers: 2 points loaded and 1 line skipped.
        write_file(d + "/hw.csv",
                   "     0,     0,   2,    3,    3\r\njunk\r\n     0,     0, 102,   9,   9\r\n");
        write_file(d + "/random.bin", random_bytes(200 * 1024, 3));
        // The copy made by cp -a keeps hard links between the files it copies, so in each case
        // hard.mkv and take.mkv are still one file under two names. Comparing the names alone
        // would not show it.
        fs::create_hard_link(d + "/take.mkv", d + "/hard.mkv");
        // The target is relative, so in the copy for a case it leads to that copy's take.mkv and
        // not back into the base.
        fs::create_symlink("take.mkv", d + "/link.mkv");
        // A name that looks like an ordinary image but leads to a device. Replacing or writing it
        // blindly would hit the device or lose the link.
        fs::create_symlink("/dev/full", d + "/full.png");
        fs::create_symlink("/dev/full", d + "/full.mkv");
        // Through this link linked/take.mkv is take.mkv again, which tests that inputs and outputs
        // are compared after folders are resolved.
        fs::create_directory_symlink(".", d + "/linked");
    }

    // Runs one case in a fresh copy of the media; false (with the failures reported)
    // when the full-disk folder cannot be made here.
    void run_case(const Case& c, int index) {
        // The index names the folders, and the mkdir below fails if one is still there. So each
        // test counts from its own hundred, and a folder left by a failed assertion cannot be met
        // again.
        const std::string dir = root + "/case" + std::to_string(index);
        const std::string io = root + "/io" + std::to_string(index);
        fs::create_directories(io);
        // The big noise frames are linked, not copied, to keep the test quick; the
        // snapshot still compares their bytes.
        ASSERT_EQ(std::system(("mkdir '" + dir + "' && cd '" + base +
                               "' && cp -a $(ls -A | grep -v '^big$') '" + dir +
                               "' && cp -al big '" + dir + "/big'")
                                  .c_str()),
                  0);
        bool mounted = false;
        if (c.full_disk || c.read_only_disk) {
            fs::create_directories(dir + "/disk");
            // Mounting needs privileges that many test machines do not give. Since the disk is a
            // real file system of its own, the command meets the true errors of a full or
            // read-only one.
            if (mount("tmpfs", (dir + "/disk").c_str(), "tmpfs", 0, "size=64k") != 0) {
                // Only this case is left out. GTEST_SKIP would mark the whole test as skipped
                // along with its other cases. The message comes before the removal, which could
                // change errno.
                std::printf(
                    "  note: no tmpfs can be mounted here (%s); full-disk case '%s' "
                    "skipped\n",
                    std::strerror(errno), c.what);
                fs::remove_all(dir);
                return;
            }
            mounted = true;
            // The two files take 16 of the 64 KiB, so about 48 KiB remain: enough to begin an
            // output, too little for one big noise frame of some 225 KiB.
            write_file(dir + "/disk/old.png", random_bytes(8192, 4));
            write_file(dir + "/disk/old.mkv", random_bytes(8192, 5));
            if (c.read_only_disk) {
                // The disk turns read-only only now, because the old files above could not have
                // been written to it afterwards.
                EXPECT_EQ(mount("tmpfs", (dir + "/disk").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                                "size=64k"),
                          0)
                    << std::strerror(errno);
            }
        }
        std::vector<std::string> args;
        std::istringstream words(c.line);
        for (std::string w; words >> w;) args.push_back(w);
        // Taken after the disk is filled, so that disk/old.png and disk/old.mkv are among the
        // files that must survive.
        auto before = snapshot(dir);
        const std::string out_path = *c.stdout_to ? c.stdout_to : io + "/stdout";
        Outcome o = run_command(dir, io, args, *c.stdin_file ? dir + "/" + c.stdin_file : "",
                                out_path, c.killed_by);
        auto after = snapshot(dir);
        const std::string context =
            std::string(c.what) + "\n  mokurina " + c.line + "\n  said: " + o.err;
        if (c.killed_by != 0) {
            // The command has to die of the signal itself. One that catches SIGINT, cleans up and
            // exits with a status of its own fails here. The checks of files and temporaries below
            // hold for these runs too.
            EXPECT_FALSE(o.exited) << context;
            EXPECT_EQ(o.status, c.killed_by) << context;
        } else {
            EXPECT_TRUE(o.exited) << context;
            EXPECT_EQ(o.status, c.status) << context;
            EXPECT_NE(o.err.find(c.message), std::string::npos)
                << context << "  want: " << c.message;
        }
        // Our messages only, each a line of its own (FFmpeg's stay out without -v).
        std::istringstream lines(o.err);
        // rfind with position 0 tests only the start of the line. A line from a library, or a
        // second line inside one of our messages, has none of these beginnings and fails the case.
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(line.rfind("mokurina: ", 0) == 0 ||
                        line.rfind("(mokurina --help", 0) == 0 ||
                        line == "(ended before the signal was sent)")
                << context << "  line: " << line;
        for (const auto& f : before) {
            if (c.may_change.count(f.first) != 0) continue;
            auto now = after.find(f.first);
            // An assertion, because without an entry there is nothing for the next line to
            // compare. The comparison there is a plain == inside EXPECT_TRUE, so a failure prints
            // the file's name and not its bytes.
            ASSERT_NE(now, after.end()) << context << "  lost: " << f.first;
            EXPECT_TRUE(now->second == f.second) << context << "  changed: " << f.first;
        }
        for (const auto& f : after) {
            // Asked of every file, also of those that were there before or that the case allows: a
            // .part file is never a permitted result.
            EXPECT_NE(fs::path(f.first).extension(), ".part") << context << "  left: " << f.first;
            if (before.count(f.first) == 0) {
                EXPECT_EQ(c.may_change.count(f.first), 1u) << context << "  new: " << f.first;
            }
        }
        for (const std::string& f : c.may_change)
            if (c.status == 0 && c.killed_by == 0) {
                EXPECT_EQ(after.count(f), 1u) << context << "  not written: " << f;
            }
        // Only after the second snapshot, which still had to see the disk's files, and before the
        // folder is removed, since a mount point cannot be deleted. MNT_DETACH takes the mount
        // away even if something still has a file open on it.
        if (mounted) umount2((dir + "/disk").c_str(), MNT_DETACH);
        fs::remove_all(dir);
        fs::remove_all(io);
        // Kept for the tests that look at standard output after the call. A case skipped for want
        // of a disk returns earlier and leaves the former value.
        last_out = o.out;
    }

    // Static because SetUpTestSuite runs before any fixture object exists, while each test then
    // gets an object of its own. `last_out` therefore starts empty in every test.
    static std::string root, base;
    std::string last_out;
};

std::string HostileCommandLines::root, HostileCommandLines::base;

// For cases that may neither create nor change a file. Successful runs that write to standard
// output use it too, as that output is caught outside the case's folder.
const std::set<std::string> NOTHING;

TEST_F(HostileCommandLines, NothingTheUserHadIsLost) {
    // An input pattern guards every name it can produce, present or not: seq/s_0077.png is refused
    // though the folder ends at s_0003.png. But only inputs of the same run count, so in.png may
    // be written as seq/s_0000.png. Many refusals carry -y, which shows that permission to replace
    // outputs does not extend to inputs. The damaged sequence with -y shows that old outputs
    // outlast a run that was allowed to replace them and then failed.
    const Case cases[] = {
        // Outputs onto inputs: sequences, links, "..", URLs.
        {"a sequence onto itself", "key seq/s_%04d.png -b bg.png -o seq/s_%04d.png -y", 1,
         "OUTPUT 'seq/s_%04d.png' would overwrite an input: INPUT 'seq/s_%04d.png'", NOTHING},
        {"a sequence onto itself, another spelling of its folder",
         "key seq/s_%04d.png -b bg.png -o sub/../seq/s_%04d.png -y", 1, "would overwrite an input",
         NOTHING},
        {"a sequence pattern that makes an input's name",
         "key in.png -b bg.png -o seq/s_%04d.png -y",
         0,
         "wrote 1 frame",
         {"seq/s_0000.png"}},
        {"an image the input pattern can produce",
         "key seq/s_%04d.png -b bg.png -o seq/s_0077.png --frames 0", 1, "would overwrite an input",
         NOTHING},
        {"a video sequence onto the background's name",
         "key take.mkv -b seq/s_0002.png -o seq/s_%04d.png -y", 1, "BACKGROUND 'seq/s_0002.png'",
         NOTHING},
        {"the contact sheet onto the clean take",
         "key in.png -b sheet.png -o out.png --contact-sheet sheet.png", 1,
         "--contact-sheet 'sheet.png' would overwrite an input: BACKGROUND 'sheet.png'", NOTHING},
        {"the contact sheet onto the input",
         "key in.png -b bg.png -o out.png --contact-sheet in.png", 1,
         "would overwrite an input: INPUT 'in.png'", NOTHING},
        {"the contact sheet onto the output",
         "key in.png -b bg.png -o out.png --contact-sheet ./out.png", 1,
         "--contact-sheet './out.png' is the same file as OUTPUT 'out.png'", NOTHING},
        {"the contact sheet onto a file of the output sequence",
         "key seq/s_%04d.png -b bg.png -o o_%04d.png --contact-sheet o_0002.png", 1,
         "is the same file as OUTPUT 'o_%04d.png'", NOTHING},
        {"the hand-work file as output",
         "key in.png -b bg.png -o hw.csv.png --hand-work hw.csv.png", 1, "--hand-work 'hw.csv.png'",
         NOTHING},
        {"file: is a name, not a protocol",
         "key take.mkv -b clean.mkv -o file:take.mkv",
         0,
         "wrote 4 frames to file:take.mkv",
         {"file:take.mkv"}},
        {"a colon in a name",
         "key take.mkv -b clean.mkv -o col:on.mp4",
         0,
         "wrote 4 frames",
         {"col:on.mp4"}},
        {"a hard link to the input", "key take.mkv -b clean.mkv -o hard.mkv -y", 1,
         "OUTPUT 'hard.mkv' would overwrite an input: INPUT 'take.mkv'", NOTHING},
        {"a symbolic link to the input", "key take.mkv -b clean.mkv -o link.mkv -y", 1,
         "would overwrite an input", NOTHING},
        {"the input through ..", "key take.mkv -b clean.mkv -o sub/../take.mkv -y", 1,
         "would overwrite an input", NOTHING},
        {"the background as output", "key take.mkv -b clean.mkv -o ./clean.mkv -y", 1,
         "would overwrite an input: BACKGROUND 'clean.mkv'", NOTHING},
        {"the contact sheet onto the hand work",
         "key in.png -b bg.png -o o.png --hand-work hw.csv "
         "--contact-sheet hw.csv",
         1, "--contact-sheet 'hw.csv'", NOTHING},
        {"the input through a linked folder", "key take.mkv -b clean.mkv -o linked/take.mkv -y", 1,
         "would overwrite an input: INPUT 'take.mkv'", NOTHING},
        {"a name ending in a slash", "key take.mkv -b clean.mkv -o adir/", 1,
         "unknown kind of file", NOTHING},
        // Devices and unknown kinds.
        {"an image onto a link to /dev/full", "key in.png -b bg.png -o full.png -y", 1,
         "OUTPUT 'full.png': full.png is not a regular file", NOTHING},
        {"a video onto a link to /dev/full", "key take.mkv -b clean.mkv -o full.mkv -y", 1,
         "not a regular file", NOTHING},
        {"the contact sheet onto a folder",
         "key in.png -b bg.png -o out.png --contact-sheet adir -y", 1,
         "--contact-sheet 'adir': the contact sheet is one image file", NOTHING},
        {"an output that is a folder", "key in.png -b bg.png -o dir.png -y", 1,
         "OUTPUT 'dir.png': dir.png is not a regular file", NOTHING},
        {"standard output onto /dev/full", "key in.png -b bg.png -o - -f png", 1,
         "cannot write to standard output", NOTHING, "", "/dev/full"},
        {"a video stream onto /dev/full", "key take.mkv -b clean.mkv -o - -f mkv", 1,
         "OUTPUT (standard output)", NOTHING, "", "/dev/full"},
        {".tif is refused up front", "key in.png -b bg.png -o x.tif", 1,
         "OUTPUT 'x.tif': unknown kind of file; mokurina writes .mkv", NOTHING},
        {"an unknown video extension", "key take.mkv -b clean.mkv -o x.flv", 1,
         "unknown kind of file", NOTHING},
        // Existing outputs.
        {"an existing output without -y", "key take.mkv -b clean.mkv -o old.mkv", 1,
         "OUTPUT 'old.mkv': old.mkv exists; -y replaces it", NOTHING},
        {"an existing output with -n", "key take.mkv -b clean.mkv -o old.mkv -n", 1,
         "old.mkv exists; not replaced (-n)", NOTHING},
        {"an existing sequence without -y", "key seq/s_%04d.png -b bg.png -o old_seq/o_%04d.png", 1,
         "old_seq/o_0000.png and 3 more files of the sequence exist; -y replaces them", NOTHING},
        {"an existing contact sheet without -y",
         "key in.png -b bg.png -o new.png --contact-sheet old.png", 1,
         "--contact-sheet 'old.png': old.png exists; -y replaces it", NOTHING},
        {"an existing output replaced with -y",
         "key take.mkv -b clean.mkv -o old.mkv -y",
         0,
         "wrote 4 frames to old.mkv",
         {"old.mkv"}},
        {"a corrupt input at frame 3 leaves the old output",
         "key bad/b_%04d.png -b bg.png -o old.mkv -y", 1, "bad/b_0003.png: cannot read the image",
         NOTHING},
        {"a corrupt input at frame 3 leaves the old sequence",
         "key bad/b_%04d.png -b bg.png -o old_seq/o_%04d.png -y", 1, "bad/b_0003.png", NOTHING},
        // Interrupted.
        {"SIGINT mid-run", "key big/n_%04d.png -b big_bg.png -o old.mkv -y -q", SIGINT, "", NOTHING,
         "", "", SIGINT},
        {"SIGHUP mid-run", "key big/n_%04d.png -b big_bg.png -o new_%04d.png -q", SIGHUP, "",
         NOTHING, "", "", SIGHUP},
        {"SIGTERM mid-run", "key big/n_%04d.png -b big_bg.png -o old_seq/o_%04d.png -y -q", SIGTERM,
         "", NOTHING, "", "", SIGTERM},
        {"SIGINT with a contact sheet",
         "key big/n_%04d.png -b big_bg.png -o old.mkv --contact-sheet old.png -y -q", SIGINT, "",
         NOTHING, "", "", SIGINT},
        // Full disks.
        {"a sequence onto a full disk", "key big/n_%04d.png -b big_bg.png -o disk/o_%04d.png -y -q",
         1, "disk/o_", NOTHING, "", "", 0, true},
        {"an existing .mkv on a full disk",
         "key big/n_%04d.png -b big_bg.png -o disk/old.mkv --frames 0:9 -y -q", 1,
         "OUTPUT 'disk/old.mkv'", NOTHING, "", "", 0, true},
        {"H.264 onto a full disk",
         "key big/n_%04d.png -b big_bg.png -o disk/x.mp4 --frames 0:5 -y -q", 1,
         "OUTPUT 'disk/x.mp4'", NOTHING, "", "", 0, true},
        {"an output into a read-only folder", "key take.mkv -b clean.mkv -o disk/o.mkv", 1,
         "OUTPUT 'disk/o.mkv': the folder disk cannot take files: Read-only file system", NOTHING,
         "", "", 0, false, true},
        {"replacing a file on a read-only disk", "key in.png -b bg.png -o disk/old.png -y", 1,
         "Read-only file system", NOTHING, "", "", 0, false, true},
        {"a .bmp onto a full disk",
         "key big/n_%04d.png -b big_bg.png -o disk/old.png --frames 0 -y -q", 1,
         "OUTPUT 'disk/old.png'", NOTHING, "", "", 0, true},
        {"a .bmp of a new name onto a full disk",
         "key big/n_%04d.png -b big_bg.png -o disk/x.bmp --frames 0 -y -q", 1, "disk/x.bmp",
         NOTHING, "", "", 0, true},
        {"the contact sheet onto a full disk",
         "key big/n_%04d.png -b big_bg.png -o o.jpg --frames 0 --contact-sheet disk/old.png -y -q",
         1, "--contact-sheet 'disk/old.png'", NOTHING, "", "", 0, true},
    };
    int index = 0;
    // A failed assertion in run_case ends only that case, so the rest of the table still runs and
    // one run of the test shows every failing command line.
    for (const Case& c : cases) run_case(c, index++);
}

TEST_F(HostileCommandLines, EveryArgumentIsCheckedBeforeTheFirstFrame) {
    // Two failure statuses are kept apart: 2 where options clash or a value is unusable, as with
    // -y and -n together or --jobs 0, and 1 where a named file or format is refused, as with a
    // missing folder or --alpha into .mp4. The messages repeat the option as the user typed it, so
    // --set head_frame=0 and --head-frame 0 are told apart.
    const Case cases[] = {
        {"-b with --head-frame", "key take.mkv -b clean.mkv --head-frame 2 -o o.mkv", 2,
         "--head-frame 2: with -b BACKGROUND frame n of INPUT is compared with frame n", NOTHING},
        {"-b with --set head_frame", "key take.mkv -b clean.mkv --set head_frame=2 -o o.mkv", 2,
         "--set head_frame=2: with -b BACKGROUND", NOTHING},
        {"head frame 0", "key take.mkv --head-frame 0 -o o.mkv", 2,
         "--head-frame 0: frame 0 would be compared with itself", NOTHING},
        {"head frame 0 by --set", "key take.mkv --set head_frame=0 -o o.mkv", 2,
         "--set head_frame=0: frame 0 would be compared with itself", NOTHING},
        {"a contact sheet into a missing folder",
         "key take.mkv -b clean.mkv -o o.mkv --contact-sheet nodir/s.png", 1,
         "--contact-sheet 'nodir/s.png': the folder nodir: No such file or directory", NOTHING},
        {"a sequence into a missing folder", "key take.mkv -b clean.mkv -o nodir/s_%04d.png", 1,
         "OUTPUT 'nodir/s_%04d.png': the folder nodir: No such file or directory", NOTHING},
        {"an output into a file as folder", "key take.mkv -b clean.mkv -o in.png/x.mkv", 1,
         "in.png is not a folder", NOTHING},
        {"a folder as hand work", "key in.png -b bg.png -o o.png --hand-work adir", 1,
         "--hand-work 'adir': not a regular file", NOTHING},
        {"random bytes as hand work", "key in.png -b bg.png -o o.png --hand-work random.bin", 1,
         "--hand-work 'random.bin': not a hand-work file", NOTHING},
        {"a missing hand-work file", "key in.png -b bg.png -o o.png --hand-work none.csv", 1,
         "--hand-work 'none.csv': No such file or directory", NOTHING},
        {"hand work with a bad line",
         "key in.png -b bg.png -o o.png --hand-work hw.csv",
         0,
         "loaded 2 hand-work points from hw.csv; 1 line without a record skipped",
         {"o.png"}},
        {"--alpha onto .mp4", "key take.mkv -b clean.mkv -o a.mp4 --alpha", 1,
         ".mp4 cannot carry alpha; --alpha writes .mkv .mov .webm .png .tga", NOTHING},
        {"--alpha onto .jpg", "key in.png -b bg.png -o a.jpg --alpha", 1, ".jpg cannot carry alpha",
         NOTHING},
        {"--alpha with --matte", "key in.png -b bg.png -o a.png --alpha --matte", 2, "choose one",
         NOTHING},
        {"an odd size into H.264", "key odd.png -b odd.png -o o.mp4", 1,
         "the frame size 23x15 is odd; .mp4 (4:2:0) needs an even width and height", NOTHING},
        {"an odd size into VP9", "key odd.png -b odd.png -o o.webm", 1, "is odd", NOTHING},
        {"an image of several frames", "key take.mkv -b clean.mkv -o o.png", 1,
         "is one image: choose one frame", NOTHING},
        {"standard output without -f", "key in.png -b bg.png -o -", 2, "needs -f FORMAT", NOTHING},
        {"a format that needs seeking to a pipe", "key take.mkv -b clean.mkv -o - -f mp4", 1,
         ".mp4 cannot be written to a pipe", NOTHING},
        {"an unknown -f", "key take.mkv -b clean.mkv -o - -f flv", 1, "unknown kind of file",
         NOTHING},
        {"-f with a file", "key take.mkv -b clean.mkv -o o.mkv -f mkv", 2, "-f names the kind",
         NOTHING},
        {"-y and -n", "key in.png -b bg.png -o o.png -y -n", 2, "-y and -n contradict", NOTHING},
        {"a video pattern", "key take.mkv -b clean.mkv -o o_%d.mkv", 1,
         "a numbered sequence is one image per frame", NOTHING},
        {"both from standard input", "key - -b - -o o.png", 1, "cannot both be standard input",
         NOTHING, "in.png"},
        {"no worker processes", "key take.mkv -b clean.mkv -o o.mkv --jobs 0", 2,
         "--jobs 0: expected a number of processes from 1", NOTHING},
    };
    int index = 100;
    for (const Case& c : cases) run_case(c, index++);
}

// The same failures with the frames keyed in worker processes (--jobs 3) and in the
// command's own process (--jobs 1), whatever the number of cores of the machine: only
// the parent writes, so every rule holds in both.
TEST_F(HostileCommandLines, WorkersLoseNothingEither) {
    // Where a failure is listed with both --jobs 3 and --jobs 1, the expected status and message
    // are the same. The damaged file must be named as bad/b_0003.png even when a worker was the
    // one to read it, and no frame a worker finished may reach the old output.
    const Case cases[] = {
        {"a sequence onto itself, in workers",
         "key seq/s_%04d.png -b bg.png -o seq/s_%04d.png -y --jobs 3", 1,
         "would overwrite an input: INPUT 'seq/s_%04d.png'", NOTHING},
        {"an existing output without -y, in workers",
         "key take.mkv -b clean.mkv -o old.mkv --jobs 3", 1, "old.mkv exists; -y replaces it",
         NOTHING},
        {"a corrupt input leaves the old output, in workers",
         "key bad/b_%04d.png -b bg.png -o old.mkv -y --jobs 3", 1, "bad/b_0003.png", NOTHING},
        {"a corrupt input leaves the old sequence, in workers",
         "key bad/b_%04d.png -b bg.png -o old_seq/o_%04d.png -y --jobs 3", 1, "bad/b_0003.png",
         NOTHING},
        {"a corrupt input leaves the old output, in one process",
         "key bad/b_%04d.png -b bg.png -o old.mkv -y --jobs 1", 1, "bad/b_0003.png", NOTHING},
        {"a video stream onto /dev/full, in workers",
         "key take.mkv -b clean.mkv -o - -f mkv --jobs 3", 1, "OUTPUT (standard output)", NOTHING,
         "", "/dev/full"},
        {"SIGINT mid-run, in workers", "key big/n_%04d.png -b big_bg.png -o old.mkv -y -q --jobs 3",
         SIGINT, "", NOTHING, "", "", SIGINT},
        {"SIGTERM mid-run, in workers",
         "key big/n_%04d.png -b big_bg.png -o old_seq/o_%04d.png -y -q --jobs 3", SIGTERM, "",
         NOTHING, "", "", SIGTERM},
        {"SIGINT mid-run, in one process",
         "key big/n_%04d.png -b big_bg.png -o old.mkv -y -q --jobs 1", SIGINT, "", NOTHING, "", "",
         SIGINT},
        {"a sequence onto a full disk, in workers",
         "key big/n_%04d.png -b big_bg.png -o disk/o_%04d.png -y -q --jobs 3", 1, "disk/o_",
         NOTHING, "", "", 0, true},
        {"a sequence onto a full disk, in one process",
         "key big/n_%04d.png -b big_bg.png -o disk/o_%04d.png -y -q --jobs 1", 1, "disk/o_",
         NOTHING, "", "", 0, true},
        {"an existing output replaced with -y, in workers",
         "key take.mkv -b clean.mkv -o old.mkv -y --jobs 3",
         0,
         "wrote 4 frames to old.mkv",
         {"old.mkv"}},
    };
    int index = 400;
    for (const Case& c : cases) run_case(c, index++);
}

// `plate` writes by the rules of `key`. The damaged sequence bad/ fails at its fourth
// frame: a refusal that names the output shows that it came before the frames.
TEST_F(HostileCommandLines, PlateWritesByTheRulesOfKey) {
    // Both outputs follow the rules: the mask is checked against the inputs, against existing
    // files and against the plate itself. The two cases that succeed read seq/ instead, and its
    // four files give the "median of 4 frames".
    const Case cases[] = {
        {"an existing plate without -y", "plate bad/b_%04d.png -o old.png", 1,
         "OUTPUT 'old.png': old.png exists; -y replaces it", NOTHING},
        {"an existing plate with -n", "plate seq/s_%04d.png -o old.png -n", 1,
         "old.png exists; not replaced (-n)", NOTHING},
        {"an existing mask without -y", "plate bad/b_%04d.png -o p.png --unstill-mask old.png", 1,
         "--unstill-mask 'old.png': old.png exists; -y replaces it", NOTHING},
        {"an existing plate replaced with -y",
         "plate seq/s_%04d.png -o old.png --unstill-mask sheet.png -y",
         0,
         "plate from the median of 4 frames",
         {"old.png", "sheet.png"}},
        {"a new plate and mask",
         "-q plate seq/s_%04d.png -o p.png --unstill-mask m.png",
         0,
         "",
         {"p.png", "m.png"}},
        {"the plate onto a file of the input sequence",
         "plate seq/s_%04d.png -o sub/../seq/s_0002.png -y", 1,
         "OUTPUT 'sub/../seq/s_0002.png' would overwrite an input: INPUT 'seq/s_%04d.png'",
         NOTHING},
        {"the plate onto the input through a linked folder", "plate in.png -o linked/in.png -y", 1,
         "would overwrite an input: INPUT 'in.png'", NOTHING},
        {"the mask onto the input",
         "plate bad/b_%04d.png -o p.png --unstill-mask bad/b_0001.png -y", 1,
         "--unstill-mask 'bad/b_0001.png' would overwrite an input", NOTHING},
        {"the mask onto the plate", "plate bad/b_%04d.png -o p.png --unstill-mask ./p.png", 1,
         "--unstill-mask './p.png' is the same file as OUTPUT 'p.png'", NOTHING},
        {"the plate into a missing folder", "plate bad/b_%04d.png -o nodir/p.png", 1,
         "OUTPUT 'nodir/p.png': the folder nodir: No such file or directory", NOTHING},
        {"the mask into a file as folder",
         "plate bad/b_%04d.png -o p.png --unstill-mask in.png/m.png", 1, "in.png is not a folder",
         NOTHING},
        {"the plate onto a link to /dev/full", "plate in.png -o full.png -y", 1,
         "OUTPUT 'full.png': full.png is not a regular file", NOTHING},
        {"the plate onto a folder", "plate in.png -o dir.png -y", 1,
         "dir.png is not a regular file", NOTHING},
        {"the plate into a read-only folder", "plate seq/s_%04d.png -o disk/p.png", 1,
         "OUTPUT 'disk/p.png': the folder disk cannot take files: Read-only file system", NOTHING,
         "", "", 0, false, true},
        {"a plate onto a full disk", "plate big/n_%04d.png -o disk/old.png -y -q", 1,
         "OUTPUT 'disk/old.png'", NOTHING, "", "", 0, true},
    };
    int index = 300;
    for (const Case& c : cases) run_case(c, index++);
}

TEST_F(HostileCommandLines, TheConventionsOfTheToolsAround) {
    // --version and --help are answered although the command lines lack an output, so they must be
    // handled before missing arguments are complained about. A written file takes the number of
    // its input frame and does not count from 0: --frames 2 into o_%d.png gives o_2.png.
    const Case cases[] = {
        {"--version after the command", "key in.png --version", 0, "", NOTHING},
        {"--help after options", "key in.png -b bg.png --help", 0, "", NOTHING},
        {"options before the command and grouped",
         "-qy key in.png -b bg.png -o old.png",
         0,
         "",
         {"old.png"}},
        {"-- ends the options",
         "key -b bg.png -o o.png -- in.png",
         0,
         "wrote 1 frame to o.png",
         {"o.png"}},
        {"one frame is one frame",
         "key seq/s_%04d.png -b bg.png -o o_%d.png --frames 2",
         0,
         "wrote 1 frame to o_%d.png",
         {"o_2.png"}},
        {"an image from standard input to standard output", "key - -b bg.png -o - -f png", 0,
         "wrote 1 frame to standard output", NOTHING, "in.png"},
        {"a video from standard input",
         "key - -b clean.mkv -o o.mkv",
         0,
         "wrote 4 frames to o.mkv",
         {"o.mkv"},
         "take.mkv"},
        {"FFmpeg's own lines stay out",
         "key take.mkv -b clean.mkv -o o.mkv",
         0,
         "wrote 4 frames",
         {"o.mkv"}},
    };
    int index = 200;
    for (const Case& c : cases) {
        run_case(c, index++);
        // Chosen by the text of `what`, which must match the table exactly: renaming a case there
        // without renaming it here would silently drop its extra check.
        if (std::string(c.what) == "an image from standard input to standard output") {
            // The eight bytes every PNG file starts with. They must be the first thing on standard
            // output, so any message printed there before the image fails the case. On empty
            // output substr gives an empty string, which fails the comparison without throwing.
            EXPECT_EQ(last_out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        }
        if (std::string(c.what) == "--version after the command") {
            EXPECT_NE(last_out.find("mokurina, host of Mokurina"), std::string::npos) << last_out;
        }
        if (std::string(c.what) == "--help after options") {
            EXPECT_NE(last_out.find("--version"), std::string::npos) << last_out;
            // The space after -y makes sure that the option itself is listed and not just a longer
            // word that begins the same way.
            EXPECT_NE(last_out.find("-y "), std::string::npos) << last_out;
        }
    }
}

}  // namespace
