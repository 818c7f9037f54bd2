/*
 * Plays the server side of a two-port radio protocol and checks what the client sends. Start opens
 * the listening sockets and gives each an accept thread, which in turn starts one thread per
 * connection. A control session compares each 288-byte request with an independently written one
 * and hands out tokens; a data session must present such a token before it gets the stream in
 * frames, with the configured faults mixed in. Both kinds share the token list, the session
 * records and the violations under m_lock, and a request on m_stop ends their waits.
 * ExpectedRecording later works out from the session records which stream bytes a client should
 * have kept.
 */
#include "radio_sim.h"

#include "listener.h"
#include "socket.h"

#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Requests on both ports have this fixed size, so ReadBlock can count bytes and needs no length
// field.
constexpr size_t kBlock = 288;
// Control first, then data: Start and its refuse_data case rely on this order.
constexpr uint16_t kPorts[2] = {5056, 5057};

// The values index kKindNames, so a new kind needs its name at the same position there.
enum Kind { kStart = 0, kGetToken, kDummy, kPoll, kPacketR, kUnknown };
const char* const kKindNames[] = {"Start", "Get Token", "Dummy", "Poll", "packet_r", "unknown"};

// What a correct client sends, written out from the wire table on its own
// (not built with the client's code, so a fault there cannot hide here).
void ExpectedBlock(Kind kind, const std::array<uint8_t, 32>& ident, uint8_t out[kBlock])
{
    // Bytes not written below must be zero in the request too, as Differences looks at all 288 of
    // them.
    memset(out, 0, kBlock);
    const uint8_t head[12] = {0x0F, 0x01, 0, 0, 0, 0, 0, 0, 0x0B, 0x21, 0xBB, 0x00};
    memcpy(out, head, sizeof head);
    // Little-endian 0x0258, which is 600. It goes to offset 20 in Start, Dummy and Poll, but to 24
    // in Get Token and packet_r.
    const uint8_t v600[4] = {0x58, 0x02, 0, 0};
    switch (kind) {
    case kStart: {
        const uint8_t b[] = {0x0B, 0, 0, 0};
        const uint8_t k[] = {0x01, 0x00, 0x10, 0x01};
        memcpy(out + 4, b, 4);
        memcpy(out + 12, k, 4);
        memcpy(out + 20, v600, 4);
        break;
    }
    case kGetToken: {
        const uint8_t b[] = {0x16, 0, 0, 0};
        const uint8_t k[] = {0x0D, 0x1F, 0x10, 0x01};
        memcpy(out + 4, b, 4);
        memcpy(out + 12, k, 4);
        memcpy(out + 24, v600, 4);
        memcpy(out + 88, ident.data(), 32);
        break;
    }
    // These two differ only in the code at offset 4: 00 04 reads as 0x400, 68 00 as 0x68.
    case kDummy:
    case kPoll: {
        const uint8_t dummy[] = {0x00, 0x04, 0, 0};
        const uint8_t poll[] = {0x68, 0, 0, 0};
        const uint8_t k[] = {0x01, 0x1F, 0x10, 0x01};
        memcpy(out + 4, kind == kDummy ? dummy : poll, 4);
        memcpy(out + 12, k, 4);
        memcpy(out + 20, v600, 4);
        break;
    }
    // Offsets 20 to 23 stay zero here. The client puts its token there, which is why
    // TakeDataRequest leaves them out of the comparison.
    case kPacketR: {
        const uint8_t b[] = {0x0E, 0, 0, 0};
        const uint8_t k[] = {0x10, 0x00, 0x10, 0x01};
        const uint8_t one[] = {0x01, 0, 0, 0};
        memcpy(out + 4, b, 4);
        memcpy(out + 12, k, 4);
        memcpy(out + 24, v600, 4);
        memcpy(out + 28, one, 4);
        break;
    }
    case kUnknown:
        break;
    }
}

// Reads little-endian: 00 04 00 00 gives 0x400. Each byte is widened before its shift, since a
// promoted signed int would overflow for a top byte of 0x80 or more.
uint32_t U32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Looks at the code in bytes 4 to 7 alone, so a request that is wrong elsewhere still gets its
// kind, and Differences can then name the wrong bytes.
Kind KindOf(const uint8_t* block)
{
    switch (U32(block + 4)) {
    case 0x0B: return kStart;
    case 0x16: return kGetToken;
    case 0x400: return kDummy;
    case 0x68: return kPoll;
    case 0x0E: return kPacketR;
    default: return kUnknown;
    }
}

