#include "modes.h"

#include "files.h"
#include "history.h"
#include "output_names.h"
#include "recording_job.h"
#include "recorder_factory.h"
#include "schedule_commands.h"
#include "schedule_store.h"
#include "stop_signal.h"
#include "text_escape.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// ": REASON" after a failure or nothing received that has one.
std::string ReasonSuffix(const RecordingOutcome& outcome)
{
    const bool told = outcome.status == RecordingOutcome::Status::kFailed ||
                      outcome.status == RecordingOutcome::Status::kNothingReceived;
    return told && !outcome.reason.empty() ? ": " + EscapeText(outcome.reason) : "";
}

void PrintJobEvent(const JobEvent& e)
{
    if (e.kind == JobEvent::kStarted) {
        printf("recording started: %s (type %d) -> %s\n", EscapeText(e.title).c_str(), e.type,
               EscapeText(e.path).c_str());
    } else {
        printf("recording ended: %s: %lld bytes, %s%s\n", EscapeText(e.title).c_str(), static_cast<long long>(e.bytes),
               e.outcome.Word(), ReasonSuffix(e.outcome).c_str());
    }
    fflush(stdout);
}

void SplitPath(const std::string& path, std::string* dir, std::string* name)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir->assign(1, '.');  // assign(), not = ".": g++ 12 warns falsely (-Wrestrict) on the latter
        *name = path;
    } else {
        *dir = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

// -o FILE: that file and no other, claimed as a recording's file is.
bool ClaimNamedFile(const std::string& path, int* fd)
{
    const FileClaim claim = ClaimFile(path, fd);
    switch (claim) {
    case FileClaim::kClaimed:
        return true;
    case FileClaim::kLocked:
        PrintProblem(path + " is being recorded by another MmsScheduler");
        return false;
    case FileClaim::kError:
        PrintProblem("cannot create " + path + ": " + strerror(errno));
        return false;
    default:
        break;
    }
    const char* why = claim == FileClaim::kHoldsData ? "holds data"
                      : claim == FileClaim::kLink    ? "is a link, and a recording is never written through one"
                                                     : "is not a regular file";
    PrintProblem(path + " " + why + "; nothing is recorded");
    return false;
}

HistoryRecord RecordHistoryStart(const CommandLine& cl, int32_t type, const std::string& path)
{
    HistoryRecord record;
    record.id = NewHistoryId();
    record.kind = "record";
    record.title = "record";
    record.type = type;
    const time_t now = time(nullptr);
    record.date = IsoLocalTime(now).substr(0, 10);
    record.source = cl.source;
    record.file = AbsolutePath(path);
    record.start = IsoLocalTime(now);
    return record;
}

int RecordInto(const CommandLine& cl, int32_t type, RecordingFile file)
{
    InstallStopHandlers();
    std::string problems;
    const Settings settings = ReadSettings(cl.dir, &problems);
    std::unique_ptr<IRecorder> recorder = MakeRecorderFactory(settings, &ProcessStop(), cl.verbose)(type);
    if (!recorder) {
        fprintf(stderr, "MmsScheduler: no %s recorder is built in\n", cl.record_kind.c_str());
        return 1;
    }
    RecordingHistory history(cl.dir);
    HistoryRecord record = RecordHistoryStart(cl, type, file.path);
    std::string problem;
    const bool written = history.Started(record, &problem);
    if (!written) {
        PrintProblem(problem);
    }
    printf("recording into %s\n", file.path);
    fflush(stdout);
    const RecordingOutcome outcome = recorder->RecordFor(cl.source.c_str(), cl.seconds, file);
    const int64_t bytes = FileSize(file.fd);
    RemoveIfStillEmpty(file.fd, file.path);
    SetHistoryOutcome(outcome, bytes, time(nullptr), &record);
    if (!history.Ended(record, &problem) && written) {
        PrintProblem(problem);
    }
    const std::string reason = ReasonSuffix(outcome);
    if (!reason.empty()) {
        PrintProblem(reason.substr(2));
    }
    printf("recording ended: %lld bytes, %s\n", static_cast<long long>(bytes), outcome.Word());
    return outcome.media_bytes > 0 ? 0 : 1;
}

std::vector<MissedRecording> WhenOf(const std::vector<Occurrence>& occurrences)
{
    std::vector<MissedRecording> when;
    for (const Occurrence& o : occurrences) {
        when.push_back(o.when);
    }
    return when;
}

// One part of the notice at start: its lines on standard error after
// err_prefix, and its text for the window under header ("" when none).
std::string NoticePart(const char* err_prefix, const std::string& header, const std::vector<MissedRecording>& list)
{
    if (list.empty()) {
        return "";
    }
    const std::string lines = DescribeMissedRecordings(list);
    size_t start = 0;
    for (size_t nl; (nl = lines.find('\n', start)) != std::string::npos; start = nl + 1) {
        fprintf(stderr, "MmsScheduler: %s: %s\n", err_prefix, EscapeText(lines.substr(start, nl - start)).c_str());
    }
    std::string text = header + "\n\n" + lines;
    if (const size_t more = UnnamedMissedRecordings(list); more > 0) {
        fprintf(stderr, "MmsScheduler: %s: and %zu more\n", err_prefix, more);
        text += "외 " + std::to_string(more) + "건\n";
    }
    return text;
}

}  // namespace

