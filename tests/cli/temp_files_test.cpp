// Temporaries beside their targets: a signal removes every one, whatever the other
// threads are doing at that moment.
#include "cli/temp_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Checks that temporary files, recognised by their .part ending, vanish however their work ends.
// One test forks a child whose threads make temporaries without pause, kills it with a signal,
// waits until it is gone and counts what is left in the directory. The other stays in one process
// and follows the count of live temporaries through commit, discard and destruction.
int temporaries_in(const std::string& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".part") ++n;
    return n;
}

// Threads that create, fill and commit or discard temporaries without pause, as the
// writers of a sequence and of a contact sheet do side by side; never returns.
[[noreturn]] void churn(const std::string& dir) {
    // Comes before the threads start, so once a temporary is visible to the parent, the cleanup is
    // already in place.
    cli::install_cleanup_on_signals();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([dir, t] {
            // Eight names per thread, none shared between threads. One round in three discards and
            // the others commit; as 3 and 8 have no common factor, each name meets both endings.
            for (long i = 0;; ++i) {
                cli::TempFile f;
                std::string error;
                if (!f.create(dir + "/t" + std::to_string(t) + "_" + std::to_string(i % 8),
                              &error))
                    continue;
                f.write("frame", 5, &error);
                if (i % 3 == 0)
                    f.discard();
                else
                    f.commit(&error);
            }
        });
    // The threads never end, so this holds the child here until the signal comes.
    for (std::thread& t : threads) t.join();
    _exit(0);
}

TEST(Temporaries, ASignalWhileOtherThreadsCreateThemLeavesNone) {
    char pattern[] = "/tmp/mokurina-temps-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    // Over 60 rounds the three signals and the ten delays below meet in all 30 combinations, twice
    // each.
    for (int round = 0; round < 60; ++round) {
        const int sig = signals[round % 3];
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) churn(dir);
        // Into the thick of it: some temporaries made and committed already.
        auto start = std::chrono::steady_clock::now();
        // Gives up after 5 seconds, so a child that creates nothing cannot hang the test.
        while (temporaries_in(dir) == 0 &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
            std::this_thread::yield();
        // Delays from 0 to 1800 microseconds make the signal hit different moments of the threads'
        // work.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 10)));
        kill(pid, sig);
        int status = 0;
        // The child must be gone before the count, or its threads could still be creating files.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The child has to die of the signal itself; a cleanup that ended in a normal exit would
        // fail here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "round " << round;
        // Ends the test at the first leftover, which would also cut short the waiting in later
        // rounds.
        ASSERT_EQ(temporaries_in(dir), 0) << "round " << round << ", signal " << sig;
    }
    fs::remove_all(dir);
}

TEST(Temporaries, CommitAndDiscardLeaveTheTableEmpty) {
    char pattern[] = "/tmp/mokurina-temps-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    // Counts are compared with this start value, so the test does not rely on the table being
    // empty before it.
    const int before = cli::live_temp_files();
    std::string error;
    {
        cli::TempFile kept, dropped, forgotten;
        ASSERT_TRUE(kept.create(dir + "/kept", &error)) << error;
        ASSERT_TRUE(dropped.create(dir + "/dropped", &error)) << error;
        ASSERT_TRUE(forgotten.create(dir + "/forgotten", &error)) << error;
        EXPECT_EQ(cli::live_temp_files(), before + 3);
        ASSERT_TRUE(kept.write("abc", 3, &error)) << error;
        ASSERT_TRUE(kept.commit(&error)) << error;
        dropped.discard();
        // Only the forgotten one is still live; the end of the block destroys it, and that alone
        // must remove its file.
        EXPECT_EQ(cli::live_temp_files(), before + 1);
    }
    EXPECT_EQ(cli::live_temp_files(), before);
    EXPECT_EQ(temporaries_in(dir), 0);
    EXPECT_TRUE(fs::exists(dir + "/kept"));
    EXPECT_FALSE(fs::exists(dir + "/dropped"));
    EXPECT_FALSE(fs::exists(dir + "/forgotten"));
    fs::remove_all(dir);
}

}  // namespace
