// The tidy step of a recording's life cycle: which recordings are tidied,
// how the tidied file takes the recording's place and name, and what a tidy
// that fails leaves (the raw file, and a note in the history).

#include "tidy_test_support.h"
#include "files.h"
#include "history.h"
#include "output_names.h"
#include "recording_life_cycle.h"
#include "source_types.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "web/web_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_support::TempDir;

// Writes its bytes into the file and ends complete.
class BytesRecorder : public IRecorder {
public:
    explicit BytesRecorder(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    using IRecorder::RecordFor;
    RecordingOutcome RecordFor(const char*, int64_t, RecordingFile file) override
    {
        EXPECT_EQ(write(file.fd, m_bytes.data(), m_bytes.size()), static_cast<ssize_t>(m_bytes.size()));
        RecordingOutcome outcome;
        outcome.status = RecordingOutcome::Status::kComplete;
        outcome.bytes = outcome.media_bytes = static_cast<int64_t>(m_bytes.size());
        return outcome;
    }

private:
    std::vector<uint8_t> m_bytes;
};

class EndWatcher : public IRecordingWatcher {
public:
    explicit EndWatcher(int fd) : m_fd(fd) {}
    void Report(const std::string&) override {}
    void Started(const JobEvent&) override {}
    int64_t RecorderReturned() override { return FileSize(m_fd); }
    void Ended(const JobEvent& event) override { ended = event; }
    JobEvent ended;

private:
    int m_fd;
};

class NoSleepLock : public ISleepLock {
public:
    std::string RecordingStarted(const std::string&) override { return ""; }
    void RecordingEnded() override {}
};

std::vector<std::string> FolderNames(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name.rfind("MmsScheduler.", 0) != 0) {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Six seconds of AAC in MPEG-TS, as an HLS recording holds it.
std::vector<uint8_t> TsMedia(const TempDir& dir)
{
    const std::string path = dir.File("media.ts");
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=6 -c:a aac "
                             "-output_ts_offset 5000 -f mpegts '" + path + "'";
    EXPECT_EQ(system(make.c_str()), 0);
    std::vector<uint8_t> bytes = test_support::ReadAll(path);
    unlink(path.c_str());
    return bytes;
}

// A helper that never ends by itself.
std::string HangingHelper(const TempDir& dir)
{
    const std::string path = dir.File("hanging-helper");
    const std::string script = "#!/bin/sh\nexec sleep 30\n";
    EXPECT_TRUE(test_support::WriteBytes(path, std::vector<uint8_t>(script.begin(), script.end())));
    chmod(path.c_str(), 0755);
    return path;
}

struct StepCase {
    const char* what;
    int32_t type;
    bool tidy_files;
    enum Helper { kReal, kMissing, kHanging } helper;
    bool media;             // the recording holds media; else text
    const char* extension;  // of the file at the end
    bool bytes_kept;        // the file holds exactly what was recorded
    std::string note;       // the start of the history's notes
};

TEST(TidyStep, WhatIsTidiedAndWhatAFailureLeaves)
{
    TempDir scratch;
    const std::vector<uint8_t> ts = TsMedia(scratch);
    const std::string text = "no media here\n";
    const StepCase cases[] = {
        {"a web recording", kWebRadioType, true, StepCase::kReal, true, ".m4a", false, ""},
        {"tidy_files = no", kWebRadioType, false, StepCase::kReal, true, ".ts", true, ""},
        {"radio", 0, true, StepCase::kReal, true, ".ts", true, ""},
        {"mms 1", 1, true, StepCase::kReal, true, ".ts", true, ""},
        {"mms 2", 2, true, StepCase::kReal, true, ".ts", true, ""},
        {"no media", kWebRadioType, true, StepCase::kReal, false, ".ts", true, "tidying failed: /"},
        {"no helper", kWebRadioType, true, StepCase::kMissing, true, ".ts", true,
         "tidying failed: could not start: No such file or directory"},
        {"a helper that hangs", kWebRadioType, true, StepCase::kHanging, true, ".ts", true,
         "tidying failed: did not end within 1 s"},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::vector<uint8_t> recorded = c.media ? ts : std::vector<uint8_t>(text.begin(), text.end());
        auto path = std::make_shared<std::string>(dir.File("Ketrim.ts"));
        const int fd = open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        ASSERT_GE(fd, 0);
        Settings settings;
        settings.tidy_files = c.tidy_files;
        RecordingRequest request;
        request.folder = dir.Path();
        request.kind = "record";
        request.title = "Ketrim";
        request.type = c.type;
        request.source = "http://radio.example.org/live";
        request.seconds = 6;
        request.file.fd = fd;
        request.file.path = path->c_str();
        request.file.set_extension = [path](const std::string& extension) {
            const std::string renamed = WithExtension(*path, extension);
            if (rename(path->c_str(), renamed.c_str()) != 0) {
                return std::string();
            }
            *path = renamed;
            return renamed;
        };
        request.settings = &settings;
        request.tidy.program = c.helper == StepCase::kReal      ? tidy_test::kHelper
                               : c.helper == StepCase::kMissing ? dir.File("no-such-helper")
                                                                : HangingHelper(scratch);
        request.tidy.limit_ms = c.helper == StepCase::kHanging ? 1000 : 0;
        BytesRecorder recorder(recorded);
        EndWatcher watcher(fd);
        NoSleepLock lock;
        const RecordingOutcome outcome = RunRecordingLifeCycle(recorder, request, watcher, DefaultClock(), lock);
        close(fd);

        const std::string final_path = dir.File("Ketrim" + std::string(c.extension));
        EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"Ketrim" + std::string(c.extension)})
            << "one file, and no temporary one left";
        const std::vector<uint8_t> left = test_support::ReadAll(final_path);
        EXPECT_EQ(left == recorded, c.bytes_kept);
        struct stat st {};
        ASSERT_EQ(stat(final_path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << "the recording's mode";

        EXPECT_EQ(watcher.ended.path, final_path);
        EXPECT_EQ(watcher.ended.bytes, static_cast<int64_t>(left.size()));
        EXPECT_STREQ(outcome.Word(), "complete");
        EXPECT_EQ(outcome.notes.substr(0, c.note.size()), c.note);
        std::vector<HistoryEntry> history;
        std::string why;
        ASSERT_TRUE(ReadHistory(dir.Path(), &history, &why)) << why;
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].record.file, final_path);
        EXPECT_EQ(history[0].record.bytes, static_cast<int64_t>(left.size()));
        EXPECT_EQ(history[0].record.outcome, "complete");
        EXPECT_EQ(history[0].record.notes.substr(0, c.note.size()), c.note) << history[0].record.notes;
        EXPECT_EQ(c.note.empty(), history[0].record.notes.empty()) << history[0].record.notes;
    }
}

TEST(TidyStep, AFileNamedByTheUserKeepsItsNameAndItsContainer)
{
    TempDir dir;
    const std::vector<uint8_t> ts = TsMedia(dir);
    const std::string path = dir.File("mine.ts");
    ASSERT_TRUE(test_support::WriteBytes(path, ts));
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TidyTarget target;
    target.fd = fd;
    target.path = path;
    target.title = "Ketrim";
    target.date = "2026-12-25";
    TidyHelper helper;
    helper.program = tidy_test::kHelper;
    const TidyResult result = TidyRecording(helper, target);
    close(fd);
    EXPECT_TRUE(result.tidied) << result.failure;
    EXPECT_EQ(result.path, path);
    ASSERT_GE(result.fd, 0);
    close(result.fd);
    const std::vector<uint8_t> left = test_support::ReadAll(path);
    EXPECT_NE(left, ts);
    EXPECT_EQ(result.bytes, static_cast<int64_t>(left.size()));
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left[0], 0x47) << "still MPEG-TS";
    EXPECT_NEAR(web_test::ProbeSeconds(path), 6, 1.0);
}

}  // namespace
