// Output names: the CP949 form, its file-system form, and the choice of a
// free file so that no recording empties another.

#include "output_names.h"
#include "schedule_fixtures.h"
#include "source_types.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fixtures;
using test_support::ReadText;

TEST(OutputName, Cp949BytesOfEachType)
{
    const ScheduleItem radio = Entry("Ketrim", 0, 6, 0, 60, {0});
    EXPECT_EQ(OutputNameCp949(radio, 2009, 3, 3), "Ketrim_2009\xB3\xE2_03\xBF\xF9_03\xC0\xCF.mp3");
    const ScheduleItem first = Entry("Orvan", 1, 6, 0, 60, {0});
    EXPECT_EQ(OutputNameCp949(first, 2009, 12, 31), "Orvan_2009\xB3\xE2_12\xBF\xF9_31\xC0\xCF.asf");
    const ScheduleItem second = Entry("B", 2, 6, 0, 60, {0});
    EXPECT_EQ(OutputNameCp949(second, 0, 0, 0), "B_0000\xB3\xE2_00\xBF\xF9_00\xC0\xCF.asf");
    ScheduleItem web = Entry("W", 3, 6, 0, 60, {0});
    SetScheduleUrl("http://127.0.0.13/live/a.aac", &web);
    EXPECT_EQ(OutputNameCp949(web, 2009, 3, 3), "W_2009\xB3\xE2_03\xBF\xF9_03\xC0\xCF.aac");
    EXPECT_EQ(OutputNameCp949(Entry("X", 4, 6, 0, 60, {0}), 2009, 3, 3), "");
    EXPECT_EQ(OutputNameCp949(Entry("X", -1, 6, 0, 60, {0}), 2009, 3, 3), "");
}

// A web stream's file starts with the extension of its URL's path, or .mp3
// until its recorder knows better.
TEST(OutputName, WebStreamExtensionFromTheUrlsPath)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h/a.mp3", "mp3"},
        {"http://h/a.aac", "aac"},
        {"https://h:8000/x/a.ogg", "ogg"},
        {"http://h/a.opus?x=1", "opus"},
        {"http://h/a.M4A#t", "m4a"},
        {"http://h/seg/a.ts", "ts"},
        {"http://h/live/index.m3u8", "mp3"},
        {"http://h/listen.pls", "mp3"},
        {"http://h/a.asf", "mp3"},  // the MMS types' own, not a web stream's
        {"http://h/stream", "mp3"},
        {"http://h.aac", "mp3"},            // a host is no path
        {"http://h/a.aac/stream", "mp3"},   // only the last segment counts
        {"http://h/a?f=b.aac", "mp3"},      // nor the query
        {"http://h/od_%02d%02d.ogg", "ogg"},
        {"", "mp3"},
    };
    for (const auto& [url, want] : cases) {
        EXPECT_EQ(WebStreamExtension(url), want) << url;
    }
}

// One list of the extensions recordings are named with, each with its media type.
TEST(OutputName, RecordingExtensionsAndTheirMediaTypes)
{
    std::vector<std::pair<std::string, std::string>> listed;
    for (const RecordingExtension& row : RecordingExtensions()) {
        listed.emplace_back(row.extension, row.mime_type);
    }
    const std::vector<std::pair<std::string, std::string>> want = {
        {"mp3", "audio/mpeg"}, {"aac", "audio/aac"},  {"m4a", "audio/mp4"},        {"ogg", "audio/ogg"},
        {"opus", "audio/ogg"}, {"ts", "video/mp2t"}, {"asf", "video/x-ms-asf"},
    };
    EXPECT_EQ(listed, want);
    ASSERT_NE(FindRecordingExtension("M4A"), nullptr);
    EXPECT_STREQ(FindRecordingExtension("M4A")->extension, "m4a");
    EXPECT_EQ(FindRecordingExtension("m3u8"), nullptr);
    EXPECT_EQ(FindRecordingExtension(""), nullptr);
    ASSERT_NE(RecordingExtensionOfName("Ketrim_2.ts"), nullptr);
    EXPECT_STREQ(RecordingExtensionOfName("Ketrim_2.ts")->extension, "ts");
    for (const char* name : {"Ketrim", "Ketrim.sh", "Ketrim.", "a.mp3/b", ".mp3x", ""}) {
        EXPECT_EQ(RecordingExtensionOfName(name), nullptr) << name;
    }
}

