// One folder, whichever way the program starts: the user folder
// ~/MmsScheduler is the default of a command typed in ~, of the headless mode
// started with the user unit's own start line, and of `record` typed in any
// other folder; a schedule file of an older run beside it is named.
#include "history.h"
#include "radio_sim.h"
#include "reliability_media.h"
#include "schedule_file.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace reliability;
using test_support::ChildProcess;

const std::string kHeadlessAt = HEADLESS_AT_BINARY;

// The arguments the user unit starts the program with, after the program.
std::vector<std::string> UnitArguments()
{
    std::ifstream unit(MMS_UNIT_TEMPLATE);
    std::string line;
    while (std::getline(unit, line) && line.rfind("ExecStart=", 0) != 0) {
    }
    std::istringstream words(line.substr(line.find('=') + 1));
    std::vector<std::string> args;
    for (std::string word; words >> word;) {
        args.push_back(word);
    }
    EXPECT_FALSE(args.empty()) << "no ExecStart line in " << MMS_UNIT_TEMPLATE;
    EXPECT_EQ(args.empty() ? "" : args[0], "@MMS_INSTALLED_PROGRAM@");
    return args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end());
}

std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class OneFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(temp.Path().empty());
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    }

    // args run as from a shell in the folder cwd: HOME is set, MMS_DIR is not.
    // With stop_when, a SIGTERM once it holds, as a user's stop.
    Outcome RunIn(const std::string& cwd, std::vector<std::string> args, const std::function<bool()>& stop_when = {})
    {
        ChildProcess child(logs.File("run" + std::to_string(runs++)), [&] {
            setenv("HOME", home.c_str(), 1);
            unsetenv("MMS_DIR");
            if (chdir(cwd.c_str()) != 0) {
                return 126;
            }
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            return 127;
        });
        if (stop_when) {
            test_support::WaitUntil(stop_when, 30000);
            child.Signal(SIGTERM);
        }
        Outcome r;
        r.status = child.WaitExit(40000);
        r.out = child.Out();
        r.err = child.Err();
        return r;
    }
    std::unique_ptr<RadioSimulator> StartRadio(const std::string& address)
    {
        RadioSimConfig config;
        config.address = address;
        config.identification = BuiltInIdentification();
        config.stream = Mp3();
        config.at_end = RadioSimConfig::AtEnd::kLoop;
        config.bytes_per_second = 16000;
        auto sim = std::make_unique<RadioSimulator>(config);
        std::string why;
        EXPECT_TRUE(sim->Start(&why)) << why;
        return sim;
    }

    TempDir temp;
    TempDir logs;
    int runs = 0;
    const std::string home = temp.File("home");
    const std::string user = home + "/MmsScheduler";
};

TEST_F(OneFolder, AScheduleAddedInHomeIsRecordedByTheUnitsHeadlessRun)
{
    ASSERT_FALSE(Mp3().empty()) << "ffmpeg could not make the test MP3";
    const std::string address = test_addresses::kFolderFirst;
    const std::unique_ptr<RadioSimulator> sim = StartRadio(address);
    // At 08:00:50, after the built-in schedules' mornings and ten seconds
    // before the end of the programme's minute: it starts late and records those.
    const time_t start = ClockStart(2 * 3600 + 50);

    Outcome r = RunIn(home, {MMS_PROGRAM, "add", "--title", "News", "--type", "radio", "--days", "daily", "--start",
                         "8:00", "--minutes", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added 5: 'News'\n");
    EXPECT_EQ(ListFiles(home), std::vector<std::string>{"MmsScheduler"});
    struct stat st {};
    ASSERT_EQ(stat(user.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ofstream(user + "/" + kSettingsFileName) << "radio_server_address = " << address << "\n";

    r = RunIn(home, {MMS_PROGRAM, "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "schedules in " + user);
    EXPECT_TRUE(Contains(r.out, "\n5   News")) << r.out;

    // A user's systemd runs the unit in the user's home. Stopped once the
    // recording holds a second of the programme.
    std::vector<std::string> line = {kHeadlessAt, std::to_string(static_cast<long long>(start))};
    for (const std::string& a : UnitArguments()) {
        line.push_back(a);
    }
    const std::string file = user + "/News_2026년_12월_21일.mp3";
    r = RunIn(home, line, [&] {
        struct stat st {};
        return stat(file.c_str(), &st) == 0 && st.st_size > 16000;
    });
    sim->Stop();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "MmsScheduler: the working folder is " + user) << r.out;
    EXPECT_TRUE(Contains(r.out, "\nMmsScheduler: 5 schedules; recording until stopped\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "recording started: News (type 0) -> " + file + "\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, " bytes, stopped\n")) << r.out;
    EXPECT_EQ(ListFiles(home), std::vector<std::string>{"MmsScheduler"});
    std::vector<HistoryEntry> history;
    std::string why;
    ASSERT_TRUE(ReadHistory(user, &history, &why)) << why;
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].record.title, "News");
    EXPECT_EQ(history[0].record.file, file);
    EXPECT_GT(history[0].record.bytes, 16000);
}

TEST_F(OneFolder, RecordInAnotherFolderLeavesNothingThere)
{
    ASSERT_FALSE(Mp3().empty()) << "ffmpeg could not make the test MP3";
    const std::string address = test_addresses::From(test_addresses::kFolderFirst, 1);
    const std::unique_ptr<RadioSimulator> sim = StartRadio(address);
    const std::string elsewhere = temp.File("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    const Outcome r = RunIn(elsewhere, {MMS_PROGRAM, "record", "radio", address, "--seconds", "2"});
    sim->Stop();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "recording into " + user + "/record_")) << r.out;
    EXPECT_EQ(ListFiles(elsewhere), std::vector<std::string>{});
    const std::vector<std::string> kept = Sorted(ListFiles(user));
    ASSERT_EQ(kept.size(), 3u) << ::testing::PrintToString(kept);
    EXPECT_EQ(kept[0], "MmsScheduler.cfg.lock");
    EXPECT_EQ(kept[1], "MmsScheduler.history");
    EXPECT_EQ(kept[2].rfind("record_", 0), 0u) << kept[2];
}

// Each command says it once; --dir . takes that folder and says nothing.
TEST_F(OneFolder, SchedulesOfAnOlderRunBesideTheUserFolderAreNamed)
{
    const std::string old = temp.File("old");
    ASSERT_EQ(mkdir(old.c_str(), 0755), 0);
    ASSERT_TRUE(test_support::WriteBytes(old + "/" + kConfigFileName, {'x'}));
    const std::string line = "MmsScheduler: " + old + " also holds schedules; this program uses " + user + "\n";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"list"}, {"history"}, {"show", "1"},
          {"add", "--title", "A", "--type", "mms1", "--days", "mon", "--start", "5:00", "--minutes", "1"}}) {
        std::vector<std::string> args = {MMS_PROGRAM};
        args.insert(args.end(), command.begin(), command.end());
        const Outcome r = RunIn(old, args);
        EXPECT_EQ(r.status, 0) << command[0] << ": " << r.err;
        EXPECT_EQ(r.err, line) << command[0];
    }
    Outcome r = RunIn(old, {MMS_PROGRAM, "--dir", ".", "history"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = RunIn(user, {MMS_PROGRAM, "list"});
    EXPECT_EQ(r.err, "") << "the user folder's own schedules";
    r = RunIn(old, {MMS_PROGRAM, "--help"});
    EXPECT_TRUE(Contains(r.out, "\nThe working folder here: " + user + "\n")) << r.out;
}

}  // namespace
