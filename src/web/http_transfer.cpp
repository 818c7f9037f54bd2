/*
 * Performs HTTP and HTTPS GETs on one libcurl easy handle, driven through a multi handle so that
 * each wait also watches the stop descriptor and the caller's clock. Get loops over redirects, and
 * each hop goes through Request, which looks the host up, hands libcurl the addresses and runs
 * Perform. Body bytes come back through OnBody, which shares a Run on Get's stack with that loop:
 * the sink gets the head before the first byte, and a callback that ends the transfer leaves its
 * reason there. Handles, address list and known hosts are kept without a lock, so an object serves
 * one Get at a time.
 */
#include "http_transfer.h"

#include "web_url.h"
#include "platform/clock.h"
#include "platform/resolver.h"
#include "platform/stop_signal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <netinet/in.h>

namespace {

// Five redirects mean up to six requests; a redirect in the sixth answer gives kRedirectLoop.
constexpr long kMostRedirects = 5;
// A poll never sleeps longer, so a test's own clock is looked at now and then.
constexpr int kLongestPollMs = 1000;
// Addresses handed to the transfer library are looked up again after this
// long; it forgets them itself after its own cache time (60 s), which is longer.
constexpr int64_t kAddressesKeptMs = 30000;

void InitialiseOnce()
{
    static std::once_flag once;
    // The once flag keeps two objects built on different threads from initialising libcurl at the
    // same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Stops at the first semicolon and drops white space, so "Audio/MPEG; charset=x" gives
// "audio/mpeg"; null gives "".
std::string MediaTypeOf(const char* content_type)
{
    std::string type;
    for (const char* p = content_type; p != nullptr && *p != 0 && *p != ';'; ++p) {
        if (!isspace(static_cast<unsigned char>(*p))) {
            type += static_cast<char>(tolower(static_cast<unsigned char>(*p)));
        }
    }
    return type;
}

// The parts of an http or https address that a lookup needs; false for
// another scheme, which the transfer library refuses itself.
bool HostAndPort(const std::string& url, std::string* host, long* port)
{
    CURLU* parsed = curl_url();
    char* scheme = nullptr;
    char* name = nullptr;
    char* number = nullptr;
    // The chain stops at its first failure and leaves the later pointers null, which curl_free
    // accepts. CURLU_DEFAULT_PORT gives 80 or 443 when the address names no port.
    const bool ok = parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                    curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                    (strcmp(scheme, "http") == 0 || strcmp(scheme, "https") == 0) &&
                    curl_url_get(parsed, CURLUPART_HOST, &name, 0) == CURLUE_OK &&
                    curl_url_get(parsed, CURLUPART_PORT, &number, CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (ok) {
        *host = name;
        *port = strtol(number, nullptr, 10);
    }
    curl_free(scheme);
    curl_free(name);
    curl_free(number);
    curl_url_cleanup(parsed);
    return ok;
}

bool IsNumericHost(const std::string& host)
{
    in_addr v4{};
    // libcurl returns an IPv6 host in its brackets, so the first character is enough to tell one.
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 || (!host.empty() && host[0] == '[');
}

// "a.b.c.d,[v6]" of what the lookup found; "" when none is IPv4 or IPv6.
std::string AddressList(const LookupResult& found)
{
    std::string list;
    for (const ResolvedAddress& a : found.addresses) {
        char text[INET6_ADDRSTRLEN] = {};
        // For a family other than these two the pointer is formed but not read: the test below
        // checks the family before inet_ntop runs.
        const void* raw = a.family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&a.address)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&a.address)->sin6_addr);
        if ((a.family != AF_INET && a.family != AF_INET6) || inet_ntop(a.family, raw, text, sizeof text) == nullptr) {
            continue;
        }
        // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "[" + std::string(text).
        if (!list.empty()) {
            list += ',';
        }
        if (a.family == AF_INET6) {
            list.append("[").append(text).append("]");
        } else {
            list.append(text);
        }
    }
    return list;
}

}  // namespace

// The state of one Get, which OnBody reaches through CURLOPT_WRITEDATA. Its limits are a copy that
// the sink may narrow in Begin; Perform reads them again on each turn, so a narrowed limit holds
// at once.
struct HttpTransfer::Run {
    HttpTransfer* self = nullptr;
    TransferLimits limits;
    TransferSink* sink = nullptr;
    TransferResult result;
    // Set by Begin, so the sink is asked once; still false after a good transfer, it tells Get
    // that no body came.
    bool began = false;
    bool cut = false;  // a callback ended the transfer; result.end says why
    // The idle time counts from here: the start of the request, then each piece of body.
    int64_t last_byte_ms = 0;