// Every file a schedule starts with is named with one of them.
TEST(OutputName, EveryTypesFileHasARecordingExtension)
{
    for (const SourceType& row : SourceTypes()) {
        for (const char* url : {"http://h/a.aac", "http://h/a.opus", "http://h/stream", "http://h/a.m3u8"}) {
            ScheduleItem item = Entry("K", row.number, 6, 0, 60, {0});
            SetScheduleUrl(url, &item);
            const std::string extension = SourceExtension(item);
            EXPECT_NE(FindRecordingExtension(extension), nullptr) << row.name << " " << url << ": " << extension;
        }
    }
}

TEST(OutputName, WithExtensionTakesOnlyAPlainOne)
{
    EXPECT_EQ(WithExtension("k.mp3", ".aac"), "k.aac");
    EXPECT_EQ(WithExtension("k_2.mp3", ".m4a"), "k_2.m4a");
    EXPECT_EQ(WithExtension("plain", ".ts"), "plain.ts");
    for (const char* bad : {"", ".", "aac", "./x", "../x", ".a/b", ".AAC", ".toolong8", ".a c", ".a\n"}) {
        EXPECT_EQ(WithExtension("k.mp3", bad), "") << bad;
    }
}

TEST(OutputName, NineteenByteTitleGivesFortyBytes)
{
    const ScheduleItem item = Entry("1234567890123456789", 0, 6, 0, 60, {0});
    EXPECT_EQ(OutputNameCp949(item, 2009, 3, 3).size(), 40u);
}

TEST(OutputName, TitleWithoutNulStopsAtTwentyBytes)
{
    ScheduleItem item = Entry("", 0, 0x41, 0x42, 0x43, {0});  // 'A', 'B', 'C' right after the title
    memcpy(item.title, "TTTTTTTTTTTTTTTTTTTT", 20);
    EXPECT_EQ(OutputNameCp949(item, 2009, 3, 3), "TTTTTTTTTTTTTTTTTTTT_2009\xB3\xE2_03\xBF\xF9_03\xC0\xCF.mp3");
}

struct FsCase {
    std::string cp949;
    std::string want;
};

