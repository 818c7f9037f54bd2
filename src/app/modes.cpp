#include "modes.h"

#include "clock.h"
#include "diagnostics.h"
#include "files.h"
#include "history.h"
#include "output_names.h"
#include "output_relay.h"
#include "paths.h"
#include "progress_line.h"
#include "recording_job.h"
#include "recorder_factory.h"
#include "schedule_commands.h"
#include "schedule_store.h"
#include "sleep_inhibitor.h"
#include "source_types.h"
#include "stop_signal.h"
#include "text_escape.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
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
        // A web stream's file renamed by what it received: the end line names it.
        const std::string renamed = e.renamed ? " -> " + EscapeText(e.path) : "";
        printf("recording ended: %s: %lld bytes, %s%s%s\n", EscapeText(e.title).c_str(), static_cast<long long>(e.bytes),
               e.outcome.Word(), ReasonSuffix(e.outcome).c_str(), renamed.c_str());
    }
    fflush(stdout);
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

HistoryRecord RecordHistoryStart(const CommandLine& cl, int32_t type, const std::string& file)
{
    HistoryRecord record;
    record.id = NewHistoryId();
    record.kind = "record";
    record.title = "record";
    record.type = type;
    const time_t now = time(nullptr);
    record.date = IsoLocalTime(now).substr(0, 10);
    record.source = cl.source;
    record.file = file;
    record.start = IsoLocalTime(now);
    return record;
}

// A player on standard output has this long after the recording's end to take the rest.
constexpr int64_t kStandardOutputGraceMs = 5000;

// Where `record` writes: a claimed file, or standard output ("-") through the relay.
struct RecordOutput {
    RecordOutput(int fd, const char* path, OutputRelay* to_standard_output) : relay(to_standard_output)
    {
        file.fd = fd;
        file.path = path;
    }
    RecordingFile file;
    OutputRelay* relay;
};

int RecordInto(const CommandLine& cl, int32_t type, const RecordOutput& output)
{
    InstallStopHandlers();
    std::string problems;
    const Settings settings = ReadSettings(cl.dir, &problems);
    RecordingFile file = output.file;
    OutputRelay* const relay = output.relay;
    std::function<int64_t()> bytes_so_far = [relay, fd = file.fd] {
        return relay != nullptr ? relay->Copied() : FileSize(fd);
    };
    // Only for a person watching: nothing is added to a log or a pipe.
    std::unique_ptr<ProgressLine> progress;
    if (isatty(STDERR_FILENO)) {
        progress = std::make_unique<ProgressLine>(stderr, StandardSink(), DefaultClock(), cl.seconds, bytes_so_far);
    }
    std::unique_ptr<IRecorder> recorder =
        MakeRecorderFactory(settings, &ProcessStop(), cl.verbose, progress.get())(type);
    if (!recorder) {
        fprintf(stderr, "MmsScheduler: no %s recorder is built in\n", cl.record_kind.c_str());
        if (relay == nullptr) {
            RemoveIfStillEmpty(file.fd, file.path);
        }
        return 1;
    }
    // The path the file has at the end: a web stream's recorder may rename it.
    std::string path = file.path;
    if (file.set_extension) {
        file.set_extension = [give = file.set_extension, &path](const std::string& extension) {
            std::string renamed = give(extension);
            path = renamed.empty() ? path : renamed;
            return renamed;
        };
    }
    RecordingHistory history(cl.dir);
    HistoryRecord record = RecordHistoryStart(cl, type, relay != nullptr ? "-" : AbsolutePath(file.path));
    std::string problem;
    const bool written = history.Started(record, &problem);
    if (!written) {
        PrintProblem(problem);
    }
    printf("recording into %s\n", relay != nullptr ? "standard output" : file.path);
    fflush(stdout);
    // The machine stays awake while this recording runs, as for a schedule's.
    // Without a bus or logind a one-off recording says nothing about it; a
    // logind that refuses is told.
    SleepInhibitor inhibitor;
    if (inhibitor.Open().empty()) {
        if (const std::string refused = inhibitor.RecordingStarted(record.title); !refused.empty()) {
            PrintProblem(refused);
        }
    }
    if (progress) {
        progress->Start();
    }
    const RecordingOutcome outcome = recorder->RecordFor(cl.source.c_str(), cl.seconds, file);
    inhibitor.RecordingEnded();
    if (relay != nullptr) {
        relay->Finish();
    }
    if (progress) {
        progress->Finish();
    }
    const int64_t bytes = bytes_so_far();
    if (relay == nullptr) {
        RemoveIfStillEmpty(file.fd, path);
        record.file = AbsolutePath(path);
    } else if (relay->Error() == ETIMEDOUT) {
        PrintProblem("standard output took nothing more within " + std::to_string(kStandardOutputGraceMs / 1000) +
                     " s of the recording's end; the rest of it is left out");
    }
    SetHistoryOutcome(outcome, bytes, time(nullptr), &record);
    if (!history.Ended(record, &problem) && written) {
        PrintProblem(problem);
    }
    const std::string reason = ReasonSuffix(outcome);
    if (!reason.empty()) {
        PrintProblem(reason.substr(2));
    }
    const std::string renamed = path != file.path ? " -> " + path : "";
    printf("recording ended: %lld bytes, %s%s\n", static_cast<long long>(bytes), outcome.Word(), renamed.c_str());
    return outcome.media_bytes > 0 && bytes > 0 ? 0 : 1;
}

