// The simulator's own checks: a client fault must show up as a violation,
// or the recorder tests that rely on them would prove nothing.
#include "radio_protocol.h"
#include "radio_sim.h"
#include "radio_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace radio_test;

struct SimCase {
    // Also the test's suffix, through the name generator at the end of the table, so it must be
    // unique and hold only characters that may stand in a test name.
    const char* name;
    // Sends requests on a fresh control (and maybe data) connection.
    void (*client)(const std::string& address, RequestBlocks* blocks);
    const char* violation;  // "": none expected
};

const RadioWait kWait{RecordingDeadline(nullptr, 0, 0, 5000)};

// Runs one request and its reply on an open connection. A send fails below 0, but a receive must
// give more than 0, so a reply of no bytes counts as a failure too.
bool Exchange(const Socket& s, RequestBlocks* blocks, RequestKind kind, uint8_t* token)
{
    uint8_t reply[kReplyBufferSize];
    if (SendRequest(s, blocks, kind, token, kWait) < 0) {
        return false;
    }
    // Only this reply goes through ReceiveTokenReply, which is handed the caller's token buffer.
    // The sink is local, so its lines are dropped with it.
    if (kind == RequestKind::kGetToken) {
        LineSink lines;
        return ReceiveTokenReply(s, reply, token, kWait, lines) > 0;
    }
    return ReceiveReply(s, reply, kWait) > 0;
}

// Start, Get Token and Dummy go out in this order on one connection. The socket belongs to the
// caller, which keeps it past the return while PresentToken uses a second connection. ASSERT
// macros need a void function, hence the out parameters; a failed one leaves only this function,
// and the caller carries on with the failure recorded.
void Handshake(const std::string& address, RequestBlocks* blocks, uint8_t token[4], Socket* control)
{
    ASSERT_EQ(ConnectIPv4(address.c_str(), kRadioControlPort, Wait{5000, nullptr, nullptr}, control, true), 0);
    ASSERT_TRUE(Exchange(*control, blocks, RequestKind::kStart, token));
    ASSERT_TRUE(Exchange(*control, blocks, RequestKind::kGetToken, token));
    ASSERT_TRUE(Exchange(*control, blocks, RequestKind::kDummy, token));
}

// Waits for something to come back before it returns, so that the test does not stop the simulator
// right after the send. What comes back does not matter here: the verdict is read from the
// simulator's violations.
void PresentToken(const std::string& address, RequestBlocks* blocks, uint8_t token[4])
{
    Socket data;
    ASSERT_EQ(ConnectIPv4(address.c_str(), kRadioDataPort, Wait{5000, nullptr, nullptr}, &data, true), 0);
    ASSERT_GE(SendRequest(data, blocks, RequestKind::kPacketR, token, kWait), 0);
    uint8_t answer[64];
    // The answer, or the close of a refused request.
    (void)ReceiveSome(data, answer, sizeof answer, Wait{5000, nullptr, nullptr});
}

// The int is added to the base of this suite's addresses, so each case has its own and cases can
// run side by side. The base is 50, so case 4 uses 54, the last one reserved for this table.
class SimulatorChecks : public ::testing::TestWithParam<std::pair<int, SimCase>> {};

TEST_P(SimulatorChecks, ReportsWhatAClientGetsWrong)
{
    const SimCase& c = GetParam().second;
    RadioSimConfig config;
    config.address = AddressText(Address::kSimulatorChecks, GetParam().first);
    // Gives the bytes 1 to 32, all different and none zero.
    for (size_t i = 0; i < 32; ++i) {
        config.identification[i] = static_cast<uint8_t>(i + 1);
    }
    config.stream.assign(4000, 0);
    RadioSimulator sim(config);
    sim.SetReport(nullptr);
    std::string why;
    ASSERT_TRUE(sim.Start(&why)) << why;
    RequestBlocks blocks;
    // Built from the same identification the simulator was given, so the requests match until a
    // case spoils a byte of its own copy.
    BuildRequestBlocks(config.identification.data(), &blocks);
    c.client(config.address, &blocks);
    // The violations are read after the stop, so the list is the final one.
    sim.Stop();
    const std::vector<std::string> v = sim.Violations();
    // front() is evaluated only when the expectation fails, and then v has an element.
    if (*c.violation == 0) {
        EXPECT_TRUE(v.empty()) << v.front();
    } else {
        // One fault must give exactly one violation, with no others following from it. This has to
        // be an ASSERT because v[0] is read next.
        ASSERT_EQ(v.size(), 1u);
        EXPECT_NE(v[0].find(c.violation), std::string::npos) << v[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimulatorChecks,
    ::testing::Values(
        std::pair{0, SimCase{"CorrectClient",
                             [](const std::string& a, RequestBlocks* b) {
                                 uint8_t token[4] = {};
                                 Socket control;
                                 Handshake(a, b, token, &control);
                                 PresentToken(a, b, token);
                             },
                             ""}},
        std::pair{1, SimCase{"StrayByteInStart",
                             [](const std::string& a, RequestBlocks* b) {
                                 b->block[static_cast<int>(RequestKind::kStart)][100] = 1;
                                 uint8_t token[4] = {};
                                 Socket control;
                                 ASSERT_EQ(ConnectIPv4(a.c_str(), kRadioControlPort, Wait{5000, nullptr, nullptr},
                                                       &control, true),
                                           0);
                                 // The fault does not cost the client its reply: the exchange must
                                 // still succeed, and only the violation tells of it.
                                 ASSERT_TRUE(Exchange(control, b, RequestKind::kStart, token));
                             },
                             "Start request: byte 100 is 01, not 00"}},
        std::pair{2, SimCase{"GetTokenBeforeStart",
                             [](const std::string& a, RequestBlocks* b) {
                                 uint8_t token[4] = {};
                                 Socket control;
                                 ASSERT_EQ(ConnectIPv4(a.c_str(), kRadioControlPort, Wait{5000, nullptr, nullptr},
                                                       &control, true),
                                           0);
                                 ASSERT_TRUE(Exchange(control, b, RequestKind::kGetToken, token));
                             },
                             "Get Token request where Start was due"}},
        std::pair{3, SimCase{"TokenNeverHandedOut",
                             [](const std::string& a, RequestBlocks* b) {
                                 uint8_t token[4] = {};
                                 Socket control;
                                 Handshake(a, b, token, &control);
                                 // Flipped after the handshake, so the control requests keep the
                                 // right token and only the data request carries a wrong one. A
                                 // flipped bit differs from the token received whatever its value.
                                 token[2] ^= 0x40;
                                 PresentToken(a, b, token);
                             },
                             "never handed out"}},
        std::pair{4, SimCase{"OtherIdentification",
                             [](const std::string& a, RequestBlocks* b) {
                                 // 88 + 31 is 119, the byte the expected violation names. XOR with
                                 // 0xFF changes it whatever it held.
                                 b->block[static_cast<int>(RequestKind::kGetToken)][88 + 31] ^= 0xFF;
                                 uint8_t token[4] = {};
                                 Socket control;
                                 Handshake(a, b, token, &control);
                             },
                             "Get Token request: byte 119"}}),
    [](const auto& info) { return std::string(info.param.second.name); });

}  // namespace