// Differences from the expected block, skipping [skip_from, skip_to).
std::string Differences(const uint8_t* got, const uint8_t* want, size_t skip_from, size_t skip_to)
{
    // Stays empty when the blocks agree, which the callers take as a pass.
    std::string text;
    int shown = 0;
    for (size_t i = 0; i < kBlock; ++i) {
        if ((i >= skip_from && i < skip_to) || got[i] == want[i]) {
            continue;
        }
        // Eight differences are spelled out and the others just counted: eleven give eight items
        // and " and 3 more".
        if (shown++ < 8) {
            char item[40];
            snprintf(item, sizeof item, " byte %zu is %02x, not %02x;", i, got[i], want[i]);
            text += item;
        }
    }
    if (shown > 8) {
        text += " and " + std::to_string(shown - 8) + " more";
    }
    return text;
}

const Wait kForever{-1, nullptr, nullptr};

// Gathers one block; 1 when whole, 0 when the peer closed before it began,
// -1 on a stop or error, -2 when cut short (got set).
int ReadBlock(const Socket& sock, uint8_t* block, const StopSignal* stop, size_t* got)
{
    *got = 0;
    Wait w = kForever;
    w.stop = stop;
    // TCP keeps no message borders, so a request may come in pieces. Asking only for the missing
    // bytes leaves the start of a following request in the socket.
    while (*got < kBlock) {
        const ssize_t r = ReceiveSome(sock, block + *got, kBlock - *got, w);
        if (r < 0) {
            return -1;
        }
        if (r == 0) {
            return *got == 0 ? 0 : -2;
        }
        *got += static_cast<size_t>(r);
    }
    return 1;
}

// The result keeps a pointer to stop, which must therefore outlive it; the callers here pass the
// simulator's own m_stop.
Wait UntilStopped(const StopSignal& stop)
{
    Wait w = kForever;
    w.stop = &stop;
    return w;
}

// A payload with no preamble where it counts: a near miss (FF FB 90 64,
// 44.1 kHz) and the real one only in the last four bytes. Gives its size.
size_t FillJunk(uint8_t* payload, size_t n)
{
    // Eight bytes are the least that hold both four-byte patterns without overlap. The caller must
    // send the returned size, which can be larger than the one it asked for.
    n = n < 8 ? 8 : n;
    for (size_t i = 0; i < n; ++i) {
        // The filler runs from 0x20 to 0x5C and never reaches 0xFF, so it can't form a preamble by
        // chance.
        payload[i] = static_cast<uint8_t>(0x20 + i % 61);
    }
    const uint8_t near[4] = {0xFF, 0xFB, 0x90, 0x64};
    const uint8_t real[4] = {0xFF, 0xFB, 0x94, 0x64};
    memcpy(payload, near, 4);
    memcpy(payload + n - 4, real, 4);
    return n;
}

// A frame: its 32-byte header (now and then in three pieces), then the payload.
bool SendFrame(const Socket& sock, int frame, bool wrong_magic, const uint8_t* payload, size_t length, const Wait& w)
{
    uint8_t header[32];
    // Bytes other than the magic and the length carry this nonzero fill, so a client that takes
    // the length from a wrong offset doesn't get a harmless zero.
    memset(header, 0xA5, sizeof header);
    const uint8_t magic[4] = {0x0F, 0x0F, 0x0F, static_cast<uint8_t>(wrong_magic ? 0x0E : 0x0F)};
    memcpy(header, magic, 4);
    // The length is 16 bits, low byte first: 1000 is 0x03E8 and goes out as E8 03.
    header[18] = static_cast<uint8_t>(length);
    header[19] = static_cast<uint8_t>(length >> 8);
    bool ok = true;
    // Frames 1, 6, 11 and so on send the header as 5, 20 and 7 bytes, so the client may have to
    // gather one header over several receives.
    if (frame % 5 == 1) {
        ok = SendAll(sock, header, 5, w) >= 0 && SendAll(sock, header + 5, 20, w) >= 0 &&
             SendAll(sock, header + 25, 7, w) >= 0;
    } else {
        ok = SendAll(sock, header, sizeof header, w) >= 0;
    }
    if (ok && length > 0) {
        ok = SendAll(sock, payload, length, w) >= 0;
    }
    return ok;
}

}  // namespace

