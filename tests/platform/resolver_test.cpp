// Name lookups: the system's still resolves names and numeric addresses, a
// lookup that never answers is given up at the wait's bound or on a stop,
// and the addresses are tried in order.

#include "test_addresses.h"
#include "never_answering_lookup.h"
#include "resolver.h"
#include "socket.h"
#include "stop_signal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <thread>

namespace {

// Two hosts of this folder's range: one listens, one refuses.
const std::string kListening = test_addresses::From(test_addresses::kPlatformFirst, 7);
const std::string kRefusing = test_addresses::From(test_addresses::kPlatformFirst, 6);

using Steady = std::chrono::steady_clock;
using test_lookup::CountsBefore;
using test_lookup::CountsSettledTo;
using test_lookup::NeverAnsweringLookup;
using test_lookup::ProcessCounts;

double SecondsSince(Steady::time_point start)
{
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// A listening TCP socket on an IPv4 loopback address, on a port the system picks.
struct Listening {
    // The port stays 0 unless bind, listen and getsockname all succeed, so a test must check it
    // before using the listener.
    explicit Listening(const char* address) : sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, address, &addr.sin_addr);
        socklen_t len = sizeof addr;
        // The port in addr is still 0, which lets the system choose a free one; getsockname then
        // reads the choice back into addr.
        if (bind(sock.Fd(), reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(sock.Fd(), 4) == 0 &&
            getsockname(sock.Fd(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port = ntohs(addr.sin_port);
        }
    }
    Socket sock;
    uint16_t port = 0;
};

// The address alone, without its port. Families other than AF_INET are read as IPv6, and a failed
// conversion gives an empty string because the buffer starts zeroed.
std::string Text(const ResolvedAddress& a)
{
    char text[INET6_ADDRSTRLEN] = {};
    const void* at = a.family == AF_INET ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(a.address).sin_addr)
                                         : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(a.address).sin6_addr);
    inet_ntop(a.family, at, text, sizeof text);
    return text;
}

TEST(SystemResolver, NamesAndNumericAddressesAlike)
{
    const struct {
        const char* host;
        const char* one_of_them;
    } cases[] = {{"localhost", "127.0.0.1"}, {kListening.c_str(), kListening.c_str()}, {"::1", "::1"}};
    for (const auto& c : cases) {
        const LookupResult r = SystemResolver().Lookup(c.host, 1755, Wait{10000});
        ASSERT_EQ(r.status, LookupResult::Status::kFound) << c.host << ": " << r.error;
        bool seen = false;
        for (const ResolvedAddress& a : r.addresses) {
            // One match is enough, since a name may have several addresses: localhost can give ::1
            // beside 127.0.0.1. The type and port are checked on each of them.
            seen = seen || Text(a) == c.one_of_them;
            EXPECT_EQ(a.socktype, SOCK_STREAM);
            const uint16_t port = a.family == AF_INET ? reinterpret_cast<const sockaddr_in&>(a.address).sin_port
                                                      : reinterpret_cast<const sockaddr_in6&>(a.address).sin6_port;
            EXPECT_EQ(ntohs(port), 1755);
        }
        EXPECT_TRUE(seen) << c.host;
    }
}

TEST(SystemResolver, ConnectsToLocalhostByName)
{
    Listening listener("127.0.0.1");
    ASSERT_NE(listener.port, 0);
    Socket sock;
    std::string why;
    ASSERT_EQ(ConnectHost("localhost", listener.port, Wait{10000}, &sock, nullptr, &why), 0) << why;
    EXPECT_TRUE(sock.Valid());
}

TEST(SystemResolver, AFailedLookupSaysWhichHost)
{
    Socket sock;
    std::string why;
    // The .invalid domain is reserved and never resolves, so the lookup fails with or without a
    // network.
    EXPECT_EQ(ConnectHost("no-such-host.invalid", 1755, Wait{10000}, &sock, nullptr, &why), -1);
    EXPECT_EQ(why.rfind("cannot look up no-such-host.invalid: ", 0), 0u) << why;
    // Longer than the prefix alone, so a reason must follow the host name.
    EXPECT_GT(why.size(), strlen("cannot look up no-such-host.invalid: "));
    EXPECT_FALSE(sock.Valid());
}

// Gives the same addresses to every lookup.
class FixedResolver : public IResolver {
public:
    explicit FixedResolver(std::vector<ResolvedAddress> addresses) : m_addresses(std::move(addresses)) {}
    // Host, port and wait are all ignored: the port that gets connected to is the one stored in
    // each address, not the one passed to ConnectHost.
    LookupResult Lookup(const std::string&, uint16_t, const Wait&) override
    {
        LookupResult r;
        r.status = LookupResult::Status::kFound;
        r.addresses = m_addresses;
        return r;
    }

private:
    std::vector<ResolvedAddress> m_addresses;
};

// Port and address are stored in network byte order, and length is that of sockaddr_in, not of the
// larger storage it sits in.
ResolvedAddress IPv4(const char* dotted, uint16_t port)
{
    ResolvedAddress a;
    a.family = AF_INET;
    a.socktype = SOCK_STREAM;
    auto& in = reinterpret_cast<sockaddr_in&>(a.address);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, dotted, &in.sin_addr);
    a.length = sizeof in;
    return a;
}

