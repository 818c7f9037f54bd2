#include "mms_channel.h"

#include "mms_packet_writer.h"
#include "platform/byte_order.h"
#include "platform/url_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

int MmsSchemeLength(const char* url)
{
    static const char* const kSchemes[] = {"mms://", "mmsu://", "mmst://", "mmsh://"};
    if (url == nullptr) {
        return -1;
    }
    for (const char* scheme : kSchemes) {
        const size_t n = strlen(scheme);
        if (strncmp(url, scheme, n) == 0) {
            return static_cast<int>(n);
        }
    }
    return -1;
}

MmsSession* MmsCreate(const char* url, MmsPacketWriter* out)
{
    const int s = MmsSchemeLength(url);
    if (s < 0) {
        return nullptr;
    }
    const char* slash = strchr(url + s, '/');
    if (slash == nullptr) {
        return nullptr;
    }
    std::string host;
    uint16_t port = MMS_PORT;
    if (!SplitHostPort(std::string(url + s, slash), &host, &port)) {
        return nullptr;
    }
    MmsSession* session = new (std::nothrow) MmsSession();
    if (session == nullptr) {
        return nullptr;
    }
    session->host = host;
    session->port = port;
    session->path = slash + 1;
    const char* query = strchr(slash, '?');
    const char* end = query != nullptr ? query : slash + strlen(slash);
    session->kind = (end - url >= 4 && strncmp(end - 4, ".wmv", 4) == 0) ? MMS_WMV : MMS_ASF;
    session->out = out;
    return session;
}

