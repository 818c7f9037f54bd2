// The scheduler on a clock of the test's own: which entries come due (and that
// the missed-recordings report agrees), the names and sources their jobs get,
// and what happens around the due minute.

#include "cp949.h"
#include "history.h"
#include "missed_recordings.h"
#include "schedule_fixtures.h"
#include "schedule_store.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Drives a schedule store through passes at times the test picks, then looks at what the recorders
// were told, what the history holds and which problem lines came out. The fixture prepares an
// empty schedule file and the addresses; a test adds entries and calls PassAt, or sets the clock,
// runs a pass and joins the job threads itself. Where a recording must still be going, a
// StopSignal holds it until the test has looked. Tests that need another clock, folder or thread
// starter build a second store from a changed copy of the config. The last two run the real loop
// on a thread.
const time_t kSunday10 = Utc(2009, 3, 1, 10, 0);    // Sunday 1 March 2009, 10:00
const time_t kTuesday = Utc(2009, 3, 3, 6, 0);      // Tuesday 3 March 2009, 06:00

// The newest recording of the folder's history; empty when there is none.
HistoryRecord LastRecord(const std::string& dir)
{
    std::vector<HistoryEntry> entries;
    std::string why;
    // A history that cannot be read fails the test here but still yields an empty record, so the
    // caller's comparisons fail too instead of reading past the end.
    EXPECT_TRUE(ReadHistory(dir, &entries, &why)) << why;
    return entries.empty() ? HistoryRecord{} : entries.back().record;
}

// "_2009년_03월_03일" in UTF-8, the way the file system sees it.
const std::string kDate0303 = "_2009\xEB\x85\x84_03\xEC\x9B\x94_03\xEC\x9D\xBC";

// The rig brings the store, its clock, the recorder script and the job threads. A test that
// replaces the schedule file or the factory does so before its first Add or PassAt, so that the
// store starts out with it.
class Scheduler : public ::testing::Test, protected StoreRig {
protected:
    void SetUp() override
    {
        WriteBytes(Cfg(), ScheduleFileBytes({}));
        clock.now = kSunday10;
        settings.radio_server_address = "127.0.0.10";
        // The two %02d take month and day: on 3 March fm_%02d%02d_sub.asf becomes fm_0303_sub.asf.
        // Type 1 records from the first template, type 2 from the second, type 0 from the radio
        // server's address.
        settings.mms_url_template_1 = "mms://127.0.0.11/first/fm_%02d%02d_sub.asf";
        settings.mms_url_template_2 = "mms://127.0.0.12/second/%02d%02d_b.asf";
    }

    void Add(const ScheduleItem& item) { Store().Append(&item); }

    std::string Utf8Path(const std::string& name) { return dir.Path() + "/" + name; }
};

// One entry and one moment to look at it. With local_fails the clock cannot turn the time into a
// weekday and an hour, and then nothing may start.
struct DueCase {
    const char* name;
    ScheduleItem item;
    time_t at;
    bool local_fails;
    bool starts;
};

// GoogleTest finds this overload by the parameter's type and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const DueCase& c, std::ostream* os)
{
    *os << c.name;
}

// Works on its own copy, so a case can change one field of kSundayTen without touching the
// constant the other cases share.
ScheduleItem Modified(ScheduleItem item, const std::function<void(ScheduleItem&)>& change)
{
    change(item);
    return item;
}

// Days count from Monday as 0, so 6 is Sunday. This differs from tm_wday, where Sunday is 0.
const ScheduleItem kSundayTen = Entry("Sun", 0, 10, 0, 1, {6});

class SchedulerDue : public Scheduler, public ::testing::WithParamInterface<DueCase> {};

TEST_P(SchedulerDue, StartsOnlyWhatIsDue)
{
    const DueCase& c = GetParam();
    clock.local_fails = c.local_fails;
    Add(c.item);
    // PassAt returns how many jobs the pass started, and comes back after they have ended: the
    // recorder's calls are complete and the mark is 0 again below.
    EXPECT_EQ(PassAt(c.at), c.starts ? 1 : 0);
    EXPECT_EQ(script.Calls().size(), c.starts ? 1u : 0u);
    EXPECT_EQ(Store().At(0).recording, 0);
    // The missed-recordings report, asked about that one minute, decides the same.
    EXPECT_EQ(FindMissedRecordings({c.item}, c.at - 60, c.at + 60, clock).size(), c.starts ? 1u : 0u);
}

