// What a recording leaves behind, through the program as a user runs it: the
// end line with its reason, the file (a recording that wrote nothing leaves
// none), the two history lines and what `history` shows of them; and how
// few lines a recording prints without --verbose.
#include "mms_sim_server.h"
#include "live_radio.h"
#include "radio_sim.h"
#include "reliability_media.h"
#include "reliability_support.h"
#include "history.h"
#include "schedule_file.h"
#include "settings.h"
#include "support/schedule_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sys/file.h>
#include <memory>

namespace {

using namespace reliability;

enum class Server { kNone, kRadio, kRadioPaced, kMms, kMmsPingsOnly };
enum class FileLeft { kRemoved, kMedia, kHeaderOnly };

struct RecordRow {
    const char* name;
    const char* kind;  // "radio" or "mms"
    int address;
    Server server;
    int seconds;
    int term_after_ms;  // -1: not stopped
    int exit_status;
    const char* outcome;
    std::string reason;  // as the end line and the history give it, @ for the address
    FileLeft file;
};

void PrintTo(const RecordRow& r, std::ostream* os) { *os << r.name; }

// The fields of the first recording `history` lists, by the names of its title row.
std::map<std::string, std::string> FirstHistoryRow(const std::string& out)
{
    auto split = [](const std::string& line) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            fields.push_back(line.substr(start, tab - start));
        }
        fields.push_back(line.substr(start));
        return fields;
    };
    const size_t nl = out.find('\n');
    const std::vector<std::string> names = split(out.substr(0, nl));
    const std::vector<std::string> values = split(out.substr(nl + 1, out.find('\n', nl + 1) - nl - 1));
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
        row[names[i]] = values[i];
    }
    return row;
}

class Servers {
public:
    bool Start(Server server, const std::string& address, std::string* why)
    {
        if (server == Server::kRadio || server == Server::kRadioPaced) {
            RadioSimConfig config;
            config.address = address;
            config.identification = BuiltInIdentification();
            config.stream = Mp3();
            config.bytes_per_second = server == Server::kRadioPaced ? 16000 : 0;
            m_radio = std::make_unique<RadioSimulator>(config);
            return m_radio->Start(why);
        }
        if (server == Server::kMms || server == Server::kMmsPingsOnly) {
            MmsSimOptions o;
            o.address = address;
            o.file = AsfPath();
            o.mode = server == Server::kMms ? MmsSimMode::kNormal : MmsSimMode::kPingOnly;
            m_mms = std::make_unique<MmsSimServer>();
            return m_mms->Start(o, why);
        }
        return true;
    }
    void Stop()
    {
        if (m_radio) {
            m_radio->Stop();
        }
        if (m_mms) {
            m_mms->Stop();
        }
    }

private:
    std::unique_ptr<RadioSimulator> m_radio;
    std::unique_ptr<MmsSimServer> m_mms;
};

class RecordHistory : public testing::TestWithParam<RecordRow> {};

