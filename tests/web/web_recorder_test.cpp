// The web recorder end to end against the simulator: each kind of stream and
// each fault, the files read back by ffprobe and decoded by ffmpeg.
#include "clock.h"
#include "stop_signal.h"
#include "support/file_bytes.h"
#include "web_test_support.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

using web_test::DecodeErrors;
using web_test::ProbeSeconds;
using web_test::TestFile;
using Status = RecordingOutcome::Status;

// Each test's own address (offset in the folder's range).
enum Address {
    kIcecast = 0,
    kStationFiles,
    kBrokenStream,
    kContentTypes,
    kLiveHls,
    kOnDemand,
    kFailures,
    kNotes,
    kStop,
    kDeadline,
    kFullDisk,
    kSilent,
    kRefused,
    kLiveNotes,
    kEmpty,
    kRestart,
    kHttps,
};

// A fault that ends complete with a note, and what its file plays.
struct NoteCase {
    const char* path;
    int64_t seconds;
    const char* note;
    double plays;  // seconds, about
};

class WebRecorderTest : public web_test::SimulatorTest {
protected:
    void StartSimulator(Address address, const std::string& certificate = "", const std::string& key = "")
    {
        WebSimConfig config;
        config.address = web_test::AddressAt(address);
        config.drop_after_ms = 1500;
        config.hold_ms = 8000;
        config.tls_certificate = certificate;
        config.tls_key = key;
        StartWith(config);
    }

    // Records PATH of the simulator into a fresh file named NAME.
    RecordingOutcome Record(const std::string& path, int64_t seconds, TestFile* file,
                            WebRecorderOptions options = web_test::ShortOptions())
    {
        return RecordInto(Url(path), seconds, file, false, options);
    }
    // A path on the simulator, or a whole address.
    std::string Url(const std::string& path) const
    {
        return path.rfind("http", 0) == 0 ? path : m_sim->BaseUrl() + path;
    }

    // The file plays for about `seconds` and decodes without a word.
    static void ExpectPlays(const TestFile& file, double seconds)
    {
        EXPECT_NEAR(ProbeSeconds(file.path), seconds, 2.0) << file.path;
        EXPECT_EQ(DecodeErrors(file.path), "") << file.path;
    }

    void ExpectNotes(const std::vector<NoteCase>& cases);
};

TEST_F(WebRecorderTest, IcecastStreamIsRecordedToTheDeadlineWithoutMetadata)
{
    StartSimulator(kIcecast);
    TestFile file;
    const RecordingOutcome outcome = Record("/stream.mp3", 6, &file);
    EXPECT_EQ(outcome.status, Status::kComplete) << outcome.reason;
    EXPECT_EQ(outcome.reason, "");
    EXPECT_EQ(file.extensions, std::vector<std::string>{".mp3"});
    EXPECT_EQ(outcome.media_bytes, outcome.bytes);
    // Paced at 16,000 bytes a second: the file holds the stream's bytes only.
    EXPECT_NEAR(outcome.bytes, 6 * 16000, 2 * 16000);
    EXPECT_EQ(static_cast<int64_t>(test_support::ReadAll(file.path).size()), outcome.bytes);
    EXPECT_LT(m_elapsed_s, 6 + 3.0);
    ExpectPlays(file, 6);
}

TEST_F(WebRecorderTest, StationFilesAndRedirectsLeadToTheStream)
{
    StartSimulator(kStationFiles);
    for (const char* path : {"/station.pls", "/station.m3u", "/redirect.mp3"}) {
        TestFile file;
        const int before = m_sim->RequestsOf("/stream.mp3");
        const RecordingOutcome outcome = Record(path, 3, &file);
        EXPECT_EQ(outcome.status, Status::kComplete) << path << ": " << outcome.reason;
        EXPECT_EQ(m_sim->RequestsOf("/stream.mp3"), before + 1) << path;
        EXPECT_EQ(file.extensions, std::vector<std::string>{".mp3"}) << path;
        ExpectPlays(file, 3);
    }
    // The .pls lists File2 (a 404) before File1.
    EXPECT_EQ(m_sim->RequestsOf("/404"), 0);
}