// Hours and minutes out of range must not wrap or carry into a real time. Hour 24 does not mean
// midnight, hour -1 with minute 59 is not 23:59 of the day before, and 9:60 is not 10:00, though
// each is tried at just that moment.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchedulerDue,
    ::testing::Values(
        DueCase{"SundayAtTen", kSundayTen, kSunday10, false, true},
        DueCase{"LastSecondOfTheMinute", kSundayTen, kSunday10 + 59, false, true},
        DueCase{"EveryDaySet", Entry("All", 0, 10, 0, 1, {0, 1, 2, 3, 4, 5, 6}), kSunday10, false, true},
        DueCase{"MondayOnlyOnSunday", Entry("Mon", 0, 10, 0, 1, {0}), kSunday10, false, false},
        DueCase{"SaturdayOnlyOnSunday", Entry("Sat", 0, 10, 0, 1, {5}), kSunday10, false, false},
        DueCase{"MondayOnlyOnMonday", Entry("Mon", 0, 10, 0, 1, {0}), kSunday10 + 86400, false, true},
        DueCase{"Disabled", Modified(kSundayTen, [](ScheduleItem& i) { i.enabled = 0; }), kSunday10, false, false},
        DueCase{"EnabledAnyNonZero", Modified(kSundayTen, [](ScheduleItem& i) { i.enabled = -7; }), kSunday10, false,
                true},
        DueCase{"NextMinute", kSundayTen, kSunday10 + 60, false, false},
        DueCase{"MinuteBefore", kSundayTen, kSunday10 - 1, false, false},
        DueCase{"Hour24", Modified(kSundayTen, [](ScheduleItem& i) { i.hour = 24; }), kSunday10, false, false},
        DueCase{"Hour24AtMidnight", Modified(kSundayTen, [](ScheduleItem& i) { i.hour = 24; i.minute = 0; }),
                Utc(2009, 3, 1, 0, 0), false, false},
        DueCase{"HourMinusOne", Modified(kSundayTen, [](ScheduleItem& i) { i.hour = -1; }), kSunday10, false, false},
        DueCase{"HourMinusOneBeforeMidnight",
                Modified(kSundayTen, [](ScheduleItem& i) { i.hour = -1; i.minute = 59; }), Utc(2009, 2, 28, 23, 59),
                false, false},
        DueCase{"Minute60", Modified(kSundayTen, [](ScheduleItem& i) { i.hour = 9; i.minute = 60; }), kSunday10,
                false, false},
        DueCase{"LocalTimeUnknown", kSundayTen, kSunday10, true, false}),
    [](const ::testing::TestParamInfo<DueCase>& info) { return std::string(info.param.name); });

TEST_F(Scheduler, AnEntryThatIsRecordingIsNotStartedAgain)
{
    StopSignal release;
    // The fake recorder stays in its recording until this signal is requested, so the mark can be
    // seen at 1 between passes.
    script.wait_for = &release;
    Add(kSundayTen);
    clock.now = kSunday10;
    Store().RunPass();
    ASSERT_EQ(Store().At(0).recording, 1);
    // This pass and the one 30 seconds later both fall in the due minute, so it is the running job
    // that keeps them from starting another.
    Store().RunPass();
    clock.now = kSunday10 + 30;
    Store().RunPass();
    // The signal must come before JoinAll, which would otherwise wait for a recorder that is
    // itself waiting. The join then counts one thread for three passes.
    release.Request();
    EXPECT_EQ(threads.JoinAll(), 1);
    EXPECT_EQ(Store().At(0).recording, 0);
}

// A front end draws the list again when the generation moves: every edit,
// and a job's start and end, move it; reading does not.
TEST_F(Scheduler, TheGenerationMovesWithEveryChangeOfTheListOrAMark)
{
    StopSignal release;
    script.wait_for = &release;
    int64_t seen = Store().Generation();
    // Each call compares with the generation seen at the call before and then remembers the new
    // one, so it answers only for the step in between. A call left out would credit its change to
    // the next step.
    auto moved = [&] {
        const int64_t now = Store().Generation();
        const bool grew = now > seen;
        seen = now;
        return grew;
    };
    Add(kSundayTen);
    EXPECT_TRUE(moved()) << "append";
    const ScheduleItem item = Store().At(0);
    Store().Count();
    EXPECT_FALSE(moved()) << "reading";
    ASSERT_EQ(Store().Replace(0, &item), 1);
    EXPECT_TRUE(moved()) << "replace";
    clock.now = kSunday10;
    // The recorder is held here, so the move for the job's start can be seen before the one for
    // its end.
    Store().RunPass();
    EXPECT_TRUE(moved()) << "a job started";
    release.Request();
    EXPECT_EQ(threads.JoinAll(), 1);
    EXPECT_TRUE(moved()) << "the job ended";
    ASSERT_EQ(Store().Remove(0), 1);
    EXPECT_TRUE(moved()) << "remove";
}

