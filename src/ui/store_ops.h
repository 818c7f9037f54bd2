#pragma once

// MmsStoreOps over a CScheduleStore, for the program and the window's tests.

#include "schedule_store.h"
#include "window_module.h"

inline MmsStoreOps MakeStoreOps(CScheduleStore* store)
{
    MmsStoreOps ops{};
    ops.ctx = store;
    ops.count = [](void* c) { return static_cast<CScheduleStore*>(c)->Count(); };
    ops.at = [](void* c, int i, ScheduleItem* out) { *out = static_cast<CScheduleStore*>(c)->At(i); };
    ops.append = [](void* c, const ScheduleItem* item) { return static_cast<CScheduleStore*>(c)->Append(item); };
    ops.replace = [](void* c, int i, const ScheduleItem* item) {
        return static_cast<CScheduleStore*>(c)->Replace(i, item);
    };
    ops.remove = [](void* c, int i) { return static_cast<CScheduleStore*>(c)->Remove(i); };
    ops.save = [](void* c) { return static_cast<CScheduleStore*>(c)->Save(); };
    ops.generation = [](void* c) { return static_cast<CScheduleStore*>(c)->Generation(); };
    return ops;
}
