#pragma once

#include <cstdint>
#include <ctime>
#include <string>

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
