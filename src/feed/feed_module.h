#pragma once

#include <cstddef>

// The feed server as a module of its own, which the program opens when it
// starts a scheduler with feed_address set: a scheduler without the feed
// never loads it or libmicrohttpd.

#define MMS_FEED_MODULE_ABI 1
#define MMS_FEED_MODULE_FILE "mmsscheduler-feed.so"
#define MMS_FEED_MODULE_START "MmsFeedServerStart"
#define MMS_FEED_MODULE_STOP "MmsFeedServerStop"

struct Settings;
struct MmsFeedServer;

extern "C" {
// Starts serving the folder dir on settings->feed_address. Gives the running
// server, with its main feed address in url; null with the reason in why
// (abi not this module's, no key, or a bind that failed). say is called, from
// the server's threads, with a line about refused requests.
using MmsFeedServerStartFn = MmsFeedServer* (*)(int abi, const char* dir, const Settings* settings,
                                                void (*say)(const char* line), char* url, size_t url_size,
                                                char* why, size_t why_size);
// Stops the server; it answers nothing more once this returns.
using MmsFeedServerStopFn = void (*)(MmsFeedServer* server);
}
