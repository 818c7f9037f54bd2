// The program itself, run as a user runs it: help, version, bad arguments,
// the headless mode in an empty folder, list, and one scheduler per folder.

#include "support/list_columns.h"
#include "support/process.h"
#include "schedule_fixtures.h"

#include <gtest/gtest.h>

using test_support::ChildProcess;
using test_support::WaitUntil;

using namespace fixtures;

namespace {

// execv takes this as a path and does not search PATH for it.
const std::string kProgram = MMS_PROGRAM;

class Program : public ::testing::Test {
protected:
    // Starts the program and returns at once. The counter gives each run its own output files,
    // which matters when two children of one test are alive together.
    ChildProcess Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), kProgram);
        return ChildProcess::Exec(logs.File("run" + std::to_string(runs++)), args);
    }
    // Runs to the end (bounded) and gives the exit status.
    int RunToEnd(ChildProcess& child) { return child.WaitExit(30000); }

    // The folder handed to the program. Output files go to logs instead, so a listing of work
    // shows only what the program itself or the test put there.
    TempDir work;
    TempDir logs;
    int runs = 0;
};

}  // namespace

TEST_F(Program, HelpAndVersion)
{
    ChildProcess help = Run({"--help"});
    EXPECT_EQ(RunToEnd(help), 0);
    EXPECT_NE(help.Out().find("Usage:"), std::string::npos);
    EXPECT_EQ(help.Err(), "");

    ChildProcess version = Run({"--version"});
    EXPECT_EQ(RunToEnd(version), 0);
    // rfind with position 0 can match only at the start, so 0 means the output begins with this
    // text.
    EXPECT_EQ(version.Out().rfind("MmsScheduler ", 0), 0u) << version.Out();
}

TEST_F(Program, BadArgumentsNameTheProblemPointToHelpAndExitTwo)
{
    // Each entry pairs the arguments with the problem text; the prefix and the pointer to --help
    // around it are the same for all and are added in the loop.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"list", "x"}, "unexpected argument: x"},
        {{"--dir"}, "--dir: a value is missing"},
        {{"record", "radio", "127.0.0.10"}, "record needs --minutes N or --seconds N"},
        {{"--headless", "list"}, "--headless does not go with list"},
        {{"record", "radio", "--seconds", "1"}, "record radio: the address is missing"},
        {{"add", "--minutes"}, "--minutes: a value is missing"},
        {{"record", "url", "ftp://127.0.0.14/a.mp3", "--seconds", "1"},
         "record url: the URL must be http://HOST/... or https://HOST/..."},
    };
    for (const auto& [args, problem] : cases) {
        ChildProcess child = Run(args);
        EXPECT_EQ(RunToEnd(child), 2) << ::testing::PrintToString(args);
        EXPECT_EQ(child.Err(), "MmsScheduler: " + problem + "\nTry 'MmsScheduler --help'.\n")
            << ::testing::PrintToString(args);
        EXPECT_EQ(child.Out(), "") << ::testing::PrintToString(args);
    }
}

TEST_F(Program, AFolderThatDoesNotExistIsAClearError)
{
    const std::string missing = work.File("no_such_folder");
    for (const char* mode : {"--headless", "list"}) {
        ChildProcess child = Run({"--dir", missing, mode});
        EXPECT_EQ(RunToEnd(child), 1) << mode;
        EXPECT_NE(child.Err().find(missing + " does not exist"), std::string::npos) << child.Err();
        // A mistyped folder must not be created on the way to the error.
        EXPECT_FALSE(Exists(missing));
    }
}

TEST_F(Program, ListPrintsTheDefaultsAndWritesNothing)
{
    ChildProcess child = Run({"--dir", work.Path(), "list"});
    EXPECT_EQ(RunToEnd(child), 0) << child.Err();
    const std::string out = list_columns::Tabbed(child.Out());
    EXPECT_NE(out.find("1\tOrvan_Drill\t"
                       "\xEC\x9B\x94\xED\x99\x94\xEC\x88\x98\xEB\xAA\xA9\xEA\xB8\x88\xED\x86\xA0"  // 월화수목금토
                       "\t05:40\t20"),
              std::string::npos)
        << out;
    for (const char* row : {"2\tKetrim\t", "3\tZonami\t", "4\tPelurin\t"}) {
        EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out;
    }
    // No fifth row. The search covers the whole output, so it also relies on no field of the
    // defaults ending in 5 before a tab.
    EXPECT_EQ(out.find("5\t"), std::string::npos) << out;
    EXPECT_TRUE(Names(work.Path()).empty()) << ::testing::PrintToString(Names(work.Path()));
}

