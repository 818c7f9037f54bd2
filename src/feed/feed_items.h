#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

struct HistoryEntry;
struct ScheduleItem;

// One complete recording as the feeds and the page show it.
struct FeedItem {
    std::string id;         // the history's id: the guid, and the name of its file's address
    std::string title;      // UTF-8, as the history keeps it
    std::string feed;       // the feed it belongs to beside the main one: a schedule's id, or "record"
    std::string date;       // of the programme, YYYY-MM-DD
    time_t start = 0;       // when the recording started
    int64_t seconds = -1;   // how long it plays; -1 when not known
    int64_t bytes = 0;      // the file's size now
    std::string outcome;    // "complete" or "partial"
    std::string extension;  // of its file, with the dot: ".mp3"
    std::string mime;       // from the extension: "audio/mpeg"
};

// Where a recording's file is served, below the key: "files/ID.mp3".
inline std::string FeedFilePath(const FeedItem& item)
{
    return "files/" + item.id + item.extension;
}

// Whether the file a history record names may be served, and its size now:
// a regular file, no link, directly in the folder.
using FeedFileCheck = std::function<bool(const std::string& path, int64_t* bytes)>;

// The recordings a feed lists, newest first: the ended ones of the history
// whose outcome is complete or partial, with an id the feed's addresses can
// carry, a file of an extension it serves, and that file passing check. Each
// belongs to the first of schedules it is a record of ("1" for the first),
// or to "record" when the record command made it.
std::vector<FeedItem> MakeFeedItems(const std::vector<HistoryEntry>& entries, const std::vector<ScheduleItem>& schedules,
                                    const FeedFileCheck& check);

// The feed's title of a recording: "Ketrim — 2026년 12월 25일".
std::string FeedItemTitle(const FeedItem& item);
