// The schedule file: loading every kind of file, saving, and a save that
// fails half way.

#include "schedule_fixtures.h"
#include "schedule_store.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace fixtures;

namespace {

// Headers the loader must turn away: another version, another magic.
const test_support::ScheduleFileStart kVersionTwo = {0xBA, 0xBE, 0xBE, 0xAE, 2, 0, 0, 0};
// Only the first byte differs from an accepted start, 0xBB for 0xBA, and the version stays 1, so
// the magic alone must cause the refusal.
const test_support::ScheduleFileStart kWrongMagic = {0xBB, 0xBE, 0xBE, 0xAE, 1, 0, 0, 0};

// With the scheduler off, a pass happens only where a test calls RunPass. The stub says yes for
// any host and port, so no test depends on a real server.
StoreConfig Quiet(const std::string& dir)
{
    StoreConfig c;
    c.dir = dir;
    c.start_scheduler = false;
    c.server_answers = [](const std::string&, uint16_t) { return true; };
    return c;
}

std::vector<ScheduleItem> Items(CScheduleStore& store)
{
    std::vector<ScheduleItem> out;
    for (int i = 0; i < store.Count(); ++i) {
        out.push_back(store.At(i));
    }
    return out;
}

// Compares the encoded records, so the reserved bytes and the recording flag count too; a test
// that expects the flag to differ must level it first.
bool SameBytes(const ScheduleItem& a, const ScheduleItem& b)
{
    return ItemBytes(a) == ItemBytes(b);
}

// Built from DefaultEntries, so it follows a change of the defaults. The fixed size 2424 in the
// tests does not: it is 88 header bytes plus 4 records of 584.
std::vector<uint8_t> DefaultFile()
{
    std::vector<ScheduleItem> defaults;
    CScheduleStore::DefaultEntries(&defaults);
    return ScheduleFileBytes(defaults);
}

// Tells a file left alone from one replaced by an equal copy, which a comparison of bytes cannot
// do. A path that stat cannot reach gives 0.
ino_t Inode(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// Pins the record's layout in the file: type at 0, enabled at 4, the seven weekdays from 12 to 39,
// title at 40, hour at 60, minute at 64, duration at 68 and reserved from 72 to 583. Moving any of
// them would make existing files unreadable.
TEST(ScheduleItemCodec, LittleEndianWhateverTheHost)
{
    ScheduleItem item{};
    item.type = 0x01020304;
    // Neither 0 nor 1, so the check for FE FF FF FF shows that the value is stored as a signed
    // number and not reduced to a flag.
    item.enabled = -2;
    item.recording = 1;
    item.weekday[6] = 0x7F000001;
    memcpy(item.title, "ABCDEFGHIJKLMNOPQRST", 20);  // no NUL at all
    item.hour = 23;
    item.minute = 59;
    item.duration_min = 0x00010000;
    item.reserved[0] = 0xAA;
    item.reserved[511] = 0x55;

    std::vector<uint8_t> bytes = ItemBytes(item);
    const std::vector<uint8_t> type = {bytes[0], bytes[1], bytes[2], bytes[3]};
    EXPECT_EQ(type, (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 8), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 36, bytes.begin() + 40), (std::vector<uint8_t>{0x01, 0, 0, 0x7F}));
    EXPECT_EQ(0, memcmp(bytes.data() + 40, "ABCDEFGHIJKLMNOPQRST", 20));
    EXPECT_EQ(bytes[60], 23);
    EXPECT_EQ(bytes[64], 59);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 68, bytes.begin() + 72), (std::vector<uint8_t>{0, 0, 1, 0}));
    EXPECT_EQ(bytes[72], 0xAA);
    EXPECT_EQ(bytes[583], 0x55);

    ScheduleItem back{};
    DecodeScheduleItem(bytes.data(), &back);
    // back started as zeros, so a field set above and skipped by the decoder would differ here.
    EXPECT_EQ(0, memcmp(&back, &item, sizeof item));
}

