// "MmsScheduler.conf": good values, every kind of bad line, and the URL
// templates.

#include "schedule_fixtures.h"
#include "settings.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

struct LoadResult {
    Settings settings;
    int problems = 0;
    std::string text;
};

LoadResult LoadText(const TempDir& dir, const std::string& text)
{
    const std::string path = dir.File("MmsScheduler.conf");
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    LoadResult r;
    r.problems = LoadSettings(path, &r.settings, &r.text);
    return r;
}

const std::string kId64 = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";

}  // namespace

TEST(SettingsFile, GoodValuesAreTaken)
{
    TempDir dir;
    auto r = LoadText(dir, "# comment\n"
                           "\n"
                           "radio_server_address = 127.0.0.15\n"
                           "  mms_url_template_1=mms://127.0.0.16/a_%02d%02d.asf  \r\n"
                           "mms_url_template_2 =\tmmst://host.example/b/%02d%02d_x.asf\n"
                           "radio_client_identification = " + kId64 + "\n");
    EXPECT_EQ(r.problems, 0) << r.text;
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.settings.radio_server_address, "127.0.0.15");
    EXPECT_EQ(r.settings.mms_url_template_1, "mms://127.0.0.16/a_%02d%02d.asf");
    EXPECT_EQ(r.settings.mms_url_template_2, "mmst://host.example/b/%02d%02d_x.asf");
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(r.settings.radio_client_identification[i], i);
    }
}

TEST(SettingsFile, MissingFileIsNoProblem)
{
    TempDir dir;
    Settings s;
    std::string text;
    EXPECT_EQ(LoadSettings(dir.File("MmsScheduler.conf"), &s, &text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(s.radio_server_address, Settings{}.radio_server_address);
}

TEST(SettingsFile, UnreadableFileIsReported)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("MmsScheduler.conf").c_str(), 0755), 0);
    Settings s;
    std::string text;
    EXPECT_EQ(LoadSettings(dir.File("MmsScheduler.conf"), &s, &text), 1);
    EXPECT_NE(text.find("MmsScheduler.conf"), std::string::npos) << text;
    EXPECT_NE(text.find("cannot be read"), std::string::npos) << text;
}

struct BadLine {
    std::string line;
    std::string key_text;  // what the report names
};

