// A real Icecast 2.4 (Debian's icecast2) whose source goes away for five
// seconds in the middle of a recording, as at every source reconnect: the
// server answers 404 for the mount meanwhile. `record url`, run as a user runs
// it, waits for the mount inside the one recording and records the rest.
#include "reliability_media.h"
#include "reliability_support.h"
#include "support/process.h"
#include "test_addresses.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace reliability;

constexpr const char* kIcecast = "/usr/bin/icecast2";
// Not 8000: a system icecast2 that the package started may hold it on every address.
constexpr int kPort = 18000;
constexpr const char* kSourcePassword = "testsource";
constexpr int kBytesPerSecond = 16000;  // the test MP3 as it plays

std::string Config(const std::string& address, const std::string& logs)
{
    return "<icecast>\n"
           "  <limits><clients>10</clients><sources>2</sources><source-timeout>10</source-timeout></limits>\n"
           "  <authentication><source-password>" + std::string(kSourcePassword) +
           "</source-password><admin-user>admin</admin-user><admin-password>testadmin</admin-password>"
           "</authentication>\n"
           "  <hostname>" + address + "</hostname>\n"
           "  <listen-socket><port>" + std::to_string(kPort) + "</port><bind-address>" + address +
           "</bind-address></listen-socket>\n"
           "  <paths><basedir>/usr/share/icecast2</basedir><logdir>" + logs +
           "</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>"
           "</paths>\n"
           "  <logging><accesslog>-</accesslog><errorlog>-</errorlog><loglevel>3</loglevel></logging>\n"
           // Icecast will not run as root (CI does): it drops to nobody.
           "  <security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner>"
           "</security>\n"
           "</icecast>\n";
}

int ConnectTo(const std::string& address)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

bool SendAll(int fd, const char* data, size_t n)
{
    while (n > 0) {
        const ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// A source client: PUT of the mount with the source password, then the MP3
// at its own rate for `seconds`. Gives the bytes it sent, -1 when refused.
int64_t SendSource(const std::string& address, const std::vector<uint8_t>& mp3, double seconds)
{
    const int fd = ConnectTo(address);
    if (fd < 0) {
        return -1;
    }
    // "source:testsource" in base64.
    const std::string head = "PUT /live.mp3 HTTP/1.1\r\nHost: " + address + ":" + std::to_string(kPort) +
                             "\r\nAuthorization: Basic c291cmNlOnRlc3Rzb3VyY2U=\r\n"
                             "Content-Type: audio/mpeg\r\nIce-Public: 0\r\n\r\n";
    char answer[512] = {};
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (!SendAll(fd, head.data(), head.size()) || recv(fd, answer, sizeof answer - 1, 0) <= 0 ||
        std::string(answer).find(" 200 ") == std::string::npos) {
        close(fd);
        return -1;
    }
    constexpr int kPieceMs = 100;
    constexpr size_t kPiece = kBytesPerSecond * kPieceMs / 1000;
    int64_t sent = 0;
    size_t at = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < seconds * 1000 / kPieceMs; ++i) {
        const size_t n = std::min(kPiece, mp3.size() - at);
        if (!SendAll(fd, reinterpret_cast<const char*>(mp3.data() + at), n)) {
            break;
        }
        sent += static_cast<int64_t>(n);
        at = at + n == mp3.size() ? 0 : at + n;
        std::this_thread::sleep_until(start + std::chrono::milliseconds((i + 1) * kPieceMs));
    }
    close(fd);
    return sent;
}

TEST(RealIcecast, AMountAwayForFiveSecondsIsWaitedForInsideTheOneRecording)
{
    ASSERT_EQ(access(kIcecast, X_OK), 0) << kIcecast << " is missing: scripts/setup installs icecast2";
    const std::vector<uint8_t>& mp3 = Mp3();
    ASSERT_FALSE(mp3.empty()) << "ffmpeg could not make the test MP3";
    const std::string address = test_addresses::kIcecastFirst;
    TempDir dir;
    TempDir server;
    const std::string logs = server.File("log");
    ASSERT_EQ(mkdir(logs.c_str(), 0777), 0);
    ASSERT_EQ(chmod(logs.c_str(), 0777), 0);  // written by nobody
    std::ofstream(server.File("icecast.xml")) << Config(address, logs);
    test_support::ChildProcess icecast =
        test_support::ChildProcess::Exec(server.File("icecast"), {kIcecast, "-c", server.File("icecast.xml")});
    ASSERT_TRUE(icecast.Started());
    const bool up = test_support::WaitUntil(
        [&] {
            const int fd = ConnectTo(address);
            if (fd >= 0) {
                close(fd);
            }
            return fd >= 0;
        },
        10000);
    ASSERT_TRUE(up) << "icecast2 did not listen: " << icecast.Out() << icecast.Err();

    // The source: 4 s on air, 5 s away (the mount answers 404), then on air again.
    std::atomic<int64_t> before{-1};
    std::atomic<int64_t> after{-1};
    std::thread source([&] {
        before = SendSource(address, mp3, 4);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        after = SendSource(address, mp3, 9);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    RunOptions o;
    o.bound_s = 40;
    const RunResult r = RunProgram({ProgramBinary(), "--dir", dir.Path(), "record", "url",
                                    "http://" + address + ":" + std::to_string(kPort) + "/live.mp3", "--seconds",
                                    "15", "-o", dir.File("live.mp3")},
                                   dir.File("run"), o);
    source.join();
    icecast.Signal(SIGTERM);
    icecast.WaitExit(10000);
    ASSERT_GT(before.load(), 0) << "icecast2 refused the source: " << icecast.Out();
    ASSERT_GT(after.load(), 0) << "icecast2 refused the source again: " << icecast.Out();

    // One recording with the time away in its reason: partial, exit 3.
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "bytes, partial")) << r.out;
    EXPECT_TRUE(Contains(r.err, "HTTP 404 from " + address)) << r.err;
    // What came before the outage and most of what came after it.
    const size_t bytes = ReadAll(dir.File("live.mp3")).size();
    EXPECT_GT(bytes, static_cast<size_t>(6 * kBytesPerSecond)) << r.err;
    const std::string history = ReadText(dir.File("MmsScheduler.history"));
    EXPECT_EQ(CountLines(history, "started\t"), 1) << history;
    EXPECT_EQ(CountLines(history, "ended\t"), 1) << history;
    printf("real icecast2, mount away 5 s: exit %d, %zu bytes kept of %lld sent\n", r.status, bytes,
           static_cast<long long>(before.load() + after.load()));
}

}  // namespace