uint32_t RadioSimulator::TokenValue(const uint8_t bytes[4])
{
    return U32(bytes);
}

// The token generator shifts and XORs its state, and a state of zero would stay zero for good.
// Setting the lowest bit rules that out.
RadioSimulator::RadioSimulator(RadioSimConfig config)
    : m_config(std::move(config)),
      m_token_state(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) | 1u)
{
    // StreamFrames takes the frame number modulo the list's size, so the list must not be empty.
    if (m_config.payload_sizes.empty()) {
        m_config.payload_sizes = {1000};
    }
}

RadioSimulator::~RadioSimulator()
{
    Stop();
}

// Both ports are opened before any thread starts, so a failure on the second only has to close the
// first. With refuse_data the data port is never opened, and the system itself turns its clients
// away.
bool RadioSimulator::Start(std::string* why)
{
    for (int i = 0; i < 2; ++i) {
        if (i == 1 && m_config.refuse_data) {
            break;
        }
        const int fd = ListenOn(m_config.address, kPorts[i], 16, why);
        if (fd < 0) {
            Stop();
            return false;
        }
        m_listen[i] = fd;
    }
    for (int i = 0; i < 2; ++i) {
        if (m_listen[i] >= 0) {
            m_threads.emplace_back(&RadioSimulator::AcceptLoop, this, m_listen[i], i == 0);
        }
    }
    return true;
}

// May be called again, as the destructor does: the lists are then empty and the descriptors -1.
// The accept threads are joined before their sockets are closed, so none waits on a descriptor
// number that has been reused.
void RadioSimulator::Stop()
{
    m_stop.Request();
    for (std::thread& t : m_threads) {
        t.join();
    }
    m_threads.clear();
    for (int& fd : m_listen) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    std::vector<std::thread> connections;
    {
        // The list is taken out under the lock but joined outside it, because sessions need m_lock
        // to record their last results before they can end.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
        connections.swap(m_connections);
    }
    for (std::thread& t : connections) {
        t.join();
    }
}

void RadioSimulator::AcceptLoop(int listen_fd, bool control)
{
    while (!m_stop.IsRequested()) {
        // A negative result covers a timeout, a stop and an error alike; the loop just goes back
        // to check for a stop.
        const int fd = AcceptWithin(listen_fd, 1000, m_stop.PollFd());
        if (fd < 0) {
            continue;
        }
        // After a refusal the descriptor still belongs to this loop. Otherwise the session's
        // thread takes it over.
        if (!Spawn(fd, control)) {
            close(fd);
        }
    }
}

// Testing m_stopped and adding the thread under one lock means no session can slip in after Stop
// has taken the list. A finished thread stays in the list until Stop joins it.
bool RadioSimulator::Spawn(int fd, bool control)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stopped) {
        return false;
    }
    if (control) {
        m_connections.emplace_back(&RadioSimulator::ServeControl, this, fd);
    } else {
        m_connections.emplace_back(&RadioSimulator::ServeData, this, fd);
    }
    return true;
}

// Takes m_lock, which is not recursive, so a caller must not hold it.
void RadioSimulator::Violation(const std::string& what)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_violations.push_back(what);
    if (m_report != nullptr) {
        fprintf(m_report, "radio_sim: violation: %s\n", what.c_str());
        fflush(m_report);
    }
}

// This and the getters below return copies made under the lock, so they can be called while
// sessions are running.
std::vector<std::string> RadioSimulator::Violations()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_violations;
}

std::vector<uint32_t> RadioSimulator::TokensIssued()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_tokens_issued;
}

std::vector<RadioSimDataSession> RadioSimulator::DataSessions()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_data_sessions;
}

int64_t RadioSimulator::ControlRequests()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_control_requests;
}

int RadioSimulator::ControlSessions()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_control_sessions;
}

