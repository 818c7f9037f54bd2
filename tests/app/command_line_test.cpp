// Parsing of the command line into a mode and its arguments.

#include "command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace {

struct Parsed {
    int rc;
    CommandLine cl;
    std::string why;
};

Parsed Parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "MmsScheduler");
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    Parsed p;
    p.rc = ParseCommandLine(static_cast<int>(args.size()), argv.data(), &p.cl, &p.why);
    return p;
}

// "~" for the user folder, which the tests' own HOME gives.
std::string ShownDir(const CommandLine& cl)
{
    const bool user = cl.dir == std::string(getenv("HOME")) + "/MmsScheduler";
    EXPECT_EQ(cl.user_dir, user) << cl.dir;
    return user ? "~" : cl.dir;
}

}  // namespace

TEST(CommandLineParse, GoodLines)
{
    struct Case {
        std::vector<std::string> args;
        CommandLine::Mode mode;
        std::string dir;
        int64_t seconds;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{}, CommandLine::kWindow, "~", 0, ""},
        {{"--headless"}, CommandLine::kHeadless, "~", 0, ""},
        {{"--dir", "/srv/r", "--headless"}, CommandLine::kHeadless, "/srv/r", 0, ""},
        {{"--headless", "--dir", "/srv/r"}, CommandLine::kHeadless, "/srv/r", 0, ""},
        {{"--dir", "d"}, CommandLine::kWindow, "d", 0, ""},
        {{"list"}, CommandLine::kList, "~", 0, ""},
        {{"--dir", "d", "list"}, CommandLine::kList, "d", 0, ""},
        {{"--help"}, CommandLine::kHelp, "~", 0, ""},
        {{"-h"}, CommandLine::kHelp, "~", 0, ""},
        {{"--version"}, CommandLine::kVersion, "~", 0, ""},
        {{"--install-autostart"}, CommandLine::kInstallAutostart, "~", 0, ""},
        {{"--dir", "d", "--install-autostart"}, CommandLine::kInstallAutostart, "d", 0, ""},
        {{"--remove-autostart", "--dir", "d"}, CommandLine::kRemoveAutostart, "d", 0, ""},
        {{"feed"}, CommandLine::kFeed, "~", 0, ""},
        {{"--new-key", "feed", "--dir", "d"}, CommandLine::kFeed, "d", 0, ""},
        {{"record", "radio", "127.0.0.10", "--minutes", "2"}, CommandLine::kRecord, "~", 120, ""},
        {{"record", "mms", "mms://h/a.asf", "--seconds", "5", "-o", "x.asf"}, CommandLine::kRecord, "~", 5, "x.asf"},
        {{"record", "mms", "mms://h/a.asf", "-o", "x.asf", "--seconds", "5"}, CommandLine::kRecord, "~", 5, "x.asf"},
        {{"--dir", "d", "record", "radio", "1.2.3.4", "--minutes", "2147483647"}, CommandLine::kRecord, "d",
         int64_t{2147483647} * 60, ""},
    };
    for (const auto& c : cases) {
        Parsed p = Parse(c.args);
        ASSERT_EQ(p.rc, 0) << ::testing::PrintToString(c.args) << ": " << p.why;
        EXPECT_EQ(p.cl.mode, c.mode) << ::testing::PrintToString(c.args);
        EXPECT_EQ(ShownDir(p.cl), c.dir) << ::testing::PrintToString(c.args);
        if (c.mode == CommandLine::kRecord) {
            EXPECT_EQ(p.cl.seconds, c.seconds) << ::testing::PrintToString(c.args);
            EXPECT_EQ(p.cl.output, c.output) << ::testing::PrintToString(c.args);
        }
    }
}

