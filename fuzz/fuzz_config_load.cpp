// The schedule file, read by the store's Load as at start-up.
#include "fuzz_support.h"
#include "schedule_row.h"
#include "schedule_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& dir = fuzz::ScratchDir();
    fuzz::WriteFile(dir + "/" + kConfigFileName, data, size);
    StopSignal stop;
    StoreConfig config;
    config.dir = dir;
    config.stop = &stop;
    config.start_scheduler = false;
    config.read_only = true;
    CScheduleStore store(config);
    store.Load();
    // Every record as the list shows it: titles and times come from the file.
    const int n = store.Count();
    for (int i = 0; i < n; ++i) {
        const ScheduleItem item = store.At(i);
        (void)ScheduleRowTexts(i, item);
    }
    return 0;
}