    // Copies the strings, since libcurl owns them and they do not outlast the handle's next
    // transfer.
    void ReadHead()
    {
        CURL* easy = self->m_easy;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.head.status);
        const char* type = nullptr;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
        result.head.content_type = MediaTypeOf(type);
        const char* url = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
        result.head.url = url != nullptr ? url : "";
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        result.head.content_length = length;
    }
    // False, with the end noted, when the body is not wanted.
    bool Begin()
    {
        began = true;
        ReadHead();
        if (!self->RedirectTarget().empty()) {
            return End(TransferEnd::kDone);  // its body is not wanted: the next request follows
        }
        if (limits.max_bytes >= 0 && result.head.content_length > limits.max_bytes) {
            return End(TransferEnd::kTooLarge);
        }
        constexpr long kPartialContent = 206;
        // A server that ignores the range answers 200 with the whole body, whose first byte is not
        // the one at range_offset.
        if (limits.range_offset >= 0 && result.head.status != kPartialContent) {
            return End(TransferEnd::kRangeIgnored);
        }
        return sink->Begin(result.head, &limits) || End(TransferEnd::kRefused);
    }
    // Gives false so that a check can note the reason and return in one statement.
    bool End(TransferEnd end)
    {
        cut = true;
        result.end = end;
        return false;
    }
};

HttpTransfer::HttpTransfer(IClock* clock, const StopSignal* stop, const std::string& ca_file, IResolver* resolver)
    : m_clock(clock), m_stop(stop), m_resolver(resolver != nullptr ? resolver : &SystemResolver())
{
    // Must come before the first handle is made.
    InitialiseOnce();
    m_multi = curl_multi_init();
    m_easy = curl_easy_init();
    if (m_easy == nullptr) {
        return;
    }
    // Keeps libcurl from using signals for its timeouts, since signals concern the whole process
    // and not just this thread.
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed here, each with its own lookup.
    curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A lookup the library still makes itself (a proxy's name) is let go, not
    // waited for, when the transfer ends before it has its answer.
    curl_easy_setopt(m_easy, CURLOPT_QUICK_EXIT, 1L);
    // A status of 400 or above becomes CURLE_HTTP_RETURNED_ERROR, and its error page does not
    // reach the sink.
    curl_easy_setopt(m_easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(m_easy, CURLOPT_USERAGENT, "MmsScheduler/0.1");
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::OnBody);
    if (!ca_file.empty()) {
        curl_easy_setopt(m_easy, CURLOPT_CAINFO, ca_file.c_str());
    }
}

HttpTransfer::~HttpTransfer()
{
    // The easy handle goes first; Perform has already taken it out of the multi handle.
    if (m_easy != nullptr) {
        curl_easy_cleanup(m_easy);
    }
    if (m_multi != nullptr) {
        curl_multi_cleanup(m_multi);
    }
}

// A return value other than n makes libcurl abort the transfer, so 0 is returned once the reason
// is noted in the Run.
size_t HttpTransfer::OnBody(char* data, size_t size, size_t count, void* opaque)
{
    Run* run = static_cast<Run*>(opaque);
    const size_t n = size * count;
    if (!run->began && !run->Begin()) {
        return 0;
    }
    run->result.body_bytes += static_cast<int64_t>(n);
    run->last_byte_ms = run->self->m_clock->BootTimeMs();
    // Catches a body whose length was not announced. With max_bytes 100 and two pieces of 60, the
    // second makes 120 and is not handed on, so the sink has 60.
    if (run->limits.max_bytes >= 0 && run->result.body_bytes > run->limits.max_bytes) {
        run->End(TransferEnd::kTooLarge);
        return 0;
    }
    if (!run->sink->Take(reinterpret_cast<const uint8_t*>(data), n)) {
        run->End(TransferEnd::kRefused);
        return 0;
    }
    return n;
}

TransferResult HttpTransfer::Get(const std::string& url, const TransferLimits& limits, TransferSink* sink)
{
    Run run;
    run.self = this;
    run.sink = sink;
    if (m_easy == nullptr || m_multi == nullptr) {
        // The result's end is still its default, kNetwork, so Describe shows this text.
        run.result.error = "cannot start a transfer";
        return run.result;
    }
    std::string range;
    if (limits.range_offset >= 0) {
        // Both ends of an HTTP range are inclusive: offset 1000 and length 500 ask for
        // "1000-1499".
        const int64_t last = limits.range_offset + limits.range_length - 1;
        range = std::to_string(limits.range_offset) + "-" + std::to_string(last);
    }
    // Options stay on the handle between calls, so null must clear the range of an earlier Get.
    curl_easy_setopt(m_easy, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, &run);
    std::string address = url;
    for (int redirects = 0;; ++redirects) {
        // Each hop starts with fresh connect and idle times, but end_ms is a point on the clock
        // and so bounds the whole chain.
        run.limits = limits;
        run.began = false;
        run.cut = false;
        run.result = TransferResult{};
        run.result.end = Request(address, &run);
        // Asked only after kDone: when a hop's lookup fails, the handle still holds the previous
        // response, whose redirect would be followed again.
        const std::string next = run.result.end == TransferEnd::kDone ? RedirectTarget() : std::string();
        if (next.empty()) {
            break;
        }
        if (redirects == kMostRedirects) {
            run.result.end = TransferEnd::kRedirectLoop;
            break;
        }
        address = next;
    }
    // Without body bytes OnBody has not run, so the size and range checks and the sink's Begin
    // take place here.
    if (run.result.end == TransferEnd::kDone && !run.began && !run.Begin()) {
        return run.result;  // an empty body the sink did not want
    }
    // An error status ends the request before Begin could read the head, and Describe needs the
    // status.
    if (run.result.end == TransferEnd::kHttpStatus || run.result.end == TransferEnd::kRedirectLoop) {
        run.ReadHead();
    }
    return run.result;
}

TransferEnd HttpTransfer::Request(const std::string& url, Run* run)
{
    const int64_t start = m_clock->BootTimeMs();
    int64_t connect_ms = run->limits.connect_ms;
    if (run->limits.end_ms >= 0) {
        // With 4000 ms left and a connect_ms of 10000, this gives 4000. The floor of 1 covers an
        // end already past; std::clamp needs connect_ms to be at least 1.
        connect_ms = std::clamp<int64_t>(run->limits.end_ms - start, 1, connect_ms);
    }
    const TransferEnd looked_up = LookUp(url, static_cast<int>(connect_ms), run);
    if (looked_up != TransferEnd::kDone) {
        return looked_up;
    }
    const int64_t now = m_clock->BootTimeMs();
    curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
    // Lookup and connection share one allowance: 3000 ms of 10000 spent on the lookup leave 7000.
    // It stays at 1 or more because libcurl takes 0 as its own default timeout.
    const int64_t connect_left_ms = std::max<int64_t>(connect_ms - (now - start), 1);
    curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_left_ms));
    run->last_byte_ms = now;
    const TransferEnd end = Perform(run);
    // libcurl does not copy the list, so it must live through Perform and be detached before it is
    // freed. The addresses stay in the multi handle's cache for later requests.
    curl_easy_setopt(m_easy, CURLOPT_RESOLVE, nullptr);
    curl_slist_free_all(m_addresses);
    m_addresses = nullptr;
    return end;
}