void RadioSimulator::ServeControl(int fd)
{
    Socket sock(fd);
    // Each Poll is answered in two writes: without this the second would wait
    // for the client's delayed acknowledgement of the first, every cycle.
    const int one = 1;
    setsockopt(sock.Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const Wait w = UntilStopped(m_stop);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_control_sessions;
    }
    // The order a client keeps: Start, Get Token, Dummy, then Start and Poll in turn.
    int step = 0;
    uint8_t block[kBlock];
    uint8_t want[kBlock];
    for (;;) {
        size_t got = 0;
        const int r = ReadBlock(sock, block, &m_stop, &got);
        if (r == -2) {
            Violation("control request cut short after " + std::to_string(got) + " bytes");
        }
        // A close between requests, a stop and an error end the session without a violation.
        if (r != 1) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_control_requests;
        }
        // Steps 0, 1 and 2 are the opening; from then on odd steps expect Start and even ones
        // Poll. The step advances with each known request, even one out of turn.
        const Kind due = step == 0 ? kStart : step == 1 ? kGetToken : step == 2 ? kDummy : (step % 2 == 1 ? kStart : kPoll);
        const Kind kind = KindOf(block);
        if (kind == kUnknown || kind == kPacketR) {
            Violation("control request with command code " + std::to_string(U32(block + 4)) + " where " +
                      kKindNames[due] + " was due");
            return;
        }
        if (kind != due) {
            Violation(std::string(kKindNames[kind]) + " request where " + kKindNames[due] + " was due");
        }
        // Compares with the request that came, not the one due, so a correct block at the wrong
        // time is reported for its order only.
        ExpectedBlock(kind, m_config.identification, want);
        const std::string diff = Differences(block, want, 0, 0);
        if (!diff.empty()) {
            Violation(std::string(kKindNames[kind]) + " request:" + diff);
        }
        ++step;
        // The step has already advanced, so the first three requests are answered and the silence
        // begins with the fourth.
        if (m_config.silent_control && step > 3) {
            continue;  // reads on, answers nothing
        }
        uint8_t reply[400];
        memset(reply, 0, sizeof reply);
        // Each reply repeats the first 16 bytes of its request.
        memcpy(reply, block, 16);
        size_t len = 0;
        if (kind == kStart) {
            len = 64;
            // The text and its zero take 7 bytes at offset 36, which leaves 21 bytes of X up to
            // 64.
            const char text[] = "ON AIR";
            memcpy(reply + 36, text, sizeof text);
            memset(reply + 36 + sizeof text, 'X', len - 36 - sizeof text);  // past the zero: never shown
        } else if (kind == kGetToken) {
            uint32_t token = 0;
            len = m_config.short_token_reply ? 20 : 48;
            // The token lies at offsets 20 to 23, so the short reply of 20 bytes ends just before
            // it.
            memset(reply + 16, 0xEE, len - 16);
            // One lock for the token state and the list: control sessions run side by side.
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_config.short_token_reply) {
                // A fresh token per session, its four bytes all different.
                m_token_state ^= m_token_state << 13;
                m_token_state ^= m_token_state >> 17;
                m_token_state ^= m_token_state << 5;
                // Only the two middle bytes vary: a state of 0x12345678 gives 0xC334561A, sent as
                // 1A 56 34 C3.
                token = (m_token_state & 0x00FFFF00u) | 0x1Au | 0xC3000000u;
                for (int i = 0; i < 4; ++i) {
                    reply[20 + i] = static_cast<uint8_t>(token >> (8 * i));
                }
            }
            m_tokens_issued.push_back(token);
        } else if (kind == kDummy) {
            len = 24;
        } else {
            // Two replies that together exceed one receive of 300 bytes, so
            // the client's second receive always finds bytes waiting.
            len = 200;
            if (SendAll(sock, reply, len, w) < 0) {
                return;
            }
        }
        if (SendAll(sock, reply, len, w) < 0) {
            return;
        }
    }
}

// One data session's way through the stream.
struct RadioSimulator::StreamState {
    size_t index = 0;     // its entry in m_data_sessions
    bool faults = false;  // the misbehaviour asked for applies to it
    size_t pos = 0;       // the next stream byte to send
    // Counts stream bytes only, not junk. Both the pacing and the max_payload_bytes limit go by
    // it.
    int64_t sent_payload = 0;
    bool first_real = true;
    std::chrono::steady_clock::time_point t0;
    // As large as the header's 16-bit length can announce, so no configured size can overrun it.
    std::vector<uint8_t> payload = std::vector<uint8_t>(65535);
};

