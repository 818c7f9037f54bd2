#include "recording_job.h"

#include "files.h"

#include <unistd.h>

RecordingOutcome CRecordingJob::Record(const JobPlan& plan)
{
    std::unique_ptr<IRecorder> recorder = m_host.MakeRecorder(plan.item.type);
    if (!recorder) {
        RecordingOutcome outcome;
        outcome.reason = "no recorder for type " + std::to_string(plan.item.type) + " is built in; " + plan.path +
                         " is not recorded";
        m_host.Report(outcome.reason);
        return outcome;
    }
    return recorder->RecordFor(plan.source.c_str(), static_cast<int64_t>(plan.item.duration_min) * 60,
                               RecordingFile{plan.fd, plan.path.c_str()});
}

void CRecordingJob::Run()
{
    int year = 0;
    int month = 0;
    int day = 0;
    struct tm local {};
    if (m_clock.LocalTime(m_clock.Now(), &local)) {
        year = local.tm_year + 1900;
        month = local.tm_mon + 1;
        day = local.tm_mday;
    }
    JobPlan plan;
    std::string problem;
    RecordingOutcome outcome;
    if (m_host.Prepare(m_entry, year, month, day, &plan, &problem)) {
        JobEvent event;
        event.title = TitleUtf8(plan.item);
        event.type = plan.item.type;
        event.path = plan.path;
        m_host.Announce(event);
        outcome = Record(plan);
        event.kind = JobEvent::kEnded;
        event.bytes = FileSize(plan.fd);
        event.outcome = outcome;
        if (plan.fd >= 0) {
            close(plan.fd);  // ends the claim; Ended frees the name
        }
        m_host.Announce(event);
    } else if (!problem.empty()) {
        outcome.reason = problem;
        m_host.Report(problem + "; nothing is recorded");
    }
    m_host.Ended(m_entry, plan.name, m_minute, outcome);
    delete this;
}