TEST_F(WebRecorderTest, BrokenStreamIsOpenedAgainAndAppended)
{
    StartSimulator(kBrokenStream);
    TestFile file;
    const RecordingOutcome outcome = Record("/drop.mp3", 6, &file);
    EXPECT_EQ(outcome.status, Status::kComplete) << outcome.reason;
    // Cut every 1.5 s and opened again after 0.3 s, then 0.6 s: three times,
    // each connection's media kept whole.
    EXPECT_GE(m_sim->RequestsOf("/drop.mp3"), 3);
    EXPECT_NE(m_lines.All().find("restart[2]"), std::string::npos) << m_lines.All();
    EXPECT_EQ(file.extensions, std::vector<std::string>{".mp3"});
    ExpectPlays(file, 4.5);
}

TEST_F(WebRecorderTest, ExtensionComesFromTheContentTypeOrTheAddress)
{
    StartSimulator(kContentTypes);
    struct Case {
        const char* path;
        const char* extension;
    };
    const Case cases[] = {
        {"/typed/mpeg", ".mp3"}, {"/typed/aac", ".aac"},        {"/typed/aacp", ".aac"},
        {"/typed/ogg", ".ogg"},  {"/typed/other.opus", ".opus"},
    };
    for (const Case& c : cases) {
        TestFile file;
        const RecordingOutcome outcome = Record(c.path, 1, &file);
        EXPECT_EQ(outcome.status, Status::kComplete) << c.path << ": " << outcome.reason;
        EXPECT_EQ(file.extensions, std::vector<std::string>{c.extension}) << c.path;
        EXPECT_EQ(file.path, m_dir.File("recording" + std::to_string(m_files - 1)) + c.extension);
    }
    TestFile plain;
    Record("/typed/other", 1, &plain);
    EXPECT_EQ(plain.extensions, std::vector<std::string>()) << "no type and no extension: the name stays";
}

TEST_F(WebRecorderTest, LiveHlsFollowsThePlaylistAndFetchesEachSegmentOnce)
{
    StartSimulator(kLiveHls);
    TestFile file;
    const RecordingOutcome outcome = Record("/live/index.m3u8", 8, &file);
    EXPECT_EQ(outcome.status, Status::kComplete) << outcome.reason;
    EXPECT_EQ(outcome.reason, "");
    EXPECT_EQ(file.extensions, std::vector<std::string>{".ts"});
    EXPECT_GE(m_sim->RequestsOf("/live/index.m3u8"), 4);
    EXPECT_LT(m_elapsed_s, 8 + 3.0);
    // It starts at the newest segment: about the recording's length, not the whole window.
    ExpectPlays(file, 8);
}

TEST_F(WebRecorderTest, OnDemandPlaylistsEndCompleteWithEverySegment)
{
    struct Case {
        const char* path;
        const char* extension;
        const char* fetched_once;
    };
    const Case cases[] = {
        {"/vod/index.m3u8", ".ts", "/vod/index.m3u8"},
        {"/aac/index.m3u8", ".aac", "/aac/index.m3u8"},
        {"/fmp4/index.m3u8", ".m4a", "/fmp4/init.mp4"},
        {"/aes/index.m3u8", ".ts", "/aes/key"},
        {"/range/index.m3u8", ".ts", "/range/index.m3u8"},
        {"/master.m3u8", ".ts", "/vod/index.m3u8"},
    };
    for (const Case& c : cases) {
        // A simulator of its own for each, which sees every segment asked for once.
        StartSimulator(kOnDemand);
        TestFile file;
        const RecordingOutcome outcome = Record(c.path, 60, &file);
        EXPECT_EQ(outcome.status, Status::kComplete) << c.path << ": " << outcome.reason;
        EXPECT_EQ(outcome.reason, "") << c.path;
        EXPECT_LT(m_elapsed_s, 20) << c.path << ": an on-demand playlist ends with its last segment";
        EXPECT_EQ(file.extensions, std::vector<std::string>{c.extension}) << c.path;
        EXPECT_EQ(m_sim->RequestsOf(c.fetched_once), 1) << c.path;
        ExpectPlays(file, 6);
        if (std::string(c.extension) == ".m4a") {
            // The init section comes first, and is not counted as media.
            const std::vector<uint8_t> bytes = test_support::ReadAll(file.path);
            ASSERT_GT(bytes.size(), 8u);
            EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "ftyp");
            EXPECT_LT(outcome.media_bytes, outcome.bytes);
        }
        // The master's video-only and missing variants were not taken.
        EXPECT_EQ(m_sim->RequestsOf("/video/index.m3u8") + m_sim->RequestsOf("/low/index.m3u8"), 0);
        m_sim->Stop();
        EXPECT_EQ(m_sim->Violations(), std::vector<std::string>()) << c.path;
    }
}