TEST(SettingsFile, EachBadLineIsReportedWithFileLineAndKeyAndTheRestIsRead)
{
    const std::vector<BadLine> cases = {
        {"just words", "just words"},
        {"= value", "(no key)"},
        {"colour = blue", "colour"},
        {"radio_server_address = radio_server.example", "radio_server_address"},
        {"radio_server_address = -radio.example", "radio_server_address"},
        {"radio_server_address = radio..example", "radio_server_address"},
        {"radio_server_address = 10.0.0.300", "radio_server_address"},
        {"radio_server_address = # nothing but a comment", "radio_server_address"},
        {"radio_server_address = 256.1.1.1", "radio_server_address"},
        {"radio_server_address =", "radio_server_address"},
        {"mms_url_template_1 = http://h/%02d%02d.asf", "mms_url_template_1"},
        {"mms_url_template_1 = mms://h/%02d.asf", "mms_url_template_1"},
        {"mms_url_template_1 = mms://h/%02d%02d%02d.asf", "mms_url_template_1"},
        {"mms_url_template_2 = mms://h/%s%02d%02d.asf", "mms_url_template_2"},
        {"mms_url_template_2 = mms://h/%02d%02d%n.asf", "mms_url_template_2"},
        {"mms_url_template_2 = mms://h/100%_%02d%02d.asf", "mms_url_template_2"},
        {"mms_url_template_2 = mms://h/%2d%02d.asf", "mms_url_template_2"},
        {"radio_client_identification = 0011", "radio_client_identification"},
        {"radio_client_identification = " + std::string(63, 'a') + "g", "radio_client_identification"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto r = LoadText(dir, "radio_server_address = 127.0.0.17\n# two\n" + c.line +
                                   "\nmms_url_template_1 = mms://127.0.0.18/%02d%02d.asf\n");
        EXPECT_EQ(r.problems, 1) << c.line << "\n" << r.text;
        const std::string want = dir.File("MmsScheduler.conf") + ":3: " + c.key_text + ": ";
        EXPECT_EQ(r.text.rfind(want, 0), 0u) << c.line << "\n" << r.text;
        EXPECT_EQ(r.text.find('\n'), r.text.size() - 1) << "one line: " << r.text;
        // The lines around it still count; the bad one changed nothing.
        EXPECT_EQ(r.settings.radio_server_address, "127.0.0.17") << c.line;
        EXPECT_EQ(r.settings.mms_url_template_1, "mms://127.0.0.18/%02d%02d.asf") << c.line;
        EXPECT_EQ(r.settings.mms_url_template_2, Settings{}.mms_url_template_2) << c.line;
        EXPECT_EQ(0, memcmp(r.settings.radio_client_identification, Settings{}.radio_client_identification, 32));
    }
}

TEST(SettingsFile, TheRadioServerIsAnAddressOrAHostName)
{
    const std::string longest_label(63, 'a');
    const struct {
        std::string value;
        bool taken;
    } cases[] = {
        {"10.1.2.3", true},
        {"radio.example", true},
        {"localhost", true},
        {"Radio-1.Example.ORG", true},
        {"7radio.example", true},  // a name may begin with a digit
        {longest_label + ".example", true},
        {longest_label + "a.example", false},
        {longest_label + "." + longest_label + "." + longest_label + "." + std::string(61, 'b'), true},  // 253 bytes
        {longest_label + "." + longest_label + "." + longest_label + "." + std::string(62, 'b'), false},
        {"radio.example.", false},
        {"radio-.example", false},
        {"radio example", false},
        {"1.2.3", false},
        {"radio.123", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto r = LoadText(dir, "radio_server_address = " + c.value + "\n");
        EXPECT_EQ(r.problems, c.taken ? 0 : 1) << c.value << "\n" << r.text;
        EXPECT_EQ(r.settings.radio_server_address, c.taken ? c.value : Settings{}.radio_server_address) << c.value;
    }
}

TEST(SettingsFile, AHashAfterABlankEndsTheValueAndOneInsideItStays)
{
    TempDir dir;
    auto r = LoadText(dir, "radio_server_address = radio.example # the station's server\n"
                           "mms_url_template_1 = mms://h/a_%02d%02d.asf#start\t# with its fragment\n"
                           "mms_url_template_2 = mms://h/b_%02d%02d.asf#\n"
                           "   # an indented comment\n"
                           "radio_client_identification = " + kId64 + "\t#\n");
    EXPECT_EQ(r.problems, 0) << r.text;
    EXPECT_EQ(r.settings.radio_server_address, "radio.example");
    EXPECT_EQ(r.settings.mms_url_template_1, "mms://h/a_%02d%02d.asf#start");
    EXPECT_EQ(r.settings.mms_url_template_2, "mms://h/b_%02d%02d.asf#");
    EXPECT_EQ(r.settings.radio_client_identification[31], 31);
}

TEST(UrlTemplate, Checks)
{
    const std::string head = "mms://h/";
    const std::string tail = "%02d%02d.asf";
    // Filled, the two conversions take four bytes: 8 + (n) + 4 + 4 bytes.
    const std::string fits(255 - head.size() - 8, 'x');
    EXPECT_EQ(CheckUrlTemplate(head + fits + tail), "");
    EXPECT_EQ(FillUrlTemplate(head + fits + tail, 3, 3).size(), 255u);
    EXPECT_NE(CheckUrlTemplate(head + fits + "x" + tail), "");

    for (const char* good : {"mms://h/a%02d%02d.asf", "mmsh://h/%02d%02db.asf", "mmsu://h/%02d/%02d"}) {
        EXPECT_EQ(CheckUrlTemplate(good), "") << good;
    }
    for (const char* bad : {"", "mms://h/", "mms://h/%02d", "mms://h/%02d%02d%%", "mms://h/%02d%02d%", "mms://h/%02i%02d",
                            "mms://h/%02d%02d%02d", "ftp://h/%02d%02d", "MMS://h/%02d%02d"}) {
        EXPECT_NE(CheckUrlTemplate(bad), "") << bad;
    }
}

TEST(UrlTemplate, FillsMonthThenDayWithoutPrintf)
{
    EXPECT_EQ(FillUrlTemplate("mms://h/x_%02d%02d_y.asf", 3, 3), "mms://h/x_0303_y.asf");
    EXPECT_EQ(FillUrlTemplate("mms://h/x_%02d%02d_y.asf", 12, 31), "mms://h/x_1231_y.asf");
    EXPECT_EQ(FillUrlTemplate("mms://h/%02d-%02d", 1, 9), "mms://h/01-09");
    // Anything else is copied as it stands, never read as a format.
    EXPECT_EQ(FillUrlTemplate("mms://h/%s%n%02d%x%02d%p", 3, 4), "mms://h/%s%n03%x04%p");
    EXPECT_EQ(FillUrlTemplate("mms://h/%02d%02d%02d", 3, 4), "mms://h/0304%02d");
}

TEST(SettingsFile, YesOrNoKeysAndWholeNumbersInTheirRange)
{
    struct Case {
        const char* text;
        bool catch_up;
        bool late_start;
        int64_t min_free_mb;
        int64_t max_kbit_per_s;
        int problems;
    };
    const Case cases[] = {
        {"", true, true, 500, 2000, 0},
        {"catch_up = no\nlate_start = no\n", false, false, 500, 2000, 0},
        {"catch_up = no\ncatch_up = yes\nlate_start=no\n", true, false, 500, 2000, 0},
        {"min_free_mb = 0\nmax_kbit_per_s = 0\n", true, true, 0, 0, 0},
        {"min_free_mb = 1000000000\nmax_kbit_per_s = 10000000\n", true, true, 1000000000, 10000000, 0},
        {"min_free_mb = 64 # MB\nmax_kbit_per_s=320\n", true, true, 64, 320, 0},
        // Anything else keeps the default and is named.
        {"catch_up = off\nlate_start = YES\n", true, true, 500, 2000, 2},
        {"catch_up =\n", true, true, 500, 2000, 1},
        {"min_free_mb = 1000000001\nmax_kbit_per_s = 10000001\n", true, true, 500, 2000, 2},
        {"min_free_mb = -1\nmax_kbit_per_s = +5\n", true, true, 500, 2000, 2},
        {"min_free_mb = 5 MB\nmax_kbit_per_s = 0x10\n", true, true, 500, 2000, 2},
        {"min_free_mb = 99999999999999999999999\nmax_kbit_per_s =\n", true, true, 500, 2000, 2},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto r = LoadText(dir, c.text);
        EXPECT_EQ(r.settings.catch_up, c.catch_up) << c.text;
        EXPECT_EQ(r.settings.late_start, c.late_start) << c.text;
        EXPECT_EQ(r.settings.min_free_mb, c.min_free_mb) << c.text;
        EXPECT_EQ(r.settings.max_kbit_per_s, c.max_kbit_per_s) << c.text;
        EXPECT_EQ(r.problems, c.problems) << c.text << r.text;
    }
    TempDir dir;
    const std::string file = dir.File("MmsScheduler.conf");
    EXPECT_EQ(LoadText(dir, "late_start = maybe\n").text,
              file + ":1: late_start: needs yes or no; the built-in value is used\n");
    EXPECT_EQ(LoadText(dir, "\nmax_kbit_per_s = fast\n").text,
              file + ":2: max_kbit_per_s: needs a whole number from 0 to 10000000; the built-in value is used\n");
}

TEST(SettingsFile, EveryTypeKeepsTheDiskMarginAndOnlyAWebStreamIsBounded)
{
    Settings settings;
    settings.min_free_mb = 64;
    settings.max_kbit_per_s = 320;
    const struct {
        int32_t type;
        int64_t max_kbit_per_s;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 320}, {99, 0}};
    for (const auto& c : cases) {
        const WriteLimits limits = WriteLimitsOf(settings, c.type);
        EXPECT_EQ(limits.min_free_mb, 64) << c.type;
        EXPECT_EQ(limits.max_kbit_per_s, c.max_kbit_per_s) << c.type;
        EXPECT_FALSE(limits.free_space) << "the program reads the real free space";
    }
}

TEST(SettingsFile, TheFeedAddressIsAnAddressAndAPort)
{
    struct Case {
        const char* value;
        bool good;
        const char* address;
        int port;
    } cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080},
        {"0.0.0.0:1", true, "0.0.0.0", 1},
        {"[::1]:65535", true, "::1", 65535},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:80a", false, "", 0},
        {"localhost:8080", false, "", 0},
        {"::1:8080", false, "", 0},
        {"[127.0.0.1]:8080", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string address;
        int port = 0;
        const std::string why = SplitListenAddress(c.value, &address, &port);
        EXPECT_EQ(why.empty(), c.good) << c.value << ": " << why;
        if (c.good) {
            EXPECT_EQ(address, c.address) << c.value;
            EXPECT_EQ(port, c.port) << c.value;
        }
    }
    TempDir dir;
    EXPECT_EQ(LoadText(dir, "feed_address = 127.0.0.1:8080\n").settings.feed_address, "127.0.0.1:8080");
    EXPECT_EQ(LoadText(dir, "feed_address =\n").problems, 0) << "empty: no feed";
    auto bad = LoadText(dir, "feed_address = 127.0.0.1:8080\nfeed_address = nowhere\n");
    EXPECT_EQ(bad.problems, 1);
    EXPECT_EQ(bad.settings.feed_address, "127.0.0.1:8080") << "a bad value keeps the one before";
}

