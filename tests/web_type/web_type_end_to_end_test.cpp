// Internet radio (type 3) through the program as a user runs it, against the
// web simulator: a live stream on when the scheduler starts, an HLS entry
// that comes due while it runs, the missed days of an on-demand programme,
// and `record url` of an HLS stream and of a missing one.

#include "test_addresses.h"
#include "support/file_bytes.h"
#include "support/process.h"
#include "history.h"
#include "missed_recordings.h"
#include "output_names.h"
#include "reliability/reliability_support.h"
#include "schedule_item.h"
#include "source_types.h"
#include "support/schedule_file.h"
#include "web/web_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

using test_support::ChildProcess;
using test_support::WaitUntil;

namespace {

using reliability::EveryDay;
using reliability::ListFiles;
using reliability::RunOptions;
using reliability::RunProgram;
using reliability::RunResult;
using test_support::TempDir;

// Hosts of this folder's range in the address table.
enum Address { kLive = 246, kDueNow, kCatchUp, kRecordHls, kRecordMissing };

const std::string kProgram = MMS_SCHEDULER_BINARY;

std::unique_ptr<WebSimulator> StartSimulator(Address address, std::string* why)
{
    std::string media;
    if (!web_test::SharedMedia(&media, why)) {
        return nullptr;
    }
    WebSimConfig config;
    config.address = test_addresses::At(address);
    config.media_folder = media;
    config.hold_ms = 8000;
    auto sim = std::make_unique<WebSimulator>(config);
    return sim->Start(why) ? std::move(sim) : nullptr;
}

struct tm LocalAt(time_t t)
{
    struct tm local {};
    localtime_r(&t, &local);
    return local;
}

ScheduleItem WebEntry(const char* title, const struct tm& at, const std::string& url)
{
    ScheduleItem item = EveryDay(kWebRadioType, title, at.tm_hour, at.tm_min);
    SetScheduleUrl(url, &item);
    return item;
}

// The file a schedule records into on the day of `day`, with its extension
// replaced by `extension` (".ts") when one is given.
std::string FileOf(const TempDir& dir, const ScheduleItem& item, const struct tm& day, const std::string& extension = "")
{
    const std::string name = FileSystemName(OutputNameCp949(item, day.tm_year + 1900, day.tm_mon + 1, day.tm_mday));
    return dir.File(extension.empty() ? name : WithExtension(name, extension));
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::vector<HistoryEntry> History(const TempDir& dir)
{
    std::vector<HistoryEntry> history;
    std::string why;
    EXPECT_TRUE(ReadHistory(dir.Path(), &history, &why)) << why;
    return history;
}

// Every file of the folder with one of the media extensions.
std::vector<std::string> MediaFiles(const TempDir& dir)
{
    std::vector<std::string> media;
    for (const std::string& name : ListFiles(dir.Path())) {
        for (const char* ext : {".mp3", ".ts", ".aac", ".m4a", ".ogg", ".m3u8"}) {
            const size_t n = strlen(ext);
            if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) {
                media.push_back(name);
            }
        }
    }
    std::sort(media.begin(), media.end());
    return media;
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

void ExpectPlays(const std::string& path, double seconds)
{
    EXPECT_NEAR(web_test::ProbeSeconds(path), seconds, 2.0) << path;
    EXPECT_EQ(web_test::DecodeErrors(path), "") << path;
}

TEST(WebTypeEndToEnd, ALiveStreamOnAtTheStartIsRecordedToTheEndOfItsWindow)
{
    std::string why;
    const std::unique_ptr<WebSimulator> sim = StartSimulator(kLive, &why);
    ASSERT_NE(sim, nullptr) << why;
    TempDir dir;
    // Began last minute and ends with this one: the rest of it, ten seconds.
    const time_t now = reliability::ClockStart(50);
    const int seconds_left = 60 - LocalAt(now).tm_sec;
    const struct tm began = LocalAt(now - 60);
    const std::string url = sim->BaseUrl() + "/stream.mp3";
    ScheduleItem live = WebEntry("Live", began, url);
    live.duration_min = 2;
    ASSERT_TRUE(test_support::WriteBytes(dir.File("MmsScheduler.cfg"), test_support::ScheduleFileBytes({live})));

    RunOptions o;
    o.bound_s = 40;
    o.term_when_out_has = {"recording ended: Live: "};
    const RunResult r = RunProgram(reliability::HeadlessAt(now, dir.Path()), dir.File("run"), o);
    sim->Stop();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string path = FileOf(dir, live, began);
    EXPECT_NE(r.out.find("recording started: Live (type 3) -> " + path + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("recording ended: Live: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" bytes, complete\n"), std::string::npos) << r.out << r.err;  // not renamed: no name
    EXPECT_EQ(MediaFiles(dir), std::vector<std::string>{path.substr(dir.Path().size() + 1)});
    ExpectPlays(path, seconds_left);

    const std::vector<HistoryEntry> history = History(dir);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].ended);
    EXPECT_EQ(history[0].record.kind, "late");
    EXPECT_EQ(history[0].record.type, kWebRadioType);
    EXPECT_EQ(history[0].record.source, url);
    EXPECT_EQ(history[0].record.file, path);
    EXPECT_EQ(history[0].record.outcome, "complete");
    EXPECT_EQ(sim->Violations(), std::vector<std::string>());
}

TEST(WebTypeEndToEnd, AnHlsEntryDueWhileTheSchedulerRunsEndsInTheFileOfItsOwnKind)
{
    std::string why;
    const std::unique_ptr<WebSimulator> sim = StartSimulator(kDueNow, &why);
    ASSERT_NE(sim, nullptr) << why;
    TempDir dir;
    const time_t start = reliability::ClockStart();
    const struct tm now = LocalAt(start);
    const std::string url = sim->BaseUrl() + "/vod/index.m3u8";
    const ScheduleItem hls = WebEntry("Hls", now, url);
    ASSERT_TRUE(test_support::WriteBytes(dir.File("MmsScheduler.cfg"), test_support::ScheduleFileBytes({hls})));

    RunOptions o;
    o.bound_s = 40;
    o.term_when_out_has = {"recording ended: Hls: "};
    const RunResult r = RunProgram(reliability::HeadlessAt(start, dir.Path()), dir.File("run"), o);
    sim->Stop();
    EXPECT_EQ(r.status, 0) << r.err;
    // Named by its URL first, then by what the playlist holds, then tidied
    // from MPEG-TS into MP4.
    const std::string path = FileOf(dir, hls, now, ".m4a");
    EXPECT_NE(r.out.find("recording started: Hls (type 3) -> " + FileOf(dir, hls, now) + "\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("recording ended: Hls: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" bytes, complete -> " + path + "\n"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(Exists(FileOf(dir, hls, now))) << "the provisional name is left";
    EXPECT_EQ(MediaFiles(dir), std::vector<std::string>{path.substr(dir.Path().size() + 1)});
    ExpectPlays(path, 6);

    const std::vector<HistoryEntry> history = History(dir);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].record.kind, "scheduled");
    EXPECT_EQ(history[0].record.type, kWebRadioType);
    EXPECT_EQ(history[0].record.file, path);
    EXPECT_EQ(history[0].record.outcome, "complete");
    EXPECT_EQ(sim->RequestsOf("/vod/index.m3u8"), 1);
    EXPECT_EQ(sim->Violations(), std::vector<std::string>());
}

std::string DatedPlaylist(const struct tm& day)
{
    char path[48];
    snprintf(path, sizeof path, "/dated/%02d%02d/index.m3u8", day.tm_mon + 1, day.tm_mday);
    return path;
}

TEST(WebTypeEndToEnd, TheMissedDaysOfAnOnDemandUrlAreCaughtUp)
{
    std::string why;
    const std::unique_ptr<WebSimulator> sim = StartSimulator(kCatchUp, &why);
    ASSERT_NE(sim, nullptr) << why;
    TempDir dir;
    const time_t now = time(nullptr);
    const struct tm due = LocalAt(now - 30 * 60);
    const struct tm day_before = LocalAt(now - 30 * 60 - 24 * 3600);
    const struct tm two_days_before = LocalAt(now - 30 * 60 - 48 * 3600);
    const ScheduleItem daily = WebEntry("Daily", due, sim->BaseUrl() + "/dated/%02d%02d/index.m3u8");
    ASSERT_TRUE(test_support::WriteBytes(dir.File("MmsScheduler.cfg"), test_support::ScheduleFileBytes({daily})));
    ASSERT_TRUE(WriteLastRun(dir.Path(), now - 47 * 3600));

    ChildProcess child = ChildProcess::Exec(dir.File("run"), {kProgram, "--dir", dir.Path(), "--headless"});
    ASSERT_TRUE(child.Started());
    const bool both = WaitUntil([&] { return reliability::CountLines(child.Out(), "recording ended: ") >= 2; }, 40000);
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(20000), 0) << child.Err();
    sim->Stop();
    ASSERT_TRUE(both) << child.Out() << child.Err();
    const std::string out = child.Out();
    EXPECT_EQ(reliability::CountLines(out, "recording ended: Daily: "), 2) << out;
    EXPECT_EQ(reliability::CountLines(out, "recording started: Daily (type 3) -> "), 2) << out;
    EXPECT_EQ(reliability::CountLines(child.Err(), "MmsScheduler: catching up: Daily "), 2) << child.Err();

    // Each date's programme fetched once, into the file of its date; no other date.
    EXPECT_EQ(sim->RequestsOf(DatedPlaylist(day_before)), 1);
    EXPECT_EQ(sim->RequestsOf(DatedPlaylist(due)), 1);
    EXPECT_EQ(sim->RequestsOf(DatedPlaylist(two_days_before)), 0);
    const std::vector<std::string> files = {FileOf(dir, daily, day_before, ".m4a"), FileOf(dir, daily, due, ".m4a")};
    for (const std::string& f : files) {
        EXPECT_EQ(Count(out, " bytes, complete -> " + f + "\n"), 1) << out;
        ExpectPlays(f, 6);
    }
    const std::vector<HistoryEntry> history = History(dir);
    ASSERT_EQ(history.size(), 2u);
    for (size_t i = 0; i < history.size(); ++i) {
        EXPECT_EQ(history[i].record.kind, "catch-up");
        EXPECT_EQ(history[i].record.type, kWebRadioType);
        EXPECT_EQ(history[i].record.outcome, "complete");
        EXPECT_EQ(history[i].record.file, files[i]) << "the older programme first";
    }
    std::vector<std::string> names;
    for (const std::string& f : files) {
        names.push_back(f.substr(dir.Path().size() + 1));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(MediaFiles(dir), names);
    EXPECT_EQ(sim->Violations(), std::vector<std::string>());
}

// The history's file names of a recording, in the order of its lines.
std::vector<std::string> HistoryFileNames(const TempDir& dir)
{
    std::vector<std::string> names;
    std::ifstream lines(dir.File(kHistoryFileName));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        for (size_t start = 0, tab = 0; tab != std::string::npos; start = tab + 1) {
            tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        }
        names.push_back(fields[0] + " " + fields.at(7).substr(dir.Path().size() + 1));
    }
    return names;
}

TEST(WebTypeEndToEnd, RecordUrlNamesTheFileByWhatItReceivesAndTidiesIt)
{
    struct Case {
        const char* settings;
        const char* extension;  // of the file at the end
        std::vector<std::string> lines;  // of the history, with the file each names
    };
    const Case cases[] = {
        // MPEG-TS with AAC becomes MP4, under the name of what it holds.
        {"", ".m4a", {"started .mp3", "renamed .ts", "renamed .m4a", "ended .m4a"}},
        {"tidy_files = no\n", ".ts", {"started .mp3", "renamed .ts", "ended .ts"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        std::string why;
        const std::unique_ptr<WebSimulator> sim = StartSimulator(kRecordHls, &why);
        ASSERT_NE(sim, nullptr) << why;
        TempDir dir;
        std::ofstream(dir.File("MmsScheduler.conf")) << c.settings;
        const std::string url = sim->BaseUrl() + "/vod/index.m3u8";
        RunOptions o;
        o.bound_s = 40;
        const RunResult r = RunProgram({kProgram, "record", "url", url, "--seconds", "20", "--dir", dir.Path()},
                                       dir.File("run"), o);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> media = MediaFiles(dir);
        ASSERT_EQ(media.size(), 1u) << r.out;
        const std::string name = media[0];
        const std::string base = name.substr(0, name.rfind('.'));
        EXPECT_EQ(name.substr(0, 7), "record_");
        EXPECT_EQ(name.substr(base.size()), c.extension);
        const std::string path = dir.File(name);
        // Named by its URL first; the end line names the file it was renamed to.
        EXPECT_EQ(r.out.find("recording into " + dir.File(base + ".mp3") + "\n"), 0u) << r.out;
        EXPECT_NE(r.out.find("\nrecording ended: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" bytes, complete -> " + path + "\n"), std::string::npos) << r.out;
        ExpectPlays(path, 6);
        std::vector<std::string> expected;
        for (const std::string& line : c.lines) {
            expected.push_back(line.substr(0, line.find(' ')) + " " + base + line.substr(line.find(' ') + 1));
        }
        EXPECT_EQ(HistoryFileNames(dir), expected);
        const std::vector<HistoryEntry> history = History(dir);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].record.kind, "record");
        EXPECT_EQ(history[0].record.type, kWebRadioType);
        EXPECT_EQ(history[0].record.file, path);
        EXPECT_EQ(history[0].record.outcome, "complete");
        EXPECT_EQ(history[0].record.notes, "");
        EXPECT_EQ(static_cast<size_t>(history[0].record.bytes), test_support::ReadAll(path).size());
        sim->Stop();
        EXPECT_EQ(sim->Violations(), std::vector<std::string>());
    }
}

TEST(WebTypeEndToEnd, RecordUrlOfAMissingStreamSaysWhyAndLeavesNoFile)
{
    std::string why;
    const std::unique_ptr<WebSimulator> sim = StartSimulator(kRecordMissing, &why);
    ASSERT_NE(sim, nullptr) << why;
    TempDir dir;
    RunOptions o;
    o.bound_s = 30;
    const RunResult r = RunProgram(
        {kProgram, "record", "url", sim->BaseUrl() + "/gone.mp3", "--seconds", "3", "--dir", dir.Path()},
        dir.File("run"), o);
    sim->Stop();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string reason = "HTTP 404 from " + test_addresses::At(kRecordMissing);
    EXPECT_NE(r.err.find("MmsScheduler: " + reason + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(reason), r.err.rfind(reason)) << "the reason once:\n" << r.err;
    EXPECT_EQ(MediaFiles(dir), std::vector<std::string>());
    EXPECT_EQ(sim->Violations(), std::vector<std::string>());
}

}  // namespace