TEST_F(WebRecorderTest, FaultsThatFailTheRecordingSayWhyAndWhere)
{
    StartSimulator(kFailures);
    const std::string host = web_test::AddressAt(kFailures);
    struct Case {
        const char* path;
        std::string reason;
        bool media;  // segments before the fault are kept
    };
    const Case cases[] = {
        {"/nothing-here.mp3", "HTTP 404 from " + host, false},
        {"/500.mp3", "HTTP 500 from " + host, false},
        {"/loop", "redirect loop (" + host + ")", false},
        {"/empty/index.m3u8", "playlist without segments (" + host + ")", false},
        {"/sample-aes/index.m3u8", "AES method SAMPLE-AES is not supported (" + host + ")", false},
        {"/huge/index.m3u8", "segment larger than 16 MiB (" + host + ")", true},
        {"/norange/index.m3u8", "the server ignored the byte range (" + host + ")", false},
    };
    for (const Case& c : cases) {
        TestFile file;
        const RecordingOutcome outcome = Record(c.path, 3, &file);
        EXPECT_EQ(outcome.status, Status::kFailed) << c.path;
        EXPECT_EQ(outcome.reason, c.reason) << c.path;
        EXPECT_EQ(outcome.media_bytes > 0, c.media) << c.path;
        EXPECT_LT(m_elapsed_s, 3 + 3.0) << c.path;
    }
    // A live stream's refusal may pass (a mount whose source is away): it is
    // asked again until the deadline, after a pause growing from retry_ms.
    EXPECT_GE(m_sim->RequestsOf("/500.mp3"), 4);
    EXPECT_GE(m_sim->RequestsOf("/nothing-here.mp3"), 4);
    EXPECT_EQ(m_sim->RequestsOf("/huge/s1.ts"), 1);
}

TEST_F(WebRecorderTest, RefusedConnectionIsRetriedUntilTheDeadlineAndNamed)
{
    StartSimulator(kRefused);
    const std::string host = web_test::AddressAt(kRefused);
    TestFile file;
    const RecordingOutcome outcome = Record("http://" + host + ":8001/stream.mp3", 2, &file);
    EXPECT_EQ(outcome.status, Status::kFailed);
    EXPECT_EQ(outcome.reason, "Couldn't connect to server (" + host + ")");
    EXPECT_GE(m_elapsed_s, 1.5);
    EXPECT_LT(m_elapsed_s, 2 + 3.0);
    EXPECT_NE(m_lines.All().find("restart[2]"), std::string::npos) << m_lines.All();
}

// Each ends complete with its note, and its file plays.
void WebRecorderTest::ExpectNotes(const std::vector<NoteCase>& cases)
{
    for (const NoteCase& c : cases) {
        TestFile file;
        const RecordingOutcome outcome = Record(c.path, c.seconds, &file);
        EXPECT_EQ(outcome.status, Status::kComplete) << c.path << ": " << outcome.reason;
        EXPECT_NE(outcome.notes.find(c.note), std::string::npos) << c.path << ": " << outcome.notes;
        EXPECT_EQ(outcome.notes.find('\n'), std::string::npos) << c.path;
        EXPECT_NEAR(ProbeSeconds(file.path), c.plays, 2.0) << c.path;
        EXPECT_EQ(DecodeErrors(file.path), "") << c.path;
    }
}

