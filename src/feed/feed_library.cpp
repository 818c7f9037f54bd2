#include "feed_library.h"

#include "feed_key.h"
#include "platform/paths.h"
#include "schedule/history.h"
#include "schedule/schedule_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string NameOf(const std::string& path)
{
    std::string dir;
    std::string name;
    SplitPath(path, &dir, &name);
    return name;
}

}  // namespace

FeedLibrary::~FeedLibrary()
{
    if (m_dir_fd >= 0) {
        close(m_dir_fd);
    }
}

bool FeedLibrary::Open(std::string* why)
{
    m_dir_fd = open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dir_fd < 0) {
        *why = "cannot open the folder " + m_dir + ": " + strerror(errno);
        return false;
    }
    auto first = std::make_shared<FeedSnapshot>();
    if (!FeedKey(m_dir, FeedKeyUse::kMakeWhenMissing, &first->key, why)) {
        return false;
    }
    m_stamps = StampsNow();
    m_snapshot = Read(*first);
    return true;
}

FeedLibrary::Stamps FeedLibrary::StampsNow() const
{
    return {StampOf(JoinPath(m_dir, kHistoryFileName)), StampOf(ScheduleFilePath(m_dir)),
            StampOf(JoinPath(m_dir, kFeedKeyFileName))};
}

std::shared_ptr<const FeedSnapshot> FeedLibrary::Current()
{
    const Stamps now = StampsNow();
    std::shared_ptr<const FeedSnapshot> last;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (now == m_stamps) {
            return m_snapshot;
        }
        last = m_snapshot;
    }
    // One reads at a time; whoever comes meanwhile gets the kept snapshot
    // rather than waiting for a read of 10,000 recordings.
    std::unique_lock<std::mutex> reading(m_read_lock, std::try_to_lock);
    if (!reading.owns_lock()) {
        return last;
    }
    std::shared_ptr<const FeedSnapshot> next = Read(*last);
    std::lock_guard<std::mutex> hold(m_lock);
    m_stamps = now;
    m_snapshot = std::move(next);
    return m_snapshot;
}

std::shared_ptr<const FeedSnapshot> FeedLibrary::Read(const FeedSnapshot& last) const
{
    auto next = std::make_shared<FeedSnapshot>(last);
    std::string why;
    std::string key;
    if (FeedKey(m_dir, FeedKeyUse::kRead, &key, &why)) {
        next->key = key;
    }
    std::vector<ScheduleItem> schedules;
    if (ReadScheduleFileAgain(m_dir, &schedules).empty()) {
        next->schedules = std::move(schedules);
    }
    std::vector<HistoryEntry> entries;
    struct stat folder {};
    if (!ReadHistory(m_dir, &entries, &why) || fstat(m_dir_fd, &folder) != 0) {
        return next;
    }
    std::map<std::string, std::string> names;
    for (const HistoryEntry& e : entries) {
        names[e.record.id] = NameOf(e.record.file);
    }
    next->items = MakeFeedItems(entries, next->schedules, [&folder](const std::string& path, int64_t* bytes) {
        return IsRegularFileIn(folder, path, bytes);
    });
    next->files.clear();
    for (const FeedItem& item : next->items) {
        next->files[item.id] = names[item.id];
    }
    return next;
}

int FeedLibrary::OpenFile(const FeedSnapshot& snapshot, const std::string& id, const std::string& extension,
                          struct stat* st) const
{
    const auto found = snapshot.files.find(id);
    if (found == snapshot.files.end() || !found->second.ends_with(extension)) {
        return -1;
    }
    const int fd = openat(m_dir_fd, found->second.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}
