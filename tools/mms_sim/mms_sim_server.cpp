/*
 * Loads one ASF file, listens on a TCP socket and plays the server side of MMS to each client,
 * recording whatever the client does wrong. Start() parses the file and launches the accept
 * thread; every accepted socket gets a worker thread that runs one Connection through handshake,
 * stream and closing checks. The Connection fills a private report, which the worker copies into
 * the shared list under the lock when it ends. A protocol violation is normally noted and the
 * exchange goes on, while a missing step, a lost connection or a misbehaviour mode ends it. The
 * file data and options are read by the workers without a lock, so they must not change once the
 * accept thread runs.
 */
#include "mms_sim_server.h"

#include "listener.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint32_t kSignature = 0xB00BFACE;
// Upper limit for a whole command, its first 16 bytes included. TakeCommand() applies it to what
// the client sends, and the oversized mode announces just more than it.
constexpr size_t kClientBuffer = 102400;
constexpr int kReadTimeoutMs = 20000;  // how long a silent client is waited for

// Start() looks for these two identifiers among the objects inside the header: the first leads it
// to the packet length, the second to a stream number.
const uint8_t kFilePropsGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kStreamPropsGuid[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                      0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p)
{
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would not fit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }
void Put16(std::vector<uint8_t>* v, size_t at, uint16_t x)
{
    (*v)[at] = static_cast<uint8_t>(x);
    (*v)[at + 1] = static_cast<uint8_t>(x >> 8);
}
void Put32(std::vector<uint8_t>* v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i) {
        (*v)[at + i] = static_cast<uint8_t>(x >> (8 * i));
    }
}