// "record_2009년_03월_03일.mp3": the name a schedule titled "record" would record into today.
std::string UsualRecordName(int32_t type, const std::string& source)
{
    ScheduleItem item{};
    item.type = type;
    snprintf(item.title, sizeof item.title, "record");
    SetScheduleUrl(TypeKeepsUrl(type) ? source : "", &item);  // a web stream's extension
    const time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr) {
        return FileSystemName(OutputNameCp949(item, 0, 0, 0));
    }
    return FileSystemName(OutputNameCp949(item, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Without -o the file is named as a job names it, and a web stream's
// recorder may give it the extension of what it receives, as a job's may.
std::function<std::string(const std::string&)> RenameHook(const std::string& dir, const std::string& wanted, int fd,
                                                          std::string name)
{
    return [dir, wanted, fd, name](const std::string& extension) mutable -> std::string {
        std::string why;
        const int given = GiveExtension(dir, wanted, fd, extension, {}, &name, &why);
        if (given < 0) {
            PrintProblem(why + "; the recording keeps its name");
        }
        return given == 1 ? JoinPath(dir, name) : "";
    };
}

// The file `record` writes: the usual name, numbered when taken, in the
// working folder or the folder -o names; or exactly the file -o names. Gives
// 0 with *path and *fd, or the exit status after saying why. A file under the
// usual name may be renamed by a web stream's recorder (*set_extension).
int ClaimRecordFile(const CommandLine& cl, int32_t type, std::string* path, int* fd,
                    std::function<std::string(const std::string&)>* set_extension)
{
    std::string why;
    std::string dir = cl.dir;
    std::string name;
    const bool usual_name = cl.output.empty() || IsFolder(cl.output);
    if (usual_name) {
        dir = cl.output.empty() ? cl.dir : cl.output;
        name = UsualRecordName(type, cl.source);
    } else {
        SplitPath(cl.output, &dir, &name);
        if (name.empty()) {
            fprintf(stderr, "MmsScheduler: -o needs a file name in an existing folder\n");
            return 2;
        }
    }
    if (!cl.output.empty() && !CheckFolder(dir, &why)) {
        PrintProblem(why);
        return 1;
    }
    if (!usual_name) {
        *path = JoinPath(dir, name);
        return ClaimNamedFile(*path, fd) ? 0 : 1;
    }
    std::string chosen;
    if (ClaimOutputFile(dir, name, {}, &chosen, fd, &why) != 0) {
        PrintProblem(why);
        return 1;
    }
    *path = JoinPath(dir, chosen);
    *set_extension = RenameHook(dir, name, *fd, chosen);
    return 0;
}

// -o -: the recording goes to standard output, which keeps it to itself;
// every line, the restarts too, goes to standard error.
int RecordToStandardOutput(const CommandLine& cl, int32_t type)
{
    const int media = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (media < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        PrintProblem(std::string("cannot write the recording to standard output: ") + strerror(errno));
        if (media >= 0) {
            close(media);
        }
        return 1;
    }
    IClock& clock = DefaultClock();
    OutputRelay relay(media, ProcessStop(), clock, clock.BootTimeMs() + cl.seconds * 1000 + kStandardOutputGraceMs);
    const int pipe_end = relay.Start();
    int status = 1;
    if (pipe_end < 0) {
        PrintProblem(std::string("cannot write the recording to standard output: ") + strerror(errno));
    } else {
        status = RecordInto(cl, type, RecordOutput(pipe_end, "-", &relay));
    }
    relay.Finish();
    close(media);
    return status;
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
    if (cl.output == "-" && isatty(STDOUT_FILENO)) {
        fprintf(stderr, "MmsScheduler: -o - writes the recording to standard output, which is a terminal here; "
                        "pipe it into a player, or give -o FILE\n");
        return 2;
    }
    std::string why;
    if (!CheckFolder(cl.dir, &why)) {
        PrintProblem(why);
        return 1;
    }
    const int32_t type = cl.record_type;
    if (cl.output == "-") {
        return RecordToStandardOutput(cl, type);
    }
    std::string path;
    int fd = -1;
    std::function<std::string(const std::string&)> set_extension;
    if (const int status = ClaimRecordFile(cl, type, &path, &fd, &set_extension); status != 0) {
        return status;
    }
    RecordOutput output(fd, path.c_str(), nullptr);
    output.file.set_extension = set_extension;
    const int status = RecordInto(cl, type, output);
    close(fd);
    return status;
}
