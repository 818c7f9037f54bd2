// The helper program on media made by ffmpeg with the faults that real
// recordings of web streams have, read back by ffprobe: each clean file holds
// the audio from its first byte, lasts as long as that audio, and decodes
// without an error.

#include "tidy_test_support.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "web/web_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

using test_support::TempDir;

const std::string kTitle = "Ketrim — 2026년 12월 25일";
const std::string kTone = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=12 ";
// Noise, so that MP3 frames lean on the ones before them.
const std::string kNoise = "ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=duration=12:color=pink:amplitude=0.3 ";

bool Shell(const std::string& command)
{
    return system(command.c_str()) == 0;
}

std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

double ProbeStart(const std::string& path)
{
    return atof(Output("ffprobe -v error -show_entries stream=start_time -of csv=p=0 '" + path + "'").c_str());
}

// The file's bytes without their first `head` and last `tail`, as a recording
// that began or ended inside a frame has them.
bool Cut(const std::string& from, const std::string& to, size_t head, size_t tail)
{
    const std::vector<uint8_t> bytes = test_support::ReadAll(from);
    return bytes.size() > head + tail &&
           test_support::WriteBytes(to, std::vector<uint8_t>(bytes.begin() + head, bytes.end() - tail));
}

// The first bytes past an ID3v2 tag, where a clean MP3 or ADTS file's first
// frame begins.
size_t PastId3(const std::vector<uint8_t>& b)
{
    if (b.size() < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3') {
        return 0;
    }
    return 10 + ((b[6] & 0x7F) << 21 | (b[7] & 0x7F) << 14 | (b[8] & 0x7F) << 7 | (b[9] & 0x7F));
}

// Whether the file starts as a clean file of its kind does: with a frame
// (after its tags), an MP4 file type box, an Ogg page, a TS packet.
bool StartsWhole(const std::string& path, const std::string& extension)
{
    const std::vector<uint8_t> b = test_support::ReadAll(path);
    const std::string head(b.begin(), b.begin() + std::min<size_t>(b.size(), 8));
    if (extension == "m4a") {
        return head.substr(4, 4) == "ftyp";
    }
    if (extension == "ogg" || extension == "opus") {
        return head.substr(0, 4) == "OggS";
    }
    if (extension == "ts") {
        return !b.empty() && b[0] == 0x47;
    }
    const size_t at = PastId3(b);
    return at + 1 < b.size() && b[at] == 0xFF && (b[at + 1] & 0xE0) == 0xE0;
}

struct MediaCase {
    const char* what;
    const char* raw;  // the recording's file name
    std::function<bool(const TempDir& dir, const std::string& raw)> make;
    std::function<bool(const std::string& raw)> fault;  // the raw file has the fault
    std::vector<std::string> options;
    const char* extension;  // of the clean file
    double seconds;         // of the audio the raw file holds
    std::vector<std::string> tags = {"title=" + kTitle, "date=2026-12-25", "artist=radio.example.org"};
};

