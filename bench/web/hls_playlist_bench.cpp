// What one reload of a hostile live playlist costs: a playlist at the 1 MiB
// cap parsed and every segment read whole, as the recorder reads them, in a
// child process of its own whose peak resident memory wait4 gives (less that
// of a child that only made the text), and the CPU time per reload.
//   hls_playlist_bench [RELOADS]
// Prints one key=value line per playlist.
#include "hls_playlist.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t kCap = 1 << 20;
const char* const kBase = "http://127.0.0.1:8000/live/index.m3u8";

std::string Filled(const std::string& head, const std::string& line)
{
    std::string text = head;
    while (text.size() + line.size() <= kCap) {
        text += line;
    }
    return text;
}

std::string Fixture(const std::string& name)
{
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    if (name == "one_letter") {
        return Filled(head, "a\n");
    }
    if (name == "long_key") {
        return Filled(head + "#EXT-X-KEY:METHOD=AES-128,URI=\"k/" + std::string(8000, 'x') + "\"\n", "a\n");
    }
    if (name == "typical") {
        return Filled(head, "#EXTINF:2.000,\nseg/000123.ts\n");
    }
    return Filled(head, "http://a/b\n");  // absolute: each through the URL parser
}

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One reload: parsed, and every segment read. The count of address bytes.
size_t Reload(const std::string& text)
{
    HlsPlaylist playlist;
    std::string why;
    if (!ParseHlsPlaylist(text, kBase, &playlist, &why)) {
        return 0;
    }
    size_t bytes = 0;
    for (const HlsSegment& segment : playlist.segments) {
        bytes += segment.uri.size();
    }
    return bytes;
}

// The child's peak resident kB, or -1 when it failed (out of memory).
long ChildPeakKb(const std::string& name, int reloads, bool parse)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // A playlist that would take more than this fails rather than swap.
        const rlimit most{size_t{4} << 30, size_t{4} << 30};
        setrlimit(RLIMIT_AS, &most);
        const std::string text = Fixture(name);
        if (!parse) {
            _exit(0);
        }
        size_t bytes = 0;
        const double start = CpuSeconds();
        for (int i = 0; i < reloads; ++i) {
            bytes += Reload(text);
        }
        const double cpu = CpuSeconds() - start;
        printf("cpu_ms_per_reload=%.2f address_bytes=%zu ", 1000 * cpu / reloads, bytes / reloads);
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv)
{
    const int reloads = argc > 1 ? atoi(argv[1]) : 20;
    for (const char* name : {"one_letter", "long_key", "typical", "absolute"}) {
        const long base_kb = ChildPeakKb(name, 0, false);
        printf("playlist=%s bytes=%zu ", name, Fixture(name).size());
        fflush(stdout);
        const long peak_kb = ChildPeakKb(name, reloads, true);
        if (peak_kb < 0) {
            printf("failed (out of memory, above 4 GB)\n");
        } else {
            printf("peak_kb=%ld\n", peak_kb - base_kb);
        }
        fflush(stdout);
    }
    return 0;
}