// One entry due on 3 March 2009 at 06:00, with the file name and the source its job must use.
struct NameCase {
    const char* name;
    int32_t type;
    const char* title;
    std::string want_file;  // UTF-8, inside the folder
    std::string want_source;
    std::string url = "";  // of a type-3 entry
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class SchedulerNames : public Scheduler, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SchedulerNames, ThirdOfMarch2009)
{
    const NameCase& c = GetParam();
    script.write = "data";  // a recording that writes nothing leaves no file to look at
    ScheduleItem item = Entry(c.title, c.type, 6, 0, 45, {1});
    // Only the type-3 cases carry a URL; for the others the reserved bytes stay zero as Entry made
    // them.
    if (!c.url.empty()) {
        SetScheduleUrl(c.url, &item);
    }
    Add(item);
    ASSERT_EQ(PassAt(kTuesday + 17), 1);
    auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, Utf8Path(c.want_file));
    EXPECT_EQ(calls[0].source, c.want_source);
    // The pass comes 17 seconds into the minute, but the recorder is still asked for the full
    // length: 45 minutes are 2700 seconds.
    EXPECT_EQ(calls[0].seconds, 45 * 60);
    EXPECT_TRUE(Exists(Utf8Path(c.want_file)));
}

// The extension follows the type: .mp3 for type 0, .asf for types 1 and 2. For type 3 it depends
// on the URL: stream.aac gives .aac, while the index.m3u8 playlist starts out as .mp3.
INSTANTIATE_TEST_SUITE_P(
    Types, SchedulerNames,
    ::testing::Values(NameCase{"Radio", 0, "Ketrim", "Ketrim" + kDate0303 + ".mp3", "127.0.0.10"},
                      NameCase{"FirstMms", 1, "Orvan", "Orvan" + kDate0303 + ".asf",
                               "mms://127.0.0.11/first/fm_0303_sub.asf"},
                      NameCase{"SecondMms", 2, "Pelurin", "Pelurin" + kDate0303 + ".asf",
                               "mms://127.0.0.12/second/0303_b.asf"},
                      // CP949 "녹화" becomes UTF-8 in the file system's name.
                      NameCase{"KoreanTitle", 0, "\xB3\xEC\xC8\xAD", "\xEB\x85\xB9\xED\x99\x94" + kDate0303 + ".mp3",
                               "127.0.0.10"},
                      // A slash and a byte that is no CP949 become '_', a leading dot too; the name stays in the
                      // folder and is not hidden.
                      NameCase{"Slash", 0, "../up", "_._up" + kDate0303 + ".mp3", "127.0.0.10"},
                      NameCase{"BadByte", 1, "a\xFF", "a_" + kDate0303 + ".asf",
                               "mms://127.0.0.11/first/fm_0303_sub.asf"},
                      NameCase{"TwentyBytesNoNul", 0, "ABCDEFGHIJKLMNOPQRST",
                               "ABCDEFGHIJKLMNOPQRST" + kDate0303 + ".mp3", "127.0.0.10"},
                      // An internet radio records from its own URL; two %02d are the date.
                      NameCase{"WebLive", 3, "Live", "Live" + kDate0303 + ".aac",
                               "http://127.0.0.13:8000/live/stream.aac", "http://127.0.0.13:8000/live/stream.aac"},
                      NameCase{"WebOnDemand", 3, "Show", "Show" + kDate0303 + ".mp3",
                               "https://127.0.0.13/od/03/03/index.m3u8?d=03", "https://127.0.0.13/od/%02d/%02d/index.m3u8?d=03"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// A type-3 entry whose record holds no URL that may be recorded (a file
// written by hand, or one changed to type 3 elsewhere) records nothing and
// says why, once per due time, in a line and in the history.
TEST_F(Scheduler, AWebEntryWithoutAUsableUrlRecordsNothing)
{
    struct Case {
        const char* name;
        std::string url;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"none", "", "an internet radio schedule needs its URL"},
        {"another scheme", "ftp://127.0.0.13/a.mp3", "the URL must be http://HOST/... or https://HOST/..."},
        {"a control byte", "http://127.0.0.13/a\x1b[2J.mp3", "the URL has a control character or a byte that is not UTF-8"},
        {"one date", "http://127.0.0.13/a_%02d.mp3", "a % in the URL must be one of exactly two %02d (month, day)"},
        {"no NUL in 512 bytes", std::string(512, 'h'), "the URL is longer than 511 bytes"},
    };
    Add(Entry("Web", 3, 10, 0, 1, {6}));
    PassAt(kSunday10 - 3600);  // the first pass names it once; nothing is due
    EXPECT_EQ(ProblemText(), "schedule 'Web' cannot be recorded: " + cases[0].why + "\n");
    time_t due = kSunday10;
    for (const Case& c : cases) {
        // Drops the lines collected so far, so the comparison below sees only what this case says.
        Forget();
        ScheduleItem item = Entry("Web", 3, 10, 0, 1, {6});
        // The bytes go straight into reserved, so the record can hold a URL the checks refuse.
        // Entry zeroed the rest, which ends the shorter ones; the 512 letters leave no NUL among
        // them.
        memcpy(item.reserved, c.url.data(), c.url.size());
        ASSERT_EQ(Store().Replace(0, &item), 1) << c.name;
        // The due entry counts as one started job although no recorder is called. Unlike a
        // recording that failed, it is not tried again in the same minute.
        EXPECT_EQ(PassAt(due), 1) << c.name;
        EXPECT_EQ(PassAt(due + 1), 0) << c.name << ": not again in its minute";
        EXPECT_TRUE(script.Calls().empty()) << c.name;
        EXPECT_EQ(ProblemText(), "schedule 'Web' cannot be recorded: " + c.why + "; nothing is recorded\n") << c.name;
        EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"MmsScheduler.cfg", "MmsScheduler.cfg.lock",
                                                               "MmsScheduler.history"}))
            << c.name << ": no file";
        const HistoryRecord last = LastRecord(dir.Path());
        EXPECT_EQ(last.outcome, "failed") << c.name;
        EXPECT_EQ(last.reason, "cannot be recorded: " + c.why) << c.name;
        EXPECT_EQ(last.file, "") << c.name;
        EXPECT_EQ(Store().At(0).recording, 0) << c.name;
        // A week later it is Sunday 10:00 again, so the next case meets a due time that has not
        // been used up.
        due += 7 * 86400;
    }
}