const MediaCase kCases[] = {
    {"fragmented MP4 from HLS, starting at 432 s", "hls.m4a",
     [](const TempDir& dir, const std::string& raw) {
         return Shell(kTone + "-c:a aac -b:a 64k -output_ts_offset 432 -f hls -hls_segment_type fmp4 -hls_time 2 "
                              "-hls_playlist_type vod -hls_fmp4_init_filename init.mp4 '" + dir.File("index.m3u8") + "'") &&
                Shell("cd '" + dir.Path() + "' && cat init.mp4 $(ls index*.m4s | sort -V) > '" + raw + "'");
     },
     [](const std::string& raw) { return ProbeStart(raw) > 431; }, {}, "m4a", 12},
    {"Ogg/Opus starting at 47 s", "live.opus",
     [](const TempDir&, const std::string& raw) {
         return Shell(kTone + "-c:a libopus -b:a 64k -output_ts_offset 47 '" + raw + "'");
     },
     [](const std::string& raw) { return ProbeStart(raw) > 46; }, {}, "opus", 12},
    {"HLS MPEG-TS whose source restarted", "restarted.ts",
     [](const TempDir& dir, const std::string& raw) {
         return Shell(kTone + "-c:a aac -b:a 64k -output_ts_offset 94267 -f mpegts '" + dir.File("a.ts") + "'") &&
                Shell(kTone + "-c:a aac -b:a 64k -f mpegts '" + dir.File("b.ts") + "'") &&
                Shell("cat '" + dir.File("a.ts") + "' '" + dir.File("b.ts") + "' > '" + raw + "'");
     },
     [](const std::string& raw) { return web_test::ProbeSeconds(raw) > 1000; }, {}, "m4a", 24},
    {"the same, when the file keeps its name", "kept.ts",
     [](const TempDir& dir, const std::string& raw) {
         return Shell(kTone + "-c:a aac -b:a 64k -output_ts_offset 94267 -f mpegts '" + dir.File("a.ts") + "'") &&
                Shell(kTone + "-c:a aac -b:a 64k -f mpegts '" + dir.File("b.ts") + "'") &&
                Shell("cat '" + dir.File("a.ts") + "' '" + dir.File("b.ts") + "' > '" + raw + "'");
     },
     [](const std::string& raw) { return web_test::ProbeSeconds(raw) > 1000; }, {"--keep-container"}, "ts", 24,
     {"service_name=" + kTitle, "service_provider=radio.example.org"}},
    {"an Icecast MP3 that starts inside a frame", "icecast.mp3",
     [](const TempDir& dir, const std::string& raw) {
         return Shell(kNoise + "-ac 2 -ar 48000 -b:a 128k -write_xing 0 -id3v2_version 0 '" + dir.File("a.mp3") + "'") &&
                Cut(dir.File("a.mp3"), raw, 1000, 0);
     },
     [](const std::string& raw) { return !StartsWhole(raw, "mp3"); }, {}, "mp3", 12 - 1000.0 / 16000},
    {"an AAC stream that ends inside a frame", "icecast.aac",
     [](const TempDir& dir, const std::string& raw) {
         return Shell(kNoise + "-c:a aac -b:a 96k -f adts '" + dir.File("a.aac") + "'") &&
                Cut(dir.File("a.aac"), raw, 0, 150);
     },
     [](const std::string& raw) { return !web_test::DecodeErrors(raw).empty(); }, {}, "aac", 12},
};

TEST(TidyMedia, EachFaultOfARecordingGivesACleanFile)
{
    for (const MediaCase& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string raw = dir.File(c.raw);
        ASSERT_TRUE(c.make(dir, raw));
        ASSERT_TRUE(c.fault(raw)) << "the raw file has no fault to tidy";
        const std::string out = dir.File("clean");
        std::vector<std::string> args = {"--title", kTitle, "--date", "2026-12-25",
                                         "--station", "radio.example.org"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {raw, out});
        const tidy_test::HelperRun run = tidy_test::RunHelper(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, std::string(c.extension) + "\n");
        EXPECT_NEAR(web_test::ProbeSeconds(out), c.seconds, 1.0);
        EXPECT_NEAR(ProbeStart(out), 0, 0.1);
        EXPECT_TRUE(StartsWhole(out, c.extension));
        EXPECT_EQ(web_test::DecodeErrors(out), "");
        const std::string tags =
            Output("ffprobe -v error -show_entries format_tags:stream_tags:program_tags -of default=nw=1 '" + out + "'");
        for (const std::string& tag : c.tags) {
            EXPECT_NE(tags.find(tag), std::string::npos) << tags;
        }
    }
}

TEST(TidyMedia, WhatIsNoAudioFileIsRefused)
{
    TempDir dir;
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n";
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"text", "no media here\n"},
        {"a playlist that names a local file", playlist},
        {"nothing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string raw = dir.File("raw.mp3");
        ASSERT_TRUE(test_support::WriteBytes(raw, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end())));
        const tidy_test::HelperRun run = tidy_test::RunHelper({raw, dir.File("out")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("mmsscheduler-tidy: " + raw + ": ", 0), 0u) << run.err;
    }
    const tidy_test::HelperRun usage = tidy_test::RunHelper({dir.File("raw.mp3")});
    EXPECT_EQ(usage.status, 2);
}

}  // namespace
