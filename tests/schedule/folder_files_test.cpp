// The folder's own files when they are not what they should be: the lock
// with its file removed or replaced by a link, a schedule or settings file
// that is a FIFO, a device, a folder or too large, and a backup that cannot
// be made. Every load runs in a child with a bound, so a read that blocks or
// never ends fails the test instead of hanging it.

#include "support/process.h"
#include "folder_lock.h"
#include "schedule_fixtures.h"
#include "schedule_store.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

using test_support::ChildProcess;

using namespace fixtures;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr int kBoundMs = 20000;

// Runs body in a child with its output in files under logs, bounded in time
// and (where no sanitizer needs the address space) in memory, so that a read
// of /dev/zero ends in a failed allocation rather than filling the machine.
// Gives the child's standard output, or "did not end" / "died".
std::string RunBounded(const TempDir& logs, const std::function<void()>& body)
{
    ChildProcess child(logs.File("child"), [&] {
        if (!kSanitized) {
            struct rlimit lim {static_cast<rlim_t>(2) << 30, static_cast<rlim_t>(2) << 30};
            setrlimit(RLIMIT_AS, &lim);
        }
        body();
        fflush(stdout);
        return 0;
    });
    if (!child.Started()) {
        return "not started";
    }
    const int status = child.WaitExit(kBoundMs);
    if (status == 0) {
        return child.Out();
    }
    return child.Running() ? "did not end" : "died: " + child.Err();
}

// A sparse schedule file: a good header, then `records` all-zero records.
void MakeScheduleFile(const std::string& cfg, size_t records)
{
    WriteBytes(cfg, ScheduleFileBytes({}));
    ASSERT_EQ(truncate(cfg.c_str(), static_cast<off_t>(kConfigHeaderSize + records * kScheduleItemSize)), 0);
}

// Loads the folder in a store, then appends one schedule and saves; prints
// the count, every problem line and the save's result.
void LoadAndSave(const std::string& dir)
{
    StoreConfig config;
    config.dir = dir;
    config.start_scheduler = false;
    config.on_problem = [](const std::string& line) { printf("problem: %s\n", line.c_str()); };
    config.server_answers = [](const std::string&, uint16_t) { return true; };
    CScheduleStore store(config);
    store.Load();
    printf("count %d\n", store.Count());
    ScheduleItem item = Entry("New", 0, 1, 2, 3, {0});
    store.Append(&item);
    printf("save %d\n", store.Save());
}

struct FileKind {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string reason;  // what the problem says of it
};

const std::vector<FileKind>& NotRegularKinds()
{
    static const std::vector<FileKind> kinds = {
        {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
         "it is not a regular file"},
        {"link to /dev/zero", [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
         "it is not a regular file"},
        {"folder", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); },
         "it is not a regular file"},
    };
    return kinds;
}

struct Snapshot {
    mode_t type = 0;
    ino_t inode = 0;
    off_t size = 0;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const std::string& path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return {static_cast<mode_t>(st.st_mode & S_IFMT), st.st_ino, st.st_size};
}

}  // namespace

TEST(FolderLock, HoldsWhenTheLockFileIsRemovedOrReplaced)
{
    TempDir dir;
    FolderLock first;
    bool busy = false;
    std::string why;
    ASSERT_EQ(first.Acquire(dir.Path(), &busy, &why), 0) << why;

    // Whatever a user does to the files in the folder, the lock stays.
    unlink(dir.File("MmsScheduler.lock").c_str());
    FolderLock second;
    EXPECT_EQ(second.Acquire(dir.Path(), &busy, &why), -1);
    EXPECT_TRUE(busy);
    EXPECT_EQ(why, "the folder " + dir.Path() + " is in use by another MmsScheduler");
}

TEST(FolderLock, ALinkInTheFolderCreatesNothingOutside)
{
    TempDir dir;
    TempDir outside;
    const std::string target = outside.File("planted");
    ASSERT_EQ(symlink(target.c_str(), dir.File("MmsScheduler.lock").c_str()), 0);
    FolderLock lock;
    bool busy = false;
    std::string why;
    EXPECT_EQ(lock.Acquire(dir.Path(), &busy, &why), 0) << why;
    EXPECT_FALSE(Exists(target));
}