TEST(ScheduleItemCodec, TitleWithoutNulIsTwentyBytes)
{
    // The fields after the title are not zero, so reading past it would show.
    ScheduleItem item = Entry("", 0, 7, 8, 9, {0});
    memcpy(item.title, "ABCDEFGHIJKLMNOPQRST", 20);
    // TitleEnd points at the first NUL, or just past the 20th byte when there is none. Building
    // the string from two pointers therefore needs no terminator.
    EXPECT_EQ(std::string(static_cast<const char*>(item.title), TitleEnd(item)), "ABCDEFGHIJKLMNOPQRST");
    ScheduleItem shorter = Entry("Ketrim", 0, 7, 8, 9, {0});
    EXPECT_EQ(std::string(static_cast<const char*>(shorter.title), TitleEnd(shorter)), "Ketrim");
}

// One start state and what Load must make of it. When want_rewritten is false, the file must keep
// both its bytes and its inode.
struct LoadCase {
    const char* name;
    std::function<std::vector<uint8_t>()> file;  // nullptr-like empty: no file at all
    bool no_file;
    int want_count;
    bool want_defaults;
    bool want_rewritten;  // the file afterwards is the 2424-byte default file
    bool want_backup;     // the old bytes went to MmsScheduler.cfg.bak
};

// GoogleTest finds this by argument type and prints the case's name instead of a dump of the
// struct's bytes.
void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class StoreLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(StoreLoad, GivesTheListAndTheFileExpected)
{
    const LoadCase& c = GetParam();
    TempDir dir;
    const std::string cfg = dir.File("MmsScheduler.cfg");
    // Stays empty when there is no file; that case wants a rewrite and no backup, so it is never
    // compared with anything.
    std::vector<uint8_t> before;
    if (!c.no_file) {
        before = c.file();
        WriteBytes(cfg, before);
    }
    const ino_t inode_before = Inode(cfg);

    CScheduleStore store(Quiet(dir.Path()));
    // Load gives 1 even for a file it turns away, because the defaults take its place. Callers
    // cannot learn from the result which list they got.
    EXPECT_EQ(store.Load(), 1);
    // Must stop on a wrong count, since the loop below indexes items by the number of defaults.
    ASSERT_EQ(store.Count(), c.want_count);
    if (c.want_defaults) {
        std::vector<ScheduleItem> defaults;
        CScheduleStore::DefaultEntries(&defaults);
        auto items = Items(store);
        for (size_t i = 0; i < defaults.size(); ++i) {
            EXPECT_TRUE(SameBytes(items[i], defaults[i])) << "default " << i;
        }
    }
    if (c.want_rewritten) {
        EXPECT_EQ(ReadAll(cfg), DefaultFile());
        EXPECT_EQ(SizeOf(cfg), 2424);
    } else {
        EXPECT_EQ(ReadAll(cfg), before);
        EXPECT_EQ(Inode(cfg), inode_before) << "the file was written again";
    }
    EXPECT_EQ(Exists(cfg + ".bak"), c.want_backup);
    if (c.want_backup) {
        EXPECT_EQ(ReadAll(cfg + ".bak"), before);
    }
    EXPECT_FALSE(Exists(cfg + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, StoreLoad,
    ::testing::Values(
        LoadCase{"NoFile", nullptr, true, 4, true, true, false},
        LoadCase{"HeaderOnly", [] { return ScheduleFileBytes({}); }, false, 0, false, false, false},
        LoadCase{"EightBytes", [] { return std::vector<uint8_t>{0xBA, 0xBE, 0xBE, 0xAE, 1, 0, 0, 0}; }, false, 0,
                 false, false, false},
        LoadCase{"VersionTwo", [] { return ScheduleFileBytes({Entry("Mine", 1, 1, 2, 3, {1})}, kVersionTwo); }, false,
                 4, true, true, true},
        LoadCase{"WrongMagic", [] { return ScheduleFileBytes({}, kWrongMagic); }, false, 4, true, true, true},
        LoadCase{"EmptyFile", [] { return std::vector<uint8_t>{}; }, false, 4, true, true, true},
        LoadCase{"SevenBytes", [] { return std::vector<uint8_t>{0xBA, 0xBE, 0xBE, 0xAE, 1, 0, 0}; }, false, 4, true,
                 true, true},
        LoadCase{"TwoRecordsAndAHundredBytes",
                 [] {
                     auto b = ScheduleFileBytes({Entry("One", 0, 1, 2, 3, {0}), Entry("Two", 2, 4, 5, 6, {6})});
                     // The tail is shorter than a record: 1268 bytes after the header hold two
                     // records of 584 and 100 bytes over, which Load passes by without calling the
                     // file bad.
                     b.insert(b.end(), 100, 0x77);
                     return b;
                 },
                 false, 2, false, false, false}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(StoreFile, TwoRecordsAndTrailingBytesSaveAsTwoRecords)
{
    TempDir dir;
    const std::string cfg = dir.File("MmsScheduler.cfg");
    const ScheduleItem one = Entry("One", 0, 1, 2, 3, {0});
    const ScheduleItem two = Entry("Two", 2, 4, 5, 6, {6});
    auto bytes = ScheduleFileBytes({one, two});
    bytes.insert(bytes.end(), 100, 0x77);
    WriteBytes(cfg, bytes);

    CScheduleStore store(Quiet(dir.Path()));
    store.Load();
    ASSERT_EQ(store.Save(), 1);
    // Save writes only what is in memory, so the tail is gone and the file shrinks from 1356 to
    // 1256 bytes.
    EXPECT_EQ(ReadAll(cfg), ScheduleFileBytes({one, two}));
    EXPECT_EQ(SizeOf(cfg), 88 + 2 * 584);
}

TEST(StoreFile, ReservedBytesAndHeaderReservedSurviveASave)
{
    TempDir dir;
    const std::string cfg = dir.File("MmsScheduler.cfg");
    ScheduleItem item = Entry("Kept", 1, 6, 0, 60, {0, 2});
    for (int i = 0; i < 512; ++i) {
        // The pattern has zeros inside it, the first at i = 73, where 73 * 7 + 1 = 512. Code that
        // copied reserved as a C string would lose what follows.
        item.reserved[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    auto bytes = ScheduleFileBytes({item});
    bytes[20] = 0x99;  // header bytes past the version are not looked at
    WriteBytes(cfg, bytes);

    CScheduleStore store(Quiet(dir.Path()));
    store.Load();
    ASSERT_EQ(store.Count(), 1);
    ASSERT_EQ(store.Save(), 1);
    EXPECT_EQ(ReadAll(cfg), ScheduleFileBytes({item}));  // header reserved written as zero
}

TEST(StoreFile, LoadClearsRecordingLeftInTheFile)
{
    TempDir dir;
    ScheduleItem item = Entry("Busy", 0, 6, 0, 60, {0});
    // As a file would look if it had been saved during a recording. Remove refuses an entry that
    // is recording, so a flag kept from the file would make the entry impossible to delete.
    item.recording = 1;
    WriteBytes(dir.File("MmsScheduler.cfg"), ScheduleFileBytes({item}));
    CScheduleStore store(Quiet(dir.Path()));
    store.Load();
    ASSERT_EQ(store.Count(), 1);
    EXPECT_EQ(store.At(0).recording, 0);
    EXPECT_EQ(store.Remove(0), 1);
}

TEST(StoreFile, AppendSaveLoadGivesTheSameBytesAtTheSameIndex)
{
    TempDir dir;
    ScheduleItem item = Entry("\xB3\xEC\xC8\xAD", 2, 23, 59, 1440, {0, 3, 6});  // a CP949 title
    item.reserved[100] = 0x42;
    {
        // The inner block ends this store before the next one opens the same directory, so the
        // second can know the entry only from the file.
        CScheduleStore store(Quiet(dir.Path()));
        store.Load();
        ASSERT_EQ(store.Append(&item), 1);
        ASSERT_EQ(store.Save(), 1);
    }
    CScheduleStore again(Quiet(dir.Path()));
    again.Load();
    // The directory started without a file, so Load gave the four defaults and the new entry came
    // after them, at index 4.
    ASSERT_EQ(again.Count(), 5);
    EXPECT_TRUE(SameBytes(again.At(4), item));
    EXPECT_EQ(SizeOf(dir.File("MmsScheduler.cfg")), 88 + 5 * 584);
}

TEST(StoreFile, LoadRemovesAStaleTemporaryFile)
{
    TempDir dir;
    WriteBytes(dir.File("MmsScheduler.cfg.tmp"), {1, 2, 3});
    CScheduleStore store(Quiet(dir.Path()));
    store.Load();
    EXPECT_FALSE(Exists(dir.File("MmsScheduler.cfg.tmp")));
}

TEST(StoreFile, ReadOnlyLoadWritesNothing)
{
    for (bool with_bad_file : {false, true}) {
        TempDir dir;
        if (with_bad_file) {
            WriteBytes(dir.File("MmsScheduler.cfg"), ScheduleFileBytes({}, kVersionTwo));
            // An ordinary Load would delete this file, put the bad schedule in .bak and write the
            // defaults. The list of names must show none of that.
            WriteBytes(dir.File("MmsScheduler.cfg.tmp"), {1});
        }
        const auto names_before = Names(dir.Path());
        StoreConfig config = Quiet(dir.Path());
        config.read_only = true;
        CScheduleStore store(config);
        store.Load();
        EXPECT_EQ(store.Count(), 4);
        EXPECT_EQ(Names(dir.Path()), names_before) << with_bad_file;
    }
}

// Files that exist but cannot be read, staged without permissions (which mean
// nothing to root): a directory in the file's place (open works, read fails),
// and a link to itself (open fails, but a rename would replace it).
struct UnreadableCase {
    const char* name;
    std::function<void(const std::string& cfg)> make;
    // Run before the store to show that the staging worked, and after Save to show that nothing
    // was replaced.
    std::function<bool(const std::string& cfg)> still_there;
};

TEST(StoreFile, AFileThatCannotBeReadIsReportedAndNeverReplaced)
{
    const std::vector<UnreadableCase> cases = {
        {"directory",
         [](const std::string& cfg) {
             mkdir(cfg.c_str(), 0755);
             WriteBytes(cfg + "/inside", {1, 2, 3});
         },
         [](const std::string& cfg) {
             struct stat st {};
             return stat(cfg.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                    ReadAll(cfg + "/inside") == std::vector<uint8_t>{1, 2, 3};
         }},
        {"link loop", [](const std::string& cfg) { (void)symlink("MmsScheduler.cfg", cfg.c_str()); },
         [](const std::string& cfg) {
             struct stat st {};
             // lstat looks at the link itself; stat would follow the loop and fail.
             return lstat(cfg.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
         }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string cfg = dir.File("MmsScheduler.cfg");
        c.make(cfg);
        ASSERT_TRUE(c.still_there(cfg)) << c.name;

        std::vector<std::string> lines;
        StoreConfig config = Quiet(dir.Path());
        config.on_problem = [&lines](const std::string& line) { lines.push_back(line); };
        testing::internal::CaptureStderr();
        CScheduleStore store(config);
        store.Load();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name << ": the store prints nothing itself";
        EXPECT_EQ(store.Count(), 4) << c.name << ": the defaults are used in memory";
        ASSERT_EQ(lines.size(), 1u) << c.name;
        // rfind with position 0 tests only the start of the line. The text between this start and
        // the ending checked next is not compared.
        EXPECT_EQ(lines[0].rfind("cannot read " + cfg + ": ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("; the built-in schedules are used and the file is left as it is"), std::string::npos)
            << lines[0];

        ScheduleItem item = Entry("New", 0, 1, 2, 3, {0});
        store.Append(&item);
        // The store remembers from Load that the file could not be read, and refuses to save. A
        // file that can be read but has a wrong header is treated otherwise: it is backed up and
        // replaced.
        EXPECT_EQ(store.Save(), 0) << c.name << ": the save would replace the user's file";
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[1], cfg + " could not be read at start; it is not replaced");
        EXPECT_TRUE(c.still_there(cfg)) << c.name;
        EXPECT_FALSE(Exists(cfg + ".bak")) << c.name;
        EXPECT_FALSE(Exists(cfg + ".tmp")) << c.name;
    }
}

TEST(StoreFile, AFailedSaveLeavesTheOldFileWhole)
{
    TempDir dir;
    const std::string cfg = dir.File("MmsScheduler.cfg");
    {
        CScheduleStore store(Quiet(dir.Path()));
        store.Load();  // the 2424-byte default file
    }
    const auto before = ReadAll(cfg);
    ASSERT_EQ(before.size(), 2424u);

    // The child may write no file past 1000 bytes, so the new file cannot be
    // written whole. The child runs the store, not the program, so it ignores
    // SIGXFSZ as the program's main does; the write then fails.
    fflush(nullptr);
    // The limit set below holds for a whole process and cannot be raised again without privilege,
    // so it is confined to a child.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        // The new file would be 88 + 5 * 584 = 3008 bytes, so writing stops part way. Reading the
        // old 2424 bytes is not affected, because the limit is on writing.
        struct rlimit lim {1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) {
            _exit(10);
        }
        CScheduleStore store(Quiet(dir.Path()));
        store.Load();
        ScheduleItem extra = Entry("Extra", 1, 1, 1, 1, {1});
        store.Append(&extra);
        const int saved = store.Save();
        // _exit skips the exit handlers and stream buffers copied from the parent. Code 0 means
        // that Save reported the failure, 11 that it claimed success, and 10 above that the limit
        // could not be set.
        _exit(saved == 0 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Comes before WEXITSTATUS, which has a meaning only after a normal exit; a child killed by a
    // signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "Save gave 1 although the write failed";
    EXPECT_EQ(ReadAll(cfg), before);
    EXPECT_FALSE(Exists(cfg + ".tmp"));
}

TEST(StoreFile, SaveKeepsTheModeOfTheOldFile)
{
    TempDir dir;
    const std::string cfg = dir.File("MmsScheduler.cfg");
    CScheduleStore store(Quiet(dir.Path()));
    store.Load();
    // The mode is changed after Load, so Save has to take it from the file on disk at that time or
    // later.
    ASSERT_EQ(chmod(cfg.c_str(), 0640), 0);
    ASSERT_EQ(store.Save(), 1);
    struct stat st {};
    ASSERT_EQ(stat(cfg.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

class StoreEdits : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A file with only a header makes Load give an empty list. Without it the four defaults
        // would come first, and A, B and C would not be at 0, 1 and 2.
        WriteBytes(dir.File("MmsScheduler.cfg"), ScheduleFileBytes({}));
        store = std::make_unique<CScheduleStore>(Quiet(dir.Path()));
        store->Load();
        for (const char* t : {"A", "B", "C"}) {
            ScheduleItem item = Entry(t, 0, 1, 2, 3, {0});
            store->Append(&item);
        }
    }
    // Declared before store and so destroyed after it: the directory outlives the store that uses
    // it.
    TempDir dir;
    std::unique_ptr<CScheduleStore> store;
};

TEST_F(StoreEdits, NullSourcesChangeNothing)
{
    // A null source counts as done and gives 1, unlike an index out of range, which gives 0.
    EXPECT_EQ(store->Append(nullptr), 1);
    EXPECT_EQ(store->Replace(1, nullptr), 1);
    EXPECT_EQ(store->Count(), 3);
    EXPECT_EQ(std::string(store->At(1).title), "B");
}

TEST_F(StoreEdits, IndexOutOfRange)
{
    ScheduleItem item = Entry("X", 0, 1, 2, 3, {0});
    // With three entries, 3 is the first index past the end. At must answer each of these with a
    // zeroed record.
    for (int index : {-1, 3, 1000, INT32_MIN}) {
        EXPECT_EQ(store->Replace(index, &item), 0) << index;
        EXPECT_EQ(store->Remove(index), 0) << index;
        const ScheduleItem got = store->At(index);
        EXPECT_TRUE(SameBytes(got, ScheduleItem{})) << index;
    }
    EXPECT_EQ(store->Count(), 3);
}

TEST_F(StoreEdits, RemoveMovesTheLaterEntriesUp)
{
    EXPECT_EQ(store->Remove(0), 1);
    ASSERT_EQ(store->Count(), 2);
    EXPECT_EQ(std::string(store->At(0).title), "B");
    EXPECT_EQ(std::string(store->At(1).title), "C");
}

// Replace and Remove of an entry that is recording: a job that waits on a
// stop signal keeps it recording while the test edits it.
TEST(StoreWhileRecording, ReplaceKeepsRecordingAndRemoveIsRefused)
{
    TempDir dir;
    WriteBytes(dir.File("MmsScheduler.cfg"), ScheduleFileBytes({}));
    // The entry below is set for day 0, Monday, at 6:00, so the first RunPass finds it due and
    // starts its job.
    FakeClock clock(Utc(2009, 3, 2, 6, 0));  // a Monday
    StopSignal release;
    RecorderScript script;
    script.wait_for = &release;
    JobThreads threads;
    StoreConfig config = Quiet(dir.Path());
    config.clock = &clock;
    config.factory = FakeFactory(&script);
    config.start_thread = threads.Starter();
    CScheduleStore store(config);
    store.Load();
    ScheduleItem item = Entry("Ketrim", 0, 6, 0, 60, {0});
    store.Append(&item);
    store.RunPass();
    ASSERT_EQ(store.At(0).recording, 1);

    ScheduleItem edit = Entry("Zonami", 1, 7, 20, 20, {3, 4});
    // The caller's copy says not recording, but Replace must keep the store's own flag, because
    // the job is still running.
    edit.recording = 0;
    edit.reserved[5] = 9;
    EXPECT_EQ(store.Replace(0, &edit), 1);
    ScheduleItem got = store.At(0);
    EXPECT_EQ(got.recording, 1);
    got.recording = 0;
    EXPECT_TRUE(SameBytes(got, edit));

    EXPECT_EQ(store.Remove(0), 0);
    EXPECT_EQ(store.Count(), 1);

    // Must come before JoinAll: the job waits on this signal, and joining first would never
    // return.
    release.Request();
    threads.JoinAll();
    // The end of the job clears the flag, and from then on Remove accepts the entry.
    EXPECT_EQ(store.At(0).recording, 0);
    EXPECT_EQ(store.Remove(0), 1);
    EXPECT_EQ(store.Count(), 0);
}

// Every type keeps its reserved bytes through a load, a save and an edit of
// another entry: types 0-2 all 512 as read, type 3 its URL and whatever
// follows its NUL.
TEST(StoreFile, ReservedBytesOfEveryTypeSurviveLoadSaveAndEdits)
{
    TempDir dir;
    const std::string cfg = dir.File("MmsScheduler.cfg");
    std::vector<ScheduleItem> items;
    for (int32_t type = 0; type <= 3; ++type) {
        ScheduleItem item = Entry("Kept", type, 6, 0, 60, {0, 2});
        for (int i = 0; i < 512; ++i) {
            item.reserved[i] = static_cast<uint8_t>(i * 31 + type * 7 + 1);  // zeros among them
        }
        items.push_back(item);
    }
    const char url[] = "http://127.0.0.13/live.aac";
    // sizeof counts the NUL, so 27 bytes are replaced and the pattern stays in bytes 27 to 511.
    // ScheduleUrl stops at the NUL, yet the rest must still be saved.
    memcpy(items[3].reserved, url, sizeof url);
    items.push_back(Entry("Edited", 0, 7, 0, 20, {1}));
    WriteBytes(cfg, ScheduleFileBytes(items));

    CScheduleStore store(Quiet(dir.Path()));
    store.Load();
    ASSERT_EQ(store.Count(), 5);
    EXPECT_EQ(ScheduleUrl(store.At(3)), url);
    ASSERT_EQ(store.Save(), 1);
    EXPECT_EQ(ReadAll(cfg), ScheduleFileBytes(items));
    ScheduleItem edited = items[4];
    edited.duration_min = 30;
    // No Save follows, yet the file is compared next: EditReplace writes it by itself, unlike
    // Replace and Append, after which the tests call Save.
    ASSERT_EQ(store.EditReplace(4, items[4], edited), 1);
    items[4] = edited;
    EXPECT_EQ(ReadAll(cfg), ScheduleFileBytes(items));
}