// The working folder: --dir, else MMS_DIR, else the user folder, for every mode.
TEST(CommandLineParse, TheFolderEveryCommandUses)
{
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> mms_dir;
        std::vector<std::string> args;
        int rc;
        std::string dir;  // or the problem
    };
    const std::string home = getenv("HOME");
    const std::vector<Case> cases = {
        {home, {}, {"add", "--title", "T", "--type", "radio", "--days", "mon", "--start", "5:00", "--minutes", "1"}, 0,
         "~"},
        {home, {}, {"record", "radio", "h", "--seconds", "1"}, 0, "~"},
        {home, "", {"--headless"}, 0, "~"},
        {home, "/srv/m", {"--headless"}, 0, "/srv/m"},
        {home, "/srv/m", {"list", "--dir", "."}, 0, "."},
        {home, "/srv/m", {"list", "--user-dir"}, 0, "~"},
        {{}, {}, {"--dir", ".", "history"}, 0, "."},
        {{}, "rel", {"list"}, 0, "rel"},
        {{}, {}, {"list"}, 2, "the user folder needs HOME to be set; give --dir DIR"},
        {"", {}, {"--user-dir", "list"}, 2, "the user folder needs HOME to be set; give --dir DIR"},
        {{}, {}, {"--help"}, 0, ""},
    };
    auto set = [](const char* name, const std::optional<std::string>& value) {
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    };
    for (const Case& c : cases) {
        set("HOME", c.home);
        set("MMS_DIR", c.mms_dir);
        Parsed p = Parse(c.args);
        set("HOME", home);
        unsetenv("MMS_DIR");
        EXPECT_EQ(p.rc, c.rc) << ::testing::PrintToString(c.args) << ": " << p.why;
        EXPECT_EQ(p.rc == 0 ? ShownDir(p.cl) : p.why, c.dir) << ::testing::PrintToString(c.args);
    }
}

TEST(CommandLineParse, RecordKeepsKindAndSource)
{
    Parsed p = Parse({"record", "mms", "mms://127.0.0.10/x_0303.asf", "--seconds", "3"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.cl.record_kind, "mms");
    EXPECT_EQ(p.cl.source, "mms://127.0.0.10/x_0303.asf");
}

TEST(CommandLineParse, BadLinesGiveTwoAndAReason)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"lst"},
        {"list", "extra"},
        {"--headless", "list"},
        {"--dir"},
        {"--dir", ""},
        {"--dir", "a", "--dir", "b"},
        {"record"},
        {"record", "tv", "x", "--seconds", "1"},
        {"record", "radio"},
        {"record", "radio", "1.2.3.4"},
        {"record", "radio", "1.2.3.4", "--seconds"},
        {"record", "radio", "1.2.3.4", "--seconds", "0"},
        {"record", "radio", "1.2.3.4", "--seconds", "-5"},
        {"record", "radio", "1.2.3.4", "--seconds", "5x"},
        {"record", "radio", "1.2.3.4", "--seconds", "+5"},
        {"record", "radio", "1.2.3.4", "--minutes", "2147483648"},
        {"record", "radio", "1.2.3.4", "--seconds", "99999999999999999999"},
        {"record", "radio", "1.2.3.4", "--seconds", "1", "--minutes", "1"},
        {"record", "radio", "1.2.3.4", "--seconds", "1", "-o"},
        {"record", "radio", "1.2.3.4", "--seconds", "1", "-o", ""},
        {"record", "radio", "1.2.3.4", "--seconds", "1", "-o", "a", "-o", "b"},
        {"record", "radio", "1.2.3.4", "--seconds", "1", "surplus"},
        {"feed", "x"},
        {"feed", "--new-key", "--new-key"},
        {"list", "--new-key"},
        {"--new-key"},
    };
    for (const auto& args : cases) {
        Parsed p = Parse(args);
        EXPECT_EQ(p.rc, 2) << ::testing::PrintToString(args);
        EXPECT_FALSE(p.why.empty()) << ::testing::PrintToString(args);
    }
}

