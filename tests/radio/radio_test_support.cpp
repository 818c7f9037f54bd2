/*
 * Turns entries of the address table into text, makes and probes audio files by running ffmpeg and
 * ffprobe through the shell, and collects diagnostic lines for tests to read. LineSink guards its
 * one list with a mutex; Err and Out filter a copy taken by Lines, so they hold no lock while they
 * build their text.
 */
#include "test_addresses.h"
#include "radio_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace radio_test {

std::string AddressText(Address a, int offset)
{
    return test_addresses::At(static_cast<int>(a) + offset);
}

bool MakeMp3(const std::string& path, int seconds, std::vector<uint8_t>* bytes, std::string* why)
{
    // The path stands in single quotes, so it must not contain one. Without the two options that
    // switch off the Xing frame and the tag, the file would not open with an ordinary audio frame.
    // A frame holds 1152 samples: 1152 / 48000 s at 128000 bit/s is 3072 bits, or 384 bytes.
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=" +
                            std::to_string(seconds) +
                            " -ac 2 -ar 48000 -b:a 128k -write_xing 0 -id3v2_version 0 '" + path + "' 2>&1";
    if (system(cmd.c_str()) != 0) {
        *why = "ffmpeg failed: " + cmd;
        return false;
    }
    *bytes = ReadAll(path);
    // Every frame of this encoding is 384 bytes and begins with the preamble.
    const uint8_t preamble[4] = {0xFF, 0xFB, 0x94, 0x64};
    // The size is tested first, so both compares stay inside the buffer.
    if (bytes->size() < 4 * 384 || memcmp(bytes->data(), preamble, 4) != 0 ||
        memcmp(bytes->data() + 384, preamble, 4) != 0) {
        *why = "the MP3 made by ffmpeg does not begin FF FB 94 64 at its frames";
        return false;
    }
    return true;
}

std::string ProbeAudio(const std::string& path)
{
    const std::string cmd = "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate "
                            "-of default=noprint_wrappers=1 '" + path + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return "";
    }
    std::string out;
    char line[256];
    while (fgets(line, sizeof line, p) != nullptr) {
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
            s.pop_back();
        }
        out += (out.empty() ? "" : " ") + s;
    }
    // A failed ffprobe gives "" even if it printed some lines.
    return pclose(p) == 0 ? out : "";
}

void LineSink::Line(DiagnosticKind kind, const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.emplace_back(kind, text);
}

std::string LineSink::Err() const
{
    std::string text;
    for (const auto& [kind, line] : Lines()) {
        if (kind != DiagnosticKind::kRestart) {
            text += line + "\n";
        }
    }
    return text;
}

std::string LineSink::Out() const
{
    std::string text;
    for (const auto& [kind, line] : Lines()) {
        if (kind == DiagnosticKind::kRestart) {
            text += line + "\n";
        }
    }
    return text;
}

std::vector<std::pair<DiagnosticKind, std::string>> LineSink::Lines() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    // Counts without overlap: "aa" is found twice in "aaaa". An empty what must not be passed,
    // since the search would never move on.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

}  // namespace radio_test
