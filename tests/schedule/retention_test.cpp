// Retention over a folder of recordings and other files: a table of folders
// and rules, and exactly which files go and which lines the history gets.

#include "history.h"
#include "retention.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const time_t kNow = 1766700000;  // the injected clock's time
constexpr int64_t kBytes = 10;

// How a file of the folder came to be.
enum class Made {
    kRecording,   // recorded: its started and ended lines name it as it is
    kUsers,       // the user's own: no line names it
    kRenamed,     // recorded, then renamed by the user to name + ".kept"
    kLink,        // the history's name is a symbolic link to name + ".target", a file of that size
    kHardLink,    // recorded, and linked by the user as name + ".linked"
    kEdited,      // recorded, then made longer
    kInProgress,  // started and still being recorded: no ended line, its claim held
    kInSubfolder, // recorded into sub/ below the folder
    kUsersEmpty,  // the user's empty file, taken by a recording that received nothing
};

struct Recording {
    std::string name;
    std::string title;  // its schedule, with type 1
    int64_t hours_ago;  // when it started
    const char* outcome = "complete";
    Made made = Made::kRecording;
};

struct Removal {
    std::string name;
    std::string reason;
};

struct Case {
    const char* name;
    RetentionRules rules;
    std::vector<Recording> recordings;  // oldest first
    std::vector<Removal> want_removed;
};

class Folder {
public:
    explicit Folder(const std::vector<Recording>& recordings)
    {
        EXPECT_EQ(mkdir(m_dir.File("sub").c_str(), 0755), 0);
        for (const Recording& r : recordings) {
            Add(r);
        }
    }
    ~Folder()
    {
        for (int fd : m_claims) {
            close(fd);
        }
    }
    const std::string& Path() const { return m_dir.Path(); }

    // Every name in the folder and in sub/ but the program's own files, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const std::string sub : {"", "sub/"}) {
            DIR* d = opendir(m_dir.File(sub).c_str());
            for (dirent* e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != ".." && name != "sub" && name.rfind("MmsScheduler.", 0) != 0) {
                    names.push_back(sub + name);
                }
            }
            if (d != nullptr) {
                closedir(d);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    void Add(const Recording& r)
    {
        const std::string path = m_dir.File(r.made == Made::kInSubfolder ? "sub/" + r.name : r.name);
        const int64_t bytes = r.made == Made::kUsersEmpty ? 0 : kBytes;
        ASSERT_TRUE(test_support::WriteBytes(r.made == Made::kLink ? path + ".target" : path,
                                             std::vector<uint8_t>(static_cast<size_t>(bytes), 'x')));
        if (r.made == Made::kUsers) {
            return;
        }
        HistoryRecord h;
        h.id = r.name + "-" + std::to_string(r.hours_ago);
        h.kind = "scheduled";
        h.title = r.title;
        h.type = 1;
        h.date = "2025-12-01";
        h.source = "mms://127.0.0.1/a";
        h.file = path;
        h.start = IsoLocalTime(kNow - r.hours_ago * 3600);
        RecordingHistory history(m_dir.Path());
        std::string why;
        ASSERT_TRUE(history.Started(h, &why)) << why;
        if (r.made == Made::kInProgress) {
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
            m_claims.push_back(fd);
            return;
        }
        h.end = IsoLocalTime(kNow - r.hours_ago * 3600 + 60);
        h.bytes = bytes;
        h.outcome = r.outcome;
        ASSERT_TRUE(history.Ended(h, &why)) << why;
        switch (r.made) {
        case Made::kRenamed:
            ASSERT_EQ(rename(path.c_str(), (path + ".kept").c_str()), 0);
            break;
        case Made::kLink:
            ASSERT_EQ(symlink((r.name + ".target").c_str(), path.c_str()), 0);
            break;
        case Made::kHardLink:
            ASSERT_EQ(link(path.c_str(), (path + ".linked").c_str()), 0);
            break;
        case Made::kEdited:
            ASSERT_TRUE(test_support::WriteBytes(path, std::vector<uint8_t>(kBytes + 1, 'x')));
            break;
        default:
            break;
        }
    }

    test_support::TempDir m_dir;
    std::vector<int> m_claims;  // the files being recorded
};

