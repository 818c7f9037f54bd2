// The real Save, killed with SIGKILL at seeded random moments: after every
// kill the file loads whole, holding one of the two lists, never a cut one.
#include "reliability_support.h"
#include "schedule_store.h"
#include "stop_signal.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace reliability;

// Which list the folder's file holds: 'A' or 'B', or 0 for anything else.
char ListInFile(const std::string& dir, std::string* why)
{
    StopSignal stop;
    StoreConfig config;
    config.dir = dir;
    config.stop = &stop;
    config.start_scheduler = false;
    config.read_only = true;
    CScheduleStore store(config);
    store.Load();
    const int n = store.Count();
    const char list = n == 7 ? 'A' : n == 40 ? 'B' : 0;
    if (list == 0) {
        *why = "the file holds " + std::to_string(n) + " entries";
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        const ScheduleItem item = store.At(i);
        std::string want(1, list);
        want += std::to_string(i);
        if (want != item.title || item.duration_min != 10 + i || item.hour != i % 24 || item.weekday[i % 7] != 1) {
            *why = "entry " + std::to_string(i) + " is '" + std::string(item.title, strnlen(item.title, 20)) + "'";
            return 0;
        }
    }
    return list;
}

TEST(InterruptedSave, EveryKillLeavesTheOldOrTheNewListWhole)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::mt19937 random(20261222);  // seeded: a failure shows again on the next run
    std::uniform_int_distribution<int> moment_us(0, 30000);
    int seen[2] = {0, 0};
    for (int kill_no = 0; kill_no < 200; ++kill_no) {
        int out_pipe[2];
        ASSERT_EQ(pipe(out_pipe), 0);
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out_pipe[1], 1);
            close(out_pipe[0]);
            close(out_pipe[1]);
            execl(SAVE_LOOP_BINARY, SAVE_LOOP_BINARY, dir.Path().c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        close(out_pipe[1]);
        char ready[6] = {};
        const ssize_t got = read(out_pipe[0], ready, sizeof ready);  // ends with the helper at the latest
        close(out_pipe[0]);
        ASSERT_EQ(got, 6) << "the helper did not start";
        usleep(static_cast<useconds_t>(moment_us(random)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the helper ended before it was killed";
        std::string why;
        const char list = ListInFile(dir.Path(), &why);
        ASSERT_NE(list, 0) << "after kill " << kill_no << ": " << why;
        ++seen[list - 'A'];
    }
    // Both lists were caught: the kills did land in the middle of the saving.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    printf("interrupted saves: list A %d times, list B %d times\n", seen[0], seen[1]);
}

}  // namespace
