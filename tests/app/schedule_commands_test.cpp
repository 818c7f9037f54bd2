// The editing commands run as a user runs them: add, list, show, edit,
// enable, disable and remove in a folder of their own, what each writes to
// "MmsScheduler.cfg", and what each refuses with the file left as it was.

#include "cp949.h"
#include "support/list_columns.h"
#include "support/process.h"
#include "schedule_check_cases.h"
#include "schedule_fixtures.h"
#include "schedule_store.h"

#include <gtest/gtest.h>

using test_support::ChildProcess;

using namespace fixtures;

namespace {

const std::string kProgram = MMS_PROGRAM;

// Titles are stored in CP949, while the test sources and the program's output are UTF-8. A Hangul
// syllable takes two bytes there, so "새벽기도" is 8 of the 19 bytes a title may have.
std::string Cp949(const char* utf8)
{
    std::string out;
    Utf8ToCp949(utf8, &out);
    return out;
}

// Builds the record a command is expected to write. Days count from Monday as 0, so {0, 2, 4} is
// 월수금 and {5, 6} is the weekend.
ScheduleItem Record(const char* utf8_title, int32_t type, int hour, int minute, int duration,
                    std::initializer_list<int> days)
{
    return Entry(Cp949(utf8_title).c_str(), type, hour, minute, duration, days);
}

// What a folder without a schedule file starts from; an add there lands behind these entries.
std::vector<ScheduleItem> Defaults()
{
    std::vector<ScheduleItem> items;
    CScheduleStore::DefaultEntries(&items);
    return items;
}

// Each command runs as its own process, so nothing carries over from one to the next except the
// files in the folder. The tests therefore compare the whole schedule file after a command.
class ScheduleCommands : public ::testing::Test {
protected:
    struct Result {
        // As WaitExit gives it, so -1 stands for a run that timed out or died of a signal.
        int status;
        std::string out;
        std::string err;
    };
    Result Run(std::vector<std::string> args) { return RunIn(work.Path(), std::move(args)); }
    // Puts --dir in front of the command and waits for the end. A test that needs a new folder for
    // each case passes its own; Run uses the fixture's.
    Result RunIn(const std::string& dir, std::vector<std::string> args)
    {
        args.insert(args.begin(), {kProgram, "--dir", dir});
        ChildProcess child = ChildProcess::Exec(logs.File("run" + std::to_string(runs++)), args);
        // The wait comes before the output is read, since the files are complete only when the
        // child has ended.
        const int status = child.WaitExit(30000);
        return {status, child.Out(), child.Err()};
    }
    std::string Cfg() const { return work.File("MmsScheduler.cfg"); }
    static std::string CfgIn(const TempDir& dir) { return dir.File("MmsScheduler.cfg"); }
    // An add over the file `before` that the checks refused: status 2, the
    // refusal's line, the file as it was.
    void ExpectRefused(const Result& r, ScheduleRefusal refusal, const std::vector<uint8_t>& before,
                       const std::string& name) const
    {
        EXPECT_EQ(r.status, 2) << name;
        // The expected line is built from the same refusal texts the checks use: the Korean text,
        // then the English one in parentheses.
        EXPECT_EQ(r.err, "MmsScheduler: " + std::string(RefusalKorean(refusal)) + " (" + RefusalEnglish(refusal) +
                             ")\n")
            << name;
        EXPECT_EQ(ReadAll(Cfg()), before) << name;
    }
    // The one schedule an add appended to the file `before`; false (with a
    // failure) when it did not append exactly one.
    bool Appended(const std::vector<uint8_t>& before, const std::string& name, ScheduleItem* added) const
    {
        const std::vector<uint8_t> after = ReadAll(Cfg());
        EXPECT_EQ(after.size(), before.size() + kScheduleItemSize) << name;
        // EXPECT_EQ does not stop the function, so this return keeps the decoder from reading past
        // the end of a shorter file.
        if (after.size() != before.size() + kScheduleItemSize) {
            return false;
        }
        // Records are appended at the very end, so the new one starts where the old file stopped.
        DecodeScheduleItem(after.data() + before.size(), added);
        return true;
    }