// Puts a zero byte after each character and a two-byte zero terminator at the end, so n characters
// give 2n + 2 bytes: "ab" becomes 61 00 62 00 00 00.
std::vector<uint8_t> Widened(const std::string& text)
{
    std::vector<uint8_t> out;
    for (char c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// The parts of a received command that the steps check; TakeCommand() has already checked and
// dropped the rest of the 48-byte head.
struct Command {
    uint16_t id = 0;
    uint32_t switches = 0;
    uint32_t extra = 0;
    std::vector<uint8_t> payload;
};

// One client connection: framing checks, replies and the stream.
class Connection {
public:
    // Keeps references to the file, header, streams, options and stop flag, so these must outlive
    // the connection. The server owns them and joins its workers in Stop().
    Connection(int fd, const MmsSimOptions& o, const std::vector<uint8_t>& file, const std::vector<uint8_t>& header,
               uint32_t packet_len, uint64_t packet_count, const std::vector<uint16_t>& streams,
               const std::atomic<bool>& stop, MmsSimReport* report)
        : m_fd(fd), m_o(o), m_file(file), m_header(header), m_packet_len(packet_len),
          m_packet_count(packet_count), m_streams(streams), m_stop(stop), m_r(report)
    {
    }

    void Run();

private:
    // Only records the text; whether the connection goes on is up to the caller.
    void Violation(const std::string& text) { m_r->violations.push_back(text); }
    bool SendBytes(const uint8_t* p, size_t n);
    bool SendCommand(uint16_t id, uint32_t switches, const std::vector<uint8_t>& payload, uint32_t signature = kSignature);
    bool SendPing();
    bool SendPacket(uint8_t type, const uint8_t* body, size_t n);
    // Fills the receive buffer; false on close, error, stop or time-out.
    bool Fill(int timeout_ms);
    // Takes one complete command from the receive buffer, checking its framing.
    bool TakeCommand(Command* out);
    // The next command other than a ping answer; false when there is none.
    bool NextCommand(Command* out, int timeout_ms);
    // Handles what the client sent while the server streams.
    bool DrainWhileStreaming();
    void Expect(const Command& c, uint16_t id, uint32_t switches, uint32_t extra);
    void CheckPayload(const Command& c, const std::vector<uint8_t>& want, const char* what);
    void WaitForClose(bool any_command = false);
    bool Handshake();
    std::vector<uint8_t> EarlyReply() const;
    bool Identification();
    bool Transport();
    bool Open();
    std::vector<size_t> HeaderCuts();
    bool Header();
    uint32_t SelectionExtra() const;
    std::vector<uint8_t> ExpectedSelection() const;
    bool StreamSelection();
    bool StartCommand();
    bool Stream();
    bool PacedPause();

    // Borrowed: Serve() shuts the socket down and Stop() closes it.
    int m_fd;
    const MmsSimOptions& m_o;
    const std::vector<uint8_t>& m_file;
    const std::vector<uint8_t>& m_header;
    uint32_t m_packet_len;
    uint64_t m_packet_count;
    const std::vector<uint16_t>& m_streams;
    const std::atomic<bool>& m_stop;
    MmsSimReport* m_r;
    // Bytes received but not yet taken as commands. It can hold several commands or only part of
    // one, since TCP keeps no message borders.
    std::vector<uint8_t> m_rx;
    // Counts every command taken, ping answers and the close included.
    uint32_t m_expected_seq = 0;
    // Number of the next packet from SendPacket(); header and media packets share this one count.
    uint32_t m_media_seq = 0;
    bool m_closed_by_client = false;
    // Nothing more will be read: the client disconnected, the socket failed or the framing was
    // lost. Commands complete in m_rx before a disconnect can still be taken.
    bool m_eof = false;
};

// Sends all n bytes or returns false. After a false result part of the data may be out already, so
// the connection cannot be used for another message.
bool Connection::SendBytes(const uint8_t* p, size_t n)
{
    size_t sent = 0;
    while (sent < n) {
        if (m_stop.load()) {
            return false;
        }
        pollfd pfd{m_fd, POLLOUT, 0};
        // Waits in slices of 200 ms so that a client that stops reading cannot keep the thread
        // from noticing the stop flag.
        const int ready = poll(&pfd, 1, 200);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready <= 0) {
            continue;  // bounded by the stop flag and the client's own time-outs
        }
        // The socket may take only part of the rest, hence the running offset; the flags keep a
        // full buffer from blocking and a gone client from raising SIGPIPE.
        const ssize_t r = send(m_fd, p + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return false;
        }
        sent += static_cast<size_t>(r);
    }
    return true;
}

// Builds a 48-byte head followed by the payload. The length field leaves out the first 16 bytes,
// and two more fields count 8-byte units, rounded up. An 8-byte payload gives 56 bytes in all,
// length 40, one unit, and the unit fields 5 and 3. Bytes not set here, such as the sequence
// number at 20, stay zero.
bool Connection::SendCommand(uint16_t id, uint32_t switches, const std::vector<uint8_t>& payload, uint32_t signature)
{
    std::vector<uint8_t> m(48 + payload.size(), 0);
    const size_t n = payload.size();
    const uint32_t units = static_cast<uint32_t>((n + 7) / 8);
    Put32(&m, 0, 1);
    Put32(&m, 4, signature);
    Put32(&m, 8, static_cast<uint32_t>(n + 32));
    memcpy(m.data() + 12, "MMS ", 4);
    Put32(&m, 16, units + 4);
    Put32(&m, 32, units + 2);
    Put16(&m, 36, id);
    Put16(&m, 38, 0x0004);
    Put32(&m, 40, switches);
    if (n > 0) {
        memcpy(m.data() + 48, payload.data(), n);
    }
    return SendBytes(m.data(), m.size());
}

bool Connection::SendPing()
{
    // Counted before sending, because TakeCommand() reports an answer that takes the answered
    // count above this one.
    m_r->pings_sent += 1;
    return SendCommand(0x1B, 0, {});
}

// Puts an 8-byte pre-header before the body: running number, type, a flag byte and the total
// length. Type 2 is used for the header and type 4 for media.
bool Connection::SendPacket(uint8_t type, const uint8_t* body, size_t n)
{
    std::vector<uint8_t> p(8 + n);
    Put32(&p, 0, m_media_seq++);
    p[4] = type;
    p[5] = 0x04;
    // The length includes the pre-header and has 16 bits. Start() refuses packets over 60000
    // bytes, so a media packet fits even with the 100 extra bytes Stream() may add.
    Put16(&p, 6, static_cast<uint16_t>(8 + n));
    if (n > 0) {
        memcpy(p.data() + 8, body, n);
    }
    return SendBytes(p.data(), p.size());
}

// Returns after the first piece of data, which need not complete a command; callers try
// TakeCommand() again and come back for more. A time-out of 0 takes what has already arrived and
// does not wait.
bool Connection::Fill(int timeout_ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!m_stop.load()) {
        // The cast drops fractions of a millisecond, so with a time-out of 0 the value is normally
        // still 0 here and the socket gets its one poll.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() < 0) {
            return false;
        }
        pollfd pfd{m_fd, POLLIN, 0};
        // Polls for the time left but at most 200 ms, so the stop flag is looked at in between.
        const int ready = poll(&pfd, 1, left.count() < 200 ? static_cast<int>(left.count()) : 200);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready <= 0) {
            if (timeout_ms == 0) {
                return false;
            }
            continue;
        }
        uint8_t chunk[65536];
        const ssize_t r = recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (r == 0) {
            m_eof = true;
            return false;
        }
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            m_eof = true;
            return false;
        }
        m_rx.insert(m_rx.end(), chunk, chunk + r);
        return true;
    }
    return false;
}