// Leaves m_addresses set only when it returns kDone, so Request's early return has no list to
// free.
TransferEnd HttpTransfer::LookUp(const std::string& url, int wait_ms, Run* run)
{
    std::string host;
    long port = 0;
    if (!HostAndPort(url, &host, &port) || IsNumericHost(host)) {
        return TransferEnd::kDone;
    }
    const std::string key = host + ":" + std::to_string(port);
    const int64_t now = m_clock->BootTimeMs();
    std::erase_if(m_known, [now](const auto& known) { return now - known.second >= kAddressesKeptMs; });
    if (m_known.count(key) > 0) {
        return TransferEnd::kDone;
    }
    const LookupResult found = m_resolver->Lookup(host, static_cast<uint16_t>(port), Wait{wait_ms, m_stop});
    switch (found.status) {
    case LookupResult::Status::kStopped:
        return TransferEnd::kStopped;
    case LookupResult::Status::kTimedOut:
        run->result.error = "name lookup timed out";
        return TransferEnd::kNetwork;
    case LookupResult::Status::kFailed:
        return TransferEnd::kDone;  // the library looks it up itself and says why it cannot
    case LookupResult::Status::kFound:
        break;
    }
    const std::string addresses = AddressList(found);
    if (addresses.empty()) {
        return TransferEnd::kDone;
    }
    // "+": the library forgets it after its cache time, as it does its own.
    m_addresses = curl_slist_append(nullptr, ("+" + key + ":" + addresses).c_str());
    curl_easy_setopt(m_easy, CURLOPT_RESOLVE, m_addresses);
    // The time was read before the lookup, so an entry ages slightly early, not late, against
    // libcurl's own cache.
    m_known[key] = now;
    return TransferEnd::kDone;
}