void RadioSimulator::ServeData(int fd)
{
    Socket sock(fd);
    uint8_t block[kBlock];
    StreamState s;
    if (!TakeDataRequest(sock, block, &s.index)) {
        return;
    }
    const int one = 1;
    setsockopt(sock.Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uint8_t answer[40] = {};
    memcpy(answer, block, 16);
    if (SendAll(sock, answer, sizeof answer, UntilStopped(m_stop)) < 0) {
        return;
    }
    // The client takes the answer with one receive and drops whatever came
    // with it, so the first frame must not travel in the same receive.
    if (m_stop.WaitFor(m_config.answer_pause_ms)) {
        return;
    }
    const RadioSimConfig& c = m_config;
    // Zero makes every session misbehave. With 2, sessions 0 and 1 do and later ones don't, which
    // shows whether a client recovers by reconnecting.
    s.faults = c.fault_sessions == 0 || static_cast<int>(s.index) < c.fault_sessions;
    // An offset beyond the stream is cut to its end, so NextPayload never starts outside the data.
    s.pos = c.start_offset < c.stream.size() ? c.start_offset : c.stream.size();
    s.t0 = std::chrono::steady_clock::now();
    StreamFrames(sock, s);
}

// Reads the packet_r request into block and checks it and its token; a
// session is counted only for a token this simulator handed out.
bool RadioSimulator::TakeDataRequest(const Socket& sock, uint8_t* block, size_t* index)
{
    uint8_t want[kBlock];
    size_t got = 0;
    const int r = ReadBlock(sock, block, &m_stop, &got);
    if (r != 1) {
        Violation("the data connection ended before a whole packet_r request (" + std::to_string(got) + " bytes)");
        return false;
    }
    ExpectedBlock(kPacketR, m_config.identification, want);
    const std::string diff = Differences(block, want, 20, 24);
    if (KindOf(block) != kPacketR || !diff.empty()) {
        Violation("packet_r request:" + diff);
    }
    const uint32_t token = U32(block + 20);
    bool known = m_config.accept_any_token;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (uint32_t t : m_tokens_issued) {
            known = known || t == token;
        }
        // The session is kept by index, not by reference, because other sessions may grow the
        // vector and move its entries. Entries are only appended, so the index stays valid.
        if (known) {
            *index = m_data_sessions.size();
            RadioSimDataSession session;
            session.token = token;
            m_data_sessions.push_back(session);
        }
    }
    // Reported after the block above has released m_lock, which Violation takes itself.
    if (!known) {
        char text[80];
        snprintf(text, sizeof text, "packet_r with token 0x%08x, never handed out", token);
        Violation(text);
    }
    return known;
}

void RadioSimulator::StreamFrames(const Socket& sock, StreamState& s)
{
    const RadioSimConfig& c = m_config;
    for (int frame = 0; !m_stop.IsRequested(); ++frame) {
        // At frame 3, frames 0 to 2 have been sent, so 3 is recorded. Junk frames count too; a
        // zero-length or wrong-magic frame does not, as the session ends right after it.
        RecordFrames(s.index, frame);
        // A value of 3 lets frames 0 to 2 through, and 0 closes before the first. A negative value
        // never matches.
        if (s.faults && frame == c.close_after_frames) {
            return;
        }
        if (s.faults && frame == c.silent_after_frames) {
            GoSilent(sock);
            return;
        }
        size_t n = static_cast<size_t>(c.payload_sizes[static_cast<size_t>(frame) % c.payload_sizes.size()]);
        const bool junk = s.faults && frame < c.junk_frames;
        if (junk) {
            // Junk leaves the stream position alone, so the real stream begins unshortened after
            // it.
            n = FillJunk(s.payload.data(), n);
        } else if (!NextPayload(s, &n)) {
            // A looping stream also comes here once max_payload_bytes is reached, and then falls
            // silent.
            if (c.at_end != RadioSimConfig::AtEnd::kClose) {
                GoSilent(sock);
            }
            return;
        }
        const bool zero = s.faults && frame == c.zero_length_at;
        const bool wrong = s.faults && frame == c.wrong_magic_at;
        if (!SendFrame(sock, frame, wrong, s.payload.data(), zero ? 0 : n, UntilStopped(m_stop))) {
            return;
        }
        if (zero || wrong) {
            // The client must give this stream up; nothing after it counts.
            GoSilent(sock);
            return;
        }
        // Recorded only after a successful send, so a session's range holds no payload whose
        // sending failed.
        if (!junk) {
            RecordPayload(s, n);
        }
        Pace(s);
    }
}