// Returns false and leaves the buffer alone while a command is incomplete. Faults in the head
// fields are recorded but the command is still delivered, so one mistake does not hide later ones;
// only an impossible length ends the reading.
bool Connection::TakeCommand(Command* out)
{
    if (m_rx.size() < 16) {
        return false;
    }
    const uint32_t length = Get32(m_rx.data() + 8);
    // Must come before the length is used: below 32 the payload size would wrap around, and a huge
    // value would have the server waiting for bytes that never come.
    if (length < 32 || 16 + static_cast<uint64_t>(length) > kClientBuffer) {
        Violation("command with length " + std::to_string(length));
        m_rx.clear();
        m_eof = true;  // the framing is lost: nothing more can be read
        return false;
    }
    if (m_rx.size() < 16 + length) {
        return false;
    }
    const uint8_t* m = m_rx.data();
    const size_t n = length - 32;
    // The unit count expected from the client adds the remainder instead of rounding up as
    // SendCommand() does: 12 payload bytes give (12 + 4) / 8 = 2, but 10 give (10 + 2) / 8 = 1.
    const uint32_t units = static_cast<uint32_t>((n + (n % 8)) / 8);
    char what[160];
    const uint16_t id = Get16(m + 36);
    // The prefix shows the number the server expected; the number the client sent appears only in
    // the sequence violation.
    snprintf(what, sizeof what, "command 0x%02X (seq %u): ", id, m_expected_seq);
    if (Get32(m) != 1) {
        Violation(std::string(what) + "start_sequence is not 1");
    }
    if (Get32(m + 4) != kSignature) {
        Violation(std::string(what) + "bad signature");
    }
    if (memcmp(m + 12, "MMS ", 4) != 0) {
        Violation(std::string(what) + "protocol is not \"MMS \"");
    }
    if (Get32(m + 16) != units + 4) {
        Violation(std::string(what) + "len8 " + std::to_string(Get32(m + 16)) + ", expected " + std::to_string(units + 4));
    }
    if (Get32(m + 20) != m_expected_seq) {
        Violation(std::string(what) + "seq " + std::to_string(Get32(m + 20)));
    }
    for (int i = 24; i < 32; ++i) {
        if (m[i] != 0) {
            Violation(std::string(what) + "bytes 24-31 not zero");
            break;
        }
    }
    if (Get32(m + 32) != units + 2) {
        Violation(std::string(what) + "len8_ii " + std::to_string(Get32(m + 32)));
    }
    if (Get16(m + 38) != 0x0003) {
        Violation(std::string(what) + "direction is not 0x0003");
    }
    // Steps by one whatever number the client sent, so a client that skips a number is reported
    // again for each later command that keeps the shift.
    m_expected_seq += 1;
    out->id = id;
    out->switches = Get32(m + 40);
    out->extra = Get32(m + 44);
    // The payload is copied out before the erase below, which moves the data that m points into.
    out->payload.assign(m + 48, m + 16 + length);
    m_rx.erase(m_rx.begin(), m_rx.begin() + 16 + length);
    m_r->commands.push_back(id);
    // Tested before the flag is set further down, so the first close passes and anything after it,
    // even a ping answer or a second close, is reported.
    if (m_closed_by_client) {
        Violation(std::string(what) + "sent after the close command");
    }
    // Ping answers are counted and checked here, which lets the other methods skip them wherever
    // they turn up.
    if (id == 0x1B) {
        m_r->pings_answered += 1;
        if (out->switches != 0 || out->extra != 0 || !out->payload.empty()) {
            Violation(std::string(what) + "ping answer with switches, extra or payload");
        }
        if (m_r->pings_answered > m_r->pings_sent) {
            Violation(std::string(what) + "ping answer without a ping");
        }
    }
    if (id == 0x0D) {
        if (out->switches != 0 || out->extra != 0 || !out->payload.empty()) {
            Violation(std::string(what) + "close with switches, extra or payload");
        }
        m_r->close_received = true;
        m_closed_by_client = true;
    }
    return true;
}

// Takes what is already buffered before reading the socket. The time-out applies to each wait for
// data, so ping answers or partial commands start it afresh. A close command is returned like any
// other.
bool Connection::NextCommand(Command* out, int timeout_ms)
{
    for (int rounds = 0; rounds < 100000; ++rounds) {
        while (TakeCommand(out)) {
            if (out->id != 0x1B) {
                return true;
            }
        }
        if (m_eof || !Fill(timeout_ms)) {
            return false;
        }
    }
    return false;
}

// Called between sends: it empties the socket without waiting, so ping answers are counted and do
// not pile up unread. False means the client closed or disconnected and the stream must end.
bool Connection::DrainWhileStreaming()
{
    for (;;) {
        Command c;
        while (TakeCommand(&c)) {
            if (c.id != 0x1B && c.id != 0x0D) {
                char text[64];
                snprintf(text, sizeof text, "command 0x%02X while streaming", c.id);
                Violation(text);
            }
        }
        if (m_eof || m_closed_by_client) {
            return false;
        }
        if (!Fill(0)) {
            // Fill(0) also fails when nothing is pending, which is the normal way out; only m_eof
            // tells a lost connection from a quiet one.
            return !m_eof;
        }
    }
}

void Connection::Expect(const Command& c, uint16_t id, uint32_t switches, uint32_t extra)
{
    char text[160];
    if (c.id != id) {
        snprintf(text, sizeof text, "expected command 0x%02X, got 0x%02X", id, c.id);
        Violation(text);
        // The switches and extra word belong to a different command, so comparing them would only
        // add a second, misleading violation.
        return;
    }
    if (c.switches != switches || c.extra != extra) {
        snprintf(text, sizeof text, "command 0x%02X: switches 0x%X extra 0x%X, expected 0x%X 0x%X", id, c.switches,
                 c.extra, switches, extra);
        Violation(text);
    }
}

// Compares every byte but reports only the two sizes, so equal sizes in the message mean that the
// content differs.
void Connection::CheckPayload(const Command& c, const std::vector<uint8_t>& want, const char* what)
{
    if (c.payload != want) {
        Violation(std::string(what) + " payload differs (" + std::to_string(c.payload.size()) + " bytes, expected " +
                  std::to_string(want.size()) + ")");
    }
}

