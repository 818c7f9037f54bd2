// The recording history: what its lines hold, how they read back, the trim to
// the newest recordings and a history that cannot be written.

#include "history.h"
#include "output_names.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// prefix and a number ("s12"), appended: g++ 12 warns falsely of "s" + text at -O3.
std::string Named(const char* prefix, int i)
{
    std::string name = prefix;
    name += std::to_string(i);
    return name;
}

using test_support::TempDir;

HistoryRecord Recording(const std::string& id, const std::string& title)
{
    HistoryRecord r;
    r.id = id;
    r.kind = "record";
    r.title = title;
    r.type = 1;
    r.date = "2026-12-24";
    r.source = "mms://127.0.0.1/a";
    r.file = "/tmp/a.asf";
    r.start = "2026-12-24T10:00:00+09:00";
    return r;
}

// 10 bytes of media, 6 s of 8 s missing.
RecordingFacts PartialFacts(const std::string& notes)
{
    RecordingFacts facts;
    facts.media_bytes = 10;
    facts.missing_ms = 6000;
    facts.length_ms = 8000;
    facts.notes = notes;
    return facts;
}

TEST(HistoryFields, TabNewlineAndBackslashAreEscapedAndComeBack)
{
    const struct {
        std::string field;
        std::string escaped;
    } cases[] = {
        {"plain 뉴스", "plain 뉴스"},
        {"a\tb", "a\\tb"},
        {"two\nlines", "two\\nlines"},
        {"back\\slash\\t", "back\\\\slash\\\\t"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeHistoryField(c.field), c.escaped);
        EXPECT_EQ(UnescapeHistoryField(c.escaped), c.field);
    }
}

TEST(History, TwoLinesPerRecordingReadBackAsOne)
{
    const TempDir dir;
    RecordingHistory history(dir.Path());
    std::string why;
    HistoryRecord a = Recording("a", "tab\there\nand\\more");
    HistoryRecord b = Recording("b", "running");
    ASSERT_TRUE(history.Started(a, &why)) << why;
    ASSERT_TRUE(history.Started(b, &why)) << why;
    RecordingOutcome failed;
    failed.reason = "connect(): Connection refused (127.0.0.1:1755)";
    SetHistoryOutcome(failed, 0, time(nullptr), &a);
    ASSERT_TRUE(history.Ended(a, &why)) << why;

    const std::string text = test_support::ReadText(dir.File(kHistoryFileName));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << "each line whole, the fields escaped:\n" << text;
    EXPECT_NE(text.find("\ttab\\there\\nand\\\\more\t"), std::string::npos) << text;

    std::vector<HistoryEntry> entries;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].ended);
    EXPECT_EQ(entries[0].record.title, a.title);
    EXPECT_EQ(entries[0].record.outcome, "failed");
    EXPECT_EQ(entries[0].record.reason, failed.reason);
    EXPECT_EQ(entries[0].record.bytes, 0);
    EXPECT_FALSE(entries[1].ended);
    EXPECT_EQ(entries[1].record.outcome, "");
}

// A partial recording keeps its reason and its notes; a line written before
// there were notes (thirteen fields) still reads, without notes, and counts
// as a recording in a trim.
TEST(History, APartialRecordingKeepsItsNotesAndOlderLinesStillRead)
{
    const TempDir dir;
    const std::string old_lines =
        "started\told\trecord\trecord\t0\t2026-12-23\t127.0.0.1\t/tmp/o.mp3\t2026-12-23T10:00:00+09:00\t\t\t\t\n"
        "ended\told\trecord\trecord\t0\t2026-12-23\t127.0.0.1\t/tmp/o.mp3\t2026-12-23T10:00:00+09:00\t"
        "2026-12-23T10:01:00+09:00\t99\tcomplete\t\n";
    ASSERT_TRUE(test_support::WriteBytes(dir.File(kHistoryFileName), {old_lines.begin(), old_lines.end()}));
    RecordingHistory history(dir.Path(), 2);
    std::string why;
    HistoryRecord r = Recording("new", "cut");
    ASSERT_TRUE(history.Started(r, &why)) << why;
    const RecordingFacts facts =
        PartialFacts("no media 10:00:02-10:00:08 (6 s): the server ended the session (127.0.0.1)");
    SetHistoryOutcome(OutcomeOf(facts), 10, time(nullptr), &r);
    ASSERT_TRUE(history.Ended(r, &why)) << why;
    ASSERT_TRUE(history.Started(Recording("third", "trims"), &why)) << why;

    std::vector<HistoryEntry> entries;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    ASSERT_EQ(entries.size(), 2u) << "the oldest of three is trimmed";
    EXPECT_EQ(entries[0].record.outcome, "partial");
    EXPECT_EQ(entries[0].record.reason, "missing 6 s of 8 s: " + facts.notes);
    EXPECT_EQ(entries[0].record.notes, facts.notes);

    ASSERT_TRUE(test_support::WriteBytes(dir.File(kHistoryFileName), {old_lines.begin(), old_lines.end()}));
    entries.clear();
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].ended);
    EXPECT_EQ(entries[0].record.outcome, "complete");
    EXPECT_EQ(entries[0].record.bytes, 99);
    EXPECT_EQ(entries[0].record.notes, "");
}

