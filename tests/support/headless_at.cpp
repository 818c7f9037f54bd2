// The headless mode as the program runs it, with its real recorders, on a
// clock that starts at a moment the test chooses and then runs at the real
// pace, so a test never waits for the wall clock to reach a minute.
//   headless_at EPOCH_SECONDS [the program's options]
#include "clock.h"
#include "command_line.h"
#include "modes.h"
#include "session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

class ClockFrom : public IClock {
public:
    explicit ClockFrom(time_t start) : m_start(start), m_real_start(std::chrono::steady_clock::now()) {}
    time_t Now() override
    {
        const auto spent = std::chrono::steady_clock::now() - m_real_start;
        return m_start + std::chrono::duration_cast<std::chrono::seconds>(spent).count();
    }
    bool LocalTime(time_t t, struct tm* out) override { return DefaultClock().LocalTime(t, out); }
    void SleepMs(int ms) override { DefaultClock().SleepMs(ms); }
    int64_t BootTimeMs() override { return DefaultClock().BootTimeMs(); }

private:
    time_t m_start;
    std::chrono::steady_clock::time_point m_real_start;
};

}  // namespace

int main(int argc, char** argv)
{
    PrepareProcess();  // as the program's own main does
    char* end = nullptr;
    const long long start = argc > 1 ? strtoll(argv[1], &end, 10) : 0;
    if (argc < 2 || end == argv[1] || *end != '\0') {
        fprintf(stderr, "usage: headless_at EPOCH_SECONDS [options]\n");
        return 2;
    }
    argv[1] = argv[0];
    CommandLine cl;
    std::string why;
    if (ParseCommandLine(argc - 1, argv + 1, &cl, &why) != 0 || cl.mode != CommandLine::kHeadless) {
        fprintf(stderr, "headless_at: %s\n", why.empty() ? "only the headless mode runs here" : why.c_str());
        return 2;
    }
    if (!PrepareFolder(cl, &why)) {
        PrintProblem(why);
        return 1;
    }
    ClockFrom clock(static_cast<time_t>(start));
    SessionHooks hooks;
    hooks.clock = &clock;
    return RunHeadless(cl, hooks);
}
