// One recording's life cycle on a clock, a recorder and a sleep lock of the
// test's own: what the watcher hears and in which order, what the history
// keeps, and which file is left at the end.

#include "files.h"
#include "history.h"
#include "output_names.h"
#include "recording_life_cycle.h"
#include "schedule_fixtures.h"
#include "support/temp_dir.h"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace fixtures;

namespace {

const time_t kSunday = Utc(2009, 3, 1, 10, 0);

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Counts the recordings it keeps the machine awake for; refuses with refusal when set.
class FakeSleepLock : public ISleepLock {
public:
    std::string RecordingStarted(const std::string& title) override
    {
        titles.push_back(title);
        ++running;
        return refusal;
    }
    void RecordingEnded() override { --running; }

    std::string refusal;
    std::vector<std::string> titles;
    int running = 0;
};

// Writes its bytes, asks for an extension when told, lets the clock run on
// for the recording's length and ends as told.
class ScriptedRecorder : public IRecorder {
public:
    ScriptedRecorder(FakeClock& clock, FakeSleepLock& lock) : m_clock(clock), m_lock(lock) {}
    using IRecorder::RecordFor;
    RecordingOutcome RecordFor(const char* source, int64_t seconds, RecordingFile file) override
    {
        heard_source = source;
        held_while_recording = m_lock.running == 1;
        if (!extension.empty() && file.set_extension) {
            renamed_to = file.set_extension(extension);
        }
        if (!write.empty()) {
            EXPECT_EQ(::write(file.fd, write.data(), write.size()), static_cast<ssize_t>(write.size()));
        }
        if (while_recording) {
            while_recording();
        }
        m_clock.now += seconds;
        RecordingOutcome outcome;
        outcome.status = status;
        outcome.reason = reason;
        outcome.bytes = outcome.media_bytes = static_cast<int64_t>(write.size());
        return outcome;
    }

    std::string write;
    std::string extension;
    std::function<void()> while_recording;  // after the rename and the write
    RecordingOutcome::Status status = RecordingOutcome::Status::kComplete;
    std::string reason;
    std::string heard_source;
    std::string renamed_to;
    bool held_while_recording = false;

private:
    FakeClock& m_clock;
    FakeSleepLock& m_lock;
};

// Keeps what it hears as lines, file names without their folder.
class LoggingWatcher : public IRecordingWatcher {
public:
    explicit LoggingWatcher(int fd) : m_fd(fd) {}
    void Report(const std::string& problem) override { calls.push_back("report " + problem); }
    void Started(const JobEvent& event) override
    {
        calls.push_back("started " + event.title + " " + BaseName(event.path));
    }
    int64_t RecorderReturned() override
    {
        calls.push_back("returned");
        return FileSize(m_fd);
    }
    void Ended(const JobEvent& event) override
    {
        calls.push_back("ended " + BaseName(event.path) + (event.renamed ? " renamed " : " ") +
                        std::to_string(event.bytes) + " " + event.outcome.Word());
    }