// The recorder of a web stream renames its file once it knows what the
// stream holds: the store finds the name (the job's own with the new
// extension, or its next free number), never replaces a file, keeps the
// claim, and the end event and the history carry the new path.
TEST_F(Scheduler, TheRecorderRenamesItsFileToTheExtensionItChose)
{
    const std::string base = "Web_2009\xEB\x85\x84_03\xEC\x9B\x94_01\xEC\x9D\xBC";
    // want_claimed and want_end are what follows the common base name: first the name the job
    // took, then the one it ends with. want_problem is the end of the line that begins with
    // "cannot give" and the claimed path.
    struct Case {
        const char* name;
        std::vector<std::string> with_data;  // files of earlier recordings
        std::string extension;
        std::string want_claimed;
        std::string want_end;
        std::string want_problem;
    };
    // In the second case .ts exists already, so the claimed .mp3 moves on to _2.ts. In the third
    // .mp3 is taken and the job claims _2.mp3, but .aac is free, so the new name carries no
    // number.
    const std::vector<Case> cases = {
        {"to a free name", {}, ".ts", ".mp3", ".ts", ""},
        {"the name is taken", {".ts"}, ".ts", ".mp3", "_2.ts", ""},
        {"a numbered claim drops its number", {".mp3"}, ".aac", "_2.mp3", ".aac", ""},
        {"the extension it has", {}, ".mp3", ".mp3", ".mp3", ""},
        {"no extension of a file", {}, "/../x", ".mp3", ".mp3", " the extension '/../x'; the recording keeps its name\n"},
    };
    for (const Case& c : cases) {
        // A folder for each case, because a file left by one case would take a name the next one
        // expects to be free.
        TempDir fresh;
        WriteBytes(fresh.File("MmsScheduler.cfg"), ScheduleFileBytes({}));
        for (const std::string& taken : c.with_data) {
            WriteBytes(fresh.File(base + taken), {'o', 'l', 'd'});
        }
        RecorderScript web;
        web.write = "data";
        web.extension = c.extension;
        StoreConfig config = Config();
        config.dir = fresh.Path();
        config.factory = FakeFactory(&web);
        std::vector<JobEvent> ended;
        std::string lines;
        // The callbacks write into locals of this round. They are declared before the store, so
        // they outlive it and an event cannot reach a list that is gone.
        config.on_job_event = [&ended](const JobEvent& e) {
            if (e.kind == JobEvent::kEnded) {
                ended.push_back(e);
            }
        };
        config.on_problem = [&lines](const std::string& line) { lines += line + "\n"; };
        CScheduleStore own(config);
        own.Load();
        ScheduleItem item = Entry("Web", 3, 10, 0, 1, {6});
        SetScheduleUrl("http://127.0.0.13/live", &item);
        own.Append(&item);
        clock.now = kSunday10;
        own.RunPass();
        // The copied config still starts its jobs through the rig's threads, so the rig can join a
        // job of this second store.
        ASSERT_EQ(threads.JoinAll(), 1) << c.name;
        const auto calls = web.Calls();
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].path, fresh.File(base + c.want_claimed)) << c.name;
        const bool renamed = c.want_end != c.want_claimed;
        EXPECT_EQ(calls[0].renamed, renamed ? fresh.File(base + c.want_end) : "") << c.name;
        // The lock is looked at under the new name, since a rename that lost the claim would let
        // another job take the file while it is still being written.
        EXPECT_EQ(calls[0].renamed_locked, renamed) << c.name << ": the claim went with the file";
        if (c.want_problem.empty()) {
            EXPECT_EQ(lines, "") << c.name;
        } else {
            EXPECT_EQ(lines, "cannot give " + fresh.File(base + c.want_claimed) + c.want_problem) << c.name;
        }
        EXPECT_EQ(test_support::ReadText(fresh.File(base + c.want_end)), "data") << c.name;
        for (const std::string& taken : c.with_data) {
            EXPECT_EQ(test_support::ReadText(fresh.File(base + taken)), "old") << c.name << ": " << taken;
        }
        if (renamed) {
            EXPECT_FALSE(Exists(fresh.File(base + c.want_claimed))) << c.name;
        }
        ASSERT_EQ(ended.size(), 1u) << c.name;
        EXPECT_EQ(ended[0].path, fresh.File(base + c.want_end)) << c.name;
        std::vector<HistoryEntry> entries;
        std::string why;
        ASSERT_TRUE(ReadHistory(fresh.Path(), &entries, &why)) << why;
        ASSERT_EQ(entries.size(), 1u) << c.name;
        EXPECT_EQ(entries[0].record.file, fresh.File(base + c.want_end)) << c.name;
        EXPECT_EQ(entries[0].record.source, "http://127.0.0.13/live") << c.name;
    }
}

