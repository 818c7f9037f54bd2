// Resident memory of recordings running at once: 1 and 50 recordings against
// a paced simulator in a child process, and the growth per recording.
#include "test_addresses.h"
#include "bench_media.h"
#include "mms_recorder.h"
#include "stop_signal.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

long ResidentKb()
{
    FILE* f = fopen("/proc/self/status", "r");
    long kb = -1;
    char line[256];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
        if (strncmp(line, "VmRSS:", 6) == 0) {
            kb = atol(line + 6);
        }
    }
    if (f != nullptr) {
        fclose(f);
    }
    return kb;
}

const std::string kAddress = test_addresses::From(test_addresses::kBenchFirst, 7);

// Runs n recordings at once, measures while they run, then stops them.
long RunAtOnce(int n, const std::string& dir)
{
    StopSignal stop;
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&stop, &dir, i] {
            CMmsRecorder recorder(RecorderContext{nullptr, nullptr, &stop}, MmsTimeouts{30000, 5000});
            const std::string out = dir + "/mms_memory_bench_" + std::to_string(i) + ".asf";
            recorder.RecordSeconds(("mms://" + kAddress + ":21757/bench.asf").c_str(), 0, out.c_str());
            unlink(out.c_str());
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long kb = ResidentKb();
    stop.Request();
    for (auto& t : threads) {
        t.join();
    }
    return kb;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const std::string media = BenchMedia(dir, 30);
    if (media.empty()) {
        fprintf(stderr, "mms_memory_bench: ffmpeg could not make the media\n");
        return 1;
    }
    const char* args[] = {MMS_SIM_BINARY, "--file",  media.c_str(), "--address", kAddress.c_str(), "--port", "21757",
                          "--pace-ms",    "50",      "--repeat",    "0",         "--seconds",  "120",    nullptr};
    pid_t sim = -1;
    if (posix_spawn(&sim, MMS_SIM_BINARY, nullptr, nullptr, const_cast<char**>(args), environ) != 0) {
        fprintf(stderr, "mms_memory_bench: cannot start %s\n", MMS_SIM_BINARY);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long base = ResidentKb();
    const long one = RunAtOnce(1, dir);
    const long fifty = RunAtOnce(50, dir);
    kill(sim, SIGTERM);
    int status = 0;
    waitpid(sim, &status, 0);

    printf("resident before recording   %ld KB\n", base);
    printf("resident with 1 recording   %ld KB\n", one);
    printf("resident with 50 recordings %ld KB\n", fifty);
    printf("growth per recording        %.1f KB\n", static_cast<double>(fifty - one) / 49.0);
    printf("simulator exit status       %d (0: no protocol violation)\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
