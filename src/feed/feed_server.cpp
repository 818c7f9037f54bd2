#include "feed_server.h"

#include "feed_icon.h"
#include "feed_key.h"
#include "feed_page.h"
#include "feed_request.h"
#include "feed_rss.h"
#include "schedule/schedule_item.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <microhttpd.h>
#include <new>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* kNotFoundBody = "Not Found\n";
// The page loads nothing from elsewhere; its own files, inline styles and scripts only.
constexpr const char* kPagePolicy =
    "default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'; "
    "script-src 'unsafe-inline'; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const char* Header(MHD_Connection* connection, const char* name)
{
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

// Every answer's headers: the key is in every address, so none is sent on as a referrer.
void AddCommonHeaders(MHD_Response* response, const char* content_type)
{
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, content_type);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
}

MHD_Result Queue(MHD_Connection* connection, unsigned status, MHD_Response* response)
{
    if (response == nullptr) {
        return MHD_NO;
    }
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Response* TextResponse(const std::string& body, const char* content_type)
{
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response != nullptr) {
        AddCommonHeaders(response, content_type);
    }
    return response;
}

MHD_Result NotFound(MHD_Connection* connection)
{
    return Queue(connection, MHD_HTTP_NOT_FOUND, TextResponse(kNotFoundBody, "text/plain; charset=utf-8"));
}

MHD_Result NotAllowed(MHD_Connection* connection)
{
    MHD_Response* response = TextResponse("Method Not Allowed\n", "text/plain; charset=utf-8");
    if (response != nullptr) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    }
    return Queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, response);
}

std::string ETagOf(const struct stat& st)
{
    char tag[128];
    snprintf(tag, sizeof tag, "\"%" PRIx64 "-%" PRIx64 "-%" PRIx64 "-%" PRIx64 "\"", static_cast<uint64_t>(st.st_dev),
             static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
             static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec));
    return tag;
}

void AddFileHeaders(MHD_Response* response, const char* mime, const std::string& etag, time_t mtime)
{
    AddCommonHeaders(response, mime);
    MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, etag.c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_LAST_MODIFIED, HttpDate(mtime).c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
}

// A file from its descriptor, which the answer owns from here on: the kernel
// sends it, the server never holds its bytes.
MHD_Result AnswerFileFd(MHD_Connection* connection, int fd, const struct stat& st, const char* mime)
{
    const std::string etag = ETagOf(st);
    const int64_t size = st.st_size;
    if (RequestHasFile(Header(connection, MHD_HTTP_HEADER_IF_NONE_MATCH),
                       Header(connection, MHD_HTTP_HEADER_IF_MODIFIED_SINCE), etag, st.st_mtim.tv_sec)) {
        close(fd);
        MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        if (response != nullptr) {
            AddFileHeaders(response, mime, etag, st.st_mtim.tv_sec);
        }
        return Queue(connection, MHD_HTTP_NOT_MODIFIED, response);
    }
    const ByteRange range = ParseRangeHeader(Header(connection, MHD_HTTP_HEADER_RANGE), size);
    if (range.kind == ByteRange::Kind::kOutside) {
        close(fd);
        MHD_Response* response = TextResponse("Range Not Satisfiable\n", "text/plain; charset=utf-8");
        if (response != nullptr) {
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE, ("bytes */" + std::to_string(size)).c_str());
            MHD_add_response_header(response, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
        }
        return Queue(connection, MHD_HTTP_RANGE_NOT_SATISFIABLE, response);
    }
    const bool part = range.kind == ByteRange::Kind::kPart;
    const int64_t first = part ? range.first : 0;
    const int64_t length = part ? range.last - range.first + 1 : size;
    MHD_Response* response = MHD_create_response_from_fd_at_offset64(static_cast<uint64_t>(length), fd,
                                                                     static_cast<uint64_t>(first));
    if (response == nullptr) {
        close(fd);
        return MHD_NO;
    }
    AddFileHeaders(response, mime, etag, st.st_mtim.tv_sec);
    if (part) {
        const std::string content_range = "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                          "/" + std::to_string(size);
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE, content_range.c_str());
    }
    return Queue(connection, part ? MHD_HTTP_PARTIAL_CONTENT : MHD_HTTP_OK, response);
}

// The items of one feed beside the main one: "1", "record".
std::vector<FeedItem> ItemsOf(const std::vector<FeedItem>& items, const std::string& feed)
{
    std::vector<FeedItem> chosen;
    for (const FeedItem& item : items) {
        if (item.feed == feed) {
            chosen.push_back(item);
        }
    }
    return chosen;
}

