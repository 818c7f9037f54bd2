#pragma once

#include "feed_items.h"
#include "platform/files.h"
#include "schedule/schedule_item.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

// What the server shows of its folder at one moment.
struct FeedSnapshot {
    std::string key;
    std::vector<FeedItem> items;            // newest first
    std::vector<ScheduleItem> schedules;    // for the titles of their feeds
    std::map<std::string, std::string> files;  // the name in the folder of each item's file, by its id
};

// A folder's recordings as the feed serves them: the history, the schedules
// and the key are read again only when one of their files has another stamp,
// so a request costs three stats, not a read of 10,000 recordings.
class FeedLibrary {
public:
    explicit FeedLibrary(std::string dir) : m_dir(std::move(dir)) {}
    ~FeedLibrary();
    FeedLibrary(const FeedLibrary&) = delete;
    FeedLibrary& operator=(const FeedLibrary&) = delete;

    // Opens the folder and takes its key, made when there is none yet; false
    // with *why when either fails.
    bool Open(std::string* why);
    // The snapshot as the files are now, or the kept one while another
    // thread reads them again. A history or schedule file that cannot be
    // read keeps the last snapshot's items; a key file that cannot be read
    // keeps the last key.
    std::shared_ptr<const FeedSnapshot> Current();
    // The listed recording's file of that id and extension, opened without
    // following a link and checked again once open; -1 when there is none.
    int OpenFile(const FeedSnapshot& snapshot, const std::string& id, const std::string& extension,
                 struct stat* st) const;

private:
    struct Stamps {
        FileStamp history, schedules, key;
        bool operator==(const Stamps&) const = default;
    };
    Stamps StampsNow() const;
    std::shared_ptr<const FeedSnapshot> Read(const FeedSnapshot& last) const;

    const std::string m_dir;
    int m_dir_fd = -1;
    std::mutex m_lock;       // over the stamps and the snapshot
    std::mutex m_read_lock;  // held by the one who reads the files again
    Stamps m_stamps;
    std::shared_ptr<const FeedSnapshot> m_snapshot;
};
