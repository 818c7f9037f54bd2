#pragma once

// MmsStoreOps over a CScheduleStore, for the program and the window's tests.

#include "schedule/schedule_store.h"
#include "ui/window_module.h"

inline MmsStoreOps MakeStoreOps(CScheduleStore* store)
{
    MmsStoreOps ops{};
    ops.ctx = store;
    ops.count = [](void* c) { return static_cast<CScheduleStore*>(c)->Count(); };
    ops.at = [](void* c, int i, ScheduleItem* out) { *out = static_cast<CScheduleStore*>(c)->At(i); };
    ops.generation = [](void* c) { return static_cast<CScheduleStore*>(c)->Generation(); };
    ops.follow = [](void* c) { static_cast<CScheduleStore*>(c)->FollowFile(); };
    ops.edit_append = [](void* c, const ScheduleItem* item) {
        return static_cast<CScheduleStore*>(c)->EditAppend(*item);
    };
    ops.edit_replace = [](void* c, int i, const ScheduleItem* expected, const ScheduleItem* item) {
        return static_cast<CScheduleStore*>(c)->EditReplace(i, *expected, *item);
    };
    ops.edit_remove = [](void* c, int i, const ScheduleItem* expected) {
        return static_cast<CScheduleStore*>(c)->EditRemove(i, *expected);
    };
    ops.running_jobs = [](void* c) { return static_cast<CScheduleStore*>(c)->RunningJobs(); };
    return ops;
}
