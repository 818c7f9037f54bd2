// The sleep lock against a logind of the test's own on a private bus that
// the test starts (dbus-daemon): asked for with the right words, held while
// recordings run and let go after the last; a missing bus or logind is one
// line and no failure.

#include "platform/fake_logind.h"
#include "sleep_inhibitor.h"
#include "support/temp_dir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

using namespace fake_logind;

namespace {

TEST(SleepInhibitor, HeldFromTheFirstRecordingToTheLast)
{
    test_support::TempDir dir;
    PrivateBus bus(dir.Path());
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    SystemBusAddress address(bus.Address());
    FakeLogind logind(bus.Address());
    ASSERT_TRUE(logind.Ready());

    SleepInhibitor inhibitor;
    EXPECT_EQ(inhibitor.Open(), "");
    EXPECT_FALSE(inhibitor.Held()) << "no recording runs yet";
    EXPECT_EQ(inhibitor.RecordingStarted("Ketrim"), "");
    EXPECT_TRUE(inhibitor.Held());
    EXPECT_EQ(inhibitor.RecordingStarted("Orvan"), "");
    EXPECT_EQ(logind.Calls(), (std::vector<std::vector<std::string>>{{"sleep", "MmsScheduler", "Recording Ketrim", "block"}}))
        << "one lock for recordings side by side";
    inhibitor.RecordingEnded();
    EXPECT_TRUE(inhibitor.Held());
    EXPECT_TRUE(logind.StillHeld(0, false));
    inhibitor.RecordingEnded();
    EXPECT_FALSE(inhibitor.Held());
    EXPECT_FALSE(logind.StillHeld(0, true)) << "the last recording ended and logind still holds the lock";

    EXPECT_EQ(inhibitor.RecordingStarted("Zonami"), "");
    EXPECT_EQ(logind.Calls().size(), 2u) << "a new lock for the next recording";
    EXPECT_TRUE(logind.StillHeld(1, false));
    inhibitor.RecordingEnded();
    EXPECT_FALSE(logind.StillHeld(1, true));
}

TEST(SleepInhibitor, ARefusedLockIsOneLineAndRecordingGoesOn)
{
    test_support::TempDir dir;
    PrivateBus bus(dir.Path());
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    SystemBusAddress address(bus.Address());
    FakeLogind logind(bus.Address(), true);
    ASSERT_TRUE(logind.Ready());
    SleepInhibitor inhibitor;
    EXPECT_EQ(inhibitor.Open(), "");
    EXPECT_EQ(inhibitor.RecordingStarted("Ketrim"),
              "logind did not give the sleep lock (org.freedesktop.DBus.Error.AccessDenied: not for you); "
              "the machine may sleep during a recording");
    inhibitor.RecordingEnded();
    EXPECT_EQ(inhibitor.RecordingStarted("Ketrim"), "") << "said once";
    EXPECT_FALSE(inhibitor.Held());
    inhibitor.RecordingEnded();
}

TEST(SleepInhibitor, NoBusOrNoLogindIsOneLineAtStart)
{
    test_support::TempDir dir;
    {
        SystemBusAddress address("unix:path=" + dir.File("no-bus-here"));
        SleepInhibitor inhibitor(500);
        const std::string line = inhibitor.Open();
        EXPECT_EQ(line.rfind("no system bus (", 0), 0u) << line;
        EXPECT_NE(line.find("; the machine may sleep during a recording"), std::string::npos) << line;
        EXPECT_EQ(inhibitor.RecordingStarted("Ketrim"), "") << "nothing more per recording";
        EXPECT_FALSE(inhibitor.Held());
        inhibitor.RecordingEnded();
    }
    PrivateBus bus(dir.Path());
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    SystemBusAddress address(bus.Address());
    SleepInhibitor inhibitor(500);
    EXPECT_EQ(inhibitor.Open(), "no logind on the system bus; the machine may sleep during a recording");
    EXPECT_EQ(inhibitor.RecordingStarted("Ketrim"), "");
    inhibitor.RecordingEnded();
}

// A bus that takes the connection and never says a word: the question is
// given up after the time-out, and recording goes on.
TEST(SleepInhibitor, ASilentBusIsGivenUpAfterTheTimeOut)
{
    test_support::TempDir dir;
    const std::string path = dir.File("silent");
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    SystemBusAddress address("unix:path=" + path);
    SleepInhibitor inhibitor(200);
    const std::string line = inhibitor.Open();
    EXPECT_EQ(line.rfind("the system bus does not answer (", 0), 0u) << line;
    EXPECT_EQ(inhibitor.RecordingStarted("Ketrim"), "");
    inhibitor.RecordingEnded();
    close(listener);
}

}  // namespace
