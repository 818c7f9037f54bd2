// The socket layer over loopback: refused and bounded connects, bounded and
// cancelled receives, sends to a closed peer, and descriptors that close.

#include "socket.h"
#include "stop_signal.h"
#include "test_addresses.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Eight addresses from the first of this folder's range (hosts 2 - 9).
const char* Address(int n)
{
    static const std::vector<std::string> addresses = [] {
        in_addr first{};
        inet_pton(AF_INET, test_addresses::kPlatformFirst.c_str(), &first);
        std::vector<std::string> out;
        for (uint32_t i = 0; i < 8; ++i) {
            in_addr a{htonl(ntohl(first.s_addr) + i)};
            char text[INET_ADDRSTRLEN];
            out.push_back(inet_ntop(AF_INET, &a, text, sizeof text));
        }
        return out;
    }();
    return addresses[static_cast<size_t>(n)].c_str();
}

// A TCP socket bound to an address of ours on a port the system picks.
class Listener {
public:
    Listener(const char* address, int backlog, bool listen_too = true) : m_sock(socket(AF_INET, SOCK_STREAM, 0))
    {
        int one = 1;
        setsockopt(m_sock.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, address, &addr.sin_addr);
        if (bind(m_sock.Fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            return;
        }
        socklen_t len = sizeof addr;
        getsockname(m_sock.Fd(), reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        if (listen_too) {
            listen(m_sock.Fd(), backlog);
        }
    }
    uint16_t Port() const { return m_port; }
    Socket Accept() { return Socket(accept(m_sock.Fd(), nullptr, nullptr)); }

private:
    Socket m_sock;
    uint16_t m_port = 0;
};

bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

struct Pair {
    Socket client;
    Socket server;
};

Pair Connected(const char* address)
{
    Listener listener(address, 4);
    Pair p;
    EXPECT_EQ(ConnectIPv4(address, listener.Port(), Wait{10000}, &p.client, false), 0);
    p.server = listener.Accept();
    return p;
}

}  // namespace

TEST(SocketConnect, RefusedSaysConnectAndGivesTheReason)
{
    Listener bound(Address(0), 0, false);  // holds the port, accepts nothing
    ASSERT_NE(bound.Port(), 0);
    Socket sock;
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(ConnectIPv4(Address(0), bound.Port(), Wait{10000}, &sock, true), -1);
    const int err = errno;
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, ECONNREFUSED);
    EXPECT_EQ(printed, std::string("connect(): ") + strerror(ECONNREFUSED) + "\n");
    EXPECT_FALSE(sock.Valid());

    testing::internal::CaptureStderr();
    EXPECT_EQ(ConnectIPv4(Address(0), bound.Port(), Wait{10000}, &sock, false), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "quiet unless asked to report";
}

TEST(SocketConnect, TextThatIsNoAddressFailsAtConnect)
{
    for (const char* bad : {"radio.example", "256.0.0.1", "", "127.0.0"}) {
        Socket sock;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ConnectIPv4(bad, 5056, Wait{1000}, &sock, true), -1) << bad;
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed.rfind("connect(): ", 0), 0u) << bad << ": " << printed;
    }
}

TEST(SocketConnect, ByHostNumericAddress)
{
    Listener listener(Address(1), 4);
    Socket sock;
    ASSERT_EQ(ConnectHost(Address(1), listener.Port(), Wait{10000}, &sock), 0);
    Socket server = listener.Accept();
    ASSERT_TRUE(server.Valid());
    EXPECT_EQ(SendAll(sock, "hi", 2, Wait{10000}), 2);
    char buf[4];
    EXPECT_EQ(ReceiveSome(server, buf, sizeof buf, Wait{10000}), 2);
}

// A listener whose queue is full drops further handshakes, so a connect to
// it waits: the bound must end it.
class StuckConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 16 && !full; ++i) {
            Socket s;
            if (ConnectIPv4(Address(2), listener.Port(), Wait{300}, &s, false) != 0) {
                full = errno == ETIMEDOUT;
                break;
            }
            fillers.push_back(std::move(s));
        }
        ASSERT_TRUE(full) << "could not fill the listen queue";
    }
    Listener listener{Address(2), 0};
    std::vector<Socket> fillers;
    bool full = false;
};

