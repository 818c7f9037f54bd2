#include "schedule_store.h"

CScheduleStore::CScheduleStore(StoreConfig config)
    : m_config(std::move(config)),
      m_settings(m_config.settings_file, m_config.settings),
      m_list(m_config.dir, m_config.on_problem),
      m_host(m_config, m_settings, m_list, [this](const JobOrder& order, const RecordingOutcome& outcome) {
          m_scheduler.JobEnded(order, outcome);
      }),
      m_scheduler(m_config, m_settings, m_list, m_host)
{
}

CScheduleStore::~CScheduleStore()
{
    Shutdown(-1);
}

void CScheduleStore::DefaultEntries(std::vector<ScheduleItem>* out)
{
    const std::vector<ScheduleItem> defaults = DefaultScheduleItems();
    out->insert(out->end(), defaults.begin(), defaults.end());
}

int CScheduleStore::Load()
{
    ReportProblemLines(m_config, m_settings.Follow());
    std::string problem = m_list.Read();
    m_scheduler.Loaded();
    if (!m_config.read_only && m_list.WantsWriter()) {
        problem = m_list.ReadAsWriter();
    }
    if (!problem.empty()) {
        ReportProblem(m_config, problem);
    }
    if (m_config.start_scheduler) {
        m_scheduler.Start();
    }
    return 1;
}

bool CScheduleStore::Shutdown(int wait_ms)
{
    m_scheduler.Stop();
    return m_host.WaitForJobs(wait_ms);
}
