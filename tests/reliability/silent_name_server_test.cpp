// A name server that takes every query and never answers, as the system's
// resolver meets it: the program runs, as a user runs it, in a mount namespace
// of its own whose /etc/resolv.conf names a UDP socket of this test (with
// "timeout:30 attempts:2", so the C library alone would wait a minute).
// `record url` of a name there ends by its deadline plus the grace, and at
// once on SIGTERM.
#include "reliability_media.h"
#include "reliability_support.h"
#include "test_addresses.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace reliability;

// Binds port 53 of address and takes every query without a word, counting them.
class SilentNameServer {
public:
    explicit SilentNameServer(const std::string& address)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
            return;
        }
        m_listening = true;
        m_thread = std::thread([this] {
            char query[512];
            while (!m_stop.load()) {
                pollfd p{m_fd, POLLIN, 0};
                if (poll(&p, 1, 100) > 0 && recv(m_fd, query, sizeof query, 0) > 0) {
                    ++m_queries;
                }
            }
        });
    }
    ~SilentNameServer()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    bool Listening() const { return m_listening; }
    int Queries() const { return m_queries.load(); }

private:
    int m_fd = -1;
    bool m_listening = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
    std::thread m_thread;
};

class SilentNameServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "a name server on port 53 and a mount namespace need root (CI runs as root)";
        }
    }
    // The n-th address of this file's range as the only name server of the
    // test's resolv.conf (ctest runs the tests side by side: one each).
    std::string NameServerAddress(int n)
    {
        const std::string address = test_addresses::From(test_addresses::kSilentNameServer, n);
        std::ofstream(m_dir.File("resolv.conf")) << "nameserver " << address << "\noptions timeout:30 attempts:2\n";
        return address;
    }
    // The program with the test's resolv.conf in place of the system's.
    std::vector<std::string> Command(const std::vector<std::string>& args) const
    {
        std::vector<std::string> command = {"/usr/bin/unshare", "--mount", "--propagation", "private", "sh", "-c",
                                            "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
                                            m_dir.File("resolv.conf"), ProgramBinary(), "--dir", m_dir.Path()};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }

    TempDir m_dir;
};

TEST_F(SilentNameServerTest, ARecordingEndsByItsDeadlinePlusTheGrace)
{
    const std::string address = NameServerAddress(0);
    SilentNameServer names(address);
    ASSERT_TRUE(names.Listening()) << "cannot bind port 53 of " << address;
    RunOptions o;
    o.bound_s = 90;
    const RunResult r =
        RunProgram(Command({"record", "url", "http://silent.example:8000/a.mp3", "--seconds", "2"}), m_dir.File("run"), o);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "name lookup timed out (silent.example)")) << r.err;
    EXPECT_GE(names.Queries(), 1) << "the lookup never reached the name server";
    // 2 s of recording and 5 s of grace; the C library alone would wait 60 s.
    EXPECT_LT(r.seconds, 2 + 5 + 5.0) << r.err;
    printf("silent name server, record url --seconds 2: ended in %.2f s, exit %d\n", r.seconds, r.status);
}

TEST_F(SilentNameServerTest, SigtermDuringTheLookupEndsTheProgramAtOnce)
{
    const std::string address = NameServerAddress(1);
    SilentNameServer names(address);
    ASSERT_TRUE(names.Listening()) << "cannot bind port 53 of " << address;
    RunOptions o;
    o.bound_s = 90;
    o.term_after_ms = 1000;
    const RunResult r = RunProgram(Command({"record", "url", "http://silent.example:8000/a.mp3", "--seconds", "60"}),
                                   m_dir.File("run"), o);
    EXPECT_GE(names.Queries(), 1) << "the lookup never reached the name server";
    EXPECT_LT(r.seconds, 1 + 1.5) << r.out << r.err;
    printf("silent name server, SIGTERM 1 s into the lookup: ended in %.2f s, exit %d\n", r.seconds, r.status);
}

}  // namespace