int MmsConnect(MmsSession* s)
{
    if (s->host.empty()) {
        return MmsFail(s, "no host in the URL");
    }
    std::string why;
    if (ConnectHost(s->host, s->port, s->deadline.Next(s->stop), &s->sock, s->resolver, &why) != 0) {
        return why.empty() ? -1 : MmsFail(s, why);  // a stop request needs no reason
    }
    // Commands are small and often follow one another (a ping answer, then the next
    // request): without this each would wait for the server's delayed acknowledgement.
    const int one = 1;
    setsockopt(s->sock.Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    s->rx.reset(new (std::nothrow) uint8_t[MMS_READ_AHEAD]);  // without it, reads go straight to the socket
    s->rx_start = s->rx_end = 0;
    s->connected = true;
    return 0;
}

namespace {

int SendCommandWithin(MmsSession* s, const Wait& wait, uint16_t command, uint32_t switches, uint32_t extra,
                      const uint8_t* payload, size_t n)
{
    if (n > static_cast<size_t>(MMS_BUFFER_SIZE) - 48) {
        return -1;
    }
    uint8_t block[MMS_BUFFER_SIZE];
    const uint32_t units = static_cast<uint32_t>((n + (n % 8)) / 8);
    memset(block, 0, 48);
    PutLe32(block + 0, 1);
    PutLe32(block + 4, MMS_SIGNATURE);
    PutLe32(block + 8, static_cast<uint32_t>(n + 32));
    memcpy(block + 12, "MMS ", 4);
    PutLe32(block + 16, units + 4);
    PutLe32(block + 20, s->seq);
    s->seq += 1;
    PutLe32(block + 32, units + 2);
    PutLe16(block + 36, command);
    PutLe16(block + 38, 0x0003);
    PutLe32(block + 40, switches);
    PutLe32(block + 44, extra);
    if (n > 0) {
        memcpy(block + 48, payload, n);
    }
    if (!s->sock.Valid()) {
        return -1;
    }
    return SendAll(s->sock, block, n + 48, wait) == static_cast<ssize_t>(n + 48) ? 0 : -1;
}

}  // namespace

int MmsSendCommand(MmsSession* s, uint16_t command, uint32_t switches, uint32_t extra, const uint8_t* payload,
                   size_t n)
{
    return SendCommandWithin(s, s->deadline.Next(s->stop), command, switches, extra, payload, n);
}

int MmsReadExact(const Socket& sock, uint8_t* buffer, size_t count, const Wait& wait)
{
    if (count > static_cast<size_t>(MMS_BUFFER_SIZE)) {
        count = MMS_BUFFER_SIZE;
    }
    size_t got = 0;
    while (got < count) {
        const ssize_t r = ReceiveSome(sock, buffer + got, count - got, wait);
        if (r <= 0) {
            return -1;
        }
        got += static_cast<size_t>(r);
    }
    return 0;
}

namespace {

// Keeps why a receive ended the connection; a stop request needs no reason.
int ReceiveFailed(MmsSession* s, ssize_t r)
{
    if (r == 0) {
        return MmsFail(s, "the server closed the connection");
    }
    if (errno == ECANCELED) {
        return -1;
    }
    if (errno == ETIMEDOUT) {
        return MmsFail(s, "the server went silent");
    }
    return MmsFail(s, std::string("recv(): ") + strerror(errno));
}

}  // namespace

int MmsReadExact(MmsSession* s, uint8_t* buffer, size_t count)
{
    if (count > static_cast<size_t>(MMS_BUFFER_SIZE)) {
        count = MMS_BUFFER_SIZE;
    }
    size_t got = 0;
    while (got < count) {
        if (s->rx_start < s->rx_end) {
            const size_t take = std::min(count - got, s->rx_end - s->rx_start);
            memcpy(buffer + got, s->rx.get() + s->rx_start, take);
            s->rx_start += take;
            got += take;
            continue;
        }
        if (s->out != nullptr && s->out->HasQueued() && !s->out->Flush()) {
            return -1;
        }
        const size_t missing = count - got;
        const Wait wait = s->deadline.Next(s->stop);
        ssize_t r = 0;
        if (!s->rx || missing >= MMS_READ_AHEAD) {
            r = ReceiveWaiting(s->sock, buffer + got, missing, wait);
            if (r <= 0) {
                return ReceiveFailed(s, r);
            }
            got += static_cast<size_t>(r);
        } else {
            r = ReceiveWaiting(s->sock, s->rx.get(), MMS_READ_AHEAD, wait);
            if (r <= 0) {
                return ReceiveFailed(s, r);
            }
            s->rx_start = 0;
            s->rx_end = static_cast<size_t>(r);
        }
    }
    return 0;
}

size_t MmsMessageSize(const uint8_t* buffer)
{
    return 16 + static_cast<size_t>(GetLe32(buffer + 8));
}

uint32_t MmsMessageWord(const uint8_t* buffer, size_t size, size_t offset)
{
    return size >= 4 && offset <= size - 4 ? GetLe32(buffer + offset) : 0;
}

int MmsReadCommand(MmsSession* s, uint8_t* buffer, int prefetched)
{
    if (prefetched != 0 && prefetched != 8) {
        return -1;
    }
    if (MmsReadExact(s, buffer + prefetched, static_cast<size_t>(12 - prefetched)) != 0) {
        return -1;
    }
    if (prefetched == 0 && GetLe32(buffer + 4) != MMS_SIGNATURE) {
        return MmsFail(s, "bad signature");
    }
    const uint64_t whole = 16 + static_cast<uint64_t>(GetLe32(buffer + 8));
    if (whole > static_cast<uint64_t>(MMS_BUFFER_SIZE)) {
        return MmsFail(s, "a message longer than the buffer");
    }
    if (MmsReadExact(s, buffer + 12, static_cast<size_t>(whole - 12)) != 0) {
        return -1;
    }
    if (whole < 48) {
        // Fields a short message does not hold read as zero, never as an earlier message's bytes.
        memset(buffer + whole, 0, static_cast<size_t>(48 - whole));
    }
    return GetLe16(buffer + 36);
}

int MmsAwaitReply(MmsSession* s, uint8_t* buffer)
{
    // Pings alone do not keep a reply waiting for ever: the idle time-out and
    // the deadline bound the whole wait, not just each read.
    const KeepReadingBound bound(s);
    for (;;) {
        const int command = MmsReadCommand(s, buffer, 0);
        if (command != kMmsPing) {
            return command;
        }
        MmsSendCommand(s, kMmsPing, 0, 0, nullptr, 0);
        if (bound.Exceeded()) {
            return MmsFail(s, "the server sent only pings");
        }
    }
}

void MmsClose(MmsSession* s)
{
    if (!s->sock.Valid()) {
        return;
    }
    // The close goes out even after a stop request and past the deadline: a short wait of its own.
    const int idle = s->deadline.IdleMs();
    const Wait wait{idle >= 0 && idle < 1000 ? idle : 1000, nullptr, nullptr};
    SendCommandWithin(s, wait, kMmsClose, 0, 0, nullptr, 0);
    s->sock.ShutdownBoth();
    s->sock.Close();
}

void MmsFree(MmsSession* s)
{
    delete s;
}

void MmsWiden(uint8_t* dest, const char* text, size_t k)
{
    for (size_t i = 0; i < k; ++i) {
        dest[2 * i] = static_cast<uint8_t>(text[i]);
        dest[2 * i + 1] = 0;
    }
    dest[2 * k] = 0;
    dest[2 * k + 1] = 0;
}

int MmsFail(MmsSession* s, const std::string& cause)
{
    if (s->failure.empty()) {
        s->failure = cause;
    }
    return -1;
}

std::string MmsServerName(const MmsSession* s)
{
    const bool v6 = s->host.find(':') != std::string::npos;
    return (v6 ? "[" + s->host + "]" : s->host) + ":" + std::to_string(s->port);
}

KeepReadingBound::KeepReadingBound(const MmsSession* s) : m_s(s), m_since_ms(s->deadline.Clock()->BootTimeMs()) {}

void KeepReadingBound::Progress()
{
    m_since_ms = m_s->deadline.Clock()->BootTimeMs();
}

bool KeepReadingBound::Exceeded() const
{
    if (m_s->deadline.Passed()) {
        return true;
    }
    const int idle = m_s->deadline.IdleMs();
    return idle >= 0 && m_s->deadline.Clock()->BootTimeMs() - m_since_ms > idle;
}