// Lets the client end the connection and reports each command other than the close, unless
// any_command is set. Ping answers never get this far, as NextCommand() drops them.
void Connection::WaitForClose(bool any_command)
{
    // Bounded: the client's close, its disconnect, the stop flag or the read time-out.
    Command c;
    while (!m_closed_by_client && !m_eof) {
        if (NextCommand(&c, kReadTimeoutMs)) {
            if (c.id != 0x0D && !any_command) {
                char text[64];
                snprintf(text, sizeof text, "unexpected command 0x%02X", c.id);
                Violation(text);
            }
        } else {
            break;
        }
    }
}

// The client's steps up to the start of the stream, each checked and answered
// in turn; false ends the connection (a failed step or a misbehaviour mode).
bool Connection::Handshake()
{
    // The order is the protocol's order, and the first step that returns false skips the rest. A
    // wrong command or payload alone does not return false.
    return Identification() && Transport() && Open() && Header() && StreamSelection() && StartCommand();
}

std::vector<uint8_t> Connection::EarlyReply() const
{
    // A stale-buffer trap: the early replies carry FF FF FF FF where the open reply's word would be.
    std::vector<uint8_t> reply(m_o.mode == MmsSimMode::kShortOpen ? 16 : 8, 0);
    // In this mode Open() later answers with no payload at all, so a client that reads the result
    // word without checking the length, from a buffer it reuses, finds these bytes. The other
    // modes send 8 zero bytes.
    if (m_o.mode == MmsSimMode::kShortOpen) {
        Put32(&reply, 0, 0xFFFFFFFF);
    }
    return reply;
}

// Checks the greeting, keeps the host name for the report and answers. With quirks on, a ping goes
// out before the reply, so the client must cope with it while it waits.
bool Connection::Identification()
{
    static const std::string kPlayer = "NSPlayer/7.0.0.1956; {33715801-BAB3-9D85-24E9-03B90328270A}; Host: ";
    Command c;
    if (!NextCommand(&c, kReadTimeoutMs)) {
        Violation("no client identification");
        return false;
    }
    Expect(c, 0x01, 0, 0x0004000B);
    // The identification: 1C 03, the player text and the host, widened, then 4 zero bytes.
    std::string text;
    bool ok = c.payload.size() >= 6 && c.payload.size() % 2 == 0;
    // Stops 6 bytes short of the end: the terminator of the widened text and the 4 zero bytes,
    // checked below. A 10-byte payload thus yields two characters, from offsets 0 and 2.
    for (size_t i = 0; ok && i + 6 < c.payload.size(); i += 2) {
        if (c.payload[i + 1] != 0 || c.payload[i] == 0) {
            ok = false;
        }
        text.push_back(static_cast<char>(c.payload[i]));
    }
    if (ok) {
        const size_t end = c.payload.size();
        for (size_t i = end - 6; i < end; ++i) {
            ok = ok && c.payload[i] == 0;
        }
    }
    // The order matters: a text shorter than two characters fails the first comparison, so the
    // second, which starts at offset 2 and would throw beyond the end, is not reached.
    if (!ok || text.compare(0, 2, "\x1c\x03") != 0 || text.compare(2, kPlayer.size(), kPlayer) != 0) {
        Violation("client identification payload malformed");
    } else {
        m_r->host = text.substr(2 + kPlayer.size());
    }
    if (m_o.quirks && !SendPing()) {
        return false;
    }
    if (!SendCommand(0x01, 0, EarlyReply(), m_o.mode == MmsSimMode::kBadSignature ? 0xB00BFACF : kSignature)) {
        return false;
    }
    if (m_o.mode == MmsSimMode::kBadSignature) {
        WaitForClose();
        return false;
    }
    return true;
}

// Expects a fixed 64-byte payload: 8 zero bytes, 50 bytes of widened text and 6 zero bytes of
// filling.
bool Connection::Transport()
{
    Command c;
    if (!NextCommand(&c, kReadTimeoutMs)) {
        Violation("no transport command");
        return false;
    }
    Expect(c, 0x02, 0, 0);
    std::vector<uint8_t> transport(64, 0);
    // The length 24 is given because the text has a zero as its second character, where a plain C
    // string would end.
    const std::vector<uint8_t> t = Widened(std::string("\x02\x00\\\\192.168.0.1\\TCP\\1037", 24));
    std::copy(t.begin(), t.end(), transport.begin() + 8);
    CheckPayload(c, transport, "transport");
    if (m_o.quirks && !SendPing()) {
        return false;
    }
    return SendCommand(0x02, 0, EarlyReply());
}

// Checks the requested path, records it and sends the result of the open; the refuse mode goes no
// further. The path is not compared with the served file.
bool Connection::Open()
{
    Command c;
    if (!NextCommand(&c, kReadTimeoutMs)) {
        Violation("no open command");
        return false;
    }
    Expect(c, 0x05, 0, 0);
    // 8 zero bytes, the widened path, 2 zero bytes.
    std::string path;
    // The least size is an empty path: 8 leading zero bytes, the 2-byte terminator and 2 more.
    // With the path "ab" the payload has 16 bytes.
    bool ok = c.payload.size() >= 12 && c.payload.size() % 2 == 0;
    for (size_t i = 0; ok && i < 8; ++i) {
        ok = c.payload[i] == 0;
    }
    for (size_t i = 8; ok && i + 4 < c.payload.size(); i += 2) {
        ok = c.payload[i + 1] == 0 && c.payload[i] != 0;
        path.push_back(static_cast<char>(c.payload[i]));
    }
    for (size_t i = c.payload.size() >= 4 ? c.payload.size() - 4 : 0; ok && i < c.payload.size(); ++i) {
        ok = c.payload[i] == 0;
    }
    if (!ok) {
        Violation("open payload malformed");
    }
    // Stored even when malformed, as far as it was read, because ExpectedSelection() looks at its
    // ending later.
    m_r->path = path;
    if (m_o.quirks && !SendPing()) {
        return false;
    }
    if (m_o.mode == MmsSimMode::kRefuse) {
        std::vector<uint8_t> refused(8, 0);
        Put32(&refused, 0, 0xFFFFFFFF);
        // The refusal is the word FFFFFFFF at the start of the payload; after it the client may
        // only close.
        SendCommand(0x06, 0, refused);
        WaitForClose();
        return false;
    }
    const bool short_open = m_o.mode == MmsSimMode::kShortOpen;
    return SendCommand(0x06, 0, short_open ? std::vector<uint8_t>{} : std::vector<uint8_t>(8, 0));
}