TEST(CommandLineParse, UsageNamesEveryCommand)
{
    const std::string usage = UsageText("/home/someone/MmsScheduler");
    for (const char* part : {"--headless", "--dir DIR", "list", "record radio ADDRESS", "record mms URL", "--minutes N",
                             "--seconds N", "-o PATH", "--help", "--version", "MmsScheduler.conf"}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
}

namespace {

// The parts of a parsed line the editing commands use, in one line.
std::string Describe(const CommandLine& cl)
{
    static const char* const kModes[] = {"window", "headless", "list", "show", "add", "edit",
                                         "remove", "enable", "disable", "record", "help", "version", "history"};
    std::string d = kModes[cl.mode];
    d += " dir=" + ShownDir(cl);
    if (cl.id != 0) {
        d += " id=" + std::to_string(cl.id);
    }
    if (cl.json) {
        d += " json";
    }
    if (cl.wide) {
        d += " wide";
    }
    if (cl.verbose) {
        d += " verbose";
    }
    if (cl.last != 0) {
        d += " last=" + std::to_string(cl.last);
    }
    if (cl.guard_title) {
        d += " guard=" + *cl.guard_title;
    }
    const ScheduleFields& f = cl.fields;
    if (f.title) {
        d += " title=" + *f.title;
    }
    if (cl.type) {
        d += " type=" + std::to_string(*cl.type);
    }
    if (f.url) {
        d += " url=" + *f.url;
    }
    if (f.weekday) {
        d += " days=";
        for (int32_t day : *f.weekday) {
            d += day != 0 ? '1' : '0';
        }
    }
    if (f.start) {
        d += " start=" + std::to_string(f.start->hour) + ":" + std::to_string(f.start->minute);
    }
    if (f.minutes) {
        d += " minutes=" + std::to_string(*f.minutes);
    }
    if (cl.enabled) {
        d += *cl.enabled ? " enabled" : " disabled";
    }
    if (cl.mode == CommandLine::kRecord) {
        d += " " + cl.record_kind + " " + cl.source + " seconds=" + std::to_string(cl.seconds);
        d += cl.output.empty() ? "" : " o=" + cl.output;
    }
    return d;
}

}  // namespace

TEST(CommandLineParse, OptionsGoAnywhereAndInEitherForm)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"list", "--dir", "d"}, "list dir=d"},
        {{"list", "--dir=d", "--json"}, "list dir=d json"},
        {{"--json", "list"}, "list dir=~ json"},
        {{"-V"}, "version dir=~"},
        {{"list", "--bogus", "-h"}, "help dir=~"},
        {{"add", "--title=A=B", "--type", "mms2", "--days", "mon-sat", "--start", "5:40", "--minutes", "007"},
         "add dir=~ title=A=B type=2 days=1111110 start=5:40 minutes=7"},
        {{"--minutes=20", "--start=23:59", "--days=월수금", "--type=0", "--title", "-x-", "add", "--disabled"},
         "add dir=~ title=-x- type=0 days=1010100 start=23:59 minutes=20 disabled"},
        {{"add", "--title", "T", "--type", "1", "--days", "fri-mon", "--start", "25:00", "--minutes", "0"},
         "add dir=~ title=T type=1 days=1000111 start=25:0 minutes=0"},
        {{"edit", "3", "--days", "weekend", "--if-title", "Ketrim", "--enabled"},
         "edit dir=~ id=3 guard=Ketrim days=0000011 enabled"},
        {{"edit", "3", "--days", "Mon,wed,FRI", "--start", "noon", "--minutes", "99999999999999999999999"},
         "edit dir=~ id=3 days=1010100 start=-1:-1 minutes=9223372036854775807"},
        {{"edit", "3", "--title", "New", "--days", "weekdays,sun"}, "edit dir=~ id=3 title=New days=1111101"},
        {{"edit", "3", "--days", ""}, "edit dir=~ id=3 days=0000000"},
        {{"edit", "3", "--days", "daily", "--type", "radio"}, "edit dir=~ id=3 type=0 days=1111111"},
        {{"add", "--url=http://h/a_%02d%02d.mp3?x=1", "--type", "url", "--title", "W", "--days", "sun", "--start",
          "0:00", "--minutes", "1"},
         "add dir=~ title=W type=3 url=http://h/a_%02d%02d.mp3?x=1 days=0000001 start=0:0 minutes=1"},
        {{"edit", "3", "--type", "3"}, "edit dir=~ id=3 type=3"},
        {{"edit", "3", "--url", "ftp://not/checked/here"}, "edit dir=~ id=3 url=ftp://not/checked/here"},
        {{"record", "url", "https://h:8443/live/index.m3u8?a=%20", "--seconds", "5"},
         "record dir=~ url https://h:8443/live/index.m3u8?a=%20 seconds=5"},
        {{"record", "url", "http://h/라디오", "--minutes", "1", "-o", "x.aac"}, "record dir=~ url http://h/라디오 seconds=60 o=x.aac"},
        {{"remove", "2", "--title", "Ketrim"}, "remove dir=~ id=2 guard=Ketrim"},
        {{"--title=Ketrim", "enable", "--dir", "d", "2"}, "enable dir=d id=2 guard=Ketrim"},
        {{"disable", "4"}, "disable dir=~ id=4"},
        {{"show", "--", "1"}, "show dir=~ id=1"},
        {{"record", "radio", "--minutes", "1", "--", "-odd-host"}, "record dir=~ radio -odd-host seconds=60"},
        {{"--seconds=5", "record", "mms", "mms://h/a.asf", "-o", "-"}, "record dir=~ mms mms://h/a.asf seconds=5 o=-"},
        {{"history"}, "history dir=~"},
        {{"history", "--wide", "--last", "2"}, "history dir=~ wide last=2"},
        {{"--last=3", "history", "--json", "--dir", "d"}, "history dir=d json last=3"},
        {{"--verbose", "list"}, "list dir=~ verbose"},
        {{"record", "radio", "h", "--seconds", "1", "--verbose"}, "record dir=~ verbose radio h seconds=1"},
        {{"--headless", "--verbose"}, "headless dir=~ verbose"},
    };
    for (const auto& [args, expected] : cases) {
        Parsed p = Parse(args);
        ASSERT_EQ(p.rc, 0) << ::testing::PrintToString(args) << ": " << p.why;
        EXPECT_EQ(Describe(p.cl), expected) << ::testing::PrintToString(args);
    }
}