    TempDir work;
    TempDir logs;
    int runs = 0;
};

}  // namespace

TEST_F(ScheduleCommands, AddListEditDisableEnableRemove)
{
    // The folder is empty, so the four defaults come first and the new schedule gets ID 5.
    Result r = Run({"add", "--title", "새벽기도", "--type", "mms1", "--days", "월수금", "--start", "5:05", "--minutes", "45"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added 5: '새벽기도'\n");
    // From here on items mirrors the file: each editing command is followed by the same change
    // here and a comparison of all bytes.
    std::vector<ScheduleItem> items = Defaults();
    items.push_back(Record("새벽기도", 1, 5, 5, 45, {0, 2, 4}));
    EXPECT_EQ(ReadAll(Cfg()), ScheduleFileBytes(items));

    const std::string conf = "radio_server_address = 127.0.0.19\nmms_url_template_1 = mms://127.0.0.19/a_%02d%02d.asf\n";
    WriteBytes(work.File("MmsScheduler.conf"), std::vector<uint8_t>(conf.begin(), conf.end()));
    // The program fills the template with today's date, so the test works out the same URL from
    // local time. Both must see the same day.
    const time_t now = time(nullptr);
    struct tm today {};
    localtime_r(&now, &today);
    char url[64];
    // tm_mon counts from 0, hence the + 1: on 24 December the URL ends in a_1224.asf.
    snprintf(url, sizeof url, "mms://127.0.0.19/a_%02d%02d.asf", today.tm_mon + 1, today.tm_mday);
    r = Run({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    r.out = list_columns::Tabbed(r.out);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "schedules in " + work.Path());
    EXPECT_NE(r.out.find("\nID\t타이틀\t요일\t시작시간\t녹화분량(분)\t동작\t녹화중\t타입\t소스\n"), std::string::npos)
        << r.out;
    // A radio schedule has no URL of its own; its source is the server address from the settings
    // file written above.
    EXPECT_NE(r.out.find("1\tOrvan_Drill\t월화수목금토\t05:40\t20분\t예\t아니오\tQXR라디오방송\t127.0.0.19\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("5\t새벽기도\t월수금\t05:05\t45분\t예\t아니오\tLumiva(기독)\t" + std::string(url) + "\n"),
              std::string::npos)
        << r.out;

    r = Run({"list", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 2), "[\n");
    // The closing bracket right after this object shows that schedule 5 is the last one in the
    // array.
    EXPECT_NE(r.out.find("{\"id\": 5, \"title\": \"새벽기도\", \"type\": 1, \"type_label\": \"Lumiva(기독)\", "
                         "\"days\": [\"mon\", \"wed\", \"fri\"], \"start\": \"05:05\", \"minutes\": 45, "
                         "\"enabled\": true, \"recording\": false, \"source\": \"" +
                         std::string(url) + "\"}\n]\n"),
              std::string::npos)
        << r.out;

    // With show, enable, disable and remove, --title does not change anything: it is the title the
    // schedule is expected to have.
    r = Run({"show", "5", "--title", "새벽기도"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "id: 5\ntitle: 새벽기도\ntype: 1 (Lumiva(기독))\ndays: 월수금\nstart: 05:05\nminutes: 45\n"
                     "enabled: yes\nrecording: no\nsource: " + std::string(url) + "\n");

    // For edit, --title is the new title, so the expected old one has its own option, --if-title.
    // Start and type are not given and must stay 05:05 and 1.
    r = Run({"edit", "5", "--if-title", "새벽기도", "--title", "Dawn", "--days", "weekend", "--minutes", "30"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "edited 5: 'Dawn'\n");
    // An ID is the position in the file counted from 1, so ID 5 is items[4].
    items[4] = Record("Dawn", 1, 5, 5, 30, {5, 6});
    EXPECT_EQ(ReadAll(Cfg()), ScheduleFileBytes(items));

    r = Run({"disable", "5", "--title", "Dawn"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "disabled 5: 'Dawn'\n");
    items[4].enabled = 0;
    EXPECT_EQ(ReadAll(Cfg()), ScheduleFileBytes(items));

    r = Run({"enable", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "enabled 5: 'Dawn'\n");
    items[4].enabled = 1;
    EXPECT_EQ(ReadAll(Cfg()), ScheduleFileBytes(items));

    r = Run({"remove", "2", "--title", "Ketrim"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "removed 2: 'Ketrim'\n");
    // Removing ID 2 takes out index 1, and the schedules behind it move up by one ID.
    items.erase(items.begin() + 1);
    EXPECT_EQ(ReadAll(Cfg()), ScheduleFileBytes(items));
    // The lock file stays in the folder after the commands are done, and no temporary file is
    // left. The .conf is the test's own.
    EXPECT_EQ(Names(work.Path()), (std::vector<std::string>{"MmsScheduler.cfg", "MmsScheduler.cfg.lock", "MmsScheduler.conf"}));
}

TEST_F(ScheduleCommands, EditKeepsWhatItIsNotGiven)
{
    ScheduleItem old = Record("Ketrim", 2, 6, 0, 60, {0, 1});
    old.enabled = 0;
    // Fills the reserved bytes with 1, 4, 7 and so on, so that clearing or shifting them would
    // show in the comparison.
    for (size_t i = 0; i < sizeof old.reserved; ++i) {
        old.reserved[i] = static_cast<uint8_t>(i * 3 + 1);
    }
    memcpy(old.title, "ABCDEFGHIJKLMNOPQRST", 20);  // a damaged title with no NUL is kept as it is
    ASSERT_TRUE(WriteBytes(Cfg(), ScheduleFileBytes({old})));
    // The edit must succeed although a 20-byte title would be refused if it were typed: a title
    // that is not given is not judged.
    const Result r = Run({"edit", "1", "--start", "23:59", "--type", "radio"});
    ASSERT_EQ(r.status, 0) << r.err;
    ScheduleItem edited = old;
    edited.hour = 23;
    edited.minute = 59;
    edited.type = 0;
    EXPECT_EQ(ReadAll(Cfg()), ScheduleFileBytes({edited}));
}

TEST_F(ScheduleCommands, RefusalsWriteNothing)
{
    struct Case {
        std::vector<std::string> args;
        // The cases without a file show which refusals come from the arguments alone, before any
        // schedule is needed.
        bool with_file;  // false: an empty folder
        int status;
        std::string err;
    };
    // Lacks the title and the length on purpose; each case adds them through with().
    const std::vector<std::string> add = {"add", "--type", "0", "--days", "mon", "--start", "6:00"};
    // Takes base by value, so the shared list stays as it is.
    auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    // Status 2 is for arguments or values that are refused, 1 for an ID that does not exist or a
    // title that does not match. The title must match as a whole: '새벽' does not pass for '새벽기도'.
    // The length 2147483648 is one more than a signed 32-bit number holds, so it must be refused
    // and not wrapped.
    const std::vector<Case> cases = {
        {with(add, {"--title", "ABCDEFGHIJKLMNOPQRST", "--minutes", "5"}), true, 2,
         "MmsScheduler: 타이틀이 너무 깁니다 (the title is longer than 19 bytes in CP949)\n"},
        {with(add, {"--title", "ABCDEFGHIJKLMNOPQRST", "--minutes", "5"}), false, 2,
         "MmsScheduler: 타이틀이 너무 깁니다 (the title is longer than 19 bytes in CP949)\n"},
        {with(add, {"--title", "T", "--minutes", "2147483648"}), false, 2,
         "MmsScheduler: 녹화분량을 잘 설정하세요 (the length must be from 1 to 2147483647 minutes)\n"},
        {{"add", "--title", "T", "--type", "0", "--days", "", "--start", "6:00", "--minutes", "5"}, true, 2,
         "MmsScheduler: 요일을 설정하세요 (no day is set)\n"},
        {{"edit", "1", "--title", ""}, true, 2, "MmsScheduler: 타이틀을 입력하세요 (the title is empty)\n"},
        {{"edit", "1", "--start", "6:60"}, true, 2,
         "MmsScheduler: 시작시간을 잘 설정하세요 (the start must be a time from 00:00 to 23:59)\n"},
        {{"edit", "9", "--start", "6:00"}, true, 1, "MmsScheduler: there is no schedule 9 (list shows 2)\n"},
        {{"edit", "1", "--if-title", "Zonami", "--minutes", "5"}, true, 1,
         "MmsScheduler: schedule 1 is 'Ketrim', not 'Zonami'; nothing changed\n"},
        {{"remove", "2", "--title", "Ketrim"}, true, 1,
         "MmsScheduler: schedule 2 is '새벽기도', not 'Ketrim'; nothing changed\n"},
        {{"disable", "2", "--title", "새벽"}, true, 1,
         "MmsScheduler: schedule 2 is '새벽기도', not '새벽'; nothing changed\n"},
        {{"enable", "3"}, true, 1, "MmsScheduler: there is no schedule 3 (list shows 2)\n"},
        {{"show", "3"}, true, 1, "MmsScheduler: there is no schedule 3 (list shows 2)\n"},
        {{"remove", "x"}, true, 2,
         "MmsScheduler: remove: 'x' is not an ID (the number list shows)\nTry 'MmsScheduler --help'.\n"},
        {{"add", "--title", "W", "--type", "url", "--days", "mon", "--start", "6:00", "--minutes", "5"}, false, 2,
         "MmsScheduler: URL을 입력하세요 (an internet radio schedule needs its URL)\n"},
        {with(add, {"--title", "T", "--minutes", "5", "--url", "http://127.0.0.13/a"}), false, 2,
         "MmsScheduler: URL은 인터넷 라디오에만 씁니다 (a URL is only for an internet radio schedule (--type url))\n"},
        {{"edit", "1", "--url", "ftp://127.0.0.13/a"}, false, 2,
         "MmsScheduler: URL은 http:// 또는 https://로 시작해야 합니다 (the URL must be http://HOST/... or "
         "https://HOST/...)\n"},
        // Which type the schedule has only the file can tell.
        {{"edit", "1", "--url", "http://127.0.0.13/a"}, true, 2,
         "MmsScheduler: URL은 인터넷 라디오에만 씁니다 (a URL is only for an internet radio schedule (--type url))\n"},
        {{"edit", "2", "--type", "url"}, true, 2,
         "MmsScheduler: URL을 입력하세요 (an internet radio schedule needs its URL)\n"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so files left by one case cannot hide what the next one
        // does.
        TempDir fresh;
        const std::vector<uint8_t> before =
            ScheduleFileBytes({Record("Ketrim", 0, 6, 0, 60, {0}), Record("새벽기도", 1, 5, 5, 45, {2})});
        if (c.with_file) {
            ASSERT_TRUE(WriteBytes(CfgIn(fresh), before));
        }
        const Result r = RunIn(fresh.Path(), c.args);
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
        if (c.with_file) {
            EXPECT_EQ(ReadAll(CfgIn(fresh)), before) << ::testing::PrintToString(c.args);
            // Not even a lock file may appear, unlike after a successful command.
            EXPECT_EQ(Names(fresh.Path()), std::vector<std::string>{"MmsScheduler.cfg"});
        } else {
            // The defaults must not be written either when the command is refused.
            EXPECT_TRUE(Names(fresh.Path()).empty()) << ::testing::PrintToString(c.args);
        }
    }
}

TEST_F(ScheduleCommands, AddDecidesAsTheSharedChecks)
{
    // Runs the shared table of cases through the real command line, so that add gives the same
    // verdicts as the table expects.
    for (const auto& c : check_cases::Cases()) {
        if (c.minutes < 0) {
            continue;  // a command takes only digits for the length
        }
        // Written anew for each case, because an accepted add has changed the file.
        const std::vector<uint8_t> before = ScheduleFileBytes({Record("Ketrim", 0, 6, 0, 60, {0})});
        ASSERT_TRUE(WriteBytes(Cfg(), before));
        // A negative hour in the table stands for a start that is no time, so plain text is
        // passed. Minutes are padded to two digits: 6 and 5 give "6:05".
        const std::string start = c.hour < 0 ? "noon" : std::to_string(c.hour) + ":" + (c.minute < 10 ? "0" : "") +
                                                            std::to_string(c.minute);
        // Without Monday the day list is empty, which is how a case with no day set reaches the
        // program.
        const Result r = Run({"add", "--title", c.title, "--type", "radio", "--days", c.monday ? "mon" : "", "--start",
                              start, "--minutes", std::to_string(c.minutes)});
        // The table names the expected refusal; kNone means that the add must succeed.
        if (c.command != ScheduleRefusal::kNone) {
            ExpectRefused(r, c.command, before, c.name);
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        ScheduleItem added{};
        ASSERT_TRUE(Appended(before, c.name, &added));
        // Reading up to the first NUL is enough, since an accepted title has at most 19 bytes in a
        // field of 20.
        EXPECT_EQ(std::string(added.title), Cp949(c.title)) << c.name;
        EXPECT_EQ(added.hour, c.hour) << c.name;
        EXPECT_EQ(added.duration_min, c.minutes) << c.name;
        // There is no option for this in the command: a new schedule starts out enabled.
        EXPECT_EQ(added.enabled, 1) << c.name;
    }
}

TEST_F(ScheduleCommands, FolderProblemsAreExitStatusOne)
{
    // An ordinary empty file, used where a folder is expected.
    ASSERT_TRUE(WriteBytes(work.File("plain"), {}));
    const std::vector<std::string> add = {"add", "--title", "T", "--type", "0", "--days", "mon", "--start", "6:00",
                                          "--minutes", "5"};
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string missing = work.File("missing");
    const std::string plain = work.File("plain");
    // --dir is tried before and after the command and in the --dir=VALUE form. In the record case
    // the folder comes from the output path: for missing/x.mp3 it is missing that has to exist.
    std::vector<Case> cases = {
        {{"--dir", missing, "list"}, "MmsScheduler: the folder " + missing + " does not exist\n"},
        {{"show", "1", "--dir", missing}, "MmsScheduler: the folder " + missing + " does not exist\n"},
        {{"list", "--dir", plain}, "MmsScheduler: " + plain + " is not a folder\n"},
        {{"--dir=" + plain, "--headless"}, "MmsScheduler: " + plain + " is not a folder\n"},
        {{"record", "radio", "127.0.0.1", "--seconds", "1", "-o", missing + "/x.mp3"},
         "MmsScheduler: the folder " + missing + " does not exist\n"},
    };
    // add would write to the folder, so it is tried with both kinds of bad path.
    for (const std::string& dir : {missing, plain}) {
        std::vector<std::string> args = add;
        args.push_back("--dir=" + dir);
        cases.push_back({args, dir == missing ? "MmsScheduler: the folder " + missing + " does not exist\n"
                                              : "MmsScheduler: " + plain + " is not a folder\n"});
    }
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), kProgram);
        // Started directly and not through Run, which would put a valid --dir in front of the one
        // being tested.
        ChildProcess child = ChildProcess::Exec(logs.File("run" + std::to_string(runs++)), args);
        EXPECT_EQ(child.WaitExit(30000), 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(child.Err(), c.err) << ::testing::PrintToString(c.args);
    }
    // The commands must neither create the missing folder nor write into the plain file.
    EXPECT_FALSE(Exists(missing));
    EXPECT_EQ(SizeOf(plain), 0);
}

TEST_F(ScheduleCommands, AFailedSaveIsExitStatusOneWithTheReason)
{
    // A folder in the file's place cannot be read as a file even by root, whereas taking away read
    // permission would not stop root.
    ASSERT_EQ(mkdir(Cfg().c_str(), 0755), 0);  // a schedule file that cannot be read is never replaced
    const Result r = Run({"add", "--title", "T", "--type", "0", "--days", "mon", "--start", "6:00", "--minutes", "5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(Cfg() + " could not be read at start; it is not replaced"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // The folder standing in for the file is still there, and the failed save left no temporary
    // file beside it.
    EXPECT_EQ(Names(work.Path()), (std::vector<std::string>{"MmsScheduler.cfg", "MmsScheduler.cfg.lock"}));
}

TEST_F(ScheduleCommands, TwoAddsAtTheSameMomentBothLand)
{
    // Two adds collide only when their timing happens to overlap, so one round would prove little.
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        TempDir fresh;
        // A file with no schedules, not a missing file: the defaults stay out and the result holds
        // only the two adds.
        ASSERT_TRUE(WriteBytes(CfgIn(fresh), ScheduleFileBytes({})));
        std::vector<ChildProcess> adds;
        for (const char* title : {"First", "Second"}) {
            // Both children are started before either is waited for. push_back moves them, and the
            // move leaves the old object without a pid, so its destructor kills nothing.
            adds.push_back(ChildProcess::Exec(logs.File("add" + std::to_string(runs++)),
                                              {kProgram, "--dir", fresh.Path(), "add", "--title", title, "--type",
                                               "0", "--days", "mon", "--start", "6:00", "--minutes", "5"}));
        }
        for (ChildProcess& add : adds) {
            ASSERT_EQ(add.WaitExit(30000), 0) << add.Err();
        }
        // Either order is right. If both had read the empty list before one of them saved, only
        // one record would be left and neither comparison would hold.
        const std::vector<uint8_t> bytes = ReadAll(CfgIn(fresh));
        const auto first = ScheduleFileBytes({Record("First", 0, 6, 0, 5, {0}), Record("Second", 0, 6, 0, 5, {0})});
        const auto second = ScheduleFileBytes({Record("Second", 0, 6, 0, 5, {0}), Record("First", 0, 6, 0, 5, {0})});
        ASSERT_TRUE(bytes == first || bytes == second) << "round " << round << ": " << bytes.size() << " bytes";
    }
}

// An internet radio schedule: its URL in the record's reserved bytes, shown
// by list, list --json and show (today's source filled from it), changed by
// edit, and kept there when the schedule becomes another type for a while.
TEST_F(ScheduleCommands, AnInternetRadioScheduleAndItsUrl)
{
    // Starts from an empty list, so the new schedule is ID 1.
    ASSERT_TRUE(WriteBytes(Cfg(), ScheduleFileBytes({})));
    const std::string od = "https://127.0.0.13/od/%02d%02d/index.m3u8";
    Result r = Run({"add", "--title", "라디오", "--type", "url", "--url", od, "--days", "sat", "--start", "9:00",
                    "--minutes", "60"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added 1: '라디오'\n");
    ScheduleItem item = Record("라디오", 3, 9, 0, 60, {5});
    // The URL is stored as it was typed, with its %02d places unfilled; the date is put in only
    // when a source is shown.
    memcpy(item.reserved, od.c_str(), od.size());
    EXPECT_EQ(ReadAll(Cfg()), ScheduleFileBytes({item}));

    const time_t now = time(nullptr);
    struct tm today {};
    localtime_r(&now, &today);
    char filled[64];
    // Month and day of today, as in the mms test: 24 December gives /od/1224/.
    snprintf(filled, sizeof filled, "https://127.0.0.13/od/%02d%02d/index.m3u8", today.tm_mon + 1, today.tm_mday);
    r = Run({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    r.out = list_columns::Tabbed(r.out);
    EXPECT_NE(r.out.find("1\t라디오\t토\t09:00\t60분\t예\t아니오\t인터넷 라디오\t" + std::string(filled) + "\n"),
              std::string::npos)
        << r.out;
    r = Run({"list", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The source is the filled URL and url the stored one. The url key belongs to this type only;
    // the mms schedule above was listed without it.
    EXPECT_EQ(r.out, "[\n{\"id\": 1, \"title\": \"라디오\", \"type\": 3, \"type_label\": \"인터넷 라디오\", "
                     "\"days\": [\"sat\"], \"start\": \"09:00\", \"minutes\": 60, \"enabled\": true, "
                     "\"recording\": false, \"source\": \"" + std::string(filled) + "\", \"url\": \"" + od + "\"}\n]\n");
    r = Run({"show", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "id: 1\ntitle: 라디오\ntype: 3 (인터넷 라디오)\ndays: 토\nstart: 09:00\nminutes: 60\n"
                     "enabled: yes\nrecording: no\nsource: " + std::string(filled) + "\nurl: " + od + "\n");

    const std::string live = "http://127.0.0.13:8000/live.aac";
    r = Run({"edit", "1", "--url", live});
    ASSERT_EQ(r.status, 0) << r.err;
    // Built anew and not copied from item: the new URL has 31 characters and the old one 41, so
    // the last 10 of the old one must be gone from the record.
    ScheduleItem edited = Record("라디오", 3, 9, 0, 60, {5});
    memcpy(edited.reserved, live.c_str(), live.size());
    EXPECT_EQ(ReadAll(Cfg()), ScheduleFileBytes({edited}));

    r = Run({"edit", "1", "--type", "radio"});
    ASSERT_EQ(r.status, 0) << r.err;
    edited.type = 0;
    EXPECT_EQ(ReadAll(Cfg()), ScheduleFileBytes({edited})) << "the URL stays in the bytes the radio does not read";
    // The URL is still in the record, but list does not show it for a radio schedule.
    r = Run({"list", "--json"});
    EXPECT_EQ(r.out.find("\"url\""), std::string::npos) << r.out;
    // No --url is needed here, because the stored one is found again. A schedule that has none is
    // refused the same change, as the refusal cases show.
    r = Run({"edit", "1", "--type", "url"});
    ASSERT_EQ(r.status, 0) << r.err;
    edited.type = 3;
    EXPECT_EQ(ReadAll(Cfg()), ScheduleFileBytes({edited}));
}

// A URL that no edit would save (a damaged file) is never recorded, so show
// and list give it no source, as the scheduler gives it none.
TEST_F(ScheduleCommands, AUrlThatCannotBeRecordedHasNoSource)
{
    ScheduleItem item = Record("라디오", 3, 9, 0, 60, {5});
    const std::string bad = "ftp://127.0.0.13/%02d.mp3";
    // Written straight into the record, since the commands refuse an ftp URL.
    memcpy(item.reserved, bad.c_str(), bad.size());
    ASSERT_TRUE(WriteBytes(Cfg(), ScheduleFileBytes({item})));
    Result r = Run({"show", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The source line stays but is empty, while url still shows the damaged text so that the user
    // can see what is wrong.
    EXPECT_NE(r.out.find("\nsource: \nurl: " + bad + "\n"), std::string::npos) << r.out;
    r = Run({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The row ends right after the type: an empty last column leaves nothing behind it.
    EXPECT_NE(list_columns::Tabbed(r.out).find("\t인터넷 라디오\n"), std::string::npos) << r.out;
}

TEST_F(ScheduleCommands, AddUrlDecidesAsTheSharedChecks)
{
    for (const auto& c : check_cases::UrlCases()) {
        // The URL can be handed over only as a command argument here, so the cases marked as not
        // typeable are left out.
        if (!c.typeable) {
            continue;
        }
        // One known schedule before each case, so Appended can tell the new record from the old
        // one by its offset.
        const std::vector<uint8_t> before = ScheduleFileBytes({Record("Ketrim", 0, 6, 0, 60, {0})});
        ASSERT_TRUE(WriteBytes(Cfg(), before));
        const Result r = Run({"add", "--title", "W", "--type", "url", "--url", c.url, "--days", "mon", "--start",
                              "6:00", "--minutes", "5"});
        if (c.refusal != ScheduleRefusal::kNone) {
            ExpectRefused(r, c.refusal, before, c.name);
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        ScheduleItem added{};
        ASSERT_TRUE(Appended(before, c.name, &added));
        EXPECT_EQ(added.type, 3) << c.name;
        // Read back from the record itself, so this checks what was stored and not what the
        // command printed.
        EXPECT_EQ(ScheduleUrl(added), c.url) << c.name;
    }
}
