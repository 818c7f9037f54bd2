// Ingest speed: the recorder against the simulator at full speed, beside a
// plain read/write copy of the same connection with the same piece sizes.
// The simulator runs in a child process, so this process's CPU time is the
// client's alone. Prints both throughputs, both CPU costs and their ratios.
#include "test_addresses.h"
#include "bench_mp3.h"
#include "radio_protocol.h"
#include "radio_recorder.h"
#include "radio_sim.h"
#include "settings.h"
#include "stop_signal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
const std::string kAddressText = test_addresses::From(test_addresses::kBenchFirst, 4);
const char* const kAddress = kAddressText.c_str();

double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct RunFigures {
    double rate = 0;  // bytes per second
    double cpu = 0;   // seconds of this process's CPU per megabyte
};

int64_t SizeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Bytes per second from the first byte in the file until `total` are there;
// *own_cpu is what the watching itself cost.
double Watch(const std::string& path, int64_t total, double* own_cpu)
{
    const double cpu0 = CpuSeconds(RUSAGE_THREAD);
    struct Done {
        double cpu0;
        double* out;
        ~Done() { *out = CpuSeconds(RUSAGE_THREAD) - cpu0; }
    } done{cpu0, own_cpu};
    SteadyClock::time_point first{};
    int64_t at_first = 0;
    for (int i = 0; i < 120000; ++i) {
        const int64_t size = SizeOf(path);
        if (size > 0 && at_first == 0) {
            first = SteadyClock::now();
            at_first = size;
        }
        if (size >= total) {
            const double s = std::chrono::duration<double>(SteadyClock::now() - first).count();
            return s > 0 ? static_cast<double>(size - at_first) / s : 0;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return 0;
}

RunFigures RecorderRun(const std::string& path, int64_t payload_total, FILE* err, FILE* out)
{
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    StopSignal stop;
    Settings settings;
    RadioTimeouts t;
    StreamSink sink(err, out);
    CRadioRecorder recorder(settings.radio_client_identification, RecorderContext{nullptr, &sink, &stop}, t);
    std::thread rec([&] { recorder.RecordSeconds(kAddress, 600, path.c_str()); });
    // The first payload starts 284 bytes before its preamble.
    double watch_cpu = 0;
    const double rate = Watch(path, payload_total - 284, &watch_cpu);
    stop.Request();
    rec.join();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0 - watch_cpu;
    const int64_t size = SizeOf(path);
    unlink(path.c_str());
    return RunFigures{rate, size > 0 ? cpu / (static_cast<double>(size) / 1e6) : 0};
}

RunFigures PlainRun(const std::string& path, int64_t payload_total)
{
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    Socket sock;
    if (ConnectIPv4(kAddress, kRadioDataPort, Wait{10000, nullptr, nullptr}, &sock, true) != 0) {
        return {};
    }
    Settings settings;
    RequestBlocks blocks;
    BuildRequestBlocks(settings.radio_client_identification, &blocks);
    const uint8_t token[4] = {};
    if (write(sock.Fd(), blocks.block[static_cast<int>(RequestKind::kPacketR)], kRequestSize) !=
        static_cast<ssize_t>(kRequestSize)) {
        return {};
    }
    static uint8_t buf[65536];
    if (read(sock.Fd(), buf, sizeof buf) <= 0) {
        return {};
    }
    (void)token;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int64_t written = 0;
    SteadyClock::time_point first{};
    while (written < payload_total) {
        uint8_t header[32];
        size_t got = 0;
        while (got < 32) {
            const ssize_t r = read(sock.Fd(), header + got, 32 - got);
            if (r <= 0) {
                close(fd);
                return {};
            }
            got += static_cast<size_t>(r);
        }
        size_t left = static_cast<size_t>(header[18] | header[19] << 8);
        while (left > 0) {
            const ssize_t r = read(sock.Fd(), buf, left);
            if (r <= 0) {
                close(fd);
                return {};
            }
            if (written == 0) {
                first = SteadyClock::now();
            }
            if (write(fd, buf, static_cast<size_t>(r)) != r) {
                close(fd);
                return {};
            }
            written += r;
            left -= static_cast<size_t>(r);
        }
    }
    const double s = std::chrono::duration<double>(SteadyClock::now() - first).count();
    close(fd);
    unlink(path.c_str());
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    return RunFigures{s > 0 ? static_cast<double>(written) / s : 0, cpu / (static_cast<double>(written) / 1e6)};
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int64_t megabytes = argc > 1 ? atoll(argv[1]) : 256;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    // A third argument names the folder (a memory file system leaves the disk's write-back out).
    std::string dir_template = std::string(argc > 3 ? argv[3] : "/tmp") + "/radio_ingest_XXXXXX";
    const char* dir = mkdtemp(dir_template.data());
    if (dir == nullptr) {
        return 1;
    }
    const std::string base = dir;
    RadioSimConfig config;
    config.address = kAddress;
    Settings settings;
    memcpy(config.identification.data(), settings.radio_client_identification, 32);
    config.stream = MakeBenchMp3(base + "/source.mp3", 20);
    if (config.stream.empty()) {
        fprintf(stderr, "ffmpeg could not make the test stream\n");
        return 1;
    }
    config.at_end = RadioSimConfig::AtEnd::kLoop;
    config.max_payload_bytes = megabytes * 1024 * 1024;
    config.accept_any_token = true;
    // The simulator lives in a child made before this process has any thread.
    int ready[2];
    int hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) {
        return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
        return 1;
    }
    if (child == 0) {
        close(ready[0]);
        close(hold[1]);
        RadioSimulator sim(config);
        std::string why;
        if (!sim.Start(&why)) {
            fprintf(stderr, "%s\n", why.c_str());
            _exit(2);
        }
        sim.SetReport(stderr);
        const char one = 1;
        (void)!write(ready[1], &one, 1);
        char c;
        // Serves until the parent closes its end (or dies).
        while (read(hold[0], &c, 1) > 0) {
        }
        sim.Stop();
        _exit(sim.Violations().empty() ? 0 : 1);
    }
    close(ready[1]);
    close(hold[0]);
    pollfd pfd{ready[0], POLLIN, 0};
    char c = 0;
    if (poll(&pfd, 1, 10000) != 1 || read(ready[0], &c, 1) != 1) {
        fprintf(stderr, "radio_ingest_bench: the simulator did not start\n");
        close(hold[1]);
        waitpid(child, nullptr, 0);
        return 1;
    }
    // Diagnostic lines cost what they cost on an unbuffered standard error.
    FILE* err = fopen("/dev/null", "w");
    FILE* out = fopen("/dev/null", "w");
    setvbuf(err, nullptr, _IONBF, 0);
    const std::string path = base + "/out.mp3";
    // Alternating rounds, so a busy moment of the machine falls on both sides alike.
    std::vector<double> plain_rates;
    std::vector<double> recorder_rates;
    std::vector<double> ratios;
    std::vector<double> plain_cpu;
    std::vector<double> recorder_cpu;
    std::vector<double> cpu_ratios;
    for (int round = 0; round < rounds; ++round) {
        const RunFigures plain = PlainRun(path, config.max_payload_bytes);
        const RunFigures rec = RecorderRun(path, config.max_payload_bytes, err, out);
        plain_rates.push_back(plain.rate);
        recorder_rates.push_back(rec.rate);
        ratios.push_back(plain.rate > 0 ? rec.rate / plain.rate : 0);
        plain_cpu.push_back(plain.cpu);
        recorder_cpu.push_back(rec.cpu);
        cpu_ratios.push_back(rec.cpu > 0 ? plain.cpu / rec.cpu : 0);
    }
    close(hold[1]);
    int status = 0;
    waitpid(child, &status, 0);
    const size_t violations = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    unlink((base + "/source.mp3").c_str());
    rmdir(base.c_str());
    printf("ingest, %lld MB per run, medians of %d alternating rounds, pieces as the frames arrive:\n",
           static_cast<long long>(megabytes), rounds);
    printf("  plain read/write copy: %8.1f MB/s  %.2f ms CPU per MB\n", Median(plain_rates) / 1e6,
           1000 * Median(plain_cpu));
    printf("  radio recorder:        %8.1f MB/s  %.2f ms CPU per MB (flush after every piece)\n",
           Median(recorder_rates) / 1e6, 1000 * Median(recorder_cpu));
    printf("  ratio:                 %8.2f (median of the rounds' ratios; aim: at least 0.90)\n", Median(ratios));
    printf("  CPU ratio:             %8.2f (plain copy's CPU per MB / the recorder's)\n", Median(cpu_ratios));
    printf("  ratios of the rounds: ");
    for (const double r : ratios) {
        printf(" %.2f", r);
    }
    printf("\n  CPU ratios of the rounds: ");
    for (const double r : cpu_ratios) {
        printf(" %.2f", r);
    }
    printf("\n");
    printf("  simulator violations:  %s\n", violations == 0 ? "0" : "reported (see above)");
    return violations == 0 ? 0 : 1;
}
