#pragma once

#include "runnable.h"
#include "schedule_store.h"

// Carries out one recording of one entry on its own thread, then deletes itself.
class CRecordingJob : public IRunnable {
public:
    CRecordingJob(CScheduleStore& store, CScheduleStore::Entry& entry, int64_t minute)
        : m_store(store), m_entry(entry), m_minute(minute)
    {
    }
    void Run() override;

private:
    bool Prepare(ScheduleItem* copy, std::string* name, std::string* source);
    int RecordNow(const ScheduleItem& copy, const std::string& source, const std::string& path);

    CScheduleStore& m_store;
    CScheduleStore::Entry& m_entry;
    int64_t m_minute;  // the epoch minute in which the scheduler started the job
    int m_year = 0;
    int m_month = 0;
    int m_day = 0;
};
