#include "support/store_rig.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace test_support {

namespace {

bool LockedElsewhere(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked;
}

}  // namespace

time_t Utc(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

bool FakeClock::LocalTime(time_t t, struct tm* out)
{
    if (local_fails.load()) {
        return false;
    }
    return gmtime_r(&t, out) != nullptr;
}

void FakeClock::SleepMs(int)
{
    const int ms = real_sleep_ms.load();
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    now += advance_per_sleep.load();
    sleeps += 1;
}

RecordingOutcome FakeRecorder::RecordFor(const char* source, int64_t seconds, RecordingFile file)
{
    RecordCall call{m_type, source, seconds, file.path, {}, LockedElsewhere(file.path)};
    call.limits = file.limits;
    if (fstat(file.fd, &call.file) != 0) {
        call.file = {};
    }
    std::string write;
    int result = 0;
    RecordingOutcome::Status status = RecordingOutcome::Status::kComplete;
    int sleep_ms = 0;
    const StopSignal* wait_for = nullptr;
    std::string extension;
    {
        std::lock_guard<std::mutex> g(m_script->lock);
        write = m_script->write;
        result = m_script->result;
        status = m_script->status;
        sleep_ms = m_script->sleep_ms;
        wait_for = m_script->wait_for;
        extension = m_script->extension;
    }
    if (!extension.empty() && file.set_extension) {
        call.renamed = file.set_extension(extension);
        call.renamed_locked = !call.renamed.empty() && LockedElsewhere(call.renamed.c_str());
    }
    {
        std::lock_guard<std::mutex> g(m_script->lock);
        m_script->calls.push_back(call);
    }
    if (!write.empty() && file.fd >= 0) {
        EXPECT_EQ(::write(file.fd, write.data(), write.size()), static_cast<ssize_t>(write.size()));
    }
    if (sleep_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    }
    if (wait_for != nullptr) {
        wait_for->WaitFor(30000);
    }
    RecordingOutcome outcome;
    if (result == 0) {
        outcome.status = status;
    }
    return outcome;
}

RecorderFactory FakeFactory(RecorderScript* script)
{
    return [script](int32_t type, const Settings&) -> std::unique_ptr<IRecorder> { return std::make_unique<FakeRecorder>(script, type); };
}

std::function<int(IRunnable*)> JobThreads::Starter()
{
    return [this](IRunnable* job) {
        std::lock_guard<std::mutex> g(m_lock);
        m_threads.emplace_back([job] { job->Run(); });
        return 0;
    };
}

int JobThreads::JoinAll()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(m_lock);
        threads.swap(m_threads);
    }
    for (auto& t : threads) {
        t.join();
    }
    return static_cast<int>(threads.size());
}

StoreConfig StoreRig::Config()
{
    StoreConfig config;
    config.dir = dir.Path();
    config.clock = &clock;
    config.stop = &stop;
    config.settings = settings;
    config.settings_file = settings_file;
    config.factory = factory ? factory : FakeFactory(&script);
    config.start_thread = threads.Starter();
    config.server_answers = [this](const std::string&, uint16_t) { return servers_answer.load(); };
    config.start_scheduler = false;
    config.on_job_event = [this](const JobEvent& e) {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.push_back(e);
    };
    config.on_problem = [this](const std::string& line) {
        std::lock_guard<std::mutex> g(m_lock);
        m_problems.push_back(line);
    };
    return config;
}

CScheduleStore& StoreRig::Store()
{
    if (!m_store) {
        m_store = std::make_unique<CScheduleStore>(Config());
        m_store->Load();
    }
    return *m_store;
}

CScheduleStore& StoreRig::Reopen()
{
    m_store.reset();
    return Store();
}

int StoreRig::PassAt(time_t t)
{
    clock.now = t;
    Store().RunPass();
    return threads.JoinAll();
}

std::vector<JobEvent> StoreRig::Events()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_events;
}

int StoreRig::EndedJobs()
{
    int ended = 0;
    for (const JobEvent& e : Events()) {
        ended += e.kind == JobEvent::kEnded ? 1 : 0;
    }
    return ended;
}

std::vector<std::string> StoreRig::Problems()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_problems;
}

std::string StoreRig::ProblemText()
{
    std::string text;
    for (const std::string& line : Problems()) {
        text += line + "\n";
    }
    return text;
}

void StoreRig::Forget()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_events.clear();
    m_problems.clear();
}

}  // namespace test_support
