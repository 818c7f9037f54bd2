#include "modes.h"

#include "missed_notice.h"
#include "record_now.h"
#include "schedule_commands.h"
#include "text_columns.h"
#include "platform/clock.h"
#include "platform/stop_signal.h"
#include "platform/text_escape.h"
#include "schedule/recording_life_cycle.h"
#include "schedule/schedule_store.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

void PrintJobEvent(const JobEvent& e)
{
    if (e.kind == JobEvent::kStarted) {
        printf("recording started: %s (type %d) -> %s\n", EscapeText(e.title).c_str(), e.type,
               EscapeText(e.path).c_str());
    } else {
        // A web stream's file renamed by what it received: the end line names it.
        const std::string renamed = e.renamed ? " -> " + EscapeText(e.path) : "";
        printf("recording ended: %s: %lld bytes, %s%s%s\n", EscapeText(e.title).c_str(), static_cast<long long>(e.bytes),
               e.outcome.Word(), ReasonSuffix(e.outcome).c_str(), renamed.c_str());
    }
    fflush(stdout);
}

}  // namespace

int RunHeadless(const CommandLine& cl)
{
    return RunHeadless(cl, SessionHooks{});
}

int RunHeadless(const CommandLine& cl, const SessionHooks& hooks)
{
    printf("MmsScheduler: the working folder is %s\n", EscapeText(ShownFolder(cl.dir)).c_str());
    fflush(stdout);
    Session session(cl, hooks);
    if (session.Start(PrintJobEvent) != Session::Failure::kNone) {
        return session.End(1);
    }
    CScheduleStore* store = session.Store();
    ReportMissedRecordings(store);
    printf("MmsScheduler: %d schedules; recording until stopped\n", store->Count());
    fflush(stdout);
    ProcessStop().WaitFor(-1);
    return session.End(0);
}

int RunList(const CommandLine& cl)
{
    std::string why;
    if (!CheckFolder(cl.dir, &why)) {
        PrintProblem(why);
        return 1;
    }
    StoreConfig config;
    config.dir = cl.dir;
    config.on_problem = PrintProblem;
    config.start_scheduler = false;
    config.read_only = true;
    CScheduleStore store(config);
    store.Load();
    const TodaysSources sources(cl.dir, DefaultClock());
    if (cl.json) {
        PrintSchedulesJson(&store, sources);
        return 0;
    }
    std::vector<std::vector<std::string>> rows = {ListColumnTitles()};
    for (int i = 0; i < store.Count(); ++i) {
        rows.push_back(ListRowTexts(i, store.At(i), sources));
        for (std::string& cell : rows.back()) {
            cell = EscapeText(cell);
        }
    }
    printf("schedules in %s\n%s", EscapeText(ShownFolder(cl.dir)).c_str(), AlignedColumns(rows).c_str());
    return 0;
}

int RunRecord(const CommandLine& cl)
{
    if (cl.output == "-" && isatty(STDOUT_FILENO)) {
        fprintf(stderr, "MmsScheduler: -o - writes the recording to standard output, which is a terminal here; "
                        "pipe it into a player, or give -o FILE\n");
        return 2;
    }
    std::string why;
    if (!CheckFolder(cl.dir, &why)) {
        PrintProblem(why);
        return 1;
    }
    const int32_t type = cl.record_type;
    return RecordNow(cl, type, DefaultClock());
}

void PrepareProcess()
{
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}
