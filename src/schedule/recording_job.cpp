#include "recording_job.h"

#include "files.h"
#include "history.h"
#include "output_names.h"
#include "paths.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string DateText(int year, int month, int day)
{
    char text[40];  // room for any int, so nothing is ever cut
    snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

}  // namespace

bool RemoveIfStillEmpty(int fd, const std::string& path)
{
    struct stat open_file {};
    struct stat named {};
    if (fd < 0 || fstat(fd, &open_file) != 0 || open_file.st_size != 0 || lstat(path.c_str(), &named) != 0) {
        return false;
    }
    if (named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino || !S_ISREG(named.st_mode)) {
        return false;
    }
    return unlink(path.c_str()) == 0;
}

std::string CRecordingJob::TakeExtension(const JobPlan& plan, const std::string& extension, std::string* name)
{
    std::string problem;
    const std::string renamed = m_host.RenameOutput(plan, *name, extension, &problem);
    if (renamed.empty()) {
        if (!problem.empty()) {
            m_host.Report(problem + "; the recording keeps its name");
        }
        return "";
    }
    *name = renamed;
    return JoinPath(FolderOf(plan.path), renamed);
}

RecordingOutcome CRecordingJob::Record(const JobPlan& plan, std::string* name)
{
    std::unique_ptr<IRecorder> recorder = m_host.MakeRecorder(plan.item.type);
    if (!recorder) {
        RecordingOutcome outcome;
        outcome.reason = "no recorder for type " + std::to_string(plan.item.type) + " is built in; " + plan.path +
                         " is not recorded";
        m_host.Report(outcome.reason);
        return outcome;
    }
    const int64_t seconds =
        m_order.seconds >= 0 ? m_order.seconds : static_cast<int64_t>(plan.item.duration_min) * 60;
    RecordingFile file;
    file.fd = plan.fd;
    file.path = plan.path.c_str();
    file.set_extension = [this, &plan, name](const std::string& extension) {
        return TakeExtension(plan, extension, name);
    };
    return recorder->RecordFor(plan.source.c_str(), seconds, file);
}

RecordingOutcome CRecordingJob::RecordWithHistory(const JobPlan& plan, const std::string& date, std::string* name)
{
    RecordingHistory history(FolderOf(plan.path));
    HistoryRecord record;
    record.id = NewHistoryId();
    record.kind = m_order.kind;
    record.title = TitleUtf8(plan.item);
    record.type = plan.item.type;
    record.date = date;
    record.source = plan.source;
    record.file = AbsolutePath(plan.path);
    record.start = IsoLocalTime(m_clock.Now());
    std::string problem;
    const bool written = history.Started(record, &problem);
    if (!written) {
        m_host.Report(problem);  // the recording goes on without its history
    }
    JobEvent event;
    event.title = record.title;
    event.type = plan.item.type;
    event.path = plan.path;
    m_host.Announce(event);
    const RecordingOutcome outcome = Record(plan, name);
    const std::string path = *name == plan.name ? plan.path : JoinPath(FolderOf(plan.path), *name);
    event.kind = JobEvent::kEnded;
    event.path = path;
    event.renamed = path != plan.path;
    event.bytes = FileSize(plan.fd);
    event.outcome = outcome;
    record.file = AbsolutePath(path);
    RemoveIfStillEmpty(plan.fd, path);
    if (plan.fd >= 0) {
        close(plan.fd);  // ends the claim; Ended frees the name
    }
    SetHistoryOutcome(outcome, event.bytes, m_clock.Now(), &record);
    if (!history.Ended(record, &problem) && written) {
        m_host.Report(problem);
    }
    m_host.Announce(event);
    return outcome;
}

void CRecordingJob::Run()
{
    struct tm local {};
    if (m_order.year == 0 && m_clock.LocalTime(m_clock.Now(), &local)) {
        m_order.year = local.tm_year + 1900;
        m_order.month = local.tm_mon + 1;
        m_order.day = local.tm_mday;
    }
    JobPlan plan;
    std::string problem;
    RecordingOutcome outcome;
    std::string name;
    if (m_host.Prepare(m_order, m_order.year, m_order.month, m_order.day, &plan, &problem)) {
        name = plan.name;
        outcome = RecordWithHistory(plan, DateText(m_order.year, m_order.month, m_order.day), &name);
    } else if (!problem.empty()) {
        outcome.reason = problem;
        m_host.Report(problem + "; nothing is recorded");
    }
    m_host.Ended(m_order, name, outcome);
    delete this;
}
