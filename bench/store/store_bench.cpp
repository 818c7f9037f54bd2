// Load and Save of a 10,000-entry schedule file, and one scheduler pass over
// 10,000 entries (the pass is the time the store's lock is held).

#include "schedule_store.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 10000;

// Sunday 1 March 2009 10:00 UTC, shown as local time; sleeping does nothing.
class FixedClock : public IClock {
public:
    time_t Now() override { return 1235901600; }
    int64_t BootTimeMs() override { return static_cast<int64_t>(Now()) * 1000; }
    bool LocalTime(time_t t, struct tm* out) override { return gmtime_r(&t, out) != nullptr; }
    void SleepMs(int) override {}
};

class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/mms_bench_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) {
            m_path = buf.data();
        }
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

ScheduleItem BenchEntry(int i)
{
    ScheduleItem item{};
    item.type = i % 3;
    item.enabled = 1;
    for (int d = 0; d < 7; ++d) {
        item.weekday[d] = (i + d) % 2;
    }
    snprintf(item.title, sizeof item.title, "entry%05d", i);
    // Never due at the bench clock's 10:00, so the pass only compares.
    item.hour = 11 + i % 12;
    item.minute = i % 60;
    item.duration_min = 30;
    return item;
}

StoreConfig Config(const std::string& dir, IClock* clock)
{
    StoreConfig config;
    config.dir = dir;
    config.clock = clock;
    config.start_scheduler = false;
    return config;
}

void Fill(CScheduleStore& store)
{
    for (int i = 0; i < kEntries; ++i) {
        ScheduleItem item = BenchEntry(i);
        store.Append(&item);
    }
}

void BM_Load10000(benchmark::State& state)
{
    ScratchDir dir;
    FixedClock clock;
    {
        CScheduleStore writer(Config(dir.Path(), &clock));
        Fill(writer);
        if (writer.Save() != 1) {
            state.SkipWithError("could not write the file");
            return;
        }
    }
    for (auto _ : state) {
        CScheduleStore store(Config(dir.Path(), &clock));
        store.Load();
        if (store.Count() != kEntries) {
            state.SkipWithError("wrong count");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(88 + kEntries * kScheduleItemSize));
}
BENCHMARK(BM_Load10000)->Unit(benchmark::kMillisecond);

void BM_Save10000(benchmark::State& state)
{
    ScratchDir dir;
    FixedClock clock;
    CScheduleStore store(Config(dir.Path(), &clock));
    Fill(store);
    for (auto _ : state) {
        if (store.Save() != 1) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(88 + kEntries * kScheduleItemSize));
}
BENCHMARK(BM_Save10000)->Unit(benchmark::kMillisecond);

void BM_SchedulerPass10000(benchmark::State& state)
{
    ScratchDir dir;
    FixedClock clock;
    CScheduleStore store(Config(dir.Path(), &clock));
    Fill(store);
    for (auto _ : state) {
        store.RunPass();
    }
    if (store.RunningJobs() != 0) {
        state.SkipWithError("a pass started a job");
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SchedulerPass10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
