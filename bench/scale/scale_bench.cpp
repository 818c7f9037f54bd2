// Whole-process cost of N recordings at once at broadcast speed: CPU time
// and peak resident memory of this process, which runs nothing but the
// recorders, with the simulator in a child process whose CPU is counted
// apart. One line of key=value figures, so scripts can put runs side by side.
//   scale_bench radio|mms COUNT SECONDS ADDRESS
#include "bench_media.h"
#include "bench_mp3.h"
#include "mms_recorder.h"
#include "radio_recorder.h"
#include "settings.h"
#include "stop_signal.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Makes a test media file in a temporary directory, serves it from a simulator process, and
// records it on COUNT threads at once, each writing a file of its own. CPU and memory are read
// before the threads start and again after the last is joined, so the CPU and wall figures leave
// out making the media and starting the simulator. Only then are the outputs measured and deleted,
// the simulator stopped and reaped, and the line printed. The exit code is 0 only when every
// recording returned 0 and the simulator exited with 0.
extern char** environ;

namespace {

// Sets both the length of the ASF file that is made and the time MmsPaceMs spreads its packets
// over, so the two stay in step.
constexpr int kMediaSeconds = 30;
constexpr const char* kMmsPort = "21790";

double CpuSeconds(const rusage& u)
{
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double SelfCpu()
{
    // RUSAGE_SELF sums all threads, those already joined included, and leaves out child processes,
    // so the simulator's time doesn't enter.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return CpuSeconds(u);
}

// Takes the number after a line's key, which must include the colon: for "VmRSS:", a line "VmRSS:
// 5120 kB" gives 5120, as atol skips the blanks and stops at the unit. Gives -1 when the file
// can't be opened or no line has the key.
long StatusKb(const char* key)
{
    FILE* f = fopen("/proc/self/status", "r");
    long kb = -1;
    char line[256];
    const size_t n = strlen(key);
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
        if (strncmp(line, key, n) == 0) {
            kb = atol(line + n);
        }
    }
    if (f != nullptr) {
        fclose(f);
    }
    return kb;
}

// Packet pause that makes the simulator send the file at its own bit rate.
int MmsPaceMs(const std::string& media, uint32_t* packet_len)
{
    FILE* f = fopen(media.c_str(), "rb");
    if (f == nullptr) {
        return -1;
    }
    std::vector<uint8_t> head(65536);
    const size_t n = fread(head.data(), 1, head.size(), f);
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fclose(f);
    // The packet size is the File Properties object's minimum packet size (offset 92 in it).
    static const uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    // The object can start at any byte, so each offset is tried; the bound keeps the four bytes
    // read at i + 92 inside what fread delivered.
    for (size_t i = 0; i + 104 <= n; ++i) {
        if (memcmp(head.data() + i, kFileProperties, 16) == 0) {
            uint32_t packet = 0;
            memcpy(&packet, head.data() + i + 92, 4);
            if (packet == 0 || size <= 0) {
                return -1;
            }
            *packet_len = packet;
            // The whole file size is used, headers included. With 480,000 bytes and packets of
            // 1,600 there are 300 packets in 30 s, so the pause is 100 ms. Above 60,000 packets
            // the rounded pause is 0, which main refuses.
            const double packets = static_cast<double>(size) / packet;
            return static_cast<int>(kMediaSeconds * 1000.0 / packets + 0.5);
        }
    }
    return -1;
}

// The argv pointers borrow the strings in args, which outlive the call. posix_spawn does no PATH
// search, so args[0] has to be a path.
pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: scale_bench radio|mms COUNT SECONDS ADDRESS\n");
        return 2;
    }
    const std::string kind = argv[1];
    const int count = atoi(argv[2]);
    const int seconds = atoi(argv[3]);
    const std::string address = argv[4];
    // atoi gives 0 for text that isn't a number, so such a COUNT or SECONDS is refused here too.
    if ((kind != "radio" && kind != "mms") || count < 1 || count > 1000 || seconds < 1 || seconds > 3600) {
        fprintf(stderr, "scale_bench: bad arguments\n");
        return 2;
    }
    char dir_template[] = "/tmp/scale_bench_XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) {
        return 1;
    }
    const std::string base = dir;
    std::vector<std::string> sim_args;
    std::string media;
    int pace_ms = 0;
    uint32_t packet_len = 0;
    if (kind == "radio") {
        media = base + "/source.mp3";
        if (MakeBenchMp3(media, 20).empty()) {
            fprintf(stderr, "scale_bench: ffmpeg could not make the stream\n");
            return 1;
        }
        sim_args = {RADIO_SIM_BINARY, "--address", address, "--file", media, "--realtime", "--at-end", "loop"};
    } else {
        media = BenchMedia(base, kMediaSeconds);
        pace_ms = media.empty() ? -1 : MmsPaceMs(media, &packet_len);
        if (pace_ms <= 0) {
            fprintf(stderr, "scale_bench: could not make or read the ASF file\n");
            return 1;
        }
        sim_args = {MMS_SIM_BINARY, "--file",   media,   "--address", address,
                    "--port",       kMmsPort,   "--pace-ms", std::to_string(pace_ms),
                    "--repeat",     "0",        "--seconds", std::to_string(seconds + 60)};
    }
    const pid_t sim = Spawn(sim_args);
    if (sim < 0) {
        fprintf(stderr, "scale_bench: cannot start %s\n", sim_args[0].c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it listen

    FILE* err = fopen("/dev/null", "w");
    setvbuf(err, nullptr, _IONBF, 0);  // as standard error is
    FILE* out = fopen("/dev/null", "w");
    StopSignal stop;
    Settings settings;
    const std::string url = "mms://" + address + ":" + kMmsPort + "/bench.asf";
    // Each thread writes only its own slot and the vector is never resized, so no lock is needed.
    // The nonzero start value keeps a slot from counting as complete before a result is stored.
    std::vector<int> results(static_cast<size_t>(count), -9);
    const long rss_before = StatusKb("VmRSS:");
    const double cpu0 = SelfCpu();
    const auto t0 = std::chrono::steady_clock::now();
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            // i is captured by value because the loop goes on changing it; the rest is by
            // reference, which holds because the threads are joined before those variables go
            // away.
            threads.emplace_back([&, i] {
                const std::string path = base + "/out_" + std::to_string(i) + (kind == "radio" ? ".mp3" : ".asf");
                if (kind == "radio") {
                    StreamSink sink(err, out);
                    CRadioRecorder recorder(settings.radio_client_identification, RecorderContext{nullptr, &sink, &stop});
                    results[static_cast<size_t>(i)] = recorder.RecordSeconds(address.c_str(), seconds, path.c_str());
                } else {
                    CMmsRecorder recorder(RecorderContext{nullptr, nullptr, &stop}, MmsTimeouts{30000, 5000});
                    results[static_cast<size_t>(i)] = recorder.RecordSeconds(url.c_str(), seconds, path.c_str());
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = SelfCpu() - cpu0;
    // VmHWM is the high-water mark of the process's whole life, so it still shows the peak after
    // the threads have ended, and covers the setup before them as well.
    const long rss_peak = StatusKb("VmHWM:");

    int64_t bytes = 0;
    int complete = 0;
    for (int i = 0; i < count; ++i) {
        // Must build the same name as the recording thread did; a file left behind would make the
        // rmdir below fail.
        const std::string path = base + "/out_" + std::to_string(i) + (kind == "radio" ? ".mp3" : ".asf");
        struct stat st{};
        if (stat(path.c_str(), &st) == 0) {
            bytes += st.st_size;
        }
        unlink(path.c_str());
        complete += results[static_cast<size_t>(i)] == 0 ? 1 : 0;
    }
    kill(sim, SIGTERM);
    int status = 0;
    rusage sim_usage{};
    // The simulator's CPU time is available only once it has been reaped, so the signal and this
    // wait come before the printing.
    wait4(sim, &status, 0, &sim_usage);
    unlink(media.c_str());
    rmdir(base.c_str());
    // Death by the signal itself doesn't count as clean: the simulator has to catch SIGTERM and
    // exit with 0.
    const bool clean = WIFEXITED(status) && (WEXITSTATUS(status) == 0);
    // With 3 s of CPU over 60 s of wall time and 10 recordings, cpu_s_per_rec_min is 0.3 and
    // core_pct_per_rec is 0.5. For mms the rate follows from the pacing: 1,600 bytes every 100 ms
    // is 128,000 bit/s.
    printf("kind=%s count=%d wall_s=%.2f cpu_s=%.3f cpu_s_per_rec_min=%.4f core_pct_per_rec=%.4f "
           "rss_before_kb=%ld rss_peak_kb=%ld sim_cpu_s=%.3f bytes=%lld complete=%d pace_ms=%d packet_len=%u rate_bps=%.0f sim_clean=%d\n",
           kind.c_str(), count, wall, cpu, cpu * 60 / wall / count, 100 * cpu / wall / count, rss_before, rss_peak,
           CpuSeconds(sim_usage), static_cast<long long>(bytes), complete, pace_ms, packet_len,
           kind == "radio" ? 128000.0 : pace_ms > 0 ? packet_len * 8000.0 / pace_ms : 0.0, clean ? 1 : 0);
    return complete == count && clean ? 0 : 1;
}