TEST_P(RecordHistory, EndLineFileAndHistoryTellTheSame)
{
    const RecordRow& row = GetParam();
    ASSERT_FALSE(Mp3().empty() || AsfPath().empty()) << "ffmpeg could not make the test media";
    const std::string address = Address(row.address);
    Servers servers;
    std::string why;
    ASSERT_TRUE(servers.Start(row.server, address, &why)) << why;
    TempDir dir;
    const std::string file = dir.File(std::string("out.") + (std::string(row.kind) == "radio" ? "mp3" : "asf"));
    const std::string source = std::string(row.kind) == "radio" ? address : "mms://" + address + "/clip.asf";
    RunOptions o;
    o.bound_s = row.seconds + 30;
    o.term_after_ms = row.term_after_ms;
    const RunResult r = RunProgram({ProgramBinary(), "--dir", dir.Path(), "record", row.kind, source, "--seconds",
                                    std::to_string(row.seconds), "-o", file},
                                   dir.File("run"), o);
    servers.Stop();
    EXPECT_EQ(r.status, row.exit_status) << r.err;

    std::string reason = row.reason;
    if (const size_t at = reason.find('@'); at != std::string::npos) {
        reason.replace(at, 1, address);
    }
    struct stat st {};
    const bool exists = lstat(file.c_str(), &st) == 0;
    EXPECT_EQ(exists, row.file != FileLeft::kRemoved) << "a recording that wrote nothing leaves no file";
    const int64_t bytes = exists ? st.st_size : 0;
    if (row.file == FileLeft::kMedia) {
        EXPECT_GT(bytes, 1000);
    }
    EXPECT_TRUE(Contains(r.out, "recording ended: " + std::to_string(bytes) + " bytes, " + row.outcome + "\n"))
        << r.out;
    if (!reason.empty()) {
        EXPECT_TRUE(Contains(r.err, "MmsScheduler: " + reason + "\n")) << r.err;
    }

    const std::string text = ReadText(dir.File("MmsScheduler.history"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    const RunResult h = RunProgram({ProgramBinary(), "--dir", dir.Path(), "history", "--wide"}, dir.File("history"), RunOptions{});
    ASSERT_EQ(h.status, 0) << h.err;
    std::map<std::string, std::string> shown = FirstHistoryRow(h.out);
    EXPECT_EQ(shown["kind"], "record");
    EXPECT_EQ(shown["source"], source);
    EXPECT_EQ(shown["file"], file);
    EXPECT_EQ(shown["bytes"], std::to_string(bytes));
    EXPECT_EQ(shown["outcome"], row.outcome);
    EXPECT_EQ(shown["reason"], reason);
    EXPECT_EQ(shown["started"].size(), 25u) << shown["started"];
    EXPECT_EQ(shown["ended"].size(), 25u) << shown["ended"];
}

const RecordRow kRecordRows[] = {
    {"radio_complete", "radio", 152, Server::kRadio, 3, -1, 0, "complete", "", FileLeft::kMedia},
    {"radio_no_server", "radio", 153, Server::kNone, 3, -1, 1, "failed",
     "connect(): Connection refused (@:5056)", FileLeft::kRemoved},
    {"radio_stopped", "radio", 157, Server::kRadioPaced, 30, 2500, 0, "stopped", "", FileLeft::kMedia},
    {"mms_complete", "mms", 154, Server::kMms, 10, -1, 0, "complete", "", FileLeft::kMedia},
    {"mms_no_server", "mms", 155, Server::kNone, 3, -1, 1, "failed", "connect(): Connection refused (@:1755)",
     FileLeft::kRemoved},
    {"mms_header_only", "mms", 156, Server::kMmsPingsOnly, 2, -1, 1, "nothing received",
     "the server sent no data packet (@:1755)", FileLeft::kHeaderOnly},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, RecordHistory, testing::ValuesIn(kRecordRows),
                         [](const testing::TestParamInfo<RecordRow>& i) { return std::string(i.param.name); });

// A scheduled recording whose server refuses its file: the headless end line
// names it, the empty file is gone and the history says the same. (A server
// that is not there is waited for until the start minute is over.)
TEST(ScheduledHistory, AFailedScheduleIsInTheEndLineAndTheHistory)
{
    const std::string address = Address(158);
    MmsSimOptions mo;
    mo.address = address;
    mo.file = AsfPath();
    mo.mode = MmsSimMode::kRefuse;
    MmsSimServer sim;
    std::string why;
    ASSERT_TRUE(sim.Start(mo, &why)) << why;
    TempDir dir;
    std::ofstream(dir.File(kSettingsFileName)) << "mms_url_template_1 = mms://" << address << "/a_%02d%02d.asf\n";
    const time_t start = ClockStart();
    const struct tm local = LocalAt(start);
    ScheduleItem item{};
    item.type = 1;
    item.enabled = 1;
    for (int& d : item.weekday) {
        d = 1;
    }
    snprintf(item.title, sizeof item.title, "news");
    item.hour = local.tm_hour;
    item.minute = local.tm_min;
    item.duration_min = 1;
    ASSERT_TRUE(test_support::WriteBytes(dir.File(kConfigFileName), test_support::ScheduleFileBytes({item})));
    RunOptions o;
    o.bound_s = 40;
    o.term_when_out_has = {"recording ended: news: "};
    const RunResult r = RunProgram(HeadlessAt(start, dir.Path()), dir.File("run"), o);
    sim.Stop();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string reason = "server refused the file (" + address + ":1755)";
    EXPECT_TRUE(Contains(r.out, "recording ended: news: 0 bytes, failed: " + reason + "\n")) << r.out;
    const RunResult h = RunProgram({ProgramBinary(), "--dir", dir.Path(), "history", "--wide", "--last", "1"}, dir.File("h"),
                                   RunOptions{});
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(std::count(h.out.begin(), h.out.end(), '\n'), 2) << "the title row and one recording:\n" << h.out;
    std::map<std::string, std::string> shown = FirstHistoryRow(h.out);
    EXPECT_EQ(shown["kind"], "scheduled");
    EXPECT_EQ(shown["title"], "news");
    EXPECT_EQ(shown["type"], "1");
    EXPECT_EQ(shown["outcome"], "failed");
    EXPECT_EQ(shown["reason"], reason);
    EXPECT_EQ(shown["source"].rfind("mms://" + address + "/a_", 0), 0u) << shown["source"];
    struct stat st {};
    EXPECT_NE(lstat(shown["file"].c_str(), &st), 0) << shown["file"] << " is left behind";
}

// A started line without its end: running while its file is claimed, else
// interrupted (the recording died), each with its file's size now; a renamed
// line moves the recording to its new file. Newest first, --last and --json.
TEST(HistoryCommand, ARecordingWithoutItsEndLine)
{
    TempDir dir;
    const std::string live = dir.File("live.mp3");
    const std::string renamed = dir.File("live.ts");
    const std::string dead = dir.File("dead.mp3");
    auto line = [](const char* event, const std::string& id, const std::string& file) {
        return std::string(event) + "\t" + id + "\trecord\trecord\t3\t2026-12-24\thttp://127.0.0.1/a.mp3\t" + file +
               "\t2026-12-24T10:00:00+09:00\t\t\t\t\n";
    };
    const std::string text =
        line("started", "1-1-1", dead) + line("started", "1-1-2", live) + line("renamed", "1-1-2", renamed);
    ASSERT_TRUE(test_support::WriteBytes(dir.File("MmsScheduler.history"), std::vector<uint8_t>(text.begin(), text.end())));
    ASSERT_TRUE(test_support::WriteBytes(dead, {1, 2, 3}));
    ASSERT_TRUE(test_support::WriteBytes(renamed, {1, 2, 3, 4, 5}));
    const int fd = open(renamed.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);  // as a running recording holds its file

    const RunResult all = RunProgram({ProgramBinary(), "--dir", dir.Path(), "history", "--wide"}, dir.File("a"), RunOptions{});
    close(fd);
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_TRUE(Contains(all.out, renamed + "\t5\trunning\t\t\t\n") &&
                Contains(all.out, dead + "\t3\tinterrupted\t\t\t\n"))
        << all.out;
    EXPECT_FALSE(Contains(all.out, live + "\t")) << all.out;
    EXPECT_LT(all.out.find(renamed), all.out.find(dead)) << "newest first";
    const RunResult json = RunProgram({ProgramBinary(), "--dir", dir.Path(), "history", "--json", "--last", "1"},
                                      dir.File("j"), RunOptions{});
    ASSERT_EQ(json.status, 0) << json.err;
    // Once nothing holds it, the renamed recording is interrupted too, with its size.
    EXPECT_TRUE(Contains(json.out, "\"file\": \"" + renamed + "\"")) << json.out;
    EXPECT_TRUE(Contains(json.out, "\"ended\": null, \"bytes\": 5, \"outcome\": \"interrupted\"")) << json.out;
    EXPECT_FALSE(Contains(json.out, dead)) << json.out;
}

// A recording whose file retention removed: "removed" where the size would
// be, and why in the removed column; a failed after-recording command in its reason.
TEST(HistoryCommand, ARemovedRecordingSaysWhy)
{
    TempDir dir;
    RecordingHistory history(dir.Path());
    HistoryRecord r;
    r.id = "1-1-1";
    r.kind = "scheduled";
    r.title = "News";
    r.file = dir.File("News.mp3");
    r.start = "2026-12-24T10:00:00+09:00";
    std::string why;
    ASSERT_TRUE(history.Started(r, &why)) << why;
    r.end = "2026-12-24T11:00:00+09:00";
    r.bytes = 2048;
    r.outcome = "complete";
    ASSERT_TRUE(history.Ended(r, &why)) << why;
    ASSERT_TRUE(history.AfterRecordingFailed(r, "after-recording command failed: exit status 1", &why)) << why;
    ASSERT_TRUE(history.Removed(r, "older than 7 days", &why)) << why;

    const RunResult shown = RunProgram({ProgramBinary(), "--dir", dir.Path(), "history"}, dir.File("s"), RunOptions{});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(Contains(shown.out, "  complete  removed  after-recording command failed: ")) << shown.out;
    const RunResult wide =
        RunProgram({ProgramBinary(), "--dir", dir.Path(), "history", "--wide"}, dir.File("w"), RunOptions{});
    ASSERT_EQ(wide.status, 0) << wide.err;
    EXPECT_TRUE(Contains(wide.out, "\t2048\tcomplete\tafter-recording command failed: exit status 1\t\tolder than 7 days\n"))
        << wide.out;
    const RunResult json =
        RunProgram({ProgramBinary(), "--dir", dir.Path(), "history", "--json"}, dir.File("j"), RunOptions{});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(Contains(json.out, "\"notes\": \"\", \"removed\": \"older than 7 days\"}")) << json.out;
}

// Ten seconds of radio print the recording's own two lines and nothing else
// without --verbose.
TEST(QuietRecording, ARecordingOfRadioIsAtMostThreeLines)
{
    ASSERT_FALSE(Mp3().empty()) << "ffmpeg could not make the test MP3";
    const std::string address = Address(159);
    RadioSimulator sim(LiveRadio(address));
    std::string why;
    ASSERT_TRUE(sim.Start(&why)) << why;
    TempDir dir;
    RunOptions o;
    o.bound_s = 40;
    const RunResult r = RunProgram({ProgramBinary(), "--dir", dir.Path(), "record", "radio", address, "--seconds", "10",
                                    "-o", dir.File("ten.mp3")},
                                   dir.File("run"), o);
    sim.Stop();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string all = r.out + r.err;
    EXPECT_LE(std::count(all.begin(), all.end(), '\n'), 3) << all;
    EXPECT_TRUE(Contains(r.out, " bytes, complete\n")) << r.out;
}

}  // namespace
