// Ingest speed: the recorder against the simulator at full speed, beside a
// plain read/write copy of the same connection with the same piece sizes.
// Prints both throughputs and their ratio.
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
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr const char* kAddress = "127.0.0.205";

int64_t SizeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Bytes per second from the first byte in the file until `total` are there.
double Watch(const std::string& path, int64_t total)
{
    SteadyClock::time_point first{};
    int64_t at_first = 0;
    for (int i = 0; i < 600000; ++i) {
        const int64_t size = SizeOf(path);
        if (size > 0 && at_first == 0) {
            first = SteadyClock::now();
            at_first = size;
        }
        if (size >= total) {
            const double s = std::chrono::duration<double>(SteadyClock::now() - first).count();
            return s > 0 ? static_cast<double>(size - at_first) / s : 0;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}

double RecorderRun(const std::string& path, int64_t payload_total, FILE* err, FILE* out)
{
    StopSignal stop;
    Settings settings;
    RadioTimeouts t;
    CRadioRecorder recorder(settings.radio_client_identification, &stop, t, nullptr, err, out);
    std::thread rec([&] { recorder.RecordSeconds(kAddress, 600, path.c_str()); });
    // The first payload starts 284 bytes before its preamble.
    const double rate = Watch(path, payload_total - 284);
    stop.Request();
    rec.join();
    unlink(path.c_str());
    return rate;
}

double PlainRun(const std::string& path, int64_t payload_total)
{
    Socket sock;
    if (ConnectIPv4(kAddress, kRadioDataPort, Wait{10000, nullptr, nullptr}, &sock, true) != 0) {
        return 0;
    }
    Settings settings;
    RequestBlocks blocks;
    BuildRequestBlocks(settings.radio_client_identification, &blocks);
    const uint8_t token[4] = {};
    write(sock.Fd(), blocks.block[static_cast<int>(RequestKind::kPacketR)], kRequestSize);
    static uint8_t buf[65536];
    if (read(sock.Fd(), buf, sizeof buf) <= 0) {
        return 0;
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
                return 0;
            }
            got += static_cast<size_t>(r);
        }
        size_t left = static_cast<size_t>(header[18] | header[19] << 8);
        while (left > 0) {
            const ssize_t r = read(sock.Fd(), buf, left);
            if (r <= 0) {
                close(fd);
                return 0;
            }
            if (written == 0) {
                first = SteadyClock::now();
            }
            if (write(fd, buf, static_cast<size_t>(r)) != r) {
                close(fd);
                return 0;
            }
            written += r;
            left -= static_cast<size_t>(r);
        }
    }
    const double s = std::chrono::duration<double>(SteadyClock::now() - first).count();
    close(fd);
    unlink(path.c_str());
    return s > 0 ? static_cast<double>(written) / s : 0;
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
    char dir_template[] = "/tmp/radio_ingest_XXXXXX";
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
    if (config.stream.empty()) {
        fprintf(stderr, "ffmpeg could not make the test stream\n");
        return 1;
    }
    config.at_end = RadioSimConfig::AtEnd::kLoop;
    config.max_payload_bytes = megabytes * 1024 * 1024;
    config.accept_any_token = true;
    RadioSimulator sim(config);
    std::string why;
    if (!sim.Start(&why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    sim.SetReport(stderr);
    // Diagnostic lines cost what they cost on an unbuffered standard error.
    FILE* err = fopen("/dev/null", "w");
    FILE* out = fopen("/dev/null", "w");
    setvbuf(err, nullptr, _IONBF, 0);
    const std::string path = base + "/out.mp3";
    // Alternating rounds, so a busy moment of the machine falls on both sides alike.
    std::vector<double> plain_rates;
    std::vector<double> recorder_rates;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        plain_rates.push_back(PlainRun(path, config.max_payload_bytes));
        recorder_rates.push_back(RecorderRun(path, config.max_payload_bytes, err, out));
        ratios.push_back(plain_rates.back() > 0 ? recorder_rates.back() / plain_rates.back() : 0);
    }
    const double median_plain = Median(plain_rates);
    const double median_recorder = Median(recorder_rates);
    sim.Stop();
    const size_t violations = sim.Violations().size();
    unlink((base + "/source.mp3").c_str());
    rmdir(base.c_str());
    printf("ingest, %lld MB per run, medians of %d alternating rounds, pieces as the frames arrive:\n",
           static_cast<long long>(megabytes), rounds);
    printf("  plain read/write copy: %8.1f MB/s\n", median_plain / 1e6);
    printf("  radio recorder:        %8.1f MB/s (flush after every piece)\n", median_recorder / 1e6);
    printf("  ratio:                 %8.2f (median of the rounds' ratios; aim: at least 0.90)\n", Median(ratios));
    printf("  simulator violations:  %zu\n", violations);
    return violations == 0 ? 0 : 1;
}
