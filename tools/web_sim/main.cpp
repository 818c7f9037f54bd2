// The web radio simulator as a program of its own: serves one address until
// SIGINT/SIGTERM (or --seconds), then prints each violation of a client on
// standard error and exits 1 when there was any.
#include "web_sim.h"

#include "quit_signals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Usage()
{
    fprintf(stderr,
            "usage: web_sim --address A --media FOLDER [--port P] [--seconds N] [--hls-seconds N]\n"
            "               [--rate BYTES_PER_S] [--drop-after-ms N]\n");
}

}  // namespace

int main(int argc, char** argv)
{
    WebSimConfig config;
    int seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        // Every option takes a value, so an option standing last without one ends in the usage
        // text, and so does a lone --help.
        if (v == nullptr) {
            Usage();
            return 2;
        }
        ++i;
        if (a == "--address") {
            config.address = v;
        } else if (a == "--media") {
            config.media_folder = v;
        } else if (a == "--port") {
            config.port = static_cast<uint16_t>(atoi(v));
        } else if (a == "--seconds") {
            seconds = atoi(v);
        } else if (a == "--hls-seconds") {
            config.hls_seconds = atoi(v);
        } else if (a == "--rate") {
            config.stream_bytes_per_second = atoi(v);
        } else if (a == "--drop-after-ms") {
            config.drop_after_ms = atoi(v);
        } else {
            Usage();
            return 2;
        }
    }
    // The media folder is the one option without a usable default; the others may be left out.
    if (config.media_folder.empty()) {
        Usage();
        return 2;
    }
    // Installed before the simulator starts, so a signal that comes during Start is kept as a stop
    // request instead of killing the process.
    StopSignal& quit = QuitOnSignals();
    WebSimulator sim(config);
    std::string why;
    if (!sim.Start(&why)) {
        fprintf(stderr, "web_sim: %s\n", why.c_str());
        return 1;
    }
    fprintf(stderr, "web_sim: serving %s\n", sim.BaseUrl().c_str());
    // Without --seconds, or with 0, the wait is still bounded, at 24 hours: 86,400,000 ms, which
    // fits an int.
    quit.WaitFor(seconds > 0 ? seconds * 1000 : 24 * 3600 * 1000);
    // Stop joins the connection threads first, so the violations read next are complete and no
    // thread can add another.
    sim.Stop();
    const std::vector<std::string> violations = sim.Violations();
    for (const std::string& v : violations) {
        fprintf(stderr, "web_sim: violation: %s\n", v.c_str());
    }
    return violations.empty() ? 0 : 1;
}