TEST_F(Program, HeadlessWritesTheDefaultsRunsUntilTermAndRefusesASecond)
{
    const std::string cfg = work.File("MmsScheduler.cfg");
    ChildProcess first = Run({"--headless", "--dir", work.Path()});
    // The file is polled for its full size, because it may not exist yet or may be only partly
    // written when first looked at.
    ASSERT_TRUE(WaitUntil([&] { return SizeOf(cfg) == 2424; }, 20000)) << first.Err();
    // The second instance is started only after this line appears, so that it meets a scheduler
    // that is already up.
    ASSERT_TRUE(WaitUntil([&] { return first.Out().find("4 schedules") != std::string::npos; }, 20000))
        << first.Out();

    ChildProcess second = Run({"--headless", "--dir", work.Path()});
    EXPECT_EQ(RunToEnd(second), 1);
    EXPECT_NE(second.Err().find("in use"), std::string::npos) << second.Err();
    // The refused instance must disturb neither the running one nor its file.
    EXPECT_TRUE(first.Running()) << "the first instance must keep running";
    EXPECT_EQ(SizeOf(cfg), 2424);

    first.Signal(SIGTERM);
    // WaitExit gives -1 for a child killed by a signal, so 0 shows that the program caught SIGTERM
    // and ended by itself.
    EXPECT_EQ(first.WaitExit(20000), 0) << first.Err();

    // With the first gone the folder is free again.
    ChildProcess third = Run({"--headless", "--dir", work.Path()});
    ASSERT_TRUE(WaitUntil([&] { return third.Out().find("4 schedules") != std::string::npos; }, 20000))
        << third.Err();
    // SIGINT must end it as cleanly as SIGTERM did above.
    third.Signal(SIGINT);
    EXPECT_EQ(third.WaitExit(20000), 0) << third.Err();
}

TEST_F(Program, ABadSettingsLineIsReportedAndTheProgramRunsOn)
{
    const std::string conf = work.File("MmsScheduler.conf");
    const std::string text = "radio_server_address = 127.0.0.19\n"
                             "mms_url_template_1 = mms://127.0.0.19/%s.asf\n"
                             "volume = 11\n";
    WriteBytes(conf, std::vector<uint8_t>(text.begin(), text.end()));
    ChildProcess child = Run({"--headless", "--dir", work.Path()});
    ASSERT_TRUE(WaitUntil([&] { return child.Out().find("4 schedules") != std::string::npos; }, 20000))
        << child.Err();
    EXPECT_TRUE(child.Running());
    const std::string err = child.Err();
    EXPECT_NE(err.find(conf + ":2: mms_url_template_1: "), std::string::npos) << err;
    EXPECT_NE(err.find(conf + ":3: volume: "), std::string::npos) << err;
    EXPECT_EQ(err.find(":1:"), std::string::npos) << err;
    // The bad lines do not keep the default schedules from being written.
    EXPECT_EQ(SizeOf(work.File("MmsScheduler.cfg")), 2424);
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(20000), 0);
}

// record url runs like record mms: a file named as a job names it, with the
// extension of the URL's path, and none left behind when nothing was
// recorded into it (here nothing answers at the address).
TEST_F(Program, RecordUrlLeavesNoEmptyFile)
{
    ChildProcess child = Run({"record", "url", "http://127.0.0.14:9/live.aac", "--seconds", "1", "--dir", work.Path()});
    EXPECT_EQ(RunToEnd(child), 1) << child.Err();
    EXPECT_NE(child.Err(), "");
    // Only names starting with "record_" are ruled out; other files the run may leave in the
    // folder do not matter here.
    for (const std::string& name : Names(work.Path())) {
        EXPECT_EQ(name.rfind("record_", 0), std::string::npos) << name;
    }
}