TEST(OutputName, FileSystemNames)
{
    const std::vector<FsCase> cases = {
        {"Ketrim.mp3", "Ketrim.mp3"},
        {"\xB3\xEC\xC8\xAD.mp3", "\xEB\x85\xB9\xED\x99\x94.mp3"},
        {"a/b/c.mp3", "a_b_c.mp3"},
        {std::string("a\0b", 3), "a_b"},
        {"\xFF\xFE.mp3", "__.mp3"},
        {".", "_."},
        {"..", "_.."},
        {"", "_"},
        {"/", "_"},
        // No recording is hidden: only the leading dot changes.
        {".._2026\xB3\xE2.mp3", "_._2026\xEB\x85\x84.mp3"},
        {".hidden.mp3", "_hidden.mp3"},
        {"a.b.mp3", "a.b.mp3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileSystemName(c.cp949), c.want) << c.cp949;
    }
}

class Claim : public ::testing::Test {
protected:
    ~Claim() override { Release(); }
    void Fill(const std::string& name, const std::string& bytes)
    {
        WriteBytes(dir.File(name), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    int ClaimName(const std::string& name, const std::set<std::string>& held = {})
    {
        Release();
        chosen.clear();
        why.clear();
        return ClaimOutputFile(dir.Path(), name, held, &chosen, &fd, &why);
    }
    void Release()
    {
        if (fd >= 0) {
            close(fd);
        }
        fd = -1;
    }
    TempDir dir;
    std::string chosen;
    int fd = -1;
    std::string why;
};

TEST_F(Claim, NewNameIsCreated)
{
    ASSERT_EQ(ClaimName("k.mp3"), 0);
    EXPECT_EQ(chosen, "k.mp3");
    EXPECT_EQ(SizeOf(dir.File("k.mp3")), 0);
}

TEST_F(Claim, EmptyFileIsTakenAsItIs)
{
    Fill("k.mp3", "");
    ASSERT_EQ(ClaimName("k.mp3"), 0);
    EXPECT_EQ(chosen, "k.mp3");
}

TEST_F(Claim, FileWithDataGetsTheNextNumberAndKeepsItsData)
{
    Fill("k.mp3", "old");
    Fill("k_2.mp3", "old too");
    ASSERT_EQ(ClaimName("k.mp3"), 0);
    EXPECT_EQ(chosen, "k_3.mp3");
    EXPECT_EQ(ReadAll(dir.File("k.mp3")).size(), 3u);
    EXPECT_EQ(ReadAll(dir.File("k_2.mp3")).size(), 7u);
}

TEST_F(Claim, HeldNamesAreSkippedEvenWhenEmpty)
{
    Fill("k.mp3", "");
    ASSERT_EQ(ClaimName("k.mp3", {"k.mp3", "k_2.mp3"}), 0);
    EXPECT_EQ(chosen, "k_3.mp3");
}

TEST_F(Claim, ADirectoryInTheWayIsSkipped)
{
    ASSERT_EQ(mkdir(dir.File("k.mp3").c_str(), 0755), 0);
    ASSERT_EQ(ClaimName("k.mp3"), 0);
    EXPECT_EQ(chosen, "k_2.mp3");
}

TEST_F(Claim, NameWithoutExtensionIsNumberedAtTheEnd)
{
    Fill("plain", "x");
    ASSERT_EQ(ClaimName("plain"), 0);
    EXPECT_EQ(chosen, "plain_2");
}

TEST_F(Claim, StopsAt999)
{
    Fill("k.mp3", "x");
    for (int n = 2; n <= 998; ++n) {
        Fill("k_" + std::to_string(n) + ".mp3", "x");
    }
    ASSERT_EQ(ClaimName("k.mp3"), 0);
    EXPECT_EQ(chosen, "k_999.mp3");
    Fill("k_999.mp3", "x");
    EXPECT_EQ(ClaimName("k.mp3"), -1);
    EXPECT_NE(why.find("k_999.mp3"), std::string::npos) << why;
    EXPECT_FALSE(Exists(dir.File("k_1000.mp3")));
}

// Renaming a claimed file: to the wanted name or the first free number of
// it, never over a file of any kind, with the claim kept.
TEST_F(Claim, RenameFindsAFreeNameAndReplacesNothing)
{
    struct Case {
        const char* name;
        std::function<void(const TempDir& d, const std::string& k)> stage;  // what lies beside k.mp3
        std::set<std::string> held;                               // of k.aac, k_2.aac, ...
        std::string want;
    };
    const std::vector<Case> cases = {
        {"free", [](const TempDir&, const std::string&) {}, {}, ".aac"},
        {"a file with data", [](const TempDir& d, const std::string& k) { WriteBytes(d.File(k + ".aac"), {1}); }, {}, "_2.aac"},
        {"an empty file", [](const TempDir& d, const std::string& k) { WriteBytes(d.File(k + ".aac"), {}); }, {}, "_2.aac"},
        {"a link",
         [](const TempDir& d, const std::string& k) { ASSERT_EQ(symlink("/nonexistent", d.File(k + ".aac").c_str()), 0); },
         {}, "_2.aac"},
        {"a folder", [](const TempDir& d, const std::string& k) { ASSERT_EQ(mkdir(d.File(k + ".aac").c_str(), 0755), 0); },
         {}, "_2.aac"},
        {"held by another recording", [](const TempDir&, const std::string&) {}, {".aac"}, "_2.aac"},
        {"two taken", [](const TempDir& d, const std::string& k) { WriteBytes(d.File(k + "_2.aac"), {1}); }, {".aac"}, "_3.aac"},
    };
    int number = 0;
    for (const Case& c : cases) {
        std::string k(1, 'k');  // each case with names of its own ("k" + ... warns falsely in g++ 12 at -O3)
        k += std::to_string(++number);
        c.stage(dir, k);
        std::set<std::string> held;
        for (const std::string& h : c.held) {
            held.insert(k + h);
        }
        const auto before = Names(dir.Path());
        ASSERT_EQ(ClaimName(k + ".mp3"), 0) << c.name;
        ASSERT_EQ(write(fd, "data", 4), 4);
        std::string renamed;
        ASSERT_EQ(RenameOutputFile(dir.Path(), k + ".mp3", fd, k + ".aac", held, &renamed, &why), 0) << c.name << why;
        EXPECT_EQ(renamed, k + c.want) << c.name;
        std::vector<std::string> want_names = before;
        want_names.push_back(k + c.want);
        std::sort(want_names.begin(), want_names.end());
        EXPECT_EQ(Names(dir.Path()), want_names) << c.name << ": only the claimed file moved";
        EXPECT_EQ(ReadText(dir.File(renamed)), "data") << c.name;
        const int other = open(dir.File(renamed).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << c.name << ": the claim went with the file";
        close(other);
        Release();
    }
}

TEST_F(Claim, RenameRefusesAFileThatIsNoLongerTheClaimedOne)
{
    ASSERT_EQ(ClaimName("k.mp3"), 0);
    ASSERT_EQ(unlink(dir.File("k.mp3").c_str()), 0);
    Fill("k.mp3", "someone else's");
    std::string renamed;
    EXPECT_EQ(RenameOutputFile(dir.Path(), "k.mp3", fd, "k.aac", {}, &renamed, &why), -1);
    EXPECT_EQ(why, "cannot rename " + dir.File("k.mp3") + ": it is no longer the file being recorded");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"k.mp3"});
}

TEST_F(Claim, MissingFolderIsAnError)
{
    std::string chosen_name;
    std::string reason;
    int no_fd = -1;
    EXPECT_EQ(ClaimOutputFile(dir.File("nope"), "k.mp3", {}, &chosen_name, &no_fd, &reason), -1);
    EXPECT_EQ(no_fd, -1);
    EXPECT_NE(reason.find("cannot create"), std::string::npos) << reason;
}

namespace {

// A child process that holds an exclusive flock on a file until it is let go
// (or for at most 30 s), as another MmsScheduler recording into it would.
class LockHolder {
public:
    explicit LockHolder(const std::string& path)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(m_release) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(m_release[1]);
            alarm(30);
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            char c;
            (void)!read(m_release[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(m_release[0]);
        char ok = 'n';
        m_locked = m_pid > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
    }
    ~LockHolder()
    {
        close(m_release[1]);
        if (m_pid > 0) {
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Locked() const { return m_locked; }

private:
    pid_t m_pid = -1;
    int m_release[2] = {-1, -1};
    bool m_locked = false;
};

struct ClaimCase {
    const char* name;
    // What is at "k.mp3" before the claim: "", "empty", "data", "symlink", "hardlink", "fifo",
    // "folder" or "locked" (an empty file another process holds).
    std::string there;
    const char* want;  // the name chosen
};

}  // namespace

// Whatever stands at the name, the claimed descriptor is a fresh or empty
// regular file in the folder, and nothing outside the folder is touched.
TEST_F(Claim, OnlyAnEmptySingleRegularFileIsTaken)
{
    const std::vector<ClaimCase> cases = {
        {"nothing there", "", "k.mp3"},
        {"empty regular file", "empty", "k.mp3"},
        {"file with data", "data", "k_2.mp3"},
        {"symlink to an empty file outside", "symlink", "k_2.mp3"},
        {"hard link to an empty file outside", "hardlink", "k_2.mp3"},
        {"fifo", "fifo", "k_2.mp3"},
        {"folder", "folder", "k_2.mp3"},
        {"empty file locked by another process", "locked", "k_2.mp3"},
    };
    for (const ClaimCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir outside_dir;
        TempDir folder;
        const std::string at = folder.File("k.mp3");
        const std::string outside = outside_dir.File("outside.mp3");
        WriteBytes(outside, {});
        if (c.there == "empty" || c.there == "locked") {
            WriteBytes(at, {});
        } else if (c.there == "data") {
            WriteBytes(at, {'o', 'l', 'd'});
        } else if (c.there == "symlink") {
            ASSERT_EQ(symlink(outside.c_str(), at.c_str()), 0);
        } else if (c.there == "hardlink") {
            ASSERT_EQ(link(outside.c_str(), at.c_str()), 0);
        } else if (c.there == "fifo") {
            ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
        } else if (c.there == "folder") {
            ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
        }
        std::unique_ptr<LockHolder> holder;
        if (c.there == "locked") {
            holder = std::make_unique<LockHolder>(at);
            ASSERT_TRUE(holder->Locked());
        }
        std::string name;
        std::string reason;
        int claimed = -1;
        ASSERT_EQ(ClaimOutputFile(folder.Path(), "k.mp3", {}, &name, &claimed, &reason), 0) << reason;
        EXPECT_EQ(name, c.want);
        struct stat by_fd {};
        struct stat by_name {};
        ASSERT_EQ(fstat(claimed, &by_fd), 0);
        ASSERT_EQ(lstat(folder.File(name).c_str(), &by_name), 0);
        EXPECT_TRUE(S_ISREG(by_fd.st_mode));
        EXPECT_EQ(by_fd.st_nlink, 1u);
        EXPECT_EQ(by_fd.st_ino, by_name.st_ino) << "the descriptor is the file of the chosen name";
        ASSERT_EQ(write(claimed, "new", 3), 3);
        close(claimed);
        EXPECT_EQ(ReadText(folder.File(name)), "new");
        EXPECT_EQ(ReadAll(outside).size(), 0u) << "the file outside received the recording";
        if (c.there == "data") {
            EXPECT_EQ(ReadText(at), "old");
        }
    }
}

TEST(ClaimFile, TheClaimKeepsOtherProcessesOffUntilItIsClosed)
{
    TempDir dir;
    const std::string path = dir.File("one.mp3");
    int first = -1;
    ASSERT_EQ(ClaimFile(path, &first), FileClaim::kClaimed);
    // flock conflicts between two opens even in one process, as between two processes.
    int second = -1;
    EXPECT_EQ(ClaimFile(path, &second), FileClaim::kLocked);
    EXPECT_EQ(second, -1);
    close(first);
    EXPECT_EQ(ClaimFile(path, &second), FileClaim::kClaimed);
    close(second);
}

// Only a file the claim made is the program's to remove later.
TEST(ClaimFile, SaysWhetherItMadeTheFile)
{
    TempDir dir;
    for (const bool through_output_file : {false, true}) {
        for (const bool there : {false, true}) {
            const std::string name = std::string(through_output_file ? "output" : "claim") + (there ? "_there" : "");
            if (there) {
                WriteBytes(dir.File(name), {});
            }
            int fd = -1;
            bool created = there;
            if (through_output_file) {
                std::string chosen;
                std::string why;
                ASSERT_EQ(ClaimOutputFile(dir.Path(), name, {}, &chosen, &fd, &why, &created), 0) << why;
                EXPECT_EQ(chosen, name);
            } else {
                ASSERT_EQ(ClaimFile(dir.File(name), &fd, &created), FileClaim::kClaimed) << name;
            }
            EXPECT_EQ(created, !there) << name;
            close(fd);
        }
    }
}

TEST(ClaimFile, SaysWhatStandsInTheWay)
{
    TempDir dir;
    WriteBytes(dir.File("data.mp3"), {'x'});
    WriteBytes(dir.File("target.mp3"), {});
    ASSERT_EQ(symlink(dir.File("target.mp3").c_str(), dir.File("link.mp3").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("missing.mp3").c_str(), dir.File("dangling.mp3").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
    const struct {
        const char* name;
        FileClaim want;
    } cases[] = {
        {"data.mp3", FileClaim::kHoldsData},
        {"link.mp3", FileClaim::kLink},
        {"dangling.mp3", FileClaim::kLink},
        {"fifo", FileClaim::kNotRegular},
        {"no/such/folder.mp3", FileClaim::kError},
    };
    for (const auto& c : cases) {
        int fd = -1;
        EXPECT_EQ(ClaimFile(dir.File(c.name), &fd), c.want) << c.name;
        EXPECT_EQ(fd, -1) << c.name;
    }
    EXPECT_FALSE(Exists(dir.File("missing.mp3"))) << "a dangling link made its target";
}