TEST(ConnectHost, TriesTheAddressesInOrder)
{
    Listening refusing(kRefusing.c_str());  // bound and listening, then closed: nothing listens on its port
    Listening listener(kListening.c_str());
    ASSERT_NE(refusing.port, 0);
    ASSERT_NE(listener.port, 0);
    // Copied for use after the close. The listener is bound to its own address only, so it cannot
    // answer for kRefusing even on the same port number.
    const uint16_t refused_port = refusing.port;
    refusing.sock.Close();
    Socket sock;
    std::string why;
    FixedResolver both({IPv4(kRefusing.c_str(), refused_port), IPv4(kListening.c_str(), listener.port)});
    // Success here means the refusal by the first address did not end the attempt.
    ASSERT_EQ(ConnectHost("either", listener.port, Wait{10000}, &sock, &both, &why), 0) << why;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ASSERT_EQ(getpeername(sock.Fd(), reinterpret_cast<sockaddr*>(&peer), &len), 0);
    EXPECT_EQ(ntohs(peer.sin_port), listener.port);

    FixedResolver refused_only({IPv4(kRefusing.c_str(), refused_port)});
    EXPECT_EQ(ConnectHost("refused", 1, Wait{10000}, &sock, &refused_only, &why), -1);
    // With no address left to try, the reason is that of the failed connect, not of the lookup.
    EXPECT_EQ(why, std::string("connect(): ") + strerror(ECONNREFUSED));
}

// A lookup that never answers ends the wait at its bound or on either stop
// signal, and once it does answer, its thread and descriptor are gone.
TEST(ThreadedResolver, AnUnansweredLookupEndsAtTheBoundOrOnAStop)
{
    // Taken before the resolver or any lookup thread exists, so whatever they leave behind shows
    // as a difference at the end.
    const ProcessCounts before = CountsBefore();
    {
        NeverAnsweringLookup never;
        ThreadedResolver resolver(never.Function());
        auto start = Steady::now();
        EXPECT_EQ(resolver.Lookup("silent", 1755, Wait{300}).status, LookupResult::Status::kTimedOut);
        // The 300 ms bound plus a second of slack for a busy machine.
        EXPECT_LT(SecondsSince(start), 1.3);

        for (const bool by_wake : {false, true}) {
            StopSignal stop;
            std::thread requester([&] {
                never.WaitEntered(10000);
                stop.Request();
            });
            start = Steady::now();
            // A timeout of -1 sets no bound, so only the signal can end the wait. It is passed
            // once as stop and once as wake, and both must give kStopped.
            const Wait wait = by_wake ? Wait{-1, nullptr, &stop} : Wait{-1, &stop, nullptr};
            EXPECT_EQ(resolver.Lookup("silent", 1755, wait).status, LookupResult::Status::kStopped) << by_wake;
            EXPECT_LT(SecondsSince(start), 1.0);
            // The thread uses stop by reference, so it must end before stop goes out of scope.
            requester.join();
        }
        StopSignal already;
        already.Request();
        Socket sock;
        std::string why;
        // The signal is already set before the call. A stop is told apart from a failure by errno
        // ECANCELED and an empty reason, whereas the timeout below does give a reason.
        EXPECT_EQ(ConnectHost("silent", 1755, Wait{-1, &already}, &sock, &resolver, &why), -1);
        EXPECT_EQ(errno, ECANCELED);
        EXPECT_EQ(why, "");
        EXPECT_EQ(ConnectHost("silent", 1755, Wait{100}, &sock, &resolver, &why), -1);
        EXPECT_EQ(why, "name lookup timed out");
        // Lets go every lookup given up above, whose threads still wait inside the function. The
        // released flag stays set, so one that starts late returns at once too.
        never.Release();
    }
    // The released threads end in their own time, so the counts are polled for up to 10 s instead
    // of being read once.
    const ProcessCounts after = CountsSettledTo(before, 10000);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, before.descriptors);
}

TEST(ThreadedResolver, AnAnswerWithinTheBoundIsGiven)
{
    // The answer is built from the host and port it was called with, so the address checked below
    // also shows that the host reached the function unchanged.
    ThreadedResolver resolver([](const std::string& host, uint16_t port) {
        LookupResult r;
        r.status = LookupResult::Status::kFound;
        r.addresses.push_back(IPv4(host.c_str(), port));
        return r;
    });
    const LookupResult r = resolver.Lookup(kListening, 4321, Wait{10000});
    ASSERT_EQ(r.status, LookupResult::Status::kFound);
    ASSERT_EQ(r.addresses.size(), 1u);
    EXPECT_EQ(Text(r.addresses[0]), kListening);
}

}  // namespace