// Returns the end offsets of the header packets, strictly rising and ending with the full size, so
// no packet is empty. For a 900-byte header whose pair 01 01 ends at 400 the cuts are 400, 600 and
// 900: the first third, 300, lies before 400 and is left out. Without such a pair they are 300,
// 600 and 900.
std::vector<size_t> Connection::HeaderCuts()
{
    // Header packets: the first ends on a 01 01 inside the Header Object when
    // there is one; a 0x11 and a ping come between packets.
    const size_t h = static_cast<size_t>(Get64(m_header.data() + 16));
    std::vector<size_t> cuts;
    // Starts at 31 so that both bytes of the pair lie behind the first 30 bytes, the fixed part of
    // the Header Object.
    for (size_t i = 31; i < h; ++i) {
        if (m_header[i - 1] == 1 && m_header[i] == 1) {
            cuts.push_back(i + 1);
            // Tells the reader of the report whether this file had such a pair, and so whether the
            // split was really exercised.
            m_r->header_split_on_0101 = true;
            break;
        }
    }
    const size_t third = m_header.size() / 3;
    for (size_t cut : {third, 2 * third}) {
        if (cut > (cuts.empty() ? 0 : cuts.back()) && cut < m_header.size()) {
            cuts.push_back(cut);
        }
    }
    cuts.push_back(m_header.size());
    return cuts;
}

bool Connection::Header()
{
    Command c;
    if (!NextCommand(&c, kReadTimeoutMs)) {
        Violation("no header request");
        return false;
    }
    Expect(c, 0x15, 1, 0);
    std::vector<uint8_t> request(40, 0);
    request[32] = 0x02;
    CheckPayload(c, request, "header request");
    if (!SendCommand(0x11, 0, std::vector<uint8_t>(8, 0))) {
        return false;
    }
    const std::vector<size_t> cuts = HeaderCuts();
    size_t from = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
        if (i > 0) {
            // These pings do not depend on the quirks option, so even a plain run expects the
            // client to answer pings.
            if (!SendCommand(0x11, 0, std::vector<uint8_t>(8, 0)) || !SendPing()) {
                return false;
            }
        }
        if (!SendPacket(2, m_header.data() + from, cuts[i] - from)) {
            return false;
        }
        from = cuts[i];
    }
    if (m_o.mode == MmsSimMode::kSilentAfterHeader) {
        // The client may already be going on with its next step, so any command is accepted while
        // the server stays silent.
        WaitForClose(true);
        return false;
    }
    return true;
}

// The stream selection's and the start's extra word: 0xFFFF and the first stream's number.
uint32_t Connection::SelectionExtra() const
{
    const uint32_t first = m_streams.empty() ? 0 : m_streams[0];
    // The low half is FFFF and the high half the stream number: first stream 1 gives 0x1FFFF. A
    // file without streams gives 0xFFFF.
    return 0xFFFFu + first * 65536u;
}

// The selection payload a correct client sends for this file's streams and the opened path.
std::vector<uint8_t> Connection::ExpectedSelection() const
{
    const size_t q = m_r->path.find('?');
    const std::string stem = m_r->path.substr(0, q);
    // The ending decides the payload's form. It is compared in lower case only and without the
    // query: "/a.wmv?x=1" counts, "/a.WMV" does not.
    const bool wmv = stem.size() >= 4 && stem.compare(stem.size() - 4, 4, ".wmv") == 0;
    const size_t count = m_streams.size();
    // The first stream travels in the extra word, so entries of 6 bytes are needed for the others
    // only. The last part is 2 zero bytes for .wmv and a 6-byte tail otherwise: two streams give 8
    // or 12 bytes, one stream 2 or 6.
    std::vector<uint8_t> selection(count == 0 ? 0 : (wmv ? 6 * count - 4 : 6 * count), 0);
    for (size_t i = 1; i < count; ++i) {
        selection[6 * (i - 1) + 2] = 0xFF;
        selection[6 * (i - 1) + 3] = 0xFF;
        selection[6 * (i - 1) + 4] = static_cast<uint8_t>(m_streams[i]);
    }
    // The entries fill 6 * (count - 1) bytes, so the tail lands right behind them and overwrites
    // none.
    if (!wmv && count > 0) {
        const uint8_t tail[6] = {0x00, 0x00, 0x00, 0x20, 0xAC, 0x40};
        std::copy(tail, tail + 6, selection.end() - 6);
    }
    return selection;
}

