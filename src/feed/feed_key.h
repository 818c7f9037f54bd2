#pragma once

#include <string>
#include <vector>

struct Settings;

constexpr const char* kFeedKeyFileName = "MmsScheduler.feedkey";
constexpr size_t kFeedKeyLength = 32;  // hexadecimal digits: 128 random bits

enum class FeedKeyUse { kRead, kMakeWhenMissing, kReplace };

// The folder's feed key, from "MmsScheduler.feedkey" (mode 0600, never read
// through a link), made from 128 random bits when it is missing and use allows,
// or replaced by a new one. Gives false with *why when there is no key to give.
bool FeedKey(const std::string& dir, FeedKeyUse use, std::string* key, std::string* why);

// Whether text is the key, compared in a time that does not depend on where
// they differ or how much of text matches.
bool IsFeedKey(const std::string& text, const std::string& key);

// The addresses a listener uses, the main feed first, then the page:
// "http://127.0.0.1:8080/KEY/feed.xml", "http://127.0.0.1:8080/KEY/".
// Empty when the feed is off. An address that listens on every interface
// (0.0.0.0, [::]) is given as this machine's name.
std::vector<std::string> FeedUrls(const Settings& settings, const std::string& key);
