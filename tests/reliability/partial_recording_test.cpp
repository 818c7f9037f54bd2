// A server that goes away during a recording, through `record` as a user runs
// it: what is missing is said, with its time, length and cause, in the
// outcome, the exit status, the end line and the history.
#include "mms_sim_server.h"
#include "live_radio.h"
#include "radio_sim.h"
#include "reliability_media.h"
#include "reliability_support.h"
#include "test_addresses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace reliability;

// The n-th address of this file's range (within its last octet).
std::string PartialAddress(int n)
{
    const std::string first = test_addresses::kPartialRecordingFirst;
    const size_t dot = first.rfind('.') + 1;
    return first.substr(0, dot) + std::to_string(std::stoi(first.substr(dot)) + n);
}

std::unique_ptr<RadioSimulator> StartRadio(const std::string& address)
{
    auto sim = std::make_unique<RadioSimulator>(LiveRadio(address));
    std::string why;
    EXPECT_TRUE(sim->Start(&why)) << why;
    return sim;
}

// What `history` shows of the newest recording: its outcome, reason and notes.
std::vector<std::string> NewestOutcome(const TempDir& dir)
{
    const RunResult h = RunProgram({ProgramBinary(), "--dir", dir.Path(), "history", "--wide", "--last", "1"}, dir.File("h"),
                                   RunOptions{});
    EXPECT_EQ(h.status, 0) << h.err;
    const size_t row = h.out.find('\n') + 1;
    std::vector<std::string> fields;
    size_t start = row;
    for (size_t tab; (tab = h.out.find('\t', start)) != std::string::npos; start = tab + 1) {
        fields.push_back(h.out.substr(start, tab - start));
    }
    fields.push_back(h.out.substr(start, h.out.find('\n', start) - start));
    // The columns outcome, reason and notes: the tenth to the twelfth.
    return fields.size() >= 12 ? std::vector<std::string>(fields.begin() + 9, fields.begin() + 12) : fields;
}

// `record radio` for 8 s while the test does `during` to the server.
RunResult RecordRadio(const TempDir& dir, const std::string& address, const std::function<void()>& during)
{
    std::thread server(during);
    RunOptions o;
    o.bound_s = 8 + 30;
    const RunResult r = RunProgram({ProgramBinary(), "--dir", dir.Path(), "record", "radio", address, "--seconds", "8",
                                    "-o", dir.File("out.mp3")},
                                   dir.File("run"), o);
    server.join();
    return r;
}

TEST(PartialRecording, ARadioServerGoneAfterTwoSecondsOfEightIsPartial)
{
    ASSERT_FALSE(Mp3().empty()) << "ffmpeg could not make the test MP3";
    const std::string address = PartialAddress(0);
    std::unique_ptr<RadioSimulator> sim = StartRadio(address);
    TempDir dir;
    const RunResult r = RecordRadio(dir, address, [&sim] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        sim->Stop();
    });
    EXPECT_EQ(r.status, 3) << r.err;
    const size_t bytes = ReadAll(dir.File("out.mp3")).size();
    EXPECT_GT(bytes, 16000u);
    EXPECT_TRUE(Contains(r.out, "recording ended: " + std::to_string(bytes) + " bytes, partial\n")) << r.out;
    // "missing 5.9 s of 8 s: no media 12:00:02-12:00:08 (5.9 s): CAUSE (ADDRESS...)"
    // After the refused connections of the sessions tried again.
    EXPECT_TRUE(Contains(r.err, "\nMmsScheduler: missing ") && Contains(r.err, " of 8 s: no media ") &&
                Contains(r.err, "the server ended the session (" + address + ")\n"))
        << r.err;
    const std::vector<std::string> shown = NewestOutcome(dir);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], "partial");
    EXPECT_EQ(shown[1].rfind("missing ", 0), 0u) << shown[1];
    EXPECT_EQ(shown[2].rfind("no media ", 0), 0u) << shown[2];
    EXPECT_TRUE(Contains(shown[1], shown[2])) << "the reason says when and why";
}

TEST(PartialRecording, AnOutageBridgedByAReconnectIsANoteOfAWholeRecording)
{
    ASSERT_FALSE(Mp3().empty()) << "ffmpeg could not make the test MP3";
    const std::string address = PartialAddress(1);
    std::unique_ptr<RadioSimulator> sim = StartRadio(address);
    TempDir dir;
    const RunResult r = RecordRadio(dir, address, [&sim, &address] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        sim->Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        sim = StartRadio(address);
    });
    sim->Stop();
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t bytes = ReadAll(dir.File("out.mp3")).size();
    EXPECT_TRUE(Contains(r.out, "recording ended: " + std::to_string(bytes) + " bytes, complete\n")) << r.out;
    EXPECT_EQ(CountLines(r.err, "MmsScheduler: no media "), 1) << r.err;
    const std::vector<std::string> shown = NewestOutcome(dir);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], "complete");
    EXPECT_EQ(shown[1], "");
    EXPECT_EQ(shown[2].rfind("no media ", 0), 0u) << shown[2];
    EXPECT_EQ(shown[2].find("; "), std::string::npos) << "one gap: " << shown[2];
}

// An on-demand MMS programme: the server's end of stream makes it whole; a
// server gone in the middle leaves what came, the rest of its time missing.
TEST(PartialRecording, AnMmsProgrammeEndedByItsServerIsCompleteAndOneCutIsPartial)
{
    for (const bool cut : {false, true}) {
        const std::string address = PartialAddress(2 + (cut ? 1 : 0));
        MmsSimOptions o;
        o.address = address;
        o.file = AsfPath();
        ASSERT_FALSE(o.file.empty()) << "ffmpeg could not make the test ASF file";
        o.pace_ms = cut ? 50 : 0;
        o.repeat = cut ? 0 : 1;
        MmsSimServer sim;
        std::string why;
        ASSERT_TRUE(sim.Start(o, &why)) << why;
        TempDir dir;
        std::thread server([&sim, cut] {
            if (cut) {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                sim.Stop();
            }
        });
        RunOptions ro;
        ro.bound_s = 8 + 30;
        const RunResult r = RunProgram({ProgramBinary(), "--dir", dir.Path(), "record", "mms",
                                        "mms://" + address + "/clip.asf", "--seconds", "8", "-o", dir.File("out.asf")},
                                       dir.File("run"), ro);
        server.join();
        sim.Stop();
        EXPECT_EQ(r.status, cut ? 3 : 0) << r.err;
        EXPECT_TRUE(Contains(r.out, cut ? " bytes, partial\n" : " bytes, complete\n")) << r.out;
        const std::vector<std::string> shown = NewestOutcome(dir);
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[0], cut ? "partial" : "complete");
        if (cut) {
            EXPECT_TRUE(Contains(shown[1], " of 8 s: no media ") && Contains(shown[1], address + ":1755)")) << shown[1];
        } else {
            EXPECT_EQ(shown[1] + shown[2], "") << "the end of stream leaves nothing missing";
        }
    }
}

}  // namespace
