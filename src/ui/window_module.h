#pragma once

// The window module's entry point, as the program loads it with dlopen. Plain
// C types only: the program that includes this knows nothing of Qt.

#include "schedule/schedule_item.h"

#include <stddef.h>
#include <stdint.h>

extern "C" {

#define MMS_WINDOW_ABI 6

// The store's operations, as the window uses them (results as the store gives them).
struct MmsStoreOps {
    void* ctx;
    int (*count)(void* ctx);
    void (*at)(void* ctx, int index, ScheduleItem* out);
    // Grows whenever the list or an entry's recording mark changes.
    int64_t (*generation)(void* ctx);
    // Loads the schedule file again when another editor has replaced it (a
    // window beside another scheduler calls it about once a second); null
    // when the store does not follow its file.
    void (*follow)(void* ctx);
    // One edit of the file each (lock, read again, change, write): 1 done, 0
    // refused or not written, -1 when the entry at index no longer holds
    // expected (the list then shows the file; nothing is written).
    int (*edit_append)(void* ctx, const ScheduleItem* item);
    int (*edit_replace)(void* ctx, int index, const ScheduleItem* expected, const ScheduleItem* item);
    int (*edit_remove)(void* ctx, int index, const ScheduleItem* expected);
    // The recordings this process's scheduler runs, catch-ups among them.
    int (*running_jobs)(void* ctx);
};

struct MmsWindowStart {
    int abi;  // MMS_WINDOW_ABI
    int argc;
    char** argv;
    MmsStoreOps store;   // unused when fatal is set
    const char* fatal;   // UTF-8; set: show it, then end with status 1
    const char* notice;  // UTF-8; set: shown once before the list (settings problems)
    int stop_fd;         // readable once the process is asked to stop; -1 for none
    const char* dir;     // the working folder; the window listens on its socket there
    // Set when another scheduler records in the folder: the window only edits
    // the list, and calls take_over about once a second until it gives 1.
    int editing_only;
    // Starts this process's scheduler, taking the folder's lock first when the
    // window only edits: 1 once it runs, 0 while the folder is still in use,
    // -1 when the scheduler cannot be started.
    int (*take_over)(void* ctx);
    void* take_over_ctx;
    // The desktop's entry that opens this window at login, for the tray menu:
    // autostart_installed gives 1 when it is there; set_autostart writes
    // (on = 1) or removes it and gives null when done, else why not (UTF-8,
    // valid until the next call). Null when the window cannot change it.
    int (*autostart_installed)(void* ctx);
    const char* (*set_autostart)(void* ctx, int on);
    void* autostart_ctx;
};

// Runs the window until it is closed; gives the process's exit status.
typedef int (*MmsRunWindowFn)(const MmsWindowStart* start);
int MmsRunWindow(const MmsWindowStart* start);

}  // extern "C"

#define MMS_WINDOW_MODULE_FILE "mmsscheduler-window.so"
#define MMS_WINDOW_ENTRY "MmsRunWindow"
