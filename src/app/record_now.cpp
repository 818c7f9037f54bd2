#include "record_now.h"

#include "module_path.h"
#include "output_relay.h"
#include "progress_line.h"
#include "recorder_factory.h"
#include "session.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sleep_inhibitor.h"
#include "platform/stop_signal.h"
#include "platform/text_escape.h"
#include "schedule/output_names.h"
#include "schedule/recording_life_cycle.h"
#include "schedule/source_types.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// -o FILE: that file and no other, claimed as a recording's file is.
bool ClaimNamedFile(const std::string& path, int* fd, bool* created)
{
    const FileClaim claim = ClaimFile(path, fd, created);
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
    bool made_file = true;  // the claim made the file, rather than taking an empty one of the user's
};

// Why the relay stopped carrying the recording on, in the words of a write
// failure; "" when it did not, or a stop request ended it.
std::string RelayProblem(int error)
{
    if (error == 0 || error == ECANCELED) {
        return "";
    }
    if (error == ETIMEDOUT) {
        return "standard output took nothing more within " + std::to_string(kStandardOutputGraceMs / 1000) +
               " s of the recording's end; the rest of it is left out";
    }
    return std::string("write failed: ") + strerror(error);
}

// -o -: the recorder writes into the relay's pipe, so a reader that stopped
// taking the recording, or a device that refused it, reaches the recorder as
// a broken pipe. The outcome names the relay's cause instead.
class RelayedRecorder : public IRecorder {
public:
    RelayedRecorder(std::unique_ptr<IRecorder> recorder, OutputRelay& relay)
        : m_recorder(std::move(recorder)), m_relay(relay)
    {
    }
    using IRecorder::RecordFor;
    RecordingOutcome RecordFor(const char* source, int64_t seconds, RecordingFile file) override
    {
        RecordingOutcome outcome = m_recorder->RecordFor(source, seconds, std::move(file));
        m_relay.Finish();
        const std::string problem = RelayProblem(m_relay.Error());
        if (problem.empty()) {
            return outcome;
        }
        if (outcome.status == RecordingOutcome::Status::kFailed && outcome.reason.rfind("write failed: ", 0) == 0) {
            outcome.reason = problem;
        } else {
            PrintProblem(problem);  // the recorder had written all it got before the relay gave up
        }
        return outcome;
    }

private:
    std::unique_ptr<IRecorder> m_recorder;
    OutputRelay& m_relay;
};

// `record`'s side of its recording: its lines for the person who asked for it.
class RecordLines : public IRecordingWatcher {
public:
    RecordLines(const RecordOutput& output, ProgressLine* progress)
        : m_fd(output.file.fd), m_relay(output.relay), m_progress(progress)
    {
    }
    void Report(const std::string& problem) override { PrintProblem(problem); }
    void Started(const JobEvent& event) override
    {
        printf("recording into %s\n", m_relay != nullptr ? "standard output" : event.path.c_str());
        fflush(stdout);
        if (m_progress != nullptr) {
            m_progress->Start();
        }
    }
    // The relay has finished: RelayedRecorder waits for it.
    int64_t RecorderReturned() override
    {
        if (m_progress != nullptr) {
            m_progress->Finish();
        }
        return m_relay != nullptr ? m_relay->Copied() : FileSize(m_fd);
    }
    void Ended(const JobEvent& event) override
    {
        const std::string reason = ReasonSuffix(event.outcome);
        if (!reason.empty()) {
            PrintProblem(reason.substr(2));
        }
        const std::string renamed = event.renamed ? " -> " + event.path : "";
        printf("recording ended: %lld bytes, %s%s\n", static_cast<long long>(event.bytes), event.outcome.Word(),
               renamed.c_str());
        m_bytes = event.bytes;
    }
    int64_t Bytes() const { return m_bytes; }

private:
    int m_fd;
    OutputRelay* m_relay;
    ProgressLine* m_progress;
    int64_t m_bytes = 0;
};

int RecordInto(const CommandLine& cl, int32_t type, const RecordOutput& output, IClock& clock)
{
    InstallStopHandlers();
    std::string problems;
    const Settings settings = ReadSettings(cl.dir, &problems);
    OutputRelay* const relay = output.relay;
    std::function<int64_t()> bytes_so_far = [relay, fd = output.file.fd] {
        return relay != nullptr ? relay->Copied() : FileSize(fd);
    };
    // Only for a person watching: nothing is added to a log or a pipe.
    std::unique_ptr<ProgressLine> progress;
    if (isatty(STDERR_FILENO)) {
        progress = std::make_unique<ProgressLine>(stderr, StandardSink(), clock, cl.seconds, bytes_so_far);
    }
    std::unique_ptr<IRecorder> recorder =
        MakeRecorderFactory(&ProcessStop(), cl.verbose, progress.get())(type, settings);
    if (!recorder) {
        fprintf(stderr, "MmsScheduler: no %s recorder is built in\n", cl.record_kind.c_str());
        if (relay == nullptr && output.made_file) {
            RemoveIfStillEmpty(output.file.fd, output.file.path);
        }
        return 1;
    }
    if (relay != nullptr) {
        recorder = std::make_unique<RelayedRecorder>(std::move(recorder), *relay);
    }
    RecordingRequest request;
    request.folder = cl.dir;
    request.kind = "record";
    request.title = "record";
    request.type = type;
    request.source = cl.source;
    request.seconds = cl.seconds;
    request.file = output.file;
    request.file.limits = WriteLimitsOf(settings, type);
    request.settings = &settings;
    request.tidy = TidyHelper{ProgramHelperPath(kTidyHelperFile), &ProcessStop()};
    request.into_pipe = relay != nullptr;
    request.made_file = output.made_file;
    // The machine stays awake while this recording runs, as for a schedule's.
    // Without a bus or logind a one-off recording says nothing about it; a
    // logind that refuses is told.
    ProcessSleepInhibitor().Open();
    RecordLines lines(output, progress.get());
    const RecordingOutcome outcome = RunRecordingLifeCycle(*recorder, request, lines, clock, ProcessSleepInhibitor());
    return RecordExitStatus(outcome, lines.Bytes());
}