// Copies the next stream bytes (at most *n) into the payload; false at the
// end of the stream or of max_payload_bytes, unless the stream loops.
bool RadioSimulator::NextPayload(StreamState& s, size_t* n)
{
    const RadioSimConfig& c = m_config;
    const size_t end_of_stream = c.stream.size();
    const bool capped = c.max_payload_bytes >= 0 && s.sent_payload >= c.max_payload_bytes;
    // The limit ends even a looping stream. Looping also needs at least one byte after
    // start_offset, or it would give empty payloads forever.
    if (s.pos >= end_of_stream || capped) {
        if (c.at_end != RadioSimConfig::AtEnd::kLoop || capped || end_of_stream <= c.start_offset) {
            return false;
        }
        s.pos = c.start_offset;
    }
    *n = std::min(*n, end_of_stream - s.pos);
    // Trims the last payload to the limit: with 2500 allowed and sizes of 1000, the session sends
    // 1000, 1000 and 500.
    if (c.max_payload_bytes >= 0) {
        *n = std::min<size_t>(*n, static_cast<size_t>(c.max_payload_bytes - s.sent_payload));
    }
    // The position doesn't move here; RecordPayload advances it once the frame is out.
    memcpy(s.payload.data(), c.stream.data() + s.pos, *n);
    return true;
}

void RadioSimulator::RecordFrames(size_t index, int frames)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_data_sessions[index].frames = frames;
}

void RadioSimulator::RecordPayload(StreamState& s, size_t n)
{
    std::lock_guard<std::mutex> guard(m_lock);
    RadioSimDataSession& session = m_data_sessions[s.index];
    // Must come before the position advances, since begin is where the first real payload started.
    // Its size is kept because ExpectedRecording looks for the preamble in that payload alone.
    if (s.first_real) {
        session.begin = s.pos;
        session.first_payload = n;
        s.first_real = false;
    }
    s.pos += n;
    session.end = s.pos;
    s.sent_payload += static_cast<int64_t>(n);
    session.payload_bytes = s.sent_payload;
}

// Holds the payload rate to bytes_per_second, when one is set.
void RadioSimulator::Pace(const StreamState& s)
{
    if (m_config.bytes_per_second <= 0) {
        return;
    }
    // The due time comes from the total since t0, not from the last frame, so small delays don't
    // add up. At 16000 bytes per second, 8000 bytes are due 0.5 s after t0. A session running late
    // sends on at once.
    const auto due = s.t0 + std::chrono::microseconds(s.sent_payload * 1000000 / m_config.bytes_per_second);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    if (left.count() > 0) {
        m_stop.WaitFor(static_cast<int>(left.count()));
    }
}

// Keeps the connection open and sends nothing until the client leaves.
void RadioSimulator::GoSilent(const Socket& sock)
{
    // Whatever the client sends is read and dropped; reading is how its close is noticed, as a
    // result of 0. A stop or an error gives a negative result and ends the loop too.
    uint8_t sink[512];
    while (ReceiveSome(sock, sink, sizeof sink, UntilStopped(m_stop)) > 0) {
    }
}

// Joins, session by session, the stream bytes from the first preamble up to the session's end. A
// session that sent no stream bytes adds nothing.
bool ExpectedRecording(const RadioSimConfig& config, const std::vector<RadioSimDataSession>& sessions,
                       std::vector<uint8_t>* out, std::string* why)
{
    out->clear();
    for (size_t k = 0; k < sessions.size(); ++k) {
        const RadioSimDataSession& s = sessions[k];
        if (s.end <= s.begin) {
            continue;
        }
        const uint8_t* first = config.stream.data() + s.begin;
        int at = -1;
        // A preamble in the last four bytes doesn't count, the same rule FillJunk builds on: in a
        // payload of 1000 bytes the last accepted start is 995. Payloads under five bytes are not
        // searched at all.
        for (size_t i = 0; i + 4 < s.first_payload; ++i) {
            if (first[i] == 0xFF && first[i + 1] == 0xFB && first[i + 2] == 0x94 && first[i + 3] == 0x64) {
                at = static_cast<int>(i);
                break;
            }
        }
        if (at < 0) {
            *why = "data session " + std::to_string(k) + ": its first payload holds no preamble";
            return false;
        }
        // With begin 500, a preamble at 120 and end 2500, this adds stream bytes 620 to 2499.
        // Later payloads are taken whole, without another search.
        out->insert(out->end(), first + at, config.stream.data() + s.end);
    }
    return true;
}