// What a feed says of itself, and which items it lists ("" all, "record" or a
// schedule's id); false for a schedule that is not there.
bool ChannelOf(const FeedSnapshot& snapshot, const FeedTarget& target, const std::string& base, FeedChannel* channel,
               std::string* feed)
{
    *channel = {"MmsScheduler", "MmsScheduler의 녹화", base, "feed.xml"};
    feed->clear();
    if (target.route == FeedRoute::kRecordFeed) {
        *channel = {"MmsScheduler: record", "record 명령으로 녹화한 것", base, "feed/record.xml"};
        *feed = "record";
    } else if (target.route == FeedRoute::kScheduleFeed) {
        const size_t index = strtoul(target.name.c_str(), nullptr, 10);  // at most six digits, from the route
        if (index > snapshot.schedules.size()) {
            return false;
        }
        const std::string title = TitleUtf8(snapshot.schedules[index - 1]);
        *channel = {title, title + " 녹화", base, "feed/" + target.name + ".xml"};
        *feed = target.name;
    }
    return true;
}

void ReleaseText(void* text)
{
    delete static_cast<std::shared_ptr<const std::string>*>(text);
}

// The answer holds its own reference to the text, so the bytes are never copied.
MHD_Response* SharedTextResponse(const std::shared_ptr<const std::string>& text, const char* content_type)
{
    auto* held = new (std::nothrow) std::shared_ptr<const std::string>(text);
    if (held == nullptr) {
        return nullptr;
    }
    MHD_Response* response =
        MHD_create_response_from_buffer_with_free_callback_cls(text->size(), const_cast<char*>(text->data()), ReleaseText, held);
    if (response == nullptr) {
        delete held;
        return nullptr;
    }
    AddCommonHeaders(response, content_type);
    return response;
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                     const char*, size_t*, void**)
{
    return static_cast<FeedServer*>(cls)->Answer(connection, url, method) != 0 ? MHD_YES : MHD_NO;
}

// The listening socket, made here so that a bind that fails says why.
int ListenSocket(const std::string& address, int port, bool* v6, std::string* why)
{
    sockaddr_storage storage {};
    socklen_t length = 0;
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *in4;
    } else if (inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *in6;
    } else {
        *why = address + " is no IP address";
        return -1;
    }
    *v6 = storage.ss_family == AF_INET6;
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, SOMAXCONN) != 0) {
        *why = strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// "HOST:PORT" of an address as FeedUrls gives it.
std::string AuthorityOf(const std::string& url)
{
    const size_t start = url.find("//");
    if (start == std::string::npos) {
        return "";
    }
    return url.substr(start + 2, url.find('/', start + 2) - start - 2);
}

}  // namespace

FeedServer::FeedServer(std::string dir, const Settings& settings, void (*say)(const char* line))
    : m_settings(settings), m_say(say), m_library(std::move(dir))
{
}

FeedServer::~FeedServer()
{
    if (m_refreshing) {
        m_stop_refreshing.Request();
        pthread_join(m_refresher, nullptr);
    }
    if (m_daemon != nullptr) {
        MHD_stop_daemon(m_daemon);
    }
}

void* FeedServer::Refresh(void* self)
{
    auto* server = static_cast<FeedServer*>(self);
    while (!server->m_stop_refreshing.WaitFor(kFeedRefreshMs)) {
        server->m_library.Current();
    }
    return nullptr;
}

bool FeedServer::Start(std::string* why)
{
    std::string address;
    int port = 0;
    if (const std::string bad = SplitListenAddress(m_settings.feed_address, &address, &port); !bad.empty()) {
        *why = "feed_address " + bad;
        return false;
    }
    if (!m_library.Open(why)) {
        return false;
    }
    m_icon = FeedIconPng();
    m_fallback_authority = AuthorityOf(MainUrl());
    bool v6 = false;
    std::string problem;
    const int fd = ListenSocket(address, port, &v6, &problem);
    if (fd < 0) {
        *why = "cannot listen on " + m_settings.feed_address + ": " + problem;
        return false;
    }
    const unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | (v6 ? MHD_USE_IPv6 : 0);
    m_daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &OnRequest, this, MHD_OPTION_LISTEN_SOCKET, fd,
                                MHD_OPTION_CONNECTION_LIMIT, kFeedConnectionsAtOnce, MHD_OPTION_CONNECTION_TIMEOUT,
                                kFeedIdleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kFeedConnectionMemory,
                                MHD_OPTION_END);
    if (m_daemon == nullptr) {
        close(fd);
        *why = "the HTTP server cannot start on " + m_settings.feed_address;
        return false;
    }
    // Without it the feed still answers; it then reads a changed history itself.
    m_refreshing = m_stop_refreshing.Ok() && pthread_create(&m_refresher, nullptr, &FeedServer::Refresh, this) == 0;
    return true;
}

