#pragma once

// A blocking lookup that answers nothing until the test releases it (or a
// minute has passed), then fails; and the counts of the process's threads and
// descriptors, to see that nothing is left behind once it has ended.

#include "resolver.h"

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace test_lookup {

class NeverAnsweringLookup {
public:
    NeverAnsweringLookup() : m_state(std::make_shared<State>()) {}
    ~NeverAnsweringLookup() { Release(); }
    NeverAnsweringLookup(const NeverAnsweringLookup&) = delete;
    NeverAnsweringLookup& operator=(const NeverAnsweringLookup&) = delete;

    // The lookup holds the state, not this object: it may outlive it.
    BlockingLookup Function() const
    {
        const std::shared_ptr<State> state = m_state;
        return [state](const std::string&, uint16_t) {
            std::unique_lock<std::mutex> hold(state->lock);
            ++state->entered;
            state->changed.notify_all();
            state->changed.wait_for(hold, std::chrono::minutes(1), [&] { return state->released; });
            LookupResult r;
            r.error = "released";
            return r;
        };
    }
    // True once a lookup has started, within ms.
    bool WaitEntered(int ms) const
    {
        std::unique_lock<std::mutex> hold(m_state->lock);
        return m_state->changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_state->entered > 0; });
    }
    void Release()
    {
        const std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->released = true;
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        int entered = 0;
        bool released = false;
    };
    std::shared_ptr<State> m_state;
};

inline int CountEntries(const char* dir)
{
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (const dirent* e = readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(d);
    }
    return n;
}

struct ProcessCounts {
    int threads = CountEntries("/proc/self/task");
    int descriptors = CountEntries("/proc/self/fd");
    bool operator==(const ProcessCounts& o) const { return threads == o.threads && descriptors == o.descriptors; }
};

// The counts before a test starts its threads. One thread is started and
// joined first: a sanitizer's runtime starts a helper thread of its own with
// the first thread of the process, which would otherwise count as left behind.
inline ProcessCounts CountsBefore()
{
    std::thread([] {}).join();
    return ProcessCounts();
}

// The counts once they are back to `before`, or as they are after ms.
inline ProcessCounts CountsSettledTo(const ProcessCounts& before, int ms)
{
    ProcessCounts now;
    for (int waited = 0; !(now == before) && waited < ms; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = ProcessCounts();
    }
    return now;
}

}  // namespace test_lookup
