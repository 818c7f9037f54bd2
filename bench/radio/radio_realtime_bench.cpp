// CPU cost of a real-time recording at 128 kbit/s, control loop included,
// beside the floor client (radio_floor_client: the same protocol with nothing
// but blocking calls) against the same simulator, round by round. Each client
// runs in a child process of its own, so its CPU time is its own (wait4); the
// simulator runs here and counts the control requests, which gives each run's
// control cycles. Prints the recorder's CPU, the floor's, and the median of the
// rounds' ratios of CPU per control cycle.
//   radio_realtime_bench [SECONDS_PER_RUN] [ROUNDS]
#include "test_addresses.h"
#include "bench_mp3.h"
#include "radio_recorder.h"
#include "radio_sim.h"
#include "settings.h"
#include "stop_signal.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
const std::string kAddressText = test_addresses::From(test_addresses::kBenchFirst, 5);
const char* const kAddress = kAddressText.c_str();

// What one client's run cost, and what the simulator saw of it.
struct Run {
    double wall = 0;  // seconds, from start to end of the child
    double cpu = 0;   // seconds of the child's CPU, user and system
    int64_t cycles = 0;
    int64_t bytes = 0;  // in the output file
    int status = 0;     // the child's wait status
};

double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

int64_t SizeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

std::string Hex(const uint8_t* bytes, size_t n)
{
    std::string text;
    char pair[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// Runs argv in a child; a floor client, which never ends by itself, gets
// SIGTERM after `seconds`. A cycle is a Start and a Poll request after the
// three requests of each control session's handshake.
Run RunChild(RadioSimulator* sim, const std::vector<std::string>& args, int seconds, bool floor,
             const std::string& path)
{
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const int64_t requests0 = sim->ControlRequests();
    const int sessions0 = sim->ControlSessions();
    const auto t0 = SteadyClock::now();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    Run run;
    if (child < 0) {
        run.status = -1;
        return run;
    }
    if (floor) {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        kill(child, SIGTERM);
    }
    rusage usage{};
    wait4(child, &run.status, 0, &usage);
    run.wall = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    run.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    const int64_t requests = sim->ControlRequests() - requests0;
    const int sessions = sim->ControlSessions() - sessions0;
    run.cycles = std::max<int64_t>(0, (requests - 3 * sessions) / 2);
    run.bytes = SizeOf(path);
    unlink(path.c_str());
    return run;
}

// The recorder through its public interface, in the child.
int Record(int seconds, const char* path)
{
    StopSignal stop;
    Settings settings;
    FILE* err = fopen("/dev/null", "w");
    setvbuf(err, nullptr, _IONBF, 0);  // as standard error is
    FILE* out = fopen("/dev/null", "w");
    StreamSink sink(err, out);
    CRadioRecorder recorder(settings.radio_client_identification, RecorderContext{nullptr, &sink, &stop});
    return recorder.RecordFor(kAddress, seconds, path).Result() == 0 ? 0 : 1;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double PerCycle(const Run& r)
{
    return r.cycles > 0 ? r.cpu / static_cast<double>(r.cycles) : 0;
}

struct Totals {
    double wall = 0;
    double cpu = 0;
    int64_t cycles = 0;
    int64_t bytes = 0;
    bool clean = true;  // every run ended as it should

    void Add(const Run& r, bool floor)
    {
        wall += r.wall;
        cpu += r.cpu;
        cycles += r.cycles;
        bytes += r.bytes;
        const bool ended = floor ? WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGTERM
                                 : WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
        clean = clean && ended && r.bytes > 0;
    }
    double CoreShare() const { return wall > 0 ? cpu / wall : 0; }
    double CyclesPerSecond() const { return wall > 0 ? static_cast<double>(cycles) / wall : 0; }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "--record") == 0) {
        return Record(atoi(argv[2]), argv[3]);
    }
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 8;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    char dir_template[] = "/tmp/radio_realtime_XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) {
        return 1;
    }
    const std::string base = dir;
    RadioSimConfig config;
    config.address = kAddress;
    Settings settings;
    memcpy(config.identification.data(), settings.radio_client_identification, 32);
    config.stream = MakeBenchMp3(base + "/source.mp3", 20);
    unlink((base + "/source.mp3").c_str());
    if (config.stream.empty()) {
        fprintf(stderr, "ffmpeg could not make the test stream\n");
        rmdir(base.c_str());
        return 1;
    }
    config.bytes_per_second = 16000;
    config.at_end = RadioSimConfig::AtEnd::kLoop;
    RadioSimulator sim(config);
    sim.SetReport(stderr);
    std::string why;
    if (!sim.Start(&why)) {
        fprintf(stderr, "%s\n", why.c_str());
        rmdir(base.c_str());
        return 1;
    }

    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) {
        return 1;
    }
    const std::string recorder_out = base + "/recorder.mp3";
    const std::string floor_out = base + "/floor.mp3";
    const std::vector<std::string> recorder_args = {exe, "--record", std::to_string(seconds), recorder_out};
    const std::vector<std::string> floor_args = {RADIO_FLOOR_CLIENT_BINARY, kAddress,
                                                 Hex(settings.radio_client_identification, 32), floor_out};
    Totals recorder;
    Totals floor;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        // Turn about which goes first, so that a drift of the machine's load falls on both.
        Run r;
        Run f;
        if (round % 2 == 0) {
            r = RunChild(&sim, recorder_args, seconds, false, recorder_out);
            f = RunChild(&sim, floor_args, seconds, true, floor_out);
        } else {
            f = RunChild(&sim, floor_args, seconds, true, floor_out);
            r = RunChild(&sim, recorder_args, seconds, false, recorder_out);
        }
        recorder.Add(r, false);
        floor.Add(f, true);
        if (PerCycle(f) > 0) {
            ratios.push_back(PerCycle(r) / PerCycle(f));
        }
    }
    sim.Stop();
    const size_t violations = sim.Violations().size();
    rmdir(base.c_str());

    printf("real-time recording at 128 kbit/s, %d rounds of %d s beside the floor client (result %d, %lld bytes):\n",
           rounds, seconds, recorder.clean ? 0 : -1, static_cast<long long>(recorder.bytes));
    printf("  CPU time: %.3f s, %.2f s per minute of recording, %.3f%% of one core, %.1f cycles a second\n",
           recorder.cpu, 60 * recorder.CoreShare(), 100 * recorder.CoreShare(), recorder.CyclesPerSecond());
    printf("  floor client: %.3f s, %.2f s per minute, %.3f%% of one core, %.1f cycles a second (%s, %lld bytes)\n",
           floor.cpu, 60 * floor.CoreShare(), 100 * floor.CoreShare(), floor.CyclesPerSecond(),
           floor.clean ? "every run recorded" : "a run failed", static_cast<long long>(floor.bytes));
    const double rec_us = recorder.cycles > 0 ? 1e6 * recorder.cpu / static_cast<double>(recorder.cycles) : 0;
    const double floor_us = floor.cycles > 0 ? 1e6 * floor.cpu / static_cast<double>(floor.cycles) : 0;
    printf("  CPU per control cycle: recorder %.1f us, floor %.1f us, ratio %.2f (median of %zu rounds; aim: at "
           "most 1.05)\n",
           rec_us, floor_us, Median(ratios), ratios.size());
    printf("  ratios of the rounds:");
    for (double v : ratios) {
        printf(" %.2f", v);
    }
    printf("\n  simulator: %s\n", violations == 0 ? "no violations" : "reported violations");
    return 0;
}
