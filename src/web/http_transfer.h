#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class IClock;
class IResolver;
class StopSignal;
struct curl_slist;
typedef void CURL;
typedef void CURLM;

// What a transfer knows once the response's headers are in.
struct TransferHead {
    long status = 0;
    std::string content_type;   // lower case, without parameters: "audio/mpeg"
    std::string url;            // after redirects
    int64_t content_length = -1;  // -1 when the server gave none
};

// The bounds of one transfer, on the recorder's clock.
struct TransferLimits {
    int64_t end_ms = -1;         // boot-time reading at which it is cut; -1: none
    int idle_ms = 30000;         // no byte for this long ends it
    int connect_ms = 10000;      // at most, for the connection
    int64_t max_bytes = -1;      // a larger body (announced or counted) ends it; -1: none
    int64_t range_offset = -1;   // asks for range_length bytes from here; -1: the whole body
    int64_t range_length = 0;
};

// Takes a transfer's body as it arrives.
class TransferSink {
public:
    virtual ~TransferSink() = default;
    // Once, before the first byte of a successful response; false refuses the
    // body. It may narrow the transfer's limits, now that it knows what comes.
    virtual bool Begin(const TransferHead& head, TransferLimits* limits) = 0;
    // false ends the transfer (a failed write, or enough).
    virtual bool Take(const uint8_t* data, size_t size) = 0;
};

// Gathers a whole body (a playlist, a key, a segment); the transfer's
// max_bytes bounds it.
class BodyBuffer : public TransferSink {
public:
    bool Begin(const TransferHead& head, TransferLimits*) override
    {
        if (head.content_length > 0) {
            bytes.reserve(static_cast<size_t>(head.content_length));
        }
        return true;
    }
    bool Take(const uint8_t* data, size_t size) override
    {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    std::vector<uint8_t> bytes;
};

enum class TransferEnd {
    kDone,          // the whole body (or the server closed an endless one)
    kRefused,       // the sink refused the head or a piece
    kHttpStatus,    // status 400 and above
    kRedirectLoop,  // more redirects than allowed
    kTooLarge,
    kRangeIgnored,  // a part was asked for and the whole came
    kTimeUp,        // end_ms reached
    kIdle,
    kStopped,
    kNetwork,       // connect, TLS, a cut body and the like
};

struct TransferResult {
    TransferEnd end = TransferEnd::kNetwork;
    TransferHead head;
    int64_t body_bytes = 0;
    std::string error;  // the transfer library's text for kNetwork
};

// HTTP(S) GETs one after another on one connection cache, each bounded by its
// limits and ended at once by the stop request (its descriptor is polled with
// the sockets). At most 5 redirects, http and https only, no ICY metadata.
// Host names are looked up by the resolver within the connection's time, and
// the transfer library is handed the addresses (the name stays the request's
// host and what the certificate is checked against), so a lookup that hangs
// ends the transfer by its limits or its stop like any other wait.
class HttpTransfer {
public:
    // ca_file: the certificates https trusts; "" for the system's. resolver:
    // null for the system's.
    HttpTransfer(IClock* clock, const StopSignal* stop, const std::string& ca_file = "",
                 IResolver* resolver = nullptr);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    TransferResult Get(const std::string& url, const TransferLimits& limits, TransferSink* sink);

    // What a result means, for a reason: "HTTP 404 from HOST", "redirect
    // loop (HOST)", "no answer for 30 s (HOST)", ...; "" for kDone.
    static std::string Describe(const TransferResult& result, const std::string& url);

private:
    struct Run;
    static size_t OnBody(char* data, size_t size, size_t count, void* run);
    // One request of url, its redirect not followed.
    TransferEnd Request(const std::string& url, Run* run);
    // Hands the transfer library the addresses of url's host, unless it knows
    // them or the host is an address; anything but kDone ends the request.
    TransferEnd LookUp(const std::string& url, int wait_ms, Run* run);
    TransferEnd Perform(Run* run);
    // Where the response just read sends the client; "" when it is no redirect.
    std::string RedirectTarget() const;

    IClock* m_clock;
    const StopSignal* m_stop;
    IResolver* m_resolver;
    CURLM* m_multi = nullptr;
    CURL* m_easy = nullptr;
    curl_slist* m_addresses = nullptr;      // handed for the request under way
    std::map<std::string, int64_t> m_known;  // "host:port" handed, and when
};
