// mmsscheduler-tidy: remuxes one web recording into a clean file of the same
// codec. Run by the recorder when a recording ends; it reads what a server
// sent, so its memory is bounded and the one who runs it bounds its time.

#include "remux.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>

namespace {

constexpr const char* kUsage =
    "Usage: mmsscheduler-tidy [--title TEXT] [--date YYYY-MM-DD] [--station TEXT] [--keep-container] IN OUT\n";
// No one allocation of a demuxer may take more, whatever a header claims.
constexpr size_t kMostAllocation = 64u << 20;
constexpr rlim_t kMostAddressSpace = rlim_t{1} << 30;

// A sanitizer reserves far more address space than it uses.
#ifdef MMS_SANITIZED
constexpr bool kBoundAddressSpace = false;
#else
constexpr bool kBoundAddressSpace = true;
#endif

void BoundMemory()
{
    av_max_alloc(kMostAllocation);
    if (kBoundAddressSpace) {
        const struct rlimit limit = {kMostAddressSpace, kMostAddressSpace};
        setrlimit(RLIMIT_AS, &limit);
    }
}

bool ParseArguments(int argc, char** argv, TidyJob* job)
{
    std::string* files[] = {&job->input, &job->output};
    size_t file_count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string* value = arg == "--title" ? &job->title : arg == "--date" ? &job->date
                           : arg == "--station" ? &job->station : nullptr;
        if (value != nullptr && i + 1 < argc) {
            *value = argv[++i];
        } else if (arg == "--keep-container") {
            job->keep_container = true;
        } else if (value == nullptr && arg.rfind("--", 0) != 0 && file_count < 2) {
            *files[file_count++] = arg;
        } else {
            return false;
        }
    }
    return file_count == 2;
}

}  // namespace

int main(int argc, char** argv)
{
    TidyJob job;
    if (!ParseArguments(argc, argv, &job)) {
        fputs(kUsage, stderr);
        return 2;
    }
    BoundMemory();
    av_log_set_level(AV_LOG_QUIET);  // our own one line says what went wrong
    std::string extension;
    std::string why;
    if (!Remux(job, &extension, &why)) {
        fprintf(stderr, "mmsscheduler-tidy: %s\n", why.c_str());
        return 1;
    }
    // What the caller names the output with.
    printf("%s\n", extension.c_str());
    return fflush(stdout) == 0 ? 0 : 1;
}
