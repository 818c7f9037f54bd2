// Load and Save of a 10,000-entry schedule file, one scheduler pass over
// 10,000 entries (the pass is the time the store's lock is held; it includes
// the check whether the file was replaced, so a pass a second is the idle
// cost), and the reload of a replaced 10,000-entry file.

#include "schedule_store.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

// The pass's time in a second: the share of one core a following scheduler
// takes while nothing changes.
void BM_IdleShareOfACore(benchmark::State& state)
{
    ScratchDir dir;
    FixedClock clock;
    CScheduleStore store(Config(dir.Path(), &clock));
    Fill(store);
    if (store.Save() != 1) {
        state.SkipWithError("could not write the file");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        store.RunPass();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // One pass a second: its time in seconds is the share of a second.
    state.counters["core_percent"] = seconds / static_cast<double>(state.iterations()) * 100.0;
}
BENCHMARK(BM_IdleShareOfACore)->Unit(benchmark::kMicrosecond);

// Another editor replaces the file (untimed); the follower takes it up.
void BM_FollowReplaced10000(benchmark::State& state)
{
    ScratchDir dir;
    ScratchDir other;
    FixedClock clock;
    CScheduleStore follower(Config(dir.Path(), &clock));
    Fill(follower);
    CScheduleStore editor(Config(other.Path(), &clock));
    Fill(editor);
    if (follower.Save() != 1) {
        state.SkipWithError("could not write the file");
        return;
    }
    const std::string cfg = dir.Path() + "/MmsScheduler.cfg";
    const std::string theirs = other.Path() + "/MmsScheduler.cfg";
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ScheduleItem changed = BenchEntry(0);
        changed.duration_min = 31 + round++;
        editor.Replace(0, &changed);
        const bool written = editor.Save() == 1 && std::filesystem::copy_file(theirs, cfg + ".new",
                                                   std::filesystem::copy_options::overwrite_existing) &&
                             rename((cfg + ".new").c_str(), cfg.c_str()) == 0;
        state.ResumeTiming();
        const int64_t generation = follower.Generation();
        follower.FollowFile();
        if (!written || follower.Generation() == generation) {
            state.SkipWithError("the replaced file was not taken up");
            break;
        }
    }
}
BENCHMARK(BM_FollowReplaced10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