std::string FeedServer::MainUrl()
{
    const std::vector<std::string> urls = FeedUrls(m_settings, m_library.Current()->key);
    return urls.empty() ? "" : urls[0];
}

void FeedServer::CountWrongKey()
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> hold(m_count_lock);
    ++m_wrong_keys;
    if (m_said && now - m_last_said < std::chrono::minutes(1)) {
        return;
    }
    const std::string line = "the feed refused " + std::to_string(m_wrong_keys) +
                             (m_wrong_keys == 1 ? " request" : " requests") + " with a wrong or missing key" +
                             (m_said ? " since the last line like this" : "");
    m_say(line.c_str());
    m_wrong_keys = 0;
    m_said = true;
    m_last_said = now;
}

int FeedServer::Answer(MHD_Connection* connection, const char* url, const char* method)
{
    const std::shared_ptr<const FeedSnapshot> snapshot = m_library.Current();
    const FeedTarget target = RouteFeedPath(url, snapshot->key);
    if (target.route == FeedRoute::kWrongKey) {
        CountWrongKey();
        return NotFound(connection);
    }
    if (target.route == FeedRoute::kNotFound) {
        return NotFound(connection);
    }
    if (strcmp(method, MHD_HTTP_METHOD_GET) != 0 && strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
        return NotAllowed(connection);
    }
    const std::string base = RequestBaseUrl(Header(connection, MHD_HTTP_HEADER_HOST),
                                            Header(connection, "X-Forwarded-Proto"), m_fallback_authority) +
                             "/" + snapshot->key + "/";
    switch (target.route) {
    case FeedRoute::kPage: {
        const bool korean = PageInKorean(Header(connection, MHD_HTTP_HEADER_ACCEPT_LANGUAGE));
        const std::shared_ptr<const std::string> html = Rendered(snapshot, korean ? "page ko" : "page en", "", [&] {
            return FeedPageHtml(snapshot->items, FeedUrls(m_settings, snapshot->key), korean);
        });
        MHD_Response* response = SharedTextResponse(html, "text/html; charset=utf-8");
        if (response != nullptr) {
            MHD_add_response_header(response, "Content-Security-Policy", kPagePolicy);
            MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
        }
        return Queue(connection, MHD_HTTP_OK, response);
    }
    case FeedRoute::kIcon:
        return m_icon.empty() ? NotFound(connection) : Queue(connection, MHD_HTTP_OK, TextResponse(m_icon, "image/png"));
    case FeedRoute::kFile: {
        struct stat st {};
        const int fd = m_library.OpenFile(*snapshot, target.name, target.extension, &st);
        return fd < 0 ? NotFound(connection) : AnswerFileFd(connection, fd, st, FeedMimeType(target.extension));
    }
    default:
        break;
    }
    FeedChannel channel;
    std::string feed;
    if (!ChannelOf(*snapshot, target, base, &channel, &feed)) {
        return NotFound(connection);
    }
    const std::shared_ptr<const std::string> xml = Rendered(snapshot, channel.self, base, [&] {
        return feed.empty() ? FeedRss(channel, snapshot->items) : FeedRss(channel, ItemsOf(snapshot->items, feed));
    });
    MHD_Response* response = SharedTextResponse(xml, "application/rss+xml; charset=utf-8");
    if (response != nullptr) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
    }
    return Queue(connection, MHD_HTTP_OK, response);
}

std::shared_ptr<const std::string> FeedServer::Rendered(const std::shared_ptr<const FeedSnapshot>& snapshot,
                                                        const std::string& path, const std::string& base,
                                                        const std::function<std::string()>& render)
{
    std::lock_guard<std::mutex> hold(m_render_lock);
    if (m_rendered_of != snapshot) {
        m_rendered_of = snapshot;
        m_rendered.clear();
    }
    for (const RenderedFeed& r : m_rendered) {
        if (r.path == path && r.base == base) {
            return r.xml;
        }
    }
    if (m_rendered.size() >= kFeedsKept) {
        m_rendered.erase(m_rendered.begin());
    }
    m_rendered.push_back({path, base, std::make_shared<const std::string>(render())});
    return m_rendered.back().xml;
}