// The switches must hold the number of streams, and the extra word the first of them.
bool Connection::StreamSelection()
{
    Command c;
    if (!NextCommand(&c, kReadTimeoutMs)) {
        Violation("no stream selection");
        return false;
    }
    Expect(c, 0x33, static_cast<uint32_t>(m_streams.size()), SelectionExtra());
    CheckPayload(c, ExpectedSelection(), "stream selection");
    if (m_o.quirks && !SendPing()) {
        return false;
    }
    return SendCommand(0x21, 0, std::vector<uint8_t>(8, 0));
}

// Sends no reply itself; Stream() opens with the answer, command 0x05.
bool Connection::StartCommand()
{
    Command c;
    if (!NextCommand(&c, kReadTimeoutMs)) {
        Violation("no start command");
        return false;
    }
    Expect(c, 0x07, 1, SelectionExtra());
    // The expected payload is 8 zero bytes, 8 bytes of FF, then 8 bytes that are zero except for a
    // 4 at offset 20.
    std::vector<uint8_t> start(24, 0);
    for (int i = 8; i < 16; ++i) {
        start[i] = 0xFF;
    }
    start[20] = 0x04;
    CheckPayload(c, start, "start");
    return true;
}

bool Connection::PacedPause()
{
    // Sleeps in steps of 10 ms to notice a stop, so the pause is rounded up: 25 ms takes three
    // steps.
    for (int waited = 0; waited < m_o.pace_ms; waited += 10) {
        if (m_stop.load()) {
            return false;
        }
        usleep(10000);
    }
    return true;
}

// Returns true only after all rounds are out and the end command 0x1E has been attempted; Run()
// makes its closing checks only then. Every early end returns false.
bool Connection::Stream()
{
    if (!m_o.raw && !SendCommand(0x05, 0, std::vector<uint8_t>(8, 0))) {
        return false;
    }
    if (m_o.mode == MmsSimMode::kPingOnly) {
        // One ping about every second, at most 600, so the mode lasts some ten minutes unless the
        // client closes or the server stops.
        for (int i = 0; i < 600 && !m_stop.load(); ++i) {
            if (!SendPing() || !DrainWhileStreaming()) {
                return false;
            }
            for (int w = 0; w < 100 && !m_stop.load(); ++w) {
                usleep(10000);
            }
        }
        return false;
    }
    // The media packets follow the stored header directly; Start() has checked that all of them
    // lie inside the file.
    const uint8_t* data = m_file.data() + m_header.size();
    uint64_t sent = 0;
    // This path has no place for quirks, pauses or misbehaviour, and it needs a finite repeat
    // count, so other runs take the packet-by-packet loop below. Raw mode comes here whatever the
    // other options say.
    if (m_o.raw || (!m_o.quirks && m_o.pace_ms == 0 && m_o.mode == MmsSimMode::kNormal && m_o.repeat > 0)) {
        // As fast as possible: every packet of a round behind its pre-header, sent in large pieces.
        std::vector<uint8_t> round;
        round.reserve(m_packet_count * (m_packet_len + 8));
        for (uint64_t i = 0; i < m_packet_count; ++i) {
            // Here the packet number stays 0, which lets one prepared block serve every round. The
            // length is stored low byte first: 3200 + 8 = 3208 is 0x0C88 and goes out as 88 0C.
            uint8_t pre[8] = {0, 0, 0, 0, 4, 0x04, static_cast<uint8_t>((m_packet_len + 8) & 0xFF),
                              static_cast<uint8_t>((m_packet_len + 8) >> 8)};
            round.insert(round.end(), pre, pre + 8);
            round.insert(round.end(), data + i * m_packet_len, data + (i + 1) * m_packet_len);
        }
        for (int r = 0; r < m_o.repeat; ++r) {
            // Pieces of 1 MiB let the client's input be read in between. They may end in the
            // middle of a packet, which a byte stream does not show.
            for (size_t at = 0; at < round.size(); at += 1048576) {
                if (!DrainWhileStreaming() || !SendBytes(round.data() + at, std::min<size_t>(1048576, round.size() - at))) {
                    return false;
                }
            }
            // Added once per round, so a round that breaks off is not counted at all.
            m_r->packets_sent += static_cast<int>(m_packet_count);
        }
        if (m_o.raw) {
            return false;
        }
        SendCommand(0x1E, 0, std::vector<uint8_t>(8, 0));
        return true;
    }
    // A repeat count of 0 streams until the client closes or the server stops.
    for (int round = 0; m_o.repeat == 0 || round < m_o.repeat; ++round) {
        for (uint64_t i = 0; i < m_packet_count; ++i, ++sent) {
            if (m_stop.load() || !DrainWhileStreaming()) {
                return false;
            }
            // Counts over all rounds and is tested before the send: with k = 5 the mode acts after
            // five packets, with k = 0 before the first. If fewer packets are sent in all, it does
            // not act.
            if (static_cast<int>(sent) == m_o.k) {
                switch (m_o.mode) {
                case MmsSimMode::kCloseAfter:
                    return false;
                case MmsSimMode::kDenied: {
                    // Command 0x05, which otherwise carries switches of 0, now carries an error
                    // code. Streaming goes on until DrainWhileStreaming() sees the client's close.
                    if (!SendCommand(0x05, 0x80070005, std::vector<uint8_t>(8, 0))) {
                        return false;
                    }
                    break;
                }
                case MmsSimMode::kUnknownCommand:
                    SendCommand(0x99, 0, std::vector<uint8_t>(8, 0));
                    WaitForClose();
                    return false;
                case MmsSimMode::kOversized: {
                    // Announces 102,385 bytes behind byte 15: one more than the client's buffer holds.
                    std::vector<uint8_t> head(48, 0);
                    Put32(&head, 0, 1);
                    Put32(&head, 4, kSignature);
                    Put32(&head, 8, static_cast<uint32_t>(kClientBuffer - 16 + 1));
                    memcpy(head.data() + 12, "MMS ", 4);
                    Put16(&head, 36, 0x20);
                    // Only the 48-byte head is sent; the client has to give up on the announced
                    // length alone.
                    SendBytes(head.data(), head.size());
                    WaitForClose();
                    return false;
                }
                default:
                    break;
                }
            }
            const uint8_t* packet = data + i * m_packet_len;
            size_t n = m_packet_len;
            std::vector<uint8_t> longer;
            // The packet's place within the round picks the quirk, and shortening goes first:
            // packet 7 fits both rules and is shortened, while packets 2, 12 and 17 are
            // lengthened.
            if (m_o.quirks && i % 3 == 1) {
                // At least one byte stays, so a packet of nothing but zeros still has a body.
                while (n > 1 && packet[n - 1] == 0) {
                    --n;  // trailing padding left out: the client fills it in again
                }
            } else if (m_o.quirks && i % 5 == 2) {
                longer.assign(packet, packet + n);
                longer.insert(longer.end(), 100, 0xEE);  // more than a packet: the client cuts it
            }
            if (!(longer.empty() ? SendPacket(4, packet, n) : SendPacket(4, longer.data(), longer.size()))) {
                return false;
            }
            m_r->packets_sent += 1;
            if (m_o.quirks) {
                bool ok = true;
                // Commands are mixed in between packets: a ping after packets 3 and 7, 0x21 after
                // 5 and 12, 0x05 after 4 and 10, and so on. The numbers start again with each
                // round.
                if (i % 4 == 3) {
                    ok = SendPing();
                }
                if (ok && i % 7 == 5) {
                    ok = SendCommand(0x21, 0, std::vector<uint8_t>(8, 0));
                }
                if (ok && i % 6 == 4) {
                    ok = SendCommand(0x05, 0, std::vector<uint8_t>(8, 0));
                }
                if (!ok) {
                    return false;
                }
            }
            if (m_o.pace_ms > 0 && !PacedPause()) {
                return false;
            }
        }
    }
    SendCommand(0x1E, 0, std::vector<uint8_t>(8, 0));
    return true;
}