TEST_F(WebRecorderTest, OnDemandFaultsThatLeaveAPlayableFileAreNotes)
{
    StartSimulator(kNotes);
    ExpectNotes({
        {"/cut/index.m3u8", 30, "segment 2 left out: Transferred a partial file (", 5},
        {"/stall/index.m3u8", 30, "segment 2 left out: the server stopped answering (", 5},
        {"/disc/index.m3u8", 30, "discontinuity at segment 3", 6},
    });
}

TEST_F(WebRecorderTest, LiveFaultsThatLeaveAPlayableFileAreNotes)
{
    StartSimulator(kLiveNotes);
    ExpectNotes({
        {"/gap/index.m3u8", 7, " missing", 7},  // the span of the segments taken
        {"/frozen/index.m3u8", 9, "the playlist stopped changing at segment 2", 1},
    });
}

TEST_F(WebRecorderTest, LivePlaylistNumberedAgainFromZeroIsFollowedOn)
{
    StartSimulator(kRestart);
    ExpectNotes({{"/restart/index.m3u8", 8, "the playlist's numbers started again at ", 8}});
}

TEST_F(WebRecorderTest, StopRequestEndsAStreamAndAStalledSegmentAtOnce)
{
    StartSimulator(kStop);
    int n = 0;
    for (const char* path : {"/stream.mp3", "/stall/index.m3u8"}) {
        StopSignal stop;
        TestFile file;
        file.path = m_dir.File("stopped" + std::to_string(++n));
        WebRecorderOptions options = web_test::ShortOptions();
        options.idle_timeout_ms = 60000;
        CWebRecorder recorder(FilledContext({nullptr, &m_lines, &stop}), options);
        std::thread stopper([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            stop.Request();
        });
        const auto started = std::chrono::steady_clock::now();
        const RecordingOutcome outcome = recorder.RecordFor(Url(path).c_str(), 60, file.Recording());
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        stopper.join();
        EXPECT_EQ(outcome.status, Status::kStopped) << path << ": " << outcome.reason;
        EXPECT_GT(outcome.media_bytes, 0) << path;
        EXPECT_LT(elapsed, 1.5 + 1.0) << path;
    }
}

TEST_F(WebRecorderTest, SegmentUnfinishedWithinTheGraceIsLeftOutWhole)
{
    StartSimulator(kDeadline);
    TestFile file;
    WebRecorderOptions options = web_test::ShortOptions();
    options.idle_timeout_ms = 60000;  // only the deadline and its grace end the stalled segment
    options.grace_ms = 1000;
    const RecordingOutcome outcome = Record("/stall/index.m3u8", 1, &file, options);
    EXPECT_EQ(outcome.status, Status::kComplete) << outcome.reason;
    EXPECT_LT(m_elapsed_s, 1 + 1 + 1.5);
    EXPECT_EQ(m_sim->RequestsOf("/stall/s2.ts"), 1);
    // Segments 0 and 1 whole, nothing of segment 2.
    std::string media;
    std::string why;
    ASSERT_TRUE(web_test::SharedMedia(&media, &why));
    const size_t whole = test_support::ReadAll(media + "/ts/seg000.ts").size() +
                         test_support::ReadAll(media + "/ts/seg001.ts").size();
    EXPECT_EQ(test_support::ReadAll(file.path).size(), whole);
    EXPECT_EQ(DecodeErrors(file.path), "");
}

TEST_F(WebRecorderTest, FullDiskFailsTheRecording)
{
    StartSimulator(kFullDisk);
    for (const char* path : {"/stream.mp3", "/vod/index.m3u8"}) {
        RecordingFile file;
        file.fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(file.fd, 0);
        file.path = "/dev/full";
        CWebRecorder recorder(FilledContext({nullptr, &m_lines, &m_stop}), web_test::ShortOptions());
        const RecordingOutcome outcome = recorder.RecordFor(Url(path).c_str(), 5, file);
        close(file.fd);
        EXPECT_EQ(outcome.status, Status::kFailed) << path;
        EXPECT_EQ(outcome.reason, "write failed: No space left on device") << path;
        EXPECT_EQ(outcome.bytes, 0) << path;
    }
}

