#include "feed_module.h"

#include "feed_server.h"

#include <cstdio>
#include <new>

struct MmsFeedServer {
    FeedServer server;
};

extern "C" __attribute__((visibility("default"))) MmsFeedServer* MmsFeedServerStart(
    int abi, const char* dir, const Settings* settings, void (*say)(const char* line), char* url, size_t url_size,
    char* why, size_t why_size)
{
    if (abi != MMS_FEED_MODULE_ABI || dir == nullptr || settings == nullptr || say == nullptr) {
        snprintf(why, why_size, "its module is of another version");
        return nullptr;
    }
    auto* made = new (std::nothrow) MmsFeedServer{FeedServer(dir, *settings, say)};
    std::string problem;
    if (made == nullptr || !made->server.Start(&problem)) {
        snprintf(why, why_size, "%s", made == nullptr ? "out of memory" : problem.c_str());
        delete made;
        return nullptr;
    }
    snprintf(url, url_size, "%s", made->server.MainUrl().c_str());
    return made;
}

extern "C" __attribute__((visibility("default"))) void MmsFeedServerStop(MmsFeedServer* server)
{
    delete server;
}