// Runs the whole exchange on the worker's thread and leaves all findings in the report.
void Connection::Run()
{
    // Raw mode sends the header as one packet and then the media, without handshake, commands or
    // checks on the client.
    if (m_o.raw) {
        SendPacket(2, m_header.data(), m_header.size());
        Stream();
        return;
    }
    const bool streamed = Handshake() && Stream();
    // Whatever the client sent before the connection ended still counts (its close above all).
    Command c;
    for (int i = 0; i < 1000 && !m_closed_by_client; ++i) {
        // The body is empty because TakeCommand() itself does the counting and checking.
        while (TakeCommand(&c)) {
        }
        if (m_eof || !Fill(0)) {
            break;
        }
    }
    // Only a stream that ran to its end is held to these rules; after an early end, pings may
    // rightly be unanswered.
    if (streamed) {
        WaitForClose();
        if (!m_closed_by_client) {
            Violation("no close command at the end");
        }
        if (m_r->pings_answered != m_r->pings_sent) {
            Violation("pings sent " + std::to_string(m_r->pings_sent) + ", answered " +
                      std::to_string(m_r->pings_answered));
        }
    }
    // After a refused open or a bad signature, only the steps up to the open, ping answers and the
    // close are allowed. The number is printed in decimal, so 0x15 shows as 21.
    if (m_o.mode == MmsSimMode::kRefuse || m_o.mode == MmsSimMode::kBadSignature) {
        for (uint16_t id : m_r->commands) {
            if (id != 0x01 && id != 0x02 && id != 0x05 && id != 0x1B && id != 0x0D) {
                Violation("command " + std::to_string(id) + " after a failed step");
            }
        }
    }
}

}  // namespace

// Matches the whole name, case included; for an unknown name it returns false and leaves *mode as
// it was.
bool ParseMmsSimMode(const std::string& text, MmsSimMode* mode)
{
    static const struct {
        const char* name;
        MmsSimMode mode;
    } kModes[] = {
        {"normal", MmsSimMode::kNormal},
        {"denied", MmsSimMode::kDenied},
        {"refuse", MmsSimMode::kRefuse},
        {"short-open", MmsSimMode::kShortOpen},
        {"close-after", MmsSimMode::kCloseAfter},
        {"silent-after-header", MmsSimMode::kSilentAfterHeader},
        {"ping-only", MmsSimMode::kPingOnly},
        {"unknown-command", MmsSimMode::kUnknownCommand},
        {"oversized", MmsSimMode::kOversized},
        {"bad-signature", MmsSimMode::kBadSignature},
    };
    for (const auto& m : kModes) {
        if (text == m.name) {
            *mode = m.mode;
            return true;
        }
    }
    return false;
}

