// CPU cost of a real-time recording at 128 kbit/s, control loop included,
// against the simulator program in a process of its own, so that only the
// recorder's time is counted.
#include "bench_mp3.h"
#include "radio_recorder.h"
#include "settings.h"
#include "stop_signal.h"

#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kAddress = "127.0.0.206";

double CpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? atoi(argv[1]) : 35;
    char dir_template[] = "/tmp/radio_realtime_XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) {
        return 1;
    }
    const std::string base = dir;
    const std::string source = base + "/source.mp3";
    if (MakeBenchMp3(source, 20).empty()) {
        fprintf(stderr, "ffmpeg could not make the test stream\n");
        return 1;
    }
    const pid_t sim = fork();
    if (sim == 0) {
        execl(RADIO_SIM_BINARY, RADIO_SIM_BINARY, "--address", kAddress, "--file", source.c_str(), "--realtime",
              "--at-end", "loop", static_cast<char*>(nullptr));
        _exit(127);
    }
    usleep(300000);  // let it listen

    StopSignal stop;
    Settings settings;
    FILE* err = fopen("/dev/null", "w");
    setvbuf(err, nullptr, _IONBF, 0);  // as standard error is
    FILE* out = fopen("/dev/null", "w");
    StreamSink sink(err, out);
    CRadioRecorder recorder(settings.radio_client_identification, RecorderContext{nullptr, &sink, &stop});
    const std::string path = base + "/out.mp3";
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const int result = recorder.RecordSeconds(kAddress, seconds, path.c_str());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;

    struct stat st {};
    stat(path.c_str(), &st);
    kill(sim, SIGTERM);
    int status = 0;
    waitpid(sim, &status, 0);
    unlink(path.c_str());
    unlink(source.c_str());
    rmdir(base.c_str());
    printf("real-time recording at 128 kbit/s over %.1f s (result %d, %lld bytes):\n", wall, result,
           static_cast<long long>(st.st_size));
    printf("  CPU time: %.3f s, %.2f s per minute of recording, %.3f%% of one core (aim: under 1%%)\n", cpu,
           cpu * 60 / wall, 100 * cpu / wall);
    printf("  simulator: %s\n", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "no violations" : "reported violations");
    return 0;
}