TEST_F(WebRecorderTest, SilentServerEndsEachAttemptAfterTheIdleTime)
{
    StartSimulator(kSilent);
    TestFile file;
    const RecordingOutcome outcome = Record("/silent.mp3", 4, &file);
    EXPECT_EQ(outcome.status, Status::kFailed);
    EXPECT_EQ(outcome.reason, "the server stopped answering (" + web_test::AddressAt(kSilent) + ")");
    EXPECT_GE(m_sim->RequestsOf("/silent.mp3"), 2);
    EXPECT_LT(m_elapsed_s, 4 + 3.0);
}

TEST_F(WebRecorderTest, AnswersWithoutAudioAreNothingReceived)
{
    StartSimulator(kEmpty);
    TestFile file;
    const RecordingOutcome outcome = Record("/empty.mp3", 2, &file);
    EXPECT_EQ(outcome.status, Status::kNothingReceived);
    EXPECT_EQ(outcome.reason, "the server sent no audio (" + web_test::AddressAt(kEmpty) + ")");
    // Asked again about once in retry_ms, not in a hot loop.
    EXPECT_GE(m_sim->RequestsOf("/empty.mp3"), 3);
    EXPECT_LE(m_sim->RequestsOf("/empty.mp3"), 2000 / 300 + 2);
}

TEST_F(WebRecorderTest, HttpsStreamsAreRecordedWithTheirCertificateChecked)
{
    const std::string host = web_test::AddressAt(kHttps);
    const std::string certificate = m_dir.File("server.pem");
    const std::string key = m_dir.File("server.key");
    const std::string made = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + host +
                             " -addext subjectAltName=IP:" + host + " -keyout '" + key + "' -out '" + certificate +
                             "' >/dev/null 2>&1";
    ASSERT_EQ(system(made.c_str()), 0) << made;
    StartSimulator(kHttps, certificate, key);
    ASSERT_EQ(m_sim->BaseUrl().rfind("https://", 0), 0u);
    WebRecorderOptions trusting = web_test::ShortOptions();
    trusting.ca_file = certificate;
    struct Case {
        const char* path;
        double plays;  // seconds
    };
    for (const Case& c : {Case{"/stream.mp3", 3}, Case{"/vod/index.m3u8", 6}}) {
        TestFile file;
        const RecordingOutcome outcome = Record(c.path, 3, &file, trusting);
        EXPECT_EQ(outcome.status, Status::kComplete) << c.path << ": " << outcome.reason;
        ExpectPlays(file, c.plays);
    }
    // Not trusted: no byte is taken from it.
    TestFile file;
    const RecordingOutcome outcome = Record("/stream.mp3", 2, &file);
    EXPECT_EQ(outcome.status, Status::kFailed);
    EXPECT_EQ(outcome.reason, "SSL peer certificate or SSH remote key was not OK (" + host + ")");
    EXPECT_EQ(outcome.bytes, 0);
}

TEST(WebRecorderArgumentsTest, WhatCannotBeRecordedIsFailedAtOnce)
{
    StopSignal stop;
    CWebRecorder recorder(FilledContext({nullptr, nullptr, &stop}), web_test::ShortOptions());
    RecordingFile file;
    file.fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    file.path = "/dev/null";
    struct Case {
        const char* url;
        int64_t seconds;
        const char* reason;
    };
    const Case cases[] = {
        {"mms://127.0.0.211/x", 1, "the URL must be http://HOST/... or https://HOST/..."},
        {"file:///etc/passwd", 1, "the URL must be http://HOST/... or https://HOST/..."},
        {"http://127.0.0.211:8000/a b", 1, "the URL has a space, which a web address cannot hold"},
        {"http://127.0.0.211:8000/x", -1, "a negative length records nothing"},
    };
    for (const Case& c : cases) {
        const RecordingOutcome outcome = recorder.RecordFor(c.url, c.seconds, file);
        EXPECT_EQ(outcome.status, Status::kFailed) << c.url;
        EXPECT_EQ(outcome.reason, c.reason) << c.url;
    }
    close(file.fd);
}

}  // namespace