// The name a renamed file took is the one freed when its job ends: a failed
// job that wrote nothing and starts again in its minute gets it back.
TEST_F(Scheduler, TheRenamedNameIsFreedWhenTheJobEnds)
{
    // The recorder fails and writes nothing, so the entry is started again one second later and no
    // data keeps the name occupied.
    script.result = -1;
    script.extension = ".ts";
    ScheduleItem item = Entry("Web", 3, 10, 0, 1, {6});
    SetScheduleUrl("http://127.0.0.13/live", &item);
    Add(item);
    EXPECT_EQ(PassAt(kSunday10), 1);
    EXPECT_EQ(PassAt(kSunday10 + 1), 1);
    const auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 2u);
    const std::string ts = dir.Path() + "/Web_2009\xEB\x85\x84_03\xEC\x9B\x94_01\xEC\x9D\xBC.ts";
    EXPECT_EQ(calls[0].renamed, ts);
    // Were the renamed path still claimed after the first job, the second would have been given
    // _2.ts.
    EXPECT_EQ(calls[1].renamed, ts);
}

// The pass can tell the time, the job (a moment later) cannot.
class FailAfterFirstLook : public IClock {
public:
    explicit FailAfterFirstLook(time_t t) : m_t(t) {}
    time_t Now() override { return m_t; }
    int64_t BootTimeMs() override { return static_cast<int64_t>(Now()) * 1000; }
    // The count goes up with each call and only the first, at 0, succeeds. It is atomic because
    // the pass asks on the test's thread and the job on its own. gmtime_r makes local time the
    // same as UTC.
    bool LocalTime(time_t t, struct tm* out) override { return m_calls++ == 0 && gmtime_r(&t, out) != nullptr; }
    void SleepMs(int) override {}

private:
    time_t m_t;
    std::atomic<int> m_calls{0};
};

TEST_F(Scheduler, DateOfTheJobIsZeroWhenLocalTimeIsUnknown)
{
    FailAfterFirstLook failing(kTuesday);
    StoreConfig config = Config();
    config.clock = &failing;
    CScheduleStore zero(config);
    zero.Load();
    ScheduleItem item = Entry("Z", 1, 6, 0, 1, {1});
    zero.Append(&item);
    // The pass uses up the one good answer to find the entry due. The job then gets no date, and
    // must still record, with zeros in the file name and in the source.
    zero.RunPass();
    ASSERT_EQ(threads.JoinAll(), 1);
    auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, Utf8Path("Z_0000\xEB\x85\x84_00\xEC\x9B\x94_00\xEC\x9D\xBC.asf"));
    EXPECT_EQ(calls[0].source, "mms://127.0.0.11/first/fm_0000_sub.asf");
}

TEST_F(Scheduler, AnUnknownTypeGetsOneFailedRecordAndOneLinePerDueTime)
{
    // The entry is put into the file before the store is first used, so it arrives by loading, as
    // a type written by another program would.
    ASSERT_TRUE(WriteBytes(Cfg(), ScheduleFileBytes({Entry("Five", 5, 10, 0, 1, {6})})));
    EXPECT_EQ(PassAt(kSunday10), 1);
    EXPECT_EQ(ProblemText(), "schedule 'Five' cannot be recorded: unknown type 5\n"
                             "schedule 'Five' cannot be recorded: unknown type 5; nothing is recorded\n")
        << "said at the start, then at its due time";
    Forget();
    // Six more looks at seconds 1, 11 and so on to 51 of the same minute: the entry was dealt with
    // at second 0 and must stay quiet.
    for (int second = 1; second < 60; second += 10) {
        EXPECT_EQ(PassAt(kSunday10 + second), 0) << second;
        EXPECT_EQ(Store().At(0).recording, 0);
    }
    EXPECT_EQ(PassAt(kSunday10 + 7 * 86400), 1) << "due again the next week";
    EXPECT_TRUE(script.Calls().empty());
    EXPECT_EQ(ProblemText(), "schedule 'Five' cannot be recorded: unknown type 5; nothing is recorded\n");
    std::vector<HistoryEntry> entries;
    std::string why;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    // Eight passes in which the entry was due six times over give only two records, one for each
    // due minute; the second is dated a week after the first.
    ASSERT_EQ(entries.size(), 2u);
    for (const HistoryEntry& e : entries) {
        EXPECT_TRUE(e.ended);
        EXPECT_EQ(e.record.title, "Five");
        EXPECT_EQ(e.record.type, 5);
        EXPECT_EQ(e.record.outcome, "failed");
        EXPECT_EQ(e.record.reason, "cannot be recorded: unknown type 5");
    }
    EXPECT_EQ(entries[1].record.date, "2009-03-08");
}