// The names of the folder after the removals.
std::vector<std::string> NamesLeft(const Case& c)
{
    std::vector<std::string> names;
    for (const Recording& r : c.recordings) {
        const bool removed = std::any_of(c.want_removed.begin(), c.want_removed.end(),
                                         [&](const Removal& w) { return w.name == r.name; });
        switch (removed ? Made::kUsers : r.made) {
        case Made::kRenamed:
            names.push_back(r.name + ".kept");
            break;
        case Made::kLink:
            names.push_back(r.name);
            names.push_back(r.name + ".target");
            break;
        case Made::kHardLink:
            names.push_back(r.name);
            names.push_back(r.name + ".linked");
            break;
        case Made::kInSubfolder:
            names.push_back("sub/" + r.name);
            break;
        default:
            if (!removed) {
                names.push_back(r.name);
            }
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

const char* const kPartial = "partial";
const char* const kFailed = "failed";
const int64_t kDay = 24;

TEST(Retention, RemovesExactlyTheFilesTheRulesNoLongerKeep)
{
    const std::vector<Case> cases = {
        {"no rule set: everything stays",
         {0, 0},
         {{"a.asf", "News", 100 * kDay}, {"b.asf", "News", 90 * kDay}},
         {}},
        {"keep_days alone: older than the days go, a partial one too",
         {7, 0},
         {{"old.asf", "News", 7 * kDay + 1},
          {"old-partial.asf", "News", 8 * kDay, kPartial},
          {"just-inside.asf", "News", 7 * kDay - 1},
          {"new.asf", "News", 1}},
         {{"old.asf", "older than 7 days"}, {"old-partial.asf", "older than 7 days"}}},
        {"keep_days: the newest complete of a schedule stays however old",
         {7, 0},
         {{"only.asf", "Only", 40 * kDay},
          {"complete.mp3", "Music", 40 * kDay},
          {"newer-partial.mp3", "Music", 30 * kDay, kPartial},
          {"newer-failed.mp3", "Music", 29 * kDay, kFailed}},
         {{"newer-partial.mp3", "older than 7 days"}, {"newer-failed.mp3", "older than 7 days"}}},
        {"keep_per_schedule alone: the newest of each schedule stay",
         {0, 2},
         {{"n1.asf", "News", 5 * kDay},
          {"m1.asf", "Music", 4 * kDay},
          {"n2.asf", "News", 3 * kDay},
          {"n3.asf", "News", 2 * kDay},
          {"m2.asf", "Music", 1 * kDay}},
         {{"n1.asf", "more than 2 of this schedule"}}},
        {"keep_per_schedule: a newer partial one never pushes out the last complete one",
         {0, 1},
         {{"c0.asf", "News", 4 * kDay}, {"c1.asf", "News", 3 * kDay}, {"p2.asf", "News", 2 * kDay, kPartial}},
         {{"c0.asf", "more than 1 of this schedule"}}},
        {"a schedule is its title and type: a title of another schedule counts alone",
         {0, 1},
         {{"a.asf", "News", 3 * kDay}, {"b.asf", "News at noon", 2 * kDay}},
         {}},
        {"both rules: each removal says which one",
         {7, 2},
         {{"a.asf", "News", 20 * kDay}, {"b.asf", "News", 3 * kDay}, {"c.asf", "News", 2 * kDay},
          {"d.asf", "News", 1 * kDay}},
         {{"a.asf", "older than 7 days"}, {"b.asf", "more than 2 of this schedule"}}},
        {"only the program's own files: the user's, renamed, linked, edited, running, elsewhere and taken stay",
         {1, 1},
         {{"mine.asf", "News", 0, "complete", Made::kUsers},
          {"renamed.asf", "News", 30 * kDay, "complete", Made::kRenamed},
          {"link.asf", "News", 30 * kDay, "complete", Made::kLink},
          {"hard.asf", "News", 30 * kDay, "complete", Made::kHardLink},
          {"edited.asf", "News", 30 * kDay, "complete", Made::kEdited},
          {"deep.asf", "News", 30 * kDay, "complete", Made::kInSubfolder},
          {"taken.asf", "News", 30 * kDay, "nothing received", Made::kUsersEmpty},
          {"own.asf", "News", 30 * kDay},
          {"notes.txt", "News", 30 * kDay},
          {"newest.asf", "News", 2 * kDay},
          {"running.asf", "News", 1, "", Made::kInProgress}},
         {{"own.asf", "older than 1 days"}}},
    };
    for (const Case& c : cases) {
        const Folder folder(c.recordings);
        EXPECT_EQ(ApplyRetention(folder.Path(), c.rules, kNow), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(folder.Names(), NamesLeft(c)) << c.name;

        std::vector<HistoryEntry> entries;
        std::string why;
        ASSERT_TRUE(ReadHistory(folder.Path(), &entries, &why)) << why;
        std::vector<Removal> removed;
        for (const HistoryEntry& e : entries) {
            if (e.removed) {
                removed.push_back({e.record.file.substr(folder.Path().size() + 1), e.removed_reason});
            }
        }
        const std::vector<Removal>& want = c.want_removed;
        EXPECT_EQ(removed.size(), want.size()) << c.name;
        for (size_t i = 0; i < std::min(removed.size(), want.size()); ++i) {
            EXPECT_EQ(removed[i].name, want[i].name) << c.name;
            EXPECT_EQ(removed[i].reason, want[i].reason) << c.name;
        }
        // A second run finds nothing more to do and writes nothing.
        const std::string text = test_support::ReadText(folder.Path() + "/" + kHistoryFileName);
        EXPECT_EQ(ApplyRetention(folder.Path(), c.rules, kNow), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(test_support::ReadText(folder.Path() + "/" + kHistoryFileName), text) << c.name;
    }
}

// A name the history gives twice is the newer recording's: the older line
// never removes it.
TEST(Retention, ANameRecordedAgainBelongsToTheNewerRecording)
{
    const Folder folder({{"again.asf", "News", 30 * kDay}, {"again.asf", "News", 1}});
    EXPECT_EQ(ApplyRetention(folder.Path(), {7, 0}, kNow), std::vector<std::string>{});
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"again.asf"});
}

TEST(Retention, AHistoryThatCannotBeReadRemovesNothing)
{
    const test_support::TempDir dir;
    ASSERT_EQ(mkdir(dir.File(kHistoryFileName).c_str(), 0755), 0);
    const std::vector<std::string> problems = ApplyRetention(dir.Path(), {1, 0}, kNow);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("no recording is removed"), std::string::npos) << problems[0];
}

}  // namespace
