#pragma once

#include "feed_items.h"

#include <string>
#include <vector>

// What a feed says of itself.
struct FeedChannel {
    std::string title;        // "MmsScheduler", or a schedule's title
    std::string description;
    std::string base;         // "https://host:port/KEY/": every address in the feed is below it
    std::string self;         // the feed's own address, below base: "feed.xml"
};

// An RSS 2.0 document with the tags podcast apps read (itunes: and podcast:)
// of the items as given (newest first), their files as enclosures below base.
std::string FeedRss(const FeedChannel& channel, const std::vector<FeedItem>& items);