TEST_F(Scheduler, ACompleteJobIsNotRestartedInItsMinute)
{
    script.write = "data";
    // Result 0 with data written makes the job complete. That is what uses up the minute: a later
    // pass at 10:00:59 finds nothing to start.
    script.result = 0;
    Add(kSundayTen);
    EXPECT_EQ(PassAt(kSunday10), 1);
    EXPECT_EQ(PassAt(kSunday10 + 1), 0);
    EXPECT_EQ(PassAt(kSunday10 + 59), 0);
    EXPECT_EQ(script.Calls().size(), 1u);
    // The next week it is due again.
    EXPECT_EQ(PassAt(kSunday10 + 7 * 86400), 1);
}

TEST_F(Scheduler, AFailedJobIsRestartedIntoANewFile)
{
    script.write = "some";
    // With -1 each job fails, so the entry comes due again at every pass of its minute. The file
    // of the earlier try holds data and is not reused, so the numbers go up to _3.
    script.result = -1;
    Add(kSundayTen);
    EXPECT_EQ(PassAt(kSunday10), 1);
    EXPECT_EQ(PassAt(kSunday10 + 1), 1);
    EXPECT_EQ(PassAt(kSunday10 + 2), 1);
    auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 3u);
    const std::string base = dir.Path() + "/Sun_2009\xEB\x85\x84_03\xEC\x9B\x94_01\xEC\x9D\xBC";
    EXPECT_EQ(calls[0].path, base + ".mp3");
    EXPECT_EQ(calls[1].path, base + "_2.mp3");
    EXPECT_EQ(calls[2].path, base + "_3.mp3");
    EXPECT_EQ(ReadAll(calls[0].path).size(), 4u) << "the first recording was emptied";
}

// The recorder is handed the file the job claimed, open, locked and written
// in place of a link at the name; once the job ends the file is let go.
TEST_F(Scheduler, TheRecorderWritesTheDescriptorTheJobClaimed)
{
    script.write = "some";
    TempDir elsewhere;
    const std::string outside = elsewhere.File("outside.mp3");
    ASSERT_TRUE(WriteBytes(outside, {}));
    const std::string base = dir.Path() + "/Sun_2009\xEB\x85\x84_03\xEC\x9B\x94_01\xEC\x9D\xBC";
    // The first name is taken by a link to a file in another folder. The job must pass over it to
    // _2 and leave the target empty.
    ASSERT_EQ(symlink(outside.c_str(), (base + ".mp3").c_str()), 0);
    Add(kSundayTen);
    EXPECT_EQ(PassAt(kSunday10), 1);
    auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, base + "_2.mp3");
    struct stat st {};
    ASSERT_EQ(stat(calls[0].path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(calls[0].file.st_mode));
    // Comparing inode numbers proves that the descriptor the recorder got and the file found under
    // the name are one and the same.
    EXPECT_EQ(calls[0].file.st_ino, st.st_ino) << "the descriptor is not the file of the name";
    EXPECT_TRUE(calls[0].locked_elsewhere) << "the claim does not keep other processes off";
    EXPECT_EQ(ReadAll(calls[0].path).size(), 4u);
    EXPECT_EQ(ReadAll(outside).size(), 0u) << "the recording went through the link";
    // A second open gives a lock owner of its own, so the flock below would be refused if the
    // job's descriptor were still open and locked.
    const int again = open(calls[0].path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0) << "the ended job still holds its file";
    close(again);
}

TEST_F(Scheduler, AFailedJobThatWroteNothingTakesItsEmptyFileAgain)
{
    script.result = -1;
    Add(kSundayTen);
    EXPECT_EQ(PassAt(kSunday10), 1);
    EXPECT_EQ(PassAt(kSunday10 + 1), 1);
    auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 2u);
    // Only an empty file may be taken again; compare the failed jobs above that wrote four bytes
    // and moved on to _2 and _3.
    EXPECT_EQ(calls[0].path, calls[1].path);
}

TEST_F(Scheduler, SkippedMinuteStartsNothing)
{
    Add(kSundayTen);
    // One second before the minute and the first second after it: a pass that never sees 10:00
    // does not catch up later.
    EXPECT_EQ(PassAt(kSunday10 - 1), 0);
    EXPECT_EQ(PassAt(kSunday10 + 60), 0);  // the clock jumped over 10:00
    EXPECT_EQ(PassAt(kSunday10 + 3600), 0);
    EXPECT_TRUE(script.Calls().empty());
}

