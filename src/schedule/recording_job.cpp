#include "recording_job.h"

#include "cp949.h"
#include "output_names.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

int64_t FileSize(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace

// Under the store's lock: copies the entry, builds the source and claims the
// output file. False when there is nothing to record into.
bool CRecordingJob::Prepare(ScheduleItem* copy, std::string* name, std::string* source)
{
    std::lock_guard<std::mutex> guard(m_store.m_lock);
    *copy = m_entry.item;
    const Settings& settings = m_store.m_config.settings;
    if (copy->type == 0) {
        *source = settings.radio_server_address;
    } else if (copy->type == 1 || copy->type == 2) {
        *source = FillUrlTemplate(copy->type == 1 ? settings.mms_url_template_1 : settings.mms_url_template_2,
                                  m_month, m_day);
    } else {
        return false;
    }
    std::string why;
    const std::string wanted = FileSystemName(OutputNameCp949(*copy, m_year, m_month, m_day));
    if (ClaimOutputFile(m_store.m_config.dir, wanted, m_store.m_held_names, name, &why) != 0) {
        fprintf(stderr, "MmsScheduler: %s; nothing is recorded\n", why.c_str());
        return false;
    }
    m_store.m_held_names.insert(*name);
    return true;
}

int CRecordingJob::RecordNow(const ScheduleItem& copy, const std::string& source, const std::string& path)
{
    std::unique_ptr<IRecorder> recorder;
    if (m_store.m_config.factory) {
        recorder = m_store.m_config.factory(copy.type);
    }
    if (!recorder) {
        fprintf(stderr, "MmsScheduler: no recorder for type %d is built in; %s is not recorded\n", copy.type,
                path.c_str());
        return -1;
    }
    return recorder->Record(source.c_str(), copy.duration_min, path.c_str());
}

void CRecordingJob::Run()
{
    IClock* clock = m_store.m_clock;
    struct tm local {};
    if (clock->LocalTime(clock->Now(), &local)) {
        m_year = local.tm_year + 1900;
        m_month = local.tm_mon + 1;
        m_day = local.tm_mday;
    }
    ScheduleItem copy{};
    std::string name;
    std::string source;
    bool complete = false;
    if (Prepare(&copy, &name, &source)) {
        const std::string path = JoinPath(m_store.m_config.dir, name);
        JobEvent event;
        event.title = Cp949ToUtf8Lossy(std::string(static_cast<const char*>(copy.title), TitleEnd(copy)), '?');
        event.type = copy.type;
        event.path = path;
        if (m_store.m_config.on_job_event) {
            m_store.m_config.on_job_event(event);
        }
        complete = RecordNow(copy, source, path) == 0;
        event.kind = JobEvent::kEnded;
        event.bytes = FileSize(path);
        event.complete = complete;
        if (m_store.m_config.on_job_event) {
            m_store.m_config.on_job_event(event);
        }
    }
    m_store.JobEnded(&m_entry, name, m_minute, complete);
    delete this;
}