    std::vector<std::string> calls;

private:
    int m_fd;
};

struct Case {
    const char* name;
    std::string write;
    RecordingOutcome::Status status;
    std::string reason;
    std::string extension;  // asked for by the recorder; the file is renamed to out.EXT
    bool into_pipe;
    bool history_folder_exists;
    std::string lock_refusal;
    std::string date;  // given in the request
    // What is expected.
    std::string want_file;  // left in the folder at the end; "" for none
    std::vector<std::string> want_calls;
    const char* want_outcome;
    std::string want_reason;  // in the history
};

const RecordingOutcome::Status kComplete = RecordingOutcome::Status::kComplete;
const RecordingOutcome::Status kFailed = RecordingOutcome::Status::kFailed;
const RecordingOutcome::Status kNothing = RecordingOutcome::Status::kNothingReceived;
const RecordingOutcome::Status kStopped = RecordingOutcome::Status::kStopped;

TEST(RecordingLifeCycle, FromTheStartedLineToTheEndedLine)
{
    const char* refused = "logind did not give the sleep lock (no); the machine may sleep during a recording";
    const std::vector<Case> cases = {
        {"complete", "data", kComplete, "", "", false, true, "", "2009-02-27", "out.mp3",
         {"started t out.mp3", "returned", "ended out.mp3 4 complete"}, "complete", ""},
        {"failed after data, with its reason", "da", kFailed, "connect(): Connection refused (192.0.2.7:5056)", "",
         false, true, "", "", "out.mp3", {"started t out.mp3", "returned", "ended out.mp3 2 failed"}, "failed",
         "connect(): Connection refused (192.0.2.7:5056)"},
        {"nothing received: the empty file goes", "", kNothing, "no media", "", false, true, "", "", "",
         {"started t out.mp3", "returned", "ended out.mp3 0 nothing received"}, "nothing received", "no media"},
        {"stopped", "d", kStopped, "", "", false, true, "", "", "out.mp3",
         {"started t out.mp3", "returned", "ended out.mp3 1 stopped"}, "stopped", ""},
        {"a rename is followed", "data", kComplete, "", ".ts", false, true, "", "", "out.ts",
         {"started t out.mp3", "returned", "ended out.ts renamed 4 complete"}, "complete", ""},
        {"a renamed file that stayed empty goes", "", kNothing, "", ".ts", false, true, "", "", "",
         {"started t out.mp3", "returned", "ended out.ts renamed 0 nothing received"}, "nothing received", ""},
        {"a refused sleep lock is one line, and the recording goes on", "data", kComplete, "", "", false, true, refused,
         "", "out.mp3", {"report " + std::string(refused), "started t out.mp3", "returned", "ended out.mp3 4 complete"},
         "complete", ""},
        {"a history that cannot be written is said once", "data", kComplete, "", "", false, false, "", "", "out.mp3",
         {"report cannot write the history #/none/MmsScheduler.history: No such file or directory",
          "started t out.mp3", "returned", "ended out.mp3 4 complete"},
         nullptr, ""},
        {"into a pipe: named \"-\", never removed", "", kNothing, "", "", true, true, "", "", "",
         {"started t -", "returned", "ended - 0 nothing received"}, "nothing received", ""},
    };
    for (const Case& c : cases) {
        const test_support::TempDir dir;
        FakeClock clock(kSunday);
        FakeSleepLock lock;
        lock.refusal = c.lock_refusal;
        ScriptedRecorder recorder(clock, lock);
        recorder.write = c.write;
        recorder.status = c.status;
        recorder.reason = c.reason;
        recorder.extension = c.extension;

        const std::string path = c.into_pipe ? "-" : dir.File("out.mp3");
        int fds[2] = {-1, -1};
        std::string why;
        if (c.into_pipe) {
            ASSERT_EQ(pipe(fds), 0);
        } else {
            std::string chosen;
            ASSERT_EQ(ClaimOutputFile(dir.Path(), "out.mp3", {}, &chosen, &fds[1], &why), 0) << why;
        }
        RecordingRequest request;
        request.folder = c.history_folder_exists ? dir.Path() : dir.File("none");
        request.kind = "record";
        request.title = "t";
        request.type = 3;
        request.date = c.date;
        request.source = "http://127.0.0.1/a";
        request.seconds = 90;
        request.file.fd = fds[1];
        request.file.path = path.c_str();
        request.into_pipe = c.into_pipe;
        if (!c.into_pipe) {
            request.file.set_extension = [&dir](const std::string& extension) {
                const std::string renamed = dir.File("out" + extension);
                EXPECT_EQ(rename(dir.File("out.mp3").c_str(), renamed.c_str()), 0);
                return renamed;
            };
        }
        LoggingWatcher watcher(fds[1]);

        const RecordingOutcome outcome = RunRecordingLifeCycle(recorder, request, watcher, clock, lock);
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(recorder.heard_source, "http://127.0.0.1/a") << c.name;
        EXPECT_TRUE(recorder.held_while_recording) << c.name;
        EXPECT_EQ(lock.titles, (std::vector<std::string>{"t"})) << c.name;
        EXPECT_EQ(lock.running, 0) << c.name << ": the lock is let go";
        std::vector<std::string> want_calls = c.want_calls;
        for (std::string& line : want_calls) {
            if (const size_t at = line.find('#'); at != std::string::npos) {
                line.replace(at, 1, dir.Path());
            }
        }
        EXPECT_EQ(watcher.calls, want_calls) << c.name;
        std::vector<std::string> want_names{"MmsScheduler.cfg.lock", "MmsScheduler.history"};
        if (!c.history_folder_exists) {
            want_names.clear();
        }
        if (!c.want_file.empty()) {
            want_names.push_back(c.want_file);
        }
        std::sort(want_names.begin(), want_names.end());
        EXPECT_EQ(Names(dir.Path()), want_names) << c.name;
        for (const int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
        if (c.want_outcome == nullptr) {
            continue;
        }

        std::vector<HistoryEntry> entries;
        ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
        ASSERT_EQ(entries.size(), 1u) << c.name;
        EXPECT_TRUE(entries[0].ended) << c.name;
        const HistoryRecord& r = entries[0].record;
        EXPECT_EQ(r.kind, "record") << c.name;
        EXPECT_EQ(r.title, "t") << c.name;
        EXPECT_EQ(r.type, 3) << c.name;
        EXPECT_EQ(r.date, c.date.empty() ? IsoLocalTime(kSunday).substr(0, 10) : c.date) << c.name;
        EXPECT_EQ(r.source, "http://127.0.0.1/a") << c.name;
        const std::string end_name = c.extension.empty() ? "out.mp3" : "out" + c.extension;
        EXPECT_EQ(r.file, c.into_pipe ? "-" : dir.File(end_name)) << c.name;
        EXPECT_EQ(r.start, IsoLocalTime(kSunday)) << c.name;
        EXPECT_EQ(r.end, IsoLocalTime(kSunday + 90)) << c.name << ": the clock ran on while it recorded";
        EXPECT_EQ(r.bytes, static_cast<int64_t>(c.write.size())) << c.name;
        EXPECT_EQ(r.outcome, c.want_outcome) << c.name;
        EXPECT_EQ(r.reason, c.want_reason) << c.name;
        EXPECT_EQ(r.id.rfind(std::to_string(kSunday) + "-", 0), 0u) << r.id << ": the id is of the clock's time";
    }
}

// A recording titled "t" into the claimed file fd at path (kept by the caller).
RecordingRequest RequestInto(const std::string& folder, const char* kind, const std::string& path, int fd)
{
    RecordingRequest request;
    request.folder = folder;
    request.kind = kind;
    request.title = "t";
    request.source = "http://127.0.0.1/a";
    request.file.fd = fd;
    request.file.path = path.c_str();
    return request;
}

// The user's own empty file, taken as the recording's, stays when nothing
// came; one the claim made goes.
TEST(RecordingLifeCycle, RemovesOnlyAFileItMade)
{
    for (const bool there : {false, true}) {
        const test_support::TempDir dir;
        if (there) {
            ASSERT_TRUE(WriteBytes(dir.File("out.mp3"), {}));
        }
        FakeClock clock(kSunday);
        FakeSleepLock lock;
        ScriptedRecorder recorder(clock, lock);
        recorder.status = kNothing;
        int fd = -1;
        bool created = false;
        std::string chosen;
        std::string why;
        ASSERT_EQ(ClaimOutputFile(dir.Path(), "out.mp3", {}, &chosen, &fd, &why, &created), 0) << why;
        const std::string path = dir.File(chosen);
        RecordingRequest request = RequestInto(dir.Path(), "record", path, fd);
        request.made_file = created;
        LoggingWatcher watcher(fd);
        RunRecordingLifeCycle(recorder, request, watcher, clock, lock);
        close(fd);
        EXPECT_EQ(Exists(path), there) << (there ? "the user's file" : "the file it made");
    }
}

// Whoever reads the history while it records finds the renamed file, still
// held, with what it has so far; a reader of only the started and ended
// lines skips the renamed one.
TEST(RecordingLifeCycle, ARenameIsInTheHistoryWhileItRecords)
{
    const test_support::TempDir dir;
    FakeClock clock(kSunday);
    FakeSleepLock lock;
    ScriptedRecorder recorder(clock, lock);
    recorder.write = "data";
    recorder.extension = ".ts";
    std::vector<HistoryEntry> seen;
    std::string why;
    int fd = -1;
    std::string chosen;
    ASSERT_EQ(ClaimOutputFile(dir.Path(), "out.mp3", {}, &chosen, &fd, &why), 0) << why;
    const std::string path = dir.File(chosen);
    RecordingRequest request;
    request.folder = dir.Path();
    request.kind = "scheduled";
    request.title = "t";
    request.type = 3;
    request.source = "http://127.0.0.1/a.mp3";
    request.file.fd = fd;
    request.file.path = path.c_str();
    request.file.set_extension = [&dir](const std::string& extension) {
        const std::string renamed = dir.File("out" + extension);
        EXPECT_EQ(rename(dir.File("out.mp3").c_str(), renamed.c_str()), 0);
        return renamed;
    };
    LoggingWatcher watcher(fd);
    std::vector<bool> held;
    recorder.while_recording = [&] {
        ASSERT_TRUE(ReadHistory(dir.Path(), &seen, &why)) << why;
        held.push_back(FileIsBeingRecorded(dir.File("out.ts")));
    };
    RunRecordingLifeCycle(recorder, request, watcher, clock, lock);
    close(fd);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].ended);
    EXPECT_EQ(seen[0].record.file, dir.File("out.ts"));
    EXPECT_EQ(seen[0].record.title, "t");
    EXPECT_EQ(held, std::vector<bool>{true});
    EXPECT_EQ(RecordedBytes(seen[0]), 4);
    std::vector<std::string> events;
    std::istringstream lines(test_support::ReadText(dir.File(kHistoryFileName)));
    for (std::string line; std::getline(lines, line);) {
        events.push_back(line.substr(0, line.find('\t')));
    }
    EXPECT_EQ(events, (std::vector<std::string>{"started", "renamed", "ended"}));
}