TEST(History, ALineCutShortByACrashIsSkipped)
{
    const TempDir dir;
    ASSERT_TRUE(test_support::WriteBytes(dir.File(kHistoryFileName), {'s', 't', 'a', 'r', 't', 'e', 'd', '\t', 'x'}));
    std::vector<HistoryEntry> entries;
    std::string why;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    EXPECT_TRUE(entries.empty());
    // The next recording's line starts a line of its own and reads back whole.
    RecordingHistory history(dir.Path());
    const HistoryRecord next = Recording("next", "after the crash");
    ASSERT_TRUE(history.Started(next, &why)) << why;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.title, next.title);
}

// The lines after an end: a failed after-recording command adds to the
// reason, a removal marks the file removed; the started and ended lines stay
// as they were, and a line for a recording the history no longer holds is skipped.
TEST(History, LinesAfterTheEndAddToTheirRecording)
{
    const TempDir dir;
    RecordingHistory history(dir.Path());
    std::string why;
    HistoryRecord r = Recording("a", "News");
    ASSERT_TRUE(history.Started(r, &why)) << why;
    SetHistoryOutcome(OutcomeOf(PartialFacts("")), 10, time(nullptr), &r);
    ASSERT_TRUE(history.Ended(r, &why)) << why;
    const std::string two_lines = test_support::ReadText(dir.File(kHistoryFileName));
    ASSERT_TRUE(history.AfterRecordingFailed(r, "after-recording command failed: exit status 1", &why)) << why;
    ASSERT_TRUE(history.Removed(r, "older than 30 days", &why)) << why;
    ASSERT_TRUE(history.Removed(Recording("gone", "trimmed long ago"), "older than 30 days", &why)) << why;

    const std::string text = test_support::ReadText(dir.File(kHistoryFileName));
    EXPECT_EQ(text.substr(0, two_lines.size()), two_lines);
    std::vector<HistoryEntry> entries;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].ended);
    EXPECT_EQ(entries[0].record.outcome, "partial");
    EXPECT_EQ(entries[0].record.bytes, 10);
    EXPECT_EQ(entries[0].record.reason, "missing 6 s of 8 s; after-recording command failed: exit status 1");
    EXPECT_TRUE(entries[0].removed);
    EXPECT_EQ(entries[0].removed_reason, "older than 30 days");
}

TEST(History, KeepsTheNewestRecordingsAndNoLineAppendedMeanwhileIsLost)
{
    const TempDir dir;
    constexpr size_t kKept = 20;
    std::string why;
    // Two writers: one that trims (its started lines) and one that only appends ended lines.
    RecordingHistory trimming(dir.Path(), kKept);
    RecordingHistory appending(dir.Path(), 0);
    std::thread ends([&] {
        for (int i = 0; i < 200; ++i) {
            HistoryRecord r = Recording("end" + std::to_string(i), "e");
            SetHistoryOutcome(RecordingOutcome{}, 0, 0, &r);
            std::string problem;
            EXPECT_TRUE(appending.Ended(r, &problem)) << problem;
        }
    });
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(trimming.Started(Recording(Named("s", i), "s"), &why)) << why;
    }
    ends.join();
    // One more trim once both are done: at most kKept recordings are left
    // (a trim drops a tenth of them at once), the newest, in order.
    ASSERT_TRUE(trimming.Started(Recording("last", "s"), &why)) << why;
    std::vector<HistoryEntry> entries;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    ASSERT_LE(entries.size(), kKept);
    ASSERT_GE(entries.size(), kKept - kKept / 10);
    EXPECT_EQ(entries.back().record.id, "last");
    // No temporary file is left beside it.
    struct stat st {};
    EXPECT_NE(lstat(dir.File(std::string(kHistoryFileName) + ".tmp").c_str(), &st), 0);
}

