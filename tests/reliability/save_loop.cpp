// Saves the schedule list over and over, switching between two lists, until
// it is killed: the interrupted-save test kills it at random moments.
//   save_loop DIR
#include "schedule_store.h"
#include "stop_signal.h"

#include <cstdio>

namespace {

ScheduleItem Entry(char list, int i)
{
    ScheduleItem item{};
    item.type = i % 3;
    item.enabled = 1;
    item.weekday[i % 7] = 1;
    snprintf(item.title, sizeof item.title, "%c%d", list, i);
    item.hour = i % 24;
    item.minute = i % 60;
    item.duration_min = 10 + i;
    return item;
}

void Fill(CScheduleStore* store, char list, int count)
{
    while (store->Count() > 0) {
        store->Remove(0);
    }
    for (int i = 0; i < count; ++i) {
        const ScheduleItem item = Entry(list, i);
        store->Append(&item);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: save_loop DIR\n");
        return 2;
    }
    StopSignal stop;
    StoreConfig config;
    config.dir = argv[1];
    config.stop = &stop;
    config.start_scheduler = false;
    CScheduleStore store(config);
    store.Load();
    // List A has 7 entries, list B 40: a cut file would show as a count between.
    Fill(&store, 'A', 7);
    if (store.Save() != 1) {
        fprintf(stderr, "save_loop: the first save failed\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    for (long round = 0; round < 10000000; ++round) {
        const bool b = round % 2 == 0;
        Fill(&store, b ? 'B' : 'A', b ? 40 : 7);
        store.Save();
    }
    return 0;
}
