#pragma once

#include "diagnostics.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace radio_test {

// One loopback address per test that runs a simulator, so tests run side by
// side on the fixed ports (hosts 20 - 59 of the address table).
enum class Address {
    kPlainStream = 20,
    kFaultFirst = 21,  // 21 - 29: the fault table, one each
    kRefusedServer = 30,
    kRefusedData = 31,
    kSilentServer = 32,
    kTwoAtOnce = 33,
    kDevFull = 34,
    kStopMidway = 35,
    kUnopenable = 36,
    kDeadlineBoundary = 37,
    kLineKinds = 38,
    kStopWhileSilent = 39,
    kSimulatorChecks = 50,  // 50 - 54: the simulator's own table
    kCommandLine = 40,
    kStoreEndToEnd = 42,  // 40, 41 and 43: the command-line table
};
std::string AddressText(Address a, int offset = 0);

using test_support::ReadAll;
using test_support::TempDir;

// Makes an MP3 of the given length with ffmpeg (128 kbit/s, 48 kHz, no tag,
// no Xing frame) and reads it back. False with *why when ffmpeg fails or the
// frames do not begin FF FB 94 64.
bool MakeMp3(const std::string& path, int seconds, std::vector<uint8_t>* bytes, std::string* why);

// "codec_name=mp3 sample_rate=48000" style summary from ffprobe, or "" on failure.
std::string ProbeAudio(const std::string& path);

// Keeps every diagnostic line with its kind, from any thread.
class LineSink : public DiagnosticSink {
public:
    void Line(DiagnosticKind kind, const std::string& text) override;
    // What the standard sink would print on standard error (progress and
    // errors) and on standard output (restarts), each line with its newline.
    std::string Err() const;
    std::string Out() const;
    std::vector<std::pair<DiagnosticKind, std::string>> Lines() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<DiagnosticKind, std::string>> m_lines;
};

int CountOf(const std::string& text, const std::string& what);

}  // namespace radio_test