TEST(CommandLineParse, UsageErrorsNameTheProblem)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"--verbose=yes", "list"}, "--verbose takes no value"},
        {{"list", "--verbose", "--verbose"}, "--verbose is given twice"},
        {{"list", "--install-autostart"}, "--install-autostart does not go with list"},
        {{"--headless", "--remove-autostart"}, "--remove-autostart does not go with --headless"},
        {{"--install-autostart", "--remove-autostart"}, "--remove-autostart does not go with --install-autostart"},
        {{"--install-autostart", "x"}, "unknown command: x"},
        {{"history", "--last", "0"}, "--last needs a whole number above 0"},
        {{"history", "--last", "x"}, "--last needs a whole number above 0"},
        {{"list", "--last", "2"}, "--last does not go with list"},
        {{"history", "all"}, "unexpected argument: all"},
        {{"lst"}, "unknown command: lst"},
        {{"list", "extra"}, "unexpected argument: extra"},
        {{"list", "--", "--json"}, "unexpected argument: --json"},
        {{"--headless", "list"}, "--headless does not go with list"},
        {{"--json"}, "--json does not go with the window"},
        {{"add", "--seconds", "5"}, "--seconds does not go with add"},
        {{"list", "--json=yes"}, "--json takes no value"},
        {{"list", "--wide"}, "--wide does not go with list"},
        {{"history", "--wide", "--json"}, "--wide and --json exclude each other"},
        {{"list", "--dir"}, "--dir: a value is missing"},
        {{"--dir="}, "--dir: the folder name is empty"},
        {{"--dir", "a", "list", "--dir", "b"}, "--dir is given twice"},
        {{"record", "radio", "1.2.3.4", "--minutes"}, "--minutes: a value is missing"},
        {{"record"}, "record: say radio ADDRESS, mms URL or url URL"},
        {{"record", "rtsp", "rtsp://h/", "--seconds", "1"}, "record: unknown source 'rtsp' (radio, mms or url)"},
        {{"record", "url", "--seconds", "1"}, "record url: the URL is missing"},
        {{"record", "url", "ftp://127.0.0.13/a.mp3", "--seconds", "1"},
         "record url: the URL must be http://HOST/... or https://HOST/..."},
        {{"record", "url", "http:///a.mp3", "--seconds", "1"},
         "record url: the URL must be http://HOST/... or https://HOST/..."},
        {{"record", "url", "http://127.0.0.13/a\x1b[2J", "--seconds", "1"},
         "record url: the URL has a control character or a byte that is not UTF-8"},
        {{"record", "url", "http://127.0.0.13/a b.mp3", "--seconds", "1"},
         "record url: the URL has a space, which a web address cannot hold"},
        {{"record", "url", "http://127.0.0.13:65536/", "--seconds", "1"},
         "record url: the URL's server name or port is not one a web address can have"},
        {{"record", "radio", "--seconds", "1"}, "record radio: the address is missing"},
        {{"record", "mms", "--seconds", "1"}, "record mms: the URL is missing"},
        {{"record", "radio", "1.2.3.4"}, "record needs --minutes N or --seconds N"},
        {{"record", "radio", "1.2.3.4", "--seconds", "0"}, "--seconds needs a whole number above 0"},
        {{"record", "radio", "1.2.3.4", "--minutes", "2147483648"}, "--minutes: the largest is 2147483647"},
        {{"record", "radio", "1.2.3.4", "--seconds=1", "--minutes=1"}, "--minutes and --seconds exclude each other"},
        {{"record", "radio", "1.2.3.4", "--seconds", "1", "-o", ""}, "-o: the file name is empty"},
        {{"show"}, "show: the ID is missing"},
        {{"remove", "0"}, "remove: '0' is not an ID (the number list shows)"},
        {{"enable", "two"}, "enable: 'two' is not an ID (the number list shows)"},
        {{"disable", "1", "2"}, "unexpected argument: 2"},
        {{"add", "--type", "radio", "--days", "mon", "--start", "1:00", "--minutes", "5"}, "add: --title is missing"},
        {{"add", "--title", "T", "--days", "mon", "--start", "1:00", "--minutes", "5"}, "add: --type is missing"},
        {{"add", "--title", "T", "--type", "0", "--start", "1:00", "--minutes", "5"}, "add: --days is missing"},
        {{"add", "--title", "T", "--type", "0", "--days", "mon", "--minutes", "5"}, "add: --start is missing"},
        {{"add", "--title", "T", "--type", "0", "--days", "mon", "--start", "1:00"}, "add: --minutes is missing"},
        {{"add", "--enabled"}, "--enabled does not go with add"},
        {{"list", "--url", "http://h/"}, "--url does not go with list"},
        {{"record", "url", "http://h/", "--url", "http://h/", "--seconds", "1"}, "--url does not go with record"},
        {{"edit", "1", "--url", "http://h/a", "--url", "http://h/b"}, "--url is given twice"},
        {{"edit", "1", "--type", "web"}, "--type: unknown type 'web' (radio, mms1, mms2 or url)"},
        {{"edit", "1", "--type", "4"}, "--type: unknown type '4' (radio, mms1, mms2 or url)"},
        {{"edit", "1", "--days", "funday"},
         "--days: 'funday' is not a set of days (mon-sat, mon,wed,fri, daily, weekdays, weekend or 월화수)"},
        {{"edit", "1", "--days", "월요일"},
         "--days: '월요일' is not a set of days (mon-sat, mon,wed,fri, daily, weekdays, weekend or 월화수)"},
        {{"edit", "1", "--minutes", "5m"}, "--minutes needs a whole number"},
        {{"edit", "1", "--enabled", "--disabled"}, "--enabled and --disabled exclude each other"},
        {{"edit", "1"},
         "edit: nothing to change (--title, --type, --url, --days, --start, --minutes, --enabled or --disabled)"},
        {{"edit", "1", "--if-title", "T"},
         "edit: nothing to change (--title, --type, --url, --days, --start, --minutes, --enabled or --disabled)"},
        {{"show", "1", "--if-title", "T"}, "--if-title does not go with show"},
    };
    for (const auto& [args, expected] : cases) {
        Parsed p = Parse(args);
        EXPECT_EQ(p.rc, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(p.why, expected) << ::testing::PrintToString(args);
    }
}

