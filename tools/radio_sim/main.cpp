// The radio server simulator as a program of its own: serves both ports on
// one address until SIGINT/SIGTERM (or --seconds), printing each protocol
// violation of a client on standard error; exits 1 when there was any.
#include "radio_sim.h"

#include "quit_signals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Usage()
{
    fprintf(stderr,
            "usage: radio_sim --address A --file F.mp3 [--seconds N] [--realtime] [--rate BYTES_PER_S]\n"
            "                 [--offset N] [--at-end silent|close|loop] [--sizes N,N,...]\n"
            "                 [--identification HEX64] [--fault-sessions N] [--close-after N]\n"
            "                 [--silent-after N] [--wrong-magic-at N] [--zero-length-at N]\n"
            "                 [--junk-frames N] [--short-token] [--refuse-data] [--silent-control]\n");
}

// Appends to *out without clearing it. An empty file succeeds with nothing added. A read error
// gives false, though *out may by then hold part of the file.
bool ReadFile(const char* path, std::vector<uint8_t>* out)
{
    FILE* f = fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out->insert(out->end(), buf, buf + n);
    }
    // fread gives 0 both at the end of the file and on an error. Only ferror tells them apart, and
    // it needs the file still open.
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Takes exactly 64 characters, two per byte: "4d" becomes 0x4D. Bytes are stored as they are
// parsed, so a failure halfway leaves *out partly overwritten; main exits then.
bool ParseHex(const char* text, std::array<uint8_t, 32>* out)
{
    if (strlen(text) != 64) {
        return false;
    }
    for (size_t i = 0; i < 32; ++i) {
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        char* end = nullptr;
        const long v = strtol(pair, &end, 16);
        // strtol stops at the first character that is no hex digit, so a pair such as "4g" ends
        // one character early and is refused.
        if (end != pair + 2) {
            return false;
        }
        (*out)[i] = static_cast<uint8_t>(v);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    RadioSimConfig config;
    // The program's built-in client identification, unless told otherwise.
    ParseHex("4d6d735363686564756c657220302e319c2e5107a43bd86e105fe23387c14a90", &config.identification);
    const char* file = nullptr;
    int seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The argument after the option, or null at the end of the line. An option that takes it
        // must also advance i, or the value would be read as the next option.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        // Takes v as a decimal number and steps over it; false when no value follows. atoi gives 0
        // for text that doesn't start with a number.
        auto number = [&](int* out) {
            if (v == nullptr) {
                return false;
            }
            *out = atoi(v);
            ++i;
            return true;
        };
        bool ok = true;
        // Where v is tested here, an option lacking its value matches no branch and ends in the
        // last else, which prints the usage.
        if (a == "--address" && v != nullptr) {
            config.address = v;
            ++i;
        } else if (a == "--file" && v != nullptr) {
            file = v;
            ++i;
        } else if (a == "--seconds") {
            ok = number(&seconds);
        } else if (a == "--realtime") {
            // 16000 bytes per second is 128 kbit/s. --rate sets the same field, so the later of
            // the two on the command line wins.
            config.bytes_per_second = 16000;
        } else if (a == "--rate") {
            ok = number(&config.bytes_per_second);
        } else if (a == "--offset") {
            int n = 0;
            ok = number(&n);
            // A negative offset becomes 0 before the cast, which would otherwise turn it into a
            // huge size_t.
            config.start_offset = static_cast<size_t>(n < 0 ? 0 : n);
        } else if (a == "--at-end" && v != nullptr) {
            const std::string m = v;
            ++i;
            config.at_end = m == "close" ? RadioSimConfig::AtEnd::kClose
                            : m == "loop" ? RadioSimConfig::AtEnd::kLoop
                                          : RadioSimConfig::AtEnd::kSilent;
            // An unknown word has just been stored as kSilent, but this check makes the program
            // exit before that is used.
            ok = m == "close" || m == "loop" || m == "silent";
        } else if (a == "--sizes" && v != nullptr) {
            // The list replaces the sizes held so far. "1000,417" gives two entries. Each must fit
            // the frame header's two length bytes, hence 65535 at most. An empty list is replaced
            // by one size of 1000 in the simulator's constructor.
            config.payload_sizes.clear();
            for (const char* p = v; *p != 0;) {
                char* end = nullptr;
                const long n = strtol(p, &end, 10);
                if (end == p || n < 1 || n > 65535) {
                    ok = false;
                    break;
                }
                config.payload_sizes.push_back(static_cast<int>(n));
                p = *end == ',' ? end + 1 : end;
            }
            ++i;
        } else if (a == "--identification" && v != nullptr) {
            ok = ParseHex(v, &config.identification);
            ++i;
        } else if (a == "--fault-sessions") {
            ok = number(&config.fault_sessions);
        } else if (a == "--close-after") {
            ok = number(&config.close_after_frames);
        } else if (a == "--silent-after") {
            ok = number(&config.silent_after_frames);
        } else if (a == "--wrong-magic-at") {
            ok = number(&config.wrong_magic_at);
        } else if (a == "--zero-length-at") {
            ok = number(&config.zero_length_at);
        } else if (a == "--junk-frames") {
            ok = number(&config.junk_frames);
        } else if (a == "--short-token") {
            config.short_token_reply = true;
        } else if (a == "--refuse-data") {
            config.refuse_data = true;
        } else if (a == "--silent-control") {
            config.silent_control = true;
        } else {
            ok = false;
        }
        if (!ok) {
            Usage();
            return 2;
        }
    }
    if (file == nullptr) {
        Usage();
        return 2;
    }
    if (!ReadFile(file, &config.stream)) {
        fprintf(stderr, "radio_sim: cannot read %s\n", file);
        return 2;
    }
    StopSignal& quit = QuitOnSignals();
    RadioSimulator sim(config);
    std::string why;
    // Exit code 2 stands for a failed setup, here and above, which leaves 1 to mean that a client
    // broke the protocol.
    if (!sim.Start(&why)) {
        fprintf(stderr, "radio_sim: %s\n", why.c_str());
        return 2;
    }
    printf("radio_sim: serving %s on ports 5056 and 5057\n", config.address.c_str());
    // Standard output is usually fully buffered when it is a pipe, so without the flush a script
    // waiting for this line would see it only at exit.
    fflush(stdout);
    quit.WaitFor(seconds > 0 ? seconds * 1000 : -1);
    // Stop joins every session thread, so no violation can be added after the count below is
    // taken.
    sim.Stop();
    const size_t violations = sim.Violations().size();
    printf("radio_sim: %d control sessions, %zu data sessions, %zu violations\n", sim.ControlSessions(),
           sim.DataSessions().size(), violations);
    return violations == 0 ? 0 : 1;
}
