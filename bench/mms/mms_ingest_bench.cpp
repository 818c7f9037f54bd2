// Ingest speed: one recording from the simulator, as fast as it can send,
// against a plain copy of the same bytes over loopback (receive and write).
#include "test_addresses.h"
#include "bench_media.h"
#include "mms_recorder.h"
#include "mms_sim_server.h"

#include <algorithm>
#include <cerrno>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

double Seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

// The baseline: the simulator sends the same bytes with no protocol around
// them, and a client receives them and writes them to a file. Gives the
// seconds taken and the bytes copied.
double PlainCopy(const MmsSimOptions& base, uint16_t port, const std::string& out, double* bytes)
{
    MmsSimOptions o = base;
    o.port = port;
    o.raw = true;
    MmsSimServer sim;
    std::string why;
    if (!sim.Start(o, &why)) {
        fprintf(stderr, "mms_ingest_bench: %s\n", why.c_str());
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, o.address.c_str(), &addr.sin_addr);
    const auto start = Steady::now();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    FILE* f = fopen(out.c_str(), "wb");
    *bytes = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && f != nullptr) {
        std::vector<uint8_t> buffer(102400);
        for (;;) {
            const ssize_t r = recv(fd, buffer.data(), buffer.size(), 0);
            if (r <= 0) {
                break;
            }
            fwrite(buffer.data(), 1, static_cast<size_t>(r), f);
            *bytes += static_cast<double>(r);
        }
    }
    if (f != nullptr) {
        fclose(f);
    }
    const double took = Seconds(start);
    close(fd);
    sim.Stop();
    return took;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const int repeat = argc > 2 ? atoi(argv[2]) : 300;
    const int rounds = argc > 3 ? atoi(argv[3]) : 5;
    const std::string media = BenchMedia(dir, 30);
    if (media.empty()) {
        fprintf(stderr, "mms_ingest_bench: ffmpeg could not make the media\n");
        return 1;
    }
    // A fourth argument names the output file instead (for instance /dev/null, to leave the disk out).
    const std::string out = argc > 4 ? argv[4] : dir + "/mms_ingest_bench.out";
    std::vector<double> mms_times;
    std::vector<double> copy_times;
    std::vector<double> ratios;
    double copied = 0;
    double bytes = 0;
    int failures = 0;
    uint16_t port = 21760;
    // Rounds alternate, so page-cache and write-back effects fall on both sides alike.
    for (int round = 0; round < rounds; ++round) {
        MmsSimOptions o;
        o.address = test_addresses::From(test_addresses::kBenchFirst, 6);
        o.port = port++;
        o.file = media;
        o.repeat = repeat;
        o.quirks = false;
        MmsSimServer sim;
        std::string why;
        if (!sim.Start(o, &why)) {
            fprintf(stderr, "mms_ingest_bench: %s\n", why.c_str());
            return 1;
        }
        CMmsRecorder recorder(RecorderContext{}, MmsTimeouts{30000, 5000});
        const std::string url = "mms://" + o.address + ":" + std::to_string(o.port) + "/bench.asf";
        const auto start = Steady::now();
        // Written as the job writes its claimed file: through a descriptor, here emptied each round.
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        failures += recorder.RecordFor(url.c_str(), 0, RecordingFile{fd, out.c_str(), errno}).Result() == 0 ? 0 : 1;
        if (fd >= 0) {
            close(fd);
        }
        mms_times.push_back(Seconds(start));
        sim.WaitFinished(1, 30000);
        sim.Stop();
        for (const auto& v : sim.Violations()) {
            fprintf(stderr, "violation: %s\n", v.c_str());
            ++failures;
        }
        struct stat st {};
        stat(out.c_str(), &st);
        bytes = static_cast<double>(st.st_size);
        if (round == 0) {
            printf("recording: %.0f bytes, %zu packets of %u\n", bytes,
                   static_cast<size_t>(repeat) * sim.PacketCount(), sim.PacketLength());
        }
        copy_times.push_back(PlainCopy(o, port++, out, &copied));
        ratios.push_back(copy_times.back() / mms_times.back());
    }
    if (argc <= 4) {
        unlink(out.c_str());
    }
    std::sort(mms_times.begin(), mms_times.end());
    std::sort(copy_times.begin(), copy_times.end());
    const double mms = mms_times[mms_times.size() / 2];
    const double copy = copy_times[copy_times.size() / 2];
    printf("MMS recording (median of %d)  %.3f s  %.1f MB/s\n", rounds, mms, bytes / mms / 1e6);
    printf("plain copy    (median of %d)  %.3f s  %.1f MB/s\n", rounds, copy,
           copied / copy / 1e6);
    printf("ratio (copy time / MMS time) %.2f (aim: at least 0.9)\n", copy / mms);
    printf("ratios of the rounds:");
    for (size_t i = 0; i < ratios.size(); ++i) {
        printf(" %.2f", ratios[i]);
    }
    printf("\n");
    printf("failed recordings or violations: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
