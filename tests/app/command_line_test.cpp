// Parsing of the command line into a mode and its arguments.

#include "command_line.h"

#include <gtest/gtest.h>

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
        {{}, CommandLine::kWindow, ".", 0, ""},
        {{"--headless"}, CommandLine::kHeadless, ".", 0, ""},
        {{"--dir", "/srv/r", "--headless"}, CommandLine::kHeadless, "/srv/r", 0, ""},
        {{"--headless", "--dir", "/srv/r"}, CommandLine::kHeadless, "/srv/r", 0, ""},
        {{"--dir", "d"}, CommandLine::kWindow, "d", 0, ""},
        {{"list"}, CommandLine::kList, ".", 0, ""},
        {{"--dir", "d", "list"}, CommandLine::kList, "d", 0, ""},
        {{"--help"}, CommandLine::kHelp, ".", 0, ""},
        {{"-h"}, CommandLine::kHelp, ".", 0, ""},
        {{"--version"}, CommandLine::kVersion, ".", 0, ""},
        {{"record", "radio", "127.0.0.10", "--minutes", "2"}, CommandLine::kRecord, ".", 120, ""},
        {{"record", "mms", "mms://h/a.asf", "--seconds", "5", "-o", "x.asf"}, CommandLine::kRecord, ".", 5, "x.asf"},
        {{"record", "mms", "mms://h/a.asf", "-o", "x.asf", "--seconds", "5"}, CommandLine::kRecord, ".", 5, "x.asf"},
        {{"--dir", "d", "record", "radio", "1.2.3.4", "--minutes", "2147483647"}, CommandLine::kRecord, "d",
         int64_t{2147483647} * 60, ""},
    };
    for (const auto& c : cases) {
        Parsed p = Parse(c.args);
        ASSERT_EQ(p.rc, 0) << ::testing::PrintToString(c.args) << ": " << p.why;
        EXPECT_EQ(p.cl.mode, c.mode) << ::testing::PrintToString(c.args);
        EXPECT_EQ(p.cl.dir, c.dir) << ::testing::PrintToString(c.args);
        if (c.mode == CommandLine::kRecord) {
            EXPECT_EQ(p.cl.seconds, c.seconds) << ::testing::PrintToString(c.args);
            EXPECT_EQ(p.cl.output, c.output) << ::testing::PrintToString(c.args);
        }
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
    };
    for (const auto& args : cases) {
        Parsed p = Parse(args);
        EXPECT_EQ(p.rc, 2) << ::testing::PrintToString(args);
        EXPECT_FALSE(p.why.empty()) << ::testing::PrintToString(args);
    }
}

TEST(CommandLineParse, UsageNamesEveryCommand)
{
    const std::string usage = UsageText();
    for (const char* part : {"--headless", "--dir DIR", "list", "record radio ADDRESS", "record mms URL", "--minutes N",
                             "--seconds N", "-o PATH", "--help", "--version", "MmsScheduler.conf"}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
}