// What follows the ended line: the after-recording command, which never
// changes the recording (its failure goes to the reason and is reported), is
// not run for a pipe, and retention, which removes an older recording of the
// same schedule once a newer one is in the folder.
TEST(RecordingLifeCycle, TheAfterRecordingCommandAndRetentionFollowTheEnd)
{
    const struct {
        const char* name;
        std::string after_recording;
        bool into_pipe;
        std::string want_reason;  // the history's, of the new recording
        bool want_report;
    } cases[] = {
        {"a command that succeeds", "cp {file} {file}.copy", false, "", false},
        {"a command that fails", "ls /nonexistent-folder-of-ours", false,
         "after-recording command failed: exit status 2: ls: ", true},
        {"a command that hangs", "sleep 30", false, "after-recording command failed: did not end within 1 s", true},
        {"into a pipe: no command", "ls /nonexistent-folder-of-ours", true, "", false},
    };
    for (const auto& c : cases) {
        const test_support::TempDir dir;
        // An older complete recording of the same schedule, which keep_per_schedule 1 removes.
        const std::string older = dir.File("older.mp3");
        ASSERT_TRUE(WriteBytes(older, {'o', 'l', 'd'}));
        RecordingHistory history(dir.Path());
        HistoryRecord old;
        old.id = "old";
        old.title = "t";
        old.file = older;
        old.start = IsoLocalTime(kSunday - 86400);
        std::string why;
        ASSERT_TRUE(history.Started(old, &why)) << why;
        RecordingOutcome complete;
        complete.status = kComplete;
        SetHistoryOutcome(complete, 3, kSunday - 86400 + 60, &old);
        ASSERT_TRUE(history.Ended(old, &why)) << why;

        FakeClock clock(kSunday);
        FakeSleepLock lock;
        ScriptedRecorder recorder(clock, lock);
        recorder.write = "data";
        int fd = -1;
        std::string chosen;
        ASSERT_EQ(ClaimOutputFile(dir.Path(), "out.mp3", {}, &chosen, &fd, &why), 0) << why;
        const std::string path = dir.File(chosen);
        Settings settings;
        settings.after_recording = c.after_recording;
        settings.keep_per_schedule = 1;
        RecordingRequest request = RequestInto(dir.Path(), "scheduled", path, fd);
        request.into_pipe = c.into_pipe;
        request.settings = &settings;
        request.after_recording_limit_ms = 1000;
        LoggingWatcher watcher(fd);
        RunRecordingLifeCycle(recorder, request, watcher, clock, lock);
        close(fd);

        std::vector<HistoryEntry> entries;
        ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
        ASSERT_EQ(entries.size(), 2u) << c.name;
        EXPECT_EQ(entries[1].record.outcome, "complete") << c.name;
        EXPECT_EQ(entries[1].record.reason.rfind(c.want_reason, 0), 0u) << c.name << ": " << entries[1].record.reason;
        EXPECT_EQ(entries[1].record.reason.empty(), c.want_reason.empty()) << c.name;
        EXPECT_EQ(watcher.calls.back().rfind("report t: after-recording command failed: ", 0) == 0, c.want_report)
            << c.name << ": " << watcher.calls.back();
        if (!c.into_pipe) {
            EXPECT_EQ(test_support::ReadText(path), "data") << c.name << ": the recording is as it was";
        }
        EXPECT_EQ(Exists(path + ".copy"), !c.into_pipe && c.want_reason.empty()) << c.name;
        // What went into a pipe is no file of the folder: the older one is still the newest.
        EXPECT_EQ(Exists(older), c.into_pipe) << c.name;
        EXPECT_EQ(entries[0].removed, !c.into_pipe) << c.name;
        EXPECT_EQ(entries[0].removed_reason, c.into_pipe ? "" : "more than 1 of this schedule") << c.name;
    }
}

}  // namespace