TEST(SettingsFile, TheAfterRecordingCommandSplitsIntoWordsWithoutAShell)
{
    struct Case {
        const char* value;
        std::vector<std::string> words;  // empty with bad: the value is refused
        bool bad;
    } cases[] = {
        {"", {}, false},
        {"ffmpeg -i {file} out.m4a", {"ffmpeg", "-i", "{file}", "out.m4a"}, false},
        {"  tag\t\t--title  {title} ", {"tag", "--title", "{title}"}, false},
        {"sh -c 'echo $HOME; rm x'", {"sh", "-c", "echo $HOME; rm x"}, false},
        {R"(say "a \"b\" \\ \n")", {"say", R"(a "b" \ \n)"}, false},
        {"a''b \"\"", {"ab", ""}, false},
        {"x 'open", {}, true},
        {"x \"open", {}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        const std::string why = SplitCommandWords(c.value, &words);
        EXPECT_EQ(!why.empty(), c.bad) << c.value << ": " << why;
        EXPECT_EQ(words, c.words) << c.value;
    }
    TempDir dir;
    auto r = LoadText(dir, "after_recording = tag {file}   # a comment\nafter_recording_minutes = 3\ntidy_files = no\n"
                           "keep_days = 30\nkeep_per_schedule = 5\n");
    EXPECT_EQ(r.problems, 0) << r.text;
    EXPECT_EQ(r.settings.after_recording, "tag {file}");
    EXPECT_EQ(r.settings.after_recording_minutes, 3);
    EXPECT_FALSE(r.settings.tidy_files);
    EXPECT_EQ(r.settings.keep_days, 30);
    EXPECT_EQ(r.settings.keep_per_schedule, 5);
    auto zero = LoadText(dir, "after_recording_minutes = 0\nafter_recording = x 'y\n");
    EXPECT_EQ(zero.problems, 2) << zero.text;
    EXPECT_EQ(zero.settings.after_recording_minutes, 10);
    EXPECT_EQ(zero.settings.after_recording, "");
}