TEST(FolderLock, AMissingFolderIsSaid)
{
    TempDir dir;
    FolderLock lock;
    bool busy = true;
    std::string why;
    EXPECT_EQ(lock.Acquire(dir.File("gone"), &busy, &why), -1);
    EXPECT_FALSE(busy);
    EXPECT_EQ(why.rfind("cannot open the folder " + dir.File("gone") + ": ", 0), 0u) << why;
}

TEST(ScheduleFileRead, AFileThatIsNotRegularIsReportedKeptAndNeverSaved)
{
    for (const FileKind& kind : NotRegularKinds()) {
        TempDir dir;
        TempDir logs;
        const std::string cfg = ScheduleFilePath(dir.Path());
        kind.make(cfg);
        const Snapshot before = Take(cfg);
        const std::string out = RunBounded(logs, [&] { LoadAndSave(dir.Path()); });
        EXPECT_EQ(out, "problem: cannot read " + cfg + ": " + kind.reason +
                           "; the built-in schedules are used and the file is left as it is\n"
                           "count 4\n"
                           "problem: " + cfg + " could not be read at start; it is not replaced\n"
                           "save 0\n")
            << kind.name;
        EXPECT_EQ(Take(cfg), before) << kind.name;
        EXPECT_FALSE(Exists(cfg + ".bak")) << kind.name;
        EXPECT_FALSE(Exists(cfg + ".tmp")) << kind.name;
    }
}

TEST(ScheduleFileRead, AFileOfOneRecordPastTheCapIsReportedKeptAndNeverSaved)
{
    TempDir dir;
    TempDir logs;
    const std::string cfg = ScheduleFilePath(dir.Path());
    MakeScheduleFile(cfg, 100001);
    const Snapshot before = Take(cfg);
    const std::string out = RunBounded(logs, [&] { LoadAndSave(dir.Path()); });
    EXPECT_EQ(out, "problem: cannot read " + cfg +
                       ": it is larger than 58400088 bytes; the built-in schedules are used and the file is left "
                       "as it is\n"
                       "count 4\n"
                       "problem: " + cfg + " could not be read at start; it is not replaced\n"
                       "save 0\n");
    EXPECT_EQ(Take(cfg), before);
}

TEST(ScheduleFileRead, AFileOfExactlyTheCapIsRead)
{
    TempDir dir;
    TempDir logs;
    const std::string cfg = ScheduleFilePath(dir.Path());
    MakeScheduleFile(cfg, 100000);
    const Snapshot before = Take(cfg);
    const std::string out = RunBounded(logs, [&] {
        StoreConfig config;
        config.dir = dir.Path();
        config.start_scheduler = false;
        config.on_problem = [](const std::string& line) { printf("problem: %s\n", line.c_str()); };
        config.server_answers = [](const std::string&, uint16_t) { return true; };
        CScheduleStore store(config);
        store.Load();
        printf("count %d\n", store.Count());
    });
    EXPECT_EQ(out, "count 100000\n");
    EXPECT_EQ(Take(cfg), before);
}

// The backup names in the order they are taken: ".bak", ".bak.1" ... ".bak.99".
std::string BackupName(const std::string& cfg, int n)
{
    return cfg + ".bak" + (n == 0 ? "" : "." + std::to_string(n));
}

TEST(ScheduleFileRead, EveryUnknownFileIsKeptAsABackupOfItsOwn)
{
    TempDir dir;
    TempDir logs;
    const std::string cfg = ScheduleFilePath(dir.Path());
    ASSERT_EQ(mkdir(BackupName(cfg, 0).c_str(), 0755), 0);  // taken, by whatever it is
    WriteBytes(BackupName(cfg, 0) + "/inside", {7});
    std::vector<std::vector<uint8_t>> unknown;
    for (uint8_t i = 0; i < 3; ++i) {
        unknown.push_back({'n', 'o', 't', ' ', 'o', 'u', 'r', 's', i});
        WriteBytes(cfg, unknown.back());
        EXPECT_EQ(RunBounded(logs, [&] { LoadAndSave(dir.Path()); }), "count 4\nsave 1\n");
    }
    EXPECT_EQ(ReadAll(BackupName(cfg, 0) + "/inside"), std::vector<uint8_t>{7});
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(ReadAll(BackupName(cfg, n)), unknown[static_cast<size_t>(n - 1)]) << n;
    }
    EXPECT_FALSE(Exists(BackupName(cfg, 4)));
}