TEST_F(StuckConnect, TimesOut)
{
    Socket sock;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ConnectIPv4(Address(2), listener.Port(), Wait{200}, &sock, true), -1);
    const int err = errno;
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, ETIMEDOUT);
    EXPECT_EQ(printed, std::string("connect(): ") + strerror(ETIMEDOUT) + "\n");
}

TEST_F(StuckConnect, EndsWhenStopped)
{
    StopSignal stop;
    std::thread requester([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.Request();
    });
    Socket sock;
    EXPECT_EQ(ConnectIPv4(Address(2), listener.Port(), Wait{30000, &stop}, &sock, false), -1);
    EXPECT_EQ(errno, ECANCELED);
    requester.join();
    EXPECT_EQ(ConnectHost(Address(2), listener.Port(), Wait{30000, &stop}, &sock), -1);
    EXPECT_EQ(errno, ECANCELED);
}

TEST(SocketReceive, ExchangeAndClose)
{
    Pair p = Connected(Address(3));
    ASSERT_TRUE(p.server.Valid());
    EXPECT_EQ(SendAll(p.server, "hello", 5, Wait{10000}), 5);
    char buf[64];
    size_t got = 0;
    for (int i = 0; i < 5 && got < 5; ++i) {
        ssize_t r = ReceiveSome(p.client, buf + got, sizeof buf - got, Wait{10000});
        ASSERT_GT(r, 0);
        got += static_cast<size_t>(r);
    }
    EXPECT_EQ(std::string(buf, got), "hello");
    p.server.Close();
    EXPECT_EQ(ReceiveSome(p.client, buf, sizeof buf, Wait{10000}), 0) << "0 once the peer has closed";
}

TEST(SocketReceive, TimesOutOnASilentPeer)
{
    Pair p = Connected(Address(3));
    char buf[16];
    errno = 0;
    EXPECT_EQ(ReceiveSome(p.client, buf, sizeof buf, Wait{100}), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(ReceiveSome(p.client, buf, sizeof buf, Wait{0}), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(SocketReceive, WokenByEitherStopSignal)
{
    for (int which = 0; which < 3; ++which) {
        Pair p = Connected(Address(4));
        StopSignal stop;
        StopSignal wake;
        StopSignal& fired = which == 1 ? wake : stop;
        std::thread requester;
        if (which == 2) {
            fired.Request();  // already requested before the wait begins
        } else {
            requester = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                fired.Request();
            });
        }
        char buf[16];
        errno = 0;
        EXPECT_EQ(ReceiveSome(p.client, buf, sizeof buf, Wait{-1, &stop, &wake}), -1) << which;
        EXPECT_EQ(errno, ECANCELED) << which;
        if (requester.joinable()) {
            requester.join();
        }
    }
}

TEST(SocketSend, ToAPeerThatClosedGivesAnErrorNotSigpipe)
{
    struct sigaction old {};
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);  // a SIGPIPE would end this test program

    Pair p = Connected(Address(5));
    p.server.Close();
    std::vector<char> block(65536, 'x');
    ssize_t r = 0;
    for (int i = 0; i < 200 && r >= 0; ++i) {
        r = SendAll(p.client, block.data(), block.size(), Wait{10000});
    }
    const int err = errno;
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(err == EPIPE || err == ECONNRESET) << strerror(err);
}

TEST(SocketSend, AllOfALargeBlockArrives)
{
    Pair p = Connected(Address(5));
    std::vector<char> block(4 << 20);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(i * 31);
    }
    std::vector<char> got;
    std::thread reader([&] {
        char buf[65536];
        for (int i = 0; i < 100000; ++i) {
            ssize_t r = ReceiveSome(p.server, buf, sizeof buf, Wait{10000});
            if (r <= 0) {
                break;
            }
            got.insert(got.end(), buf, buf + r);
        }
    });
    EXPECT_EQ(SendAll(p.client, block.data(), block.size(), Wait{10000}), static_cast<ssize_t>(block.size()));
    p.client.ShutdownBoth();
    reader.join();
    EXPECT_TRUE(got == block);
}