std::string ReportMissedRecordings(CScheduleStore* store)
{
    const MissedTimePlan plan = store->MissedRecordings();
    std::vector<MissedRecording> late;
    for (const LateStart& l : plan.late_starts) {
        late.push_back(l.occurrence.when);
    }
    std::string text;
    for (const std::string& part :
         {NoticePart("catching up", "꺼져 있는 동안 지난 주문형 프로그램을 지금 다시 받습니다.", WhenOf(plan.catch_ups)),
          NoticePart("starting late", "방송 중인 프로그램을 지금부터 늦게 시작합니다.", late),
          NoticePart("missed while not running", "프로그램이 꺼져 있는 동안 녹음하지 못한 스케쥴이 있습니다.",
                     WhenOf(plan.missed))}) {
        if (!part.empty()) {
            text += (text.empty() ? "" : "\n") + part;
        }
    }
    return text;
}

int RunHeadless(const CommandLine& cl)
{
    return RunHeadless(cl, SessionHooks{});
}

int RunHeadless(const CommandLine& cl, const SessionHooks& hooks)
{
    Session session(cl, hooks);
    if (session.Start(PrintJobEvent) != Session::Failure::kNone) {
        return session.End(1);
    }
    CScheduleStore* store = session.Store();
    ReportMissedRecordings(store);
    printf("MmsScheduler: %d schedules in %s; recording until stopped\n", store->Count(), cl.dir.c_str());
    fflush(stdout);
    ProcessStop().WaitFor(-1);
    return session.End(0);
}

int RunList(const CommandLine& cl)
{
    std::string why;
    if (!CheckFolder(cl.dir, &why)) {
        PrintProblem(why);
        return 1;
    }
    StoreConfig config;
    config.dir = cl.dir;
    config.on_problem = PrintProblem;
    config.start_scheduler = false;
    config.read_only = true;
    CScheduleStore store(config);
    store.Load();
    const TodaysSources sources(cl.dir);
    if (cl.json) {
        PrintSchedulesJson(&store, sources);
        return 0;
    }
    const auto titles = ListColumnTitles();
    printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", titles[0].c_str(), titles[1].c_str(), titles[2].c_str(),
           titles[3].c_str(), titles[4].c_str(), titles[5].c_str(), titles[6].c_str(), titles[7].c_str(),
           titles[8].c_str());
    for (int i = 0; i < store.Count(); ++i) {
        auto cells = ListRowTexts(i, store.At(i), sources);
        for (std::string& cell : cells) {
            cell = EscapeText(cell);  // a tab inside a cell would break the columns
        }
        printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", cells[0].c_str(), cells[1].c_str(), cells[2].c_str(),
               cells[3].c_str(), cells[4].c_str(), cells[5].c_str(), cells[6].c_str(), cells[7].c_str(),
               cells[8].c_str());
    }
    return 0;
}

int RunRecord(const CommandLine& cl)
{
    std::string why;
    if (!CheckFolder(cl.dir, &why)) {
        PrintProblem(why);
        return 1;
    }
    const int32_t type = cl.record_kind == "radio" ? 0 : 1;
    std::string out_dir = cl.dir;
    std::string wanted;
    if (cl.output.empty()) {
        ScheduleItem item{};
        item.type = type;
        snprintf(item.title, sizeof item.title, "record");
        const time_t now = time(nullptr);
        struct tm local {};
        if (localtime_r(&now, &local) != nullptr) {
            wanted = FileSystemName(OutputNameCp949(item, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
        } else {
            wanted = FileSystemName(OutputNameCp949(item, 0, 0, 0));
        }
    } else {
        SplitPath(cl.output, &out_dir, &wanted);
        if (wanted.empty()) {
            fprintf(stderr, "MmsScheduler: -o needs a file name in an existing folder\n");
            return 2;
        }
        if (!CheckFolder(out_dir, &why)) {
            PrintProblem(why);
            return 1;
        }
    }
    std::string name = wanted;
    int fd = -1;
    if (cl.output.empty()) {
        if (ClaimOutputFile(out_dir, wanted, {}, &name, &fd, &why) != 0) {
            PrintProblem(why);
            return 1;
        }
    } else if (!ClaimNamedFile(JoinPath(out_dir, wanted), &fd)) {
        return 1;
    }
    const std::string path = JoinPath(out_dir, name);
    RecordingFile file;
    file.fd = fd;
    file.path = path.c_str();
    const int status = RecordInto(cl, type, file);
    close(fd);
    return status;
}
