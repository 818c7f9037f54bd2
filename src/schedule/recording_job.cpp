#include "recording_job.h"

#include "output_names.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

std::string DateText(int year, int month, int day)
{
    char text[40];  // room for any int, so nothing is ever cut
    snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

// The job's side of its recording: every word of it goes to the host, and
// its end makes the entry idle before what follows the recording runs.
class JobWatcher : public IRecordingWatcher {
public:
    JobWatcher(IJobHost& host, int fd, std::function<void(const RecordingOutcome&)> ended)
        : m_host(host), m_fd(fd), m_ended(std::move(ended))
    {
    }
    void Report(const std::string& problem) override { m_host.Report(problem); }
    void Started(const JobEvent& event) override { m_host.Announce(event); }
    int64_t RecorderReturned() override { return FileSize(m_fd); }
    void Ended(const JobEvent& event) override
    {
        if (m_fd >= 0) {
            close(m_fd);  // ends the claim; the host's Ended frees the name
        }
        m_host.Announce(event);
        m_ended(event.outcome);
    }

private:
    IJobHost& m_host;
    int m_fd;
    std::function<void(const RecordingOutcome&)> m_ended;
};

// Stands in for a type with no recorder built in: its recording fails at
// once and says why.
class MissingRecorder : public IRecorder {
public:
    MissingRecorder(IJobHost& host, std::string reason) : m_host(host), m_reason(std::move(reason)) {}
    using IRecorder::RecordFor;
    RecordingOutcome RecordFor(const char*, int64_t, RecordingFile) override
    {
        RecordingOutcome outcome;
        outcome.reason = m_reason;
        m_host.Report(m_reason);
        return outcome;
    }

private:
    IJobHost& m_host;
    std::string m_reason;
};

}  // namespace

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

void CRecordingJob::Record(const JobPlan& plan, const std::string& date, std::string* name)
{
    std::unique_ptr<IRecorder> recorder = m_host.MakeRecorder(plan);
    if (!recorder) {
        recorder = std::make_unique<MissingRecorder>(m_host, "no recorder for type " + std::to_string(plan.item.type) +
                                                                 " is built in; " + plan.path + " is not recorded");
    }
    RecordingRequest request;
    request.folder = FolderOf(plan.path);
    request.kind = m_order.kind;
    request.title = TitleUtf8(plan.item);
    request.type = plan.item.type;
    request.date = date;
    request.source = plan.source;
    request.seconds = m_order.seconds >= 0 ? m_order.seconds : static_cast<int64_t>(plan.item.duration_min) * 60;
    request.file.fd = plan.fd;
    request.file.path = plan.path.c_str();
    request.file.limits = plan.limits;
    request.settings = &plan.settings;
    request.tidy = plan.tidy;
    request.file.on_demand = IsOnDemand(plan.item);
    request.file.set_extension = [this, &plan, name](const std::string& extension) {
        return TakeExtension(plan, extension, name);
    };
    JobWatcher watcher(m_host, plan.fd, [this, name](const RecordingOutcome& outcome) {
        m_host.Ended(m_order, *name, outcome);
    });
    RunRecordingLifeCycle(*recorder, request, watcher, m_clock, ProcessSleepInhibitor());
}

void CRecordingJob::RecordRefusal(const JobPlan& plan, const std::string& date, const std::string& problem)
{
    RecordingRequest request;
    request.folder = m_host.Folder();
    request.kind = m_order.kind;
    request.title = TitleUtf8(plan.item);
    request.type = plan.item.type;
    request.date = date;
    request.source = plan.source;
    // The history's line names the schedule already.
    const std::string prefix = "schedule '" + request.title + "' ";
    const std::string reason = problem.rfind(prefix, 0) == 0 ? problem.substr(prefix.size()) : problem;
    std::string why;
    if (!WriteRefusedRecording(request, reason, m_clock, &why)) {
        m_host.Report(why);
    }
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
    const bool prepared = m_host.Prepare(m_order, m_order.year, m_order.month, m_order.day, &plan, &problem);
    m_order.retry = plan.retry;
    if (prepared) {
        std::string name = plan.name;
        Record(plan, DateText(m_order.year, m_order.month, m_order.day), &name);
    } else {
        RecordingOutcome outcome;
        if (!problem.empty()) {
            outcome.reason = problem;
            m_host.Report(problem + "; nothing is recorded");
            if (plan.retry != JobRetry::kSoon) {
                RecordRefusal(plan, DateText(m_order.year, m_order.month, m_order.day), problem);
            }
        }
        m_host.Ended(m_order, "", outcome);
    }
    m_host.Finished();
    delete this;
}