TEST(SocketSend, APeerThatDoesNotReadCannotHoldASendPastItsWait)
{
    Pair p = Connected(Address(6));
    std::vector<char> block(64 << 20, 'x');  // more than the two socket buffers hold
    errno = 0;
    EXPECT_EQ(SendAll(p.client, block.data(), block.size(), Wait{200}), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(SocketSend, APeerThatTakesAFewBytesNowAndThenCannotStretchASend)
{
    // Small buffers on both sides, and a reader that takes up to 4 KB every
    // 20 ms: every single wait ends well within the time-out, the whole send
    // would take many seconds.
    Listener listener(Address(6), 4);
    int small = 4096;
    Socket client(socket(AF_INET, SOCK_STREAM, 0));
    setsockopt(client.Fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(listener.Port());
    inet_pton(AF_INET, Address(6), &addr.sin_addr);
    ASSERT_EQ(connect(client.Fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Socket server = listener.Accept();
    setsockopt(server.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    StopSignal done;
    std::thread reader([&] {
        char buf[4096];
        for (int i = 0; i < 3000 && !done.WaitFor(20); ++i) {
            if (ReceiveSome(server, buf, sizeof buf, Wait{1000}) < 0 && errno != ETIMEDOUT) {
                break;
            }
        }
    });
    std::vector<char> block(1 << 20, 'x');
    errno = 0;
    const ssize_t r = SendAll(client, block.data(), block.size(), Wait{1000});
    const int err = errno;
    done.Request();
    reader.join();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, ETIMEDOUT);
}

TEST(SocketHandle, ClosesItsDescriptorExactlyOnce)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    {
        Socket s(fd);
        EXPECT_TRUE(s.Valid());
    }
    EXPECT_FALSE(IsOpen(fd));

    int a = socket(AF_INET, SOCK_STREAM, 0);
    int b = socket(AF_INET, SOCK_STREAM, 0);
    {
        Socket first(a);
        Socket second(b);
        first = std::move(second);  // the old descriptor of first closes
        EXPECT_FALSE(IsOpen(a));
        EXPECT_EQ(first.Fd(), b);
        EXPECT_FALSE(second.Valid());
        Socket third(std::move(first));
        EXPECT_EQ(third.Fd(), b);
        EXPECT_FALSE(first.Valid());
        third.Close();
        EXPECT_FALSE(IsOpen(b));
        third.Close();
    }

    int c = socket(AF_INET, SOCK_STREAM, 0);
    {
        Socket s(c);
        EXPECT_EQ(s.Release(), c);
        EXPECT_FALSE(s.Valid());
    }
    EXPECT_TRUE(IsOpen(c)) << "a released descriptor belongs to the caller";
    close(c);
}

TEST(SocketHandle, ConnectLeavesNoDescriptorBehindOnFailure)
{
    Listener bound(Address(7), 0, false);
    const int probe = dup(0);
    close(probe);  // the lowest free descriptor number
    for (int i = 0; i < 20; ++i) {
        Socket sock;
        ConnectIPv4(Address(7), bound.Port(), Wait{1000}, &sock, false);
    }
    const int next = dup(0);
    EXPECT_EQ(next, probe);
    close(next);
}

// The server side sends `waiting` and closes when asked; loopback delivers at
// once, but the bytes must have arrived before the client looks: this waits
// for them without taking them.
void SendAndWaitForArrival(Pair* p, const char* waiting, bool close)
{
    ASSERT_TRUE(p->server.Valid());
    const size_t len = strlen(waiting);
    if (len > 0) {
        ASSERT_EQ(SendAll(p->server, waiting, len, Wait{10000}), static_cast<ssize_t>(len));
    }
    if (close) {
        p->server.Close();
    }
    pollfd ready{p->client.Fd(), POLLIN, 0};
    if (len > 0 || close) {
        ASSERT_EQ(poll(&ready, 1, 10000), 1);
    }
}

// Takes what is waiting at once, waits only on an empty socket, and a stop
// already requested ends it before it looks.
TEST(SocketReceiveWaiting, TakesWhatIsWaitingElseWaitsItsBound)
{
    struct Case {
        const char* name;
        const char* waiting;  // sent before the receive
        size_t room;
        bool closed;       // the peer has closed after sending
        bool stopped;      // stop requested before the receive
        int timeout_ms;    // -1: a wait without end would hang the test
        ssize_t result;
        int error;
        const char* taken;
    };
    const Case cases[] = {
        {"AllThatIsWaiting", "hello", 64, false, false, -1, 5, 0, "hello"},
        {"NoMoreThanItsRoom", "hello", 3, false, false, -1, 3, 0, "hel"},
        {"WaitingBytesBeforeTheClose", "hi", 64, true, false, -1, 2, 0, "hi"},
        {"ClosedAndEmpty", "", 64, true, false, -1, 0, 0, ""},
        {"EmptyWaitsItsBound", "", 64, false, false, 100, -1, ETIMEDOUT, ""},
        {"StopBeforeWaitingBytes", "hello", 64, false, true, -1, -1, ECANCELED, ""},
    };
    for (const Case& c : cases) {
        Pair p = Connected(Address(3));
        ASSERT_NO_FATAL_FAILURE(SendAndWaitForArrival(&p, c.waiting, c.closed)) << c.name;
        StopSignal stop;
        if (c.stopped) {
            stop.Request();
        }
        char buf[64] = {};
        errno = 0;
        const ssize_t r = ReceiveWaiting(p.client, buf, c.room, Wait{c.timeout_ms, &stop});
        const int err = errno;
        EXPECT_EQ(r, c.result) << c.name;
        if (c.result < 0) {
            EXPECT_EQ(err, c.error) << c.name;
        } else {
            EXPECT_EQ(std::string(buf, static_cast<size_t>(r)), c.taken) << c.name;
        }
    }
}

TEST(SocketReceiveWaiting, BytesThatArriveDuringTheWaitAreTaken)
{
    Pair p = Connected(Address(4));
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SendAll(p.server, "late", 4, Wait{10000});
    });
    char buf[16];
    EXPECT_EQ(ReceiveWaiting(p.client, buf, sizeof buf, Wait{10000}), 4);
    sender.join();
    EXPECT_EQ(std::string(buf, 4), "late");
}

// Two receives in one call, of what is waiting only; the second goes over the first.
TEST(SocketTakeWaitingTwice, MakesTheReceivesThatFindBytesOrTheClose)
{
    struct Case {
        const char* name;
        const char* waiting;  // sent before the call
        bool closed;          // the peer has closed after sending
        int result;
        ssize_t got[2];
        const char* last;  // the buffer's first bytes after the call
    };
    const Case cases[] = {
        {"BothFull", "hello world", false, 2, {5, 5}, " worl"},
        {"TheRestShort", "hello!", false, 2, {5, 1}, "!"},
        {"OneWhenNothingFollows", "hi", false, 1, {2, 0}, "hi"},
        {"BytesThenTheClose", "hi", true, 2, {2, 0}, "hi"},
        {"ClosedAndEmpty", "", true, 2, {0, 0}, ""},
        {"NothingWaiting", "", false, -1, {0, 0}, ""},
    };
    for (const Case& c : cases) {
        Pair p = Connected(Address(4));
        ASSERT_NO_FATAL_FAILURE(SendAndWaitForArrival(&p, c.waiting, c.closed)) << c.name;
        char buf[5] = {};
        ssize_t got[2] = {};
        errno = 0;
        const int r = TakeWaitingTwice(p.client, buf, sizeof buf, got);
        EXPECT_EQ(r, c.result) << c.name;
        if (r < 0) {
            EXPECT_EQ(errno, EAGAIN) << c.name;
            continue;
        }
        for (int i = 0; i < r; ++i) {
            EXPECT_EQ(got[i], c.got[i]) << c.name << " receive " << i;
        }
        EXPECT_EQ(std::string(buf, strlen(c.last)), c.last) << c.name;
    }
}

TEST(SocketSend, AStopAlreadyRequestedSendsNothing)
{
    Pair p = Connected(Address(5));
    StopSignal stop;
    stop.Request();
    errno = 0;
    EXPECT_EQ(SendAll(p.client, "x", 1, Wait{10000, &stop}), -1);
    EXPECT_EQ(errno, ECANCELED);
    char buf[4];
    EXPECT_EQ(ReceiveSome(p.server, buf, sizeof buf, Wait{100}), -1) << "nothing was sent";
    EXPECT_EQ(errno, ETIMEDOUT);
}