// Reads and checks the whole file before listening, so a bad file fails here and not during a
// connection. On failure no thread has been started.
bool MmsSimServer::Start(const MmsSimOptions& options, std::string* why)
{
    m_options = options;
    std::ifstream in(options.file, std::ios::binary);
    m_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Also catches a file that cannot be opened, which reads as empty. The 30 and 50 bytes are the
    // fixed starts of the Header Object and the Data Object.
    if (m_file.size() < 30 + 50) {
        *why = "cannot read an ASF file from " + options.file;
        return false;
    }
    const uint64_t h = Get64(m_file.data() + 16);
    if (h < 30 || h + 50 > m_file.size()) {
        *why = "no Header Object and Data Object in " + options.file;
        return false;
    }
    // Walks the objects behind the first 30 bytes; each begins with a 16-byte identifier and an
    // 8-byte size that covers the whole object.
    for (uint64_t off = 30; off + 24 <= h;) {
        const uint8_t* o = m_file.data() + off;
        const uint64_t size = Get64(o + 16);
        // A size below 24 could keep the walk from moving on, and one beyond h would lead out of
        // the header. What was found before is kept.
        if (size < 24 || off + size > h) {
            break;
        }
        // The least sizes guard the reads: bytes 92 to 95 here, 72 and 73 below.
        if (memcmp(o, kFilePropsGuid, 16) == 0 && size >= 96) {
            m_packet_len = Get32(o + 92);
        } else if (memcmp(o, kStreamPropsGuid, 16) == 0 && size >= 74) {
            // The order in the file is kept, and it matters: the first stream goes into the extra
            // word, the others into the selection payload.
            m_streams.push_back(Get16(o + 72));
        }
        off += size;
    }
    m_header.assign(m_file.begin(), m_file.begin() + static_cast<long>(h + 50));
    m_packet_count = Get64(m_file.data() + h + 40);
    // A length of 0 also means that no file properties were found.
    if (m_packet_len == 0 || m_packet_len > 60000 ||
        h + 50 + m_packet_count * static_cast<uint64_t>(m_packet_len) > m_file.size()) {
        *why = "unusable packet length or count in " + options.file;
        return false;
    }
    m_listen = ListenOn(options.address, options.port, 64, why);
    if (m_listen < 0) {
        return false;
    }
    // Started last, because the threads read the members set above without taking the lock.
    m_acceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

void MmsSimServer::AcceptLoop()
{
    while (!m_stop.load()) {
        // The short wait lets the loop look at the stop flag about ten times a second.
        const int fd = AcceptWithin(m_listen, 100);
        if (fd < 0) {
            continue;
        }
        const int one = 1;
        // Turns off the delay for small writes, so pings and short replies go out at once.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The report slot, the descriptor and the thread are added under one lock. The worker gets
        // an index, not a pointer, because the list of reports may move as it grows.
        std::lock_guard<std::mutex> guard(m_lock);
        const size_t index = m_reports.size();
        m_reports.emplace_back();
        m_fds.push_back(fd);
        m_workers.emplace_back([this, fd, index] { Serve(fd, index); });
    }
}

// Works on a local report and files it at the end, so Reports() shows an empty entry, and
// Violations() nothing, for a connection still running.
void MmsSimServer::Serve(int fd, size_t index)
{
    MmsSimReport report;
    Connection c(fd, m_options, m_file, m_header, m_packet_len, m_packet_count, m_streams, m_stop, &report);
    c.Run();
    // Tells the client at once that the connection is over. The descriptor stays open until
    // Stop(), so its number cannot be given to a new connection while m_fds still lists it.
    shutdown(fd, SHUT_RDWR);
    std::lock_guard<std::mutex> guard(m_lock);
    m_reports[index] = report;
    m_finished += 1;
    m_changed.notify_all();
}

// The order matters: set the flag, join the accept thread so that no worker can be added, join the
// workers, then close the sockets they used. A second call finds nothing left to do.
void MmsSimServer::Stop()
{
    m_stop.store(true);
    if (m_acceptor.joinable()) {
        m_acceptor.join();
    }
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The threads are moved out so that they can be joined without the lock; Serve() needs it
        // to file its report, and joining under it would deadlock.
        workers.swap(m_workers);
    }
    for (auto& t : workers) {
        t.join();
    }
    for (int fd : m_fds) {
        close(fd);
    }
    m_fds.clear();
    if (m_listen >= 0) {
        close(m_listen);
        m_listen = -1;
    }
}

// Counts all connections finished since the start, not only new ones. The condition is tested
// before waiting too, so a connection that ended earlier is not missed.
bool MmsSimServer::WaitFinished(int count, int ms)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return m_finished >= count; });
}

std::vector<MmsSimReport> MmsSimServer::Reports()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns a copy made under the lock, which later connections do not change.
    return m_reports;
}

std::vector<std::string> MmsSimServer::Violations()
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> all;
    for (size_t i = 0; i < m_reports.size(); ++i) {
        for (const auto& v : m_reports[i].violations) {
            // Connections are numbered from 1 in the order they were accepted.
            all.push_back("connection " + std::to_string(i + 1) + ": " + v);
        }
    }
    return all;
}