TEST(History, AppendedLinesAreNeverLostToATrim)
{
    const TempDir dir;
    constexpr size_t kKept = 300;
    std::string why;
    RecordingHistory appending(dir.Path(), 0);
    for (size_t i = 0; i < kKept; ++i) {
        ASSERT_TRUE(appending.Started(Recording("old" + std::to_string(i), "o"), &why)) << why;
    }
    // Full: every started line of the trimming writer rewrites the file.
    RecordingHistory trimming(dir.Path(), kKept);
    std::thread others([&] {
        for (int i = 0; i < 100; ++i) {
            std::string problem;
            EXPECT_TRUE(appending.Started(Recording("new" + std::to_string(i), "n"), &problem)) << problem;
        }
    });
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(trimming.Started(Recording("trim" + std::to_string(i), "t"), &why)) << why;
    }
    others.join();
    std::vector<HistoryEntry> entries;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    size_t fresh = 0;
    for (const HistoryEntry& e : entries) {
        fresh += e.record.id.rfind("old", 0) == 0 ? 0 : 1;
    }
    EXPECT_EQ(fresh, 200u) << "every new recording is kept; only the oldest go";
    EXPECT_LE(entries.size(), kKept + 100);
}

// A history of `count` recordings of about line_bytes each, written at once.
void WriteRecordings(const std::string& path, const std::string& prefix, size_t count, size_t line_bytes)
{
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    const std::string reason(line_bytes > 80 ? line_bytes - 80 : 0, 'r');
    for (size_t i = 0; i < count; ++i) {
        fprintf(f, "started\t%s%zu\trecord\tt\t1\t2026-12-24\tmms://127.0.0.1/a\t/tmp/a.asf\t2026-12-24T10:00:00+09:00\t\t\t\t%s\n",
                prefix.c_str(), i, reason.c_str());
    }
    ASSERT_EQ(fclose(f), 0);
}

ino_t InodeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A full history is cut by a tenth at once, so the starts after a trim only
// append: the file is not written again at every start.
TEST(History, AFullHistoryIsNotRewrittenAtEveryStart)
{
    const TempDir dir;
    constexpr size_t kKept = 100;
    const std::string path = dir.File(kHistoryFileName);
    WriteRecordings(path, "old", kKept, 200);
    RecordingHistory history(dir.Path(), kKept);
    std::string why;
    std::vector<ino_t> inodes;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(history.Started(Recording(Named("new", i), "n"), &why)) << why;
        inodes.push_back(InodeOf(path));
    }
    // The first start trims to 90 (and its line makes 91); the tenth after it trims again.
    EXPECT_EQ(std::count(inodes.begin(), inodes.end(), inodes[0]), 10) << "rewritten at the first and the eleventh";
    EXPECT_NE(inodes[10], inodes[0]);
    std::vector<HistoryEntry> entries;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    EXPECT_LE(entries.size(), kKept);
    EXPECT_EQ(entries.back().record.id, "new11");
}

// Past the largest history ever read whole, the start line still goes in:
// the history is cut to its newest recordings from its end, and read again.
TEST(History, AHistoryLargerThanItsCapIsTrimmedFromItsEnd)
{
    const TempDir dir;
    const std::string path = dir.File(kHistoryFileName);
    WriteRecordings(path, "old", 270000, 1000);  // about 257 MiB
    std::vector<HistoryEntry> entries;
    std::string why;
    ASSERT_FALSE(ReadHistory(dir.Path(), &entries, &why));
    RecordingHistory history(dir.Path());
    ASSERT_TRUE(history.Started(Recording("new", "n"), &why)) << why;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    EXPECT_LE(entries.size(), kHistoryKept);
    EXPECT_GE(entries.size(), kHistoryKept - kHistoryKept / 10);
    EXPECT_EQ(entries.back().record.id, "new");
    EXPECT_EQ(entries[entries.size() - 2].record.id, "old269999");
    HistoryRecord ended = Recording("new", "n");
    SetHistoryOutcome(RecordingOutcome{}, 0, 0, &ended);
    EXPECT_TRUE(history.Ended(ended, &why)) << why;
}

TEST(History, AHistoryThatCannotBeWrittenSaysWhy)
{
    const TempDir dir;
    ASSERT_EQ(symlink("/dev/null", dir.File(kHistoryFileName).c_str()), 0);
    RecordingHistory history(dir.Path());
    std::string why;
    EXPECT_FALSE(history.Started(Recording("x", "t"), &why));
    EXPECT_EQ(why.rfind("cannot write the history " + dir.File(kHistoryFileName) + ": ", 0), 0u) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos);
}

TEST(History, TimesAreLocalWithTheirOffset)
{
    const std::string t = IsoLocalTime(1234567890);
    ASSERT_EQ(t.size(), 25u) << t;
    EXPECT_EQ(t[10], 'T');
    EXPECT_TRUE(t[19] == '+' || t[19] == '-') << t;
    EXPECT_EQ(t[22], ':') << t;
}

}  // namespace