TEST(ScheduleFileRead, ABackupThatCannotBeMadeKeepsTheFileAndTheNextStartTriesAgain)
{
    TempDir dir;
    TempDir logs;
    const std::string cfg = ScheduleFilePath(dir.Path());
    const std::vector<uint8_t> unknown = {'n', 'o', 't', ' ', 'o', 'u', 'r', 's', 0, 1, 2, 3};
    WriteBytes(cfg, unknown);
    for (int n = 0; n <= 99; ++n) {
        ASSERT_EQ(mkdir(BackupName(cfg, n).c_str(), 0755), 0);
    }

    const std::string out = RunBounded(logs, [&] { LoadAndSave(dir.Path()); });
    const std::string first = out.substr(0, out.find('\n') + 1);
    EXPECT_EQ(first.rfind("problem: cannot keep " + cfg + " as " + BackupName(cfg, 99) + ": ", 0), 0u) << out;
    EXPECT_NE(first.find("; the built-in schedules are used, not saved, and the file is left as it is\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.substr(first.size()), "count 4\n"
                                        "problem: " + cfg + " could not be kept as " + BackupName(cfg, 99) +
                                            " at start; it is not replaced\n"
                                            "save 0\n");
    EXPECT_EQ(ReadAll(cfg), unknown);

    // With a name free again the next start keeps the file there and writes
    // the defaults.
    ASSERT_EQ(rmdir(BackupName(cfg, 42).c_str()), 0);
    EXPECT_EQ(RunBounded(logs, [&] { LoadAndSave(dir.Path()); }), "count 4\nsave 1\n");
    EXPECT_EQ(ReadAll(BackupName(cfg, 42)), unknown);
    EXPECT_EQ(SizeOf(cfg), static_cast<int64_t>(kConfigHeaderSize + 5 * kScheduleItemSize));
}

TEST(SettingsFileRead, AFileThatIsNotRegularOrTooLargeIsReportedAndTheBuiltInSettingsUsed)
{
    std::vector<FileKind> kinds = NotRegularKinds();
    kinds.push_back({"1 MiB and one byte",
                     [](const std::string& path) {
                         std::string text = "radio_server_address = 127.0.0.10\n";
                         text.resize(kMaxSettingsFileSize + 1, '#');
                         WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
                     },
                     "it is larger than 1048576 bytes"});
    for (const FileKind& kind : kinds) {
        TempDir dir;
        TempDir logs;
        const std::string path = dir.File(kSettingsFileName);
        kind.make(path);
        const std::string out = RunBounded(logs, [&] {
            Settings settings;
            std::string problems;
            const int count = LoadSettings(path, &settings, &problems);
            printf("%d %s\n%s", count, settings.radio_server_address.c_str(), problems.c_str());
        });
        EXPECT_EQ(out, "1 " + Settings{}.radio_server_address + "\n" + path + ": cannot be read: " + kind.reason +
                           "; the built-in settings are used\n")
            << kind.name;
    }
}

TEST(SettingsFileRead, AFileOfExactly1MiBIsRead)
{
    TempDir dir;
    const std::string path = dir.File(kSettingsFileName);
    std::string text(kMaxSettingsFileSize, '#');
    const std::string line = "\nradio_server_address = 127.0.0.10\n";
    text.replace(text.size() - line.size(), line.size(), line);
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    Settings settings;
    std::string problems;
    EXPECT_EQ(LoadSettings(path, &settings, &problems), 0) << problems;
    EXPECT_EQ(settings.radio_server_address, "127.0.0.10");
}