// "record_2009년_03월_03일.mp3": the name a schedule titled "record" would record into today.
std::string UsualRecordName(int32_t type, const std::string& source, IClock& clock)
{
    ScheduleItem item{};
    item.type = type;
    snprintf(item.title, sizeof item.title, "record");
    SetScheduleUrl(TypeKeepsUrl(type) ? source : "", &item);  // a web stream's extension
    struct tm local {};
    if (!clock.LocalTime(clock.Now(), &local)) {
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
    // The name now is shared by every copy of the hook: the recorder renames
    // through one, the tidying after it through another.
    return [dir, wanted, fd, current = std::make_shared<std::string>(name)](const std::string& extension) {
        std::string why;
        const int given = GiveExtension(dir, wanted, fd, extension, {}, current.get(), &why);
        if (given < 0) {
            PrintProblem(why + "; the recording keeps its name");
        }
        return given == 1 ? JoinPath(dir, *current) : "";
    };
}

// The file `record` writes: the usual name, numbered when taken, in the
// working folder or the folder -o names; or exactly the file -o names. Gives
// 0 with *path, *fd and *created (as ClaimFile sets it), or the exit status
// after saying why. A file under the usual name may be renamed by a web
// stream's recorder (*set_extension).
int ClaimRecordFile(const CommandLine& cl, int32_t type, IClock& clock, std::string* path, int* fd, bool* created,
                    std::function<std::string(const std::string&)>* set_extension)
{
    std::string why;
    std::string dir = cl.dir;
    std::string name;
    const bool usual_name = cl.output.empty() || IsFolder(cl.output);
    if (usual_name) {
        dir = cl.output.empty() ? cl.dir : cl.output;
        name = UsualRecordName(type, cl.source, clock);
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
        return ClaimNamedFile(*path, fd, created) ? 0 : 1;
    }
    std::string chosen;
    if (ClaimOutputFile(dir, name, {}, &chosen, fd, &why, created) != 0) {
        PrintProblem(why);
        return 1;
    }
    *path = JoinPath(dir, chosen);
    *set_extension = RenameHook(dir, name, *fd, chosen);
    return 0;
}

// -o -: the recording goes to standard output, which keeps it to itself;
// every line, the restarts too, goes to standard error.
int RecordToStandardOutput(const CommandLine& cl, int32_t type, IClock& clock)
{
    const int media = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (media < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        PrintProblem(std::string("cannot write the recording to standard output: ") + strerror(errno));
        if (media >= 0) {
            close(media);
        }
        return 1;
    }
    OutputRelay relay(media, ProcessStop(), clock, clock.BootTimeMs() + cl.seconds * 1000 + kStandardOutputGraceMs);
    const int pipe_end = relay.Start();
    int status = 1;
    if (pipe_end < 0) {
        PrintProblem(std::string("cannot write the recording to standard output: ") + strerror(errno));
    } else {
        status = RecordInto(cl, type, RecordOutput(pipe_end, "-", &relay), clock);
    }
    relay.Finish();
    close(media);
    return status;
}

}  // namespace

std::string ReasonSuffix(const RecordingOutcome& outcome)
{
    const std::string told = ReasonAndNotes(outcome.reason, outcome.notes);
    return told.empty() ? "" : ": " + EscapeText(told);
}

int RecordExitStatus(const RecordingOutcome& outcome, int64_t bytes)
{
    if (outcome.media_bytes <= 0 || bytes <= 0) {
        return 1;
    }
    switch (outcome.status) {
    case RecordingOutcome::Status::kComplete:
    case RecordingOutcome::Status::kStopped:
        return 0;
    case RecordingOutcome::Status::kPartial:
        return 3;
    case RecordingOutcome::Status::kFailed:
    case RecordingOutcome::Status::kNothingReceived:
        break;
    }
    return 1;
}

int RecordNow(const CommandLine& cl, int32_t type, IClock& clock)
{
    if (cl.output == "-") {
        return RecordToStandardOutput(cl, type, clock);
    }
    std::string path;
    int fd = -1;
    bool created = true;
    std::function<std::string(const std::string&)> set_extension;
    if (const int status = ClaimRecordFile(cl, type, clock, &path, &fd, &created, &set_extension); status != 0) {
        return status;
    }
    RecordOutput output(fd, path.c_str(), nullptr);
    output.file.set_extension = set_extension;
    output.made_file = created;
    const int status = RecordInto(cl, type, output, clock);
    close(fd);
    return status;
}