TEST_F(Scheduler, RepeatedMinuteStartsAnIdleEntryAgain)
{
    // A full-length recording from 10:00 that ends complete at 10:05; then the
    // clock is set back and passes 10:00 a second time.
    StopSignal release;
    script.write = "data";
    script.wait_for = &release;
    Add(kSundayTen);
    clock.now = kSunday10;
    Store().RunPass();
    ASSERT_EQ(Store().At(0).recording, 1);
    // The clock moves before the release, so the job ends at 10:05, past the one minute the entry
    // asks for.
    clock.now = kSunday10 + 5 * 60;
    release.Request();
    ASSERT_EQ(threads.JoinAll(), 1);

    // This pass outside the minute matters. Without it, a pass at 10:00:01 would look like the
    // same due minute, in which a complete job is not repeated.
    EXPECT_EQ(PassAt(kSunday10 - 30), 0);
    EXPECT_EQ(PassAt(kSunday10 + 1), 1) << "10:00 came round again";
    auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].path, calls[1].path) << "the first recording must not be emptied";
}

TEST_F(Scheduler, RepeatedMinuteAfterAFailureStartsAgain)
{
    script.result = -1;
    Add(kSundayTen);
    // The passes see 10:00:40, then 09:59:55, then 10:00:02, so the minute is left and entered
    // again by a clock that was set back.
    EXPECT_EQ(PassAt(kSunday10 + 40), 1);
    EXPECT_EQ(PassAt(kSunday10 - 5), 0);
    EXPECT_EQ(PassAt(kSunday10 + 2), 1);
}

