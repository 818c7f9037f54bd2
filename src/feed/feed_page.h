#pragma once

#include "feed_items.h"

#include <string>
#include <vector>

// The page at /KEY/: the recordings (newest first, as given), each playable
// in the page and downloadable, and the feed addresses. Links to files are
// relative to the page. Everything it needs is inside it: it loads nothing
// from anywhere else.
std::string FeedPageHtml(const std::vector<FeedItem>& items, const std::vector<std::string>& feed_urls, bool korean);

// Whether a listener whose browser sends this Accept-Language header (null:
// none) reads the page in Korean.
bool PageInKorean(const char* accept_language);
