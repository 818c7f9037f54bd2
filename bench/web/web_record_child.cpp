// One web recording in a process of its own, so that the benchmark's wait4
// counts its CPU time and peak memory alone: web_record_child URL SECONDS FILE.
// Prints "status=WORD media_bytes=N reason=TEXT" and exits 0 unless it failed.
#include "web_recorder.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: web_record_child URL SECONDS FILE\n");
        return 2;
    }
    CWebRecorder recorder(FilledContext({}));
    const RecordingOutcome outcome = recorder.IRecorder::RecordFor(argv[1], atoll(argv[2]), argv[3]);
    printf("status=%s media_bytes=%lld reason=%s\n", outcome.Word(), static_cast<long long>(outcome.media_bytes),
           outcome.reason.c_str());
    return outcome.Result() == 0 ? 0 : 1;
}
