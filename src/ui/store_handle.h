#pragma once

#include "window_module.h"

// The store's operations behind the names the window uses.
class CStoreHandle {
public:
    explicit CStoreHandle(const MmsStoreOps& ops) : m_ops(ops) {}
    int Count() const { return m_ops.count(m_ops.ctx); }
    ScheduleItem At(int index) const
    {
        ScheduleItem item{};
        m_ops.at(m_ops.ctx, index, &item);
        return item;
    }
    int EditAppend(const ScheduleItem& item) { return m_ops.edit_append(m_ops.ctx, &item); }
    int EditReplace(int index, const ScheduleItem& expected, const ScheduleItem& item)
    {
        return m_ops.edit_replace(m_ops.ctx, index, &expected, &item);
    }
    int EditRemove(int index, const ScheduleItem& expected) { return m_ops.edit_remove(m_ops.ctx, index, &expected); }
    int RunningJobs() const { return m_ops.running_jobs(m_ops.ctx); }
    int64_t Generation() const { return m_ops.generation(m_ops.ctx); }
    // Loads the file again if another editor replaced it; nothing when the
    // store does not follow its file.
    void Follow()
    {
        if (m_ops.follow != nullptr) {
            m_ops.follow(m_ops.ctx);
        }
    }

private:
    MmsStoreOps m_ops;
};