TEST_F(Scheduler, WhenEveryNumberUpTo999IsTakenNothingIsRecorded)
{
    const std::string base = "Full_2009\xEB\x85\x84_03\xEC\x9B\x94_01\xEC\x9D\xBC";
    // The plain name counts as the first, so with _2 to _999 there are 999 files and no number is
    // left to try.
    WriteBytes(dir.File(base + ".mp3"), {1});
    for (int n = 2; n <= 999; ++n) {
        WriteBytes(dir.File(base + "_" + std::to_string(n) + ".mp3"), {1});
    }
    Add(Entry("Full", 0, 10, 0, 1, {6}));
    testing::internal::CaptureStderr();
    // The pass still counts a job: the search for a name fails inside the job, which then ends
    // without calling a recorder and clears the mark.
    EXPECT_EQ(PassAt(kSunday10), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the store prints nothing itself";
    EXPECT_NE(ProblemText().find("no free file name: " + base + "_999.mp3 is taken as well; nothing is recorded\n"),
              std::string::npos)
        << ProblemText();
    EXPECT_TRUE(script.Calls().empty());
    EXPECT_EQ(Store().At(0).recording, 0);
    EXPECT_FALSE(Exists(dir.File(base + "_1000.mp3")));
}

TEST_F(Scheduler, TwoRunningEntriesWithOneTitleGetTwoFiles)
{
    StopSignal release;
    script.wait_for = &release;
    Add(Entry("Twin", 0, 10, 0, 1, {6}));
    Add(Entry("Twin", 0, 10, 0, 1, {6}));
    clock.now = kSunday10;
    Store().RunPass();
    // Both recordings run at once before either may end.
    for (int i = 0; i < 20000 && script.Calls().size() < 2; ++i) {
        // Waits up to 20000 rounds of at least a millisecond. Released too early, the first job
        // could end before the second picks its name, and an empty file's name can be used again,
        // so the two might share one.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    release.Request();
    ASSERT_EQ(threads.JoinAll(), 2);
    auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 2u);
    // A set, because which of the two threads claims the plain name first is not fixed.
    std::set<std::string> paths = {calls[0].path, calls[1].path};
    const std::string base = dir.Path() + "/Twin_2009\xEB\x85\x84_03\xEC\x9B\x94_01\xEC\x9D\xBC";
    EXPECT_EQ(paths, (std::set<std::string>{base + ".mp3", base + "_2.mp3"}));
}

TEST_F(Scheduler, NoRecorderMeansAFailedJobAndALine)
{
    // The factory has nothing for any type. Each job still claims a file name first, which is why
    // the lines below can name a path in the folder.
    factory = [](int32_t, const Settings&) -> std::unique_ptr<IRecorder> { return nullptr; };
    Add(Entry("Ketrim", 0, 10, 0, 60, {6}));
    Add(Entry("Orvan", 1, 10, 0, 60, {6}));
    Add(Entry("Zonami", 2, 10, 0, 60, {6}));
    testing::internal::CaptureStderr();
    const int started = PassAt(kSunday10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the store prints nothing itself";
    EXPECT_EQ(started, 3);
    const std::string problems = ProblemText();
    for (const char* type : {"type 0", "type 1", "type 2"}) {
        EXPECT_NE(problems.find(std::string("no recorder for ") + type + " is built in; " + dir.Path() + "/"),
                  std::string::npos)
            << problems;
    }
    {
        int ended = 0;
        for (const auto& e : Events()) {
            if (e.kind == JobEvent::kEnded) {
                ++ended;
                EXPECT_FALSE(e.NotFailed());
                EXPECT_EQ(e.outcome.status, RecordingOutcome::Status::kFailed);
                EXPECT_NE(e.outcome.reason.find("no recorder for type"), std::string::npos) << e.outcome.reason;
            }
        }
        EXPECT_EQ(ended, 3);
    }
    EXPECT_EQ(PassAt(kSunday10 + 1), 3) << "failed jobs are started again";
}

TEST_F(Scheduler, JobEventsCarryTitlePathAndSize)
{
    script.write = "12345";
    // The title is stored as CP949; the events must carry it as UTF-8, ready for a front end to
    // show.
    Add(Entry("\xB3\xEC\xC8\xAD", 0, 10, 0, 1, {6}));
    ASSERT_EQ(PassAt(kSunday10), 1);
    const std::vector<JobEvent> events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, JobEvent::kStarted);
    EXPECT_EQ(events[0].title, "\xEB\x85\xB9\xED\x99\x94");
    EXPECT_EQ(events[1].kind, JobEvent::kEnded);
    // The size in the end event is that of the five bytes the script wrote.
    EXPECT_EQ(events[1].bytes, 5);
    EXPECT_TRUE(events[1].NotFailed());
    EXPECT_EQ(events[1].outcome.status, RecordingOutcome::Status::kComplete);
    EXPECT_EQ(events[1].path, events[0].path);
}

TEST_F(Scheduler, AJobWhoseThreadDoesNotStartLeavesTheEntryIdle)
{
    StoreConfig config = Config();
    // -1 reports that no thread was started. The store has marked the entry and counted the job by
    // then or not at all; either way both must read 0 afterwards.
    config.start_thread = [](IRunnable*) { return -1; };
    std::vector<std::string> lines;
    config.on_problem = [&lines](const std::string& line) { lines.push_back(line); };
    CScheduleStore failing(config);
    failing.Load();
    failing.Append(&kSundayTen);
    clock.now = kSunday10;
    testing::internal::CaptureStderr();
    failing.RunPass();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(failing.At(0).recording, 0);
    EXPECT_EQ(failing.RunningJobs(), 0);
    EXPECT_EQ(lines, std::vector<std::string>{"a recording thread could not be started"});
    // Returns true without any time to wait, since the job that did not start must not be waited
    // for.
    EXPECT_TRUE(failing.Shutdown(0));
}

TEST_F(Scheduler, RunStartsJobsUntilStopped)
{
    // The real loop on its own thread: each sleep moves the clock a second.
    clock.now = kSunday10 - 3;
    clock.advance_per_sleep = 1;
    // Each sleep takes a real millisecond while the clock moves a second, so the loop reaches
    // 10:00 after about three sleeps without spinning.
    clock.real_sleep_ms = 1;
    script.write = "x";
    StoreConfig config = Config();
    config.start_thread = nullptr;  // the store's own detached threads
    config.start_scheduler = true;
    CScheduleStore running(config);
    running.Append(&kSundayTen);  // before the loop starts, so it cannot miss the minute
    // With start_scheduler set, Load starts the loop, so the entry has to be in the list before
    // this call.
    running.Load();
    ASSERT_TRUE(running.SchedulerStarted());
    for (int i = 0; i < 20000 && script.Calls().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(script.Calls().size(), 1u);
    // The stop request ends the loop; Shutdown then waits, with a limit, for the loop and the
    // detached job threads. They use the clock and script of this test, so they must be gone
    // before it returns.
    stop.Request();
    EXPECT_TRUE(running.Shutdown(20000));
    EXPECT_EQ(running.RunningJobs(), 0);
}

// A store loaded without a scheduler (a window beside another scheduler)
// starts one later, when it takes over; never once it has been shut down.
TEST_F(Scheduler, AStoreLoadedWithoutASchedulerStartsOneLater)
{
    clock.now = kSunday10 - 3;
    clock.advance_per_sleep = 1;
    clock.real_sleep_ms = 1;
    // start_scheduler is left as the rig has it, so Load reads the list but starts no loop.
    StoreConfig config = Config();
    config.start_thread = nullptr;  // the store's own detached threads
    CScheduleStore store(config);
    store.Append(&kSundayTen);
    store.Load();
    ASSERT_FALSE(store.SchedulerStarted());
    ASSERT_TRUE(store.StartScheduler());
    EXPECT_TRUE(store.StartScheduler()) << "a second call finds it running";
    for (int i = 0; i < 20000 && script.Calls().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(script.Calls().size(), 1u);
    stop.Request();
    EXPECT_TRUE(store.Shutdown(20000));
    EXPECT_FALSE(store.SchedulerStarted());
    // The stop has been requested and the store shut down, so a late takeover must be turned down
    // instead of starting a loop nobody would wait for.
    EXPECT_FALSE(store.StartScheduler());
}

}  // namespace