TEST(CommandLineParse, HelpFitsEightyColumnsAndNamesOnlyWhatIsBuilt)
{
    const std::string usage = UsageText("/home/someone/MmsScheduler");
    size_t start = 0;
    for (size_t nl; (nl = usage.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = usage.substr(start, nl - start);
        size_t columns = 0;  // a Hangul syllable is three bytes and two columns wide
        for (size_t i = 0; i < line.size(); ++i) {
            const auto b = static_cast<unsigned char>(line[i]);
            columns += b < 0x80 ? 1 : (b >= 0xE0 ? 2 : 0);
        }
        EXPECT_LE(columns, 80u) << line;
    }
    for (const char* part : {"list [--json]", "show ID", "add --title T", "--type radio|mms1|mms2", "--days DAYS",
                             "--start HH:MM", "edit ID", "--if-title T", "remove ID", "enable ID", "disable ID",
                             "--disabled", "--user-dir", "-h", "-V", "--opt=value", "-- ends",
                             "history [--wide | --json] [--last N]", "The working folder here: /home/someone/MmsScheduler\n", "--verbose", "3 when partial", "catch_up = yes|no", "late_start = yes|no", "min_free_mb = N", "max_kbit_per_s = N", "tidy_files = yes|no", "keep_days = N", "keep_per_schedule = N", "after_recording = PROGRAM ARG...", "after_recording_minutes = N", "--install-autostart", "feed [--new-key]",
                             "--remove-autostart"}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
    for (const char* part : {"--type radio|mms1|mms2|url [--url URL]", "[--url URL]", "record url URL", "%02d"}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
}
