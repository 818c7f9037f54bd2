#pragma once

#include "schedule/settings.h"

#include <string>

struct MmsFeedServer;

// The feed server of a run, from its module, opened the first time the feed
// is on: one line names its main address, or says why it does not serve;
// the scheduler records either way.
class FeedHost {
public:
    FeedHost() = default;
    FeedHost(const FeedHost&) = delete;
    FeedHost& operator=(const FeedHost&) = delete;
    ~FeedHost() { Stop(); }

    // Serves dir when settings.feed_address is set and nothing serves yet.
    void Start(const std::string& dir, const Settings& settings);
    void Stop();

private:
    MmsFeedServer* m_server = nullptr;
};
