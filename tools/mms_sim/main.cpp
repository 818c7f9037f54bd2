// mms_sim: serves one ASF file over MMS on a loopback address, for tests and the demo.
#include "mms_sim_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_quit = 0;

// The handler only sets a flag of the one type a signal handler may portably write; the loop in
// main() polls it and does the real shutdown.
void OnSignal(int) { g_quit = 1; }

int Usage()
{
    fprintf(stderr,
            "usage: mms_sim --file ASF [--address A] [--port P] [--mode MODE] [--k N] [--pace-ms MS]\n"
            "               [--repeat N] [--plain] [--connections N] [--seconds S]\n"
            "modes: normal denied refuse short-open close-after silent-after-header ping-only\n"
            "       unknown-command oversized bad-signature\n"
            "Ends after N connections (default: on SIGINT/SIGTERM or after S seconds); exits 1 when\n"
            "a client broke the protocol, with each violation on standard error.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    MmsSimOptions o;
    int connections = 0;
    int seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        // Tested before has_value because it is the one option without a value, so it may also
        // stand last.
        if (a == "--plain") {
            o.quirks = false;
        } else if (!has_value) {
            return Usage();
        } else if (a == "--file") {
            o.file = argv[++i];
        } else if (a == "--address") {
            o.address = argv[++i];
        } else if (a == "--port") {
            o.port = static_cast<uint16_t>(atoi(argv[++i]));
        } else if (a == "--mode") {
            if (!ParseMmsSimMode(argv[++i], &o.mode)) {
                return Usage();
            }
        } else if (a == "--k") {
            o.k = atoi(argv[++i]);
        } else if (a == "--pace-ms") {
            o.pace_ms = atoi(argv[++i]);
        } else if (a == "--repeat") {
            o.repeat = atoi(argv[++i]);
        } else if (a == "--connections") {
            connections = atoi(argv[++i]);
        } else if (a == "--seconds") {
            seconds = atoi(argv[++i]);
        } else {
            return Usage();
        }
    }
    if (o.file.empty()) {
        return Usage();
    }
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    // Without this, writing to a socket whose client has gone could end the whole process instead
    // of failing that one write.
    signal(SIGPIPE, SIG_IGN);
    MmsSimServer server;
    std::string why;
    if (!server.Start(o, &why)) {
        fprintf(stderr, "mms_sim: %s\n", why.c_str());
        return 2;
    }
    printf("mms_sim: serving %s on %s:%u\n", o.file.c_str(), o.address.c_str(), o.port);
    // Standard output is fully buffered when it goes to a pipe, so a program waiting for this line
    // would otherwise not see it while the loop runs.
    fflush(stdout);
    for (long ticks = 0; !g_quit; ++ticks) {
        // With a connection count, this wait of up to 100 ms paces the loop; without one, usleep()
        // below does.
        if (connections > 0 && server.WaitFinished(connections, 100)) {
            break;
        }
        if (connections == 0) {
            usleep(100000);
        }
        // A pass takes about 100 ms, so ten ticks make a second: --seconds 3 ends the loop at tick
        // 30.
        if (seconds > 0 && ticks >= seconds * 10L) {
            break;
        }
    }
    // Stop() joins the workers, and a worker files its report as it ends, so violations must be
    // read after it.
    server.Stop();
    const auto violations = server.Violations();
    for (const auto& v : violations) {
        fprintf(stderr, "mms_sim: violation: %s\n", v.c_str());
    }
    return violations.empty() ? 0 : 1;
}
