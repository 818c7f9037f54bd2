#pragma once

#include "feed_library.h"
#include "schedule/settings.h"
#include "platform/stop_signal.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

// How much a client may take of the server.
constexpr unsigned kFeedConnectionsAtOnce = 64;
constexpr unsigned kFeedIdleSeconds = 30;
constexpr size_t kFeedConnectionMemory = 16 * 1024;  // the request's header and the answer's fit in this
constexpr size_t kFeedsKept = 4;  // rendered feeds of the current snapshot, kept for the next request
// How often a thread of the server's own reads a changed history, so that a
// request after a recording ended does not wait for that.
constexpr int kFeedRefreshMs = 1000;

// The feed server on libmicrohttpd: one thread of its own answers every
// request on sockets that never block it (files go out by sendfile), a
// second reads the folder's files again when they change, and nothing
// either does waits on the scheduler or a recording.
class FeedServer {
public:
    FeedServer(std::string dir, const Settings& settings, void (*say)(const char* line));
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    // Takes the key and listens; false with *why when either fails.
    bool Start(std::string* why);
    // The main feed's address with the key as it is now.
    std::string MainUrl();

    // Answers one request (libmicrohttpd's access handler calls it).
    int Answer(MHD_Connection* connection, const char* url, const char* method);

private:
    // A feed or the page as answered once, for a snapshot and the base of its addresses.
    struct RenderedFeed {
        std::string path;  // below the key: "feed.xml", "feed/1.xml"; "page ko", "page en"
        std::string base;
        std::shared_ptr<const std::string> xml;
    };

    void CountWrongKey();
    static void* Refresh(void* self);
    // The text of path under base, rendered only when this snapshot has not rendered it yet.
    std::shared_ptr<const std::string> Rendered(const std::shared_ptr<const FeedSnapshot>& snapshot,
                                                const std::string& path, const std::string& base,
                                                const std::function<std::string()>& render);

    const Settings m_settings;
    void (*m_say)(const char* line);
    FeedLibrary m_library;
    std::string m_icon;
    std::string m_fallback_authority;
    MHD_Daemon* m_daemon = nullptr;
    std::mutex m_render_lock;
    std::shared_ptr<const FeedSnapshot> m_rendered_of;
    std::vector<RenderedFeed> m_rendered;
    std::mutex m_count_lock;
    long m_wrong_keys = 0;
    std::chrono::steady_clock::time_point m_last_said{};
    bool m_said = false;
    StopSignal m_stop_refreshing;
    pthread_t m_refresher{};
    bool m_refreshing = false;
};