std::string HttpTransfer::RedirectTarget() const
{
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    const char* target = nullptr;
    // With following switched off, libcurl still works out the absolute address it would have gone
    // to; it is null for a 3xx without a Location, such as 304.
    curl_easy_getinfo(m_easy, CURLINFO_REDIRECT_URL, &target);
    return status >= 300 && status < 400 && target != nullptr ? std::string(target) : std::string();
}

// Runs the handle until it finishes, a callback cuts it, a stop is requested or a limit passes.
TransferEnd HttpTransfer::Perform(Run* run)
{
    curl_multi_add_handle(m_multi, m_easy);
    TransferEnd end = TransferEnd::kNetwork;
    for (;;) {
        int running = 0;
        curl_multi_perform(m_multi, &running);
        int left = 0;
        CURLMsg* message = curl_multi_info_read(m_multi, &left);
        // Looked at before the message: libcurl reports a cut as a write error, which would turn
        // kTooLarge, or the kDone of a redirect, into kNetwork.
        if (run->cut) {
            end = run->result.end;
            break;
        }
        // Comes before the stop check, so a transfer that has just finished counts as finished.
        if (message != nullptr && message->msg == CURLMSG_DONE) {
            const CURLcode code = message->data.result;
            end = code == CURLE_OK                    ? TransferEnd::kDone
                  : code == CURLE_HTTP_RETURNED_ERROR ? TransferEnd::kHttpStatus
                  : code == CURLE_TOO_MANY_REDIRECTS  ? TransferEnd::kRedirectLoop
                                                      : TransferEnd::kNetwork;
            run->result.error = curl_easy_strerror(code);
            break;
        }
        if (m_stop->IsRequested()) {
            end = TransferEnd::kStopped;
            break;
        }
        const int64_t now = m_clock->BootTimeMs();
        const TransferLimits& limits = run->limits;
        // A last byte at 5000, an idle_ms of 30000 and a clock at 20000 leave 15000 ms; 0 means
        // the idle time is used up.
        int64_t wait_ms = std::max<int64_t>(run->last_byte_ms + limits.idle_ms - now, 0);
        if (wait_ms == 0) {
            end = TransferEnd::kIdle;
            break;
        }
        if (limits.end_ms >= 0) {
            if (now >= limits.end_ms) {
                end = TransferEnd::kTimeUp;
                break;
            }
            wait_ms = std::min(wait_ms, limits.end_ms - now);
        }
        curl_waitfd stop_fd{m_stop->PollFd(), CURL_WAIT_POLLIN, 0};
        // A stop wakes the poll through its descriptor; without one, the cap of kLongestPollMs
        // bounds how long a stop goes unnoticed.
        curl_multi_poll(m_multi, m_stop->Ok() ? &stop_fd : nullptr, m_stop->Ok() ? 1 : 0,
                        static_cast<int>(std::min<int64_t>(wait_ms, kLongestPollMs)), nullptr);
    }
    // Ends a transfer still under way and frees the handle for the next request; the connection
    // cache stays with the multi handle.
    curl_multi_remove_handle(m_multi, m_easy);
    return end;
}

std::string HttpTransfer::Describe(const TransferResult& result, const std::string& url)
{
    const std::string host = HostOf(url);
    // snprintf cuts a longer text to fit, so a very long host name only shortens the message.
    char line[512];
    switch (result.end) {
    case TransferEnd::kDone:
        return {};
    case TransferEnd::kHttpStatus:
        snprintf(line, sizeof line, "HTTP %ld from %s", result.head.status, host.c_str());
        break;
    case TransferEnd::kRedirectLoop:
        snprintf(line, sizeof line, "redirect loop (%s)", host.c_str());
        break;
    case TransferEnd::kTooLarge:
        snprintf(line, sizeof line, "answer too large (%s)", host.c_str());
        break;
    case TransferEnd::kRangeIgnored:
        snprintf(line, sizeof line, "the server ignored the byte range (%s)", host.c_str());
        break;
    case TransferEnd::kTimeUp:
        snprintf(line, sizeof line, "no complete answer by the end of the recording (%s)", host.c_str());
        break;
    case TransferEnd::kIdle:
        snprintf(line, sizeof line, "the server stopped answering (%s)", host.c_str());
        break;
    case TransferEnd::kStopped:
        snprintf(line, sizeof line, "stopped");
        break;
    case TransferEnd::kRefused:
        snprintf(line, sizeof line, "answer refused (%s)", host.c_str());
        break;
    case TransferEnd::kNetwork:
        snprintf(line, sizeof line, "%s (%s)", result.error.c_str(), host.c_str());
        break;
    }
    return line;
}
