#pragma once

#include "socket.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <vector>

// One address a host stands for, ready for socket() and connect().
struct ResolvedAddress {
    int family = 0;
    int socktype = 0;
    int protocol = 0;
    sockaddr_storage address{};
    socklen_t length = 0;
};

// What a lookup gave: the addresses in the order to try them, or why there are none.
struct LookupResult {
    enum class Status { kFound, kFailed, kTimedOut, kStopped };
    Status status = Status::kFailed;
    std::vector<ResolvedAddress> addresses;
    std::string error;  // the system's text, when failed
};

// Turns a host (a name or a numeric address) and a TCP port into addresses.
// A lookup ends by the wait's bound (kTimedOut) and at once on either of its
// stop signals (kStopped), like every other wait of a recording.
class IResolver {
public:
    virtual ~IResolver() = default;
    virtual LookupResult Lookup(const std::string& host, uint16_t port, const Wait& wait) = 0;
};

// A lookup that blocks until it has its answer.
using BlockingLookup = std::function<LookupResult(const std::string& host, uint16_t port)>;

// Runs a blocking lookup on a helper thread of its own and waits for it only
// as long as the wait allows. A lookup given up on is not joined: its thread
// runs on until the blocking call returns, then frees what it holds and ends.
class ThreadedResolver : public IResolver {
public:
    explicit ThreadedResolver(BlockingLookup lookup);
    LookupResult Lookup(const std::string& host, uint16_t port, const Wait& wait) override;

private:
    BlockingLookup m_lookup;
};

// getaddrinfo for a TCP stream: names and numeric addresses alike, in its order.
LookupResult SystemLookup(const std::string& host, uint16_t port);

// The resolver used when none is given: SystemLookup on a helper thread.
IResolver& SystemResolver();
