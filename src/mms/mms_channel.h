#pragma once

#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/socket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class IResolver;
class MmsPacketWriter;
class StopSignal;

constexpr int MMS_BUFFER_SIZE = 102400;  // bounds a message, a read, the header and the packet length
constexpr int MMS_MAX_STREAMS = 20;
constexpr int32_t MMS_WMV = 0;
constexpr int32_t MMS_ASF = 1;
constexpr uint16_t MMS_PORT = 1755;
constexpr uint32_t MMS_SIGNATURE = 0xB00BFACE;

// The command ids of the connection (bytes 36-37 of a command message).
enum MmsCommand : uint16_t {
    kMmsIdentify = 0x01,         // client identification; the server's reply carries the same id
    kMmsTransport = 0x02,        // the client's transport; also its reply
    kMmsOpen = 0x05,             // open the path
    kMmsStreamNotice = 0x05,     // from the server while streaming: access denied, or nothing to act on
    kMmsOpenReply = 0x06,
    kMmsStart = 0x07,            // start streaming
    kMmsClose = 0x0D,
    kMmsHeaderReply = 0x11,
    kMmsHeaderRequest = 0x15,
    kMmsPing = 0x1B,             // the server's ping, and the client's answer
    kMmsEndOfStream = 0x1E,
    kMmsSelectionReply = 0x21,
    kMmsStreamSelection = 0x33,
};

// Byte 4 of the pre-header in front of every packet from the server.
constexpr uint8_t kMmsHeaderPacket = 2;
constexpr uint8_t kMmsMediaPacket = 4;
// The switches of a stream notice that mean access denied.
constexpr uint32_t kMmsAccessDenied = 0x80070005u;
// The first payload word of an open reply that refuses the path.
constexpr uint32_t kMmsOpenRefused = 0xFFFFFFFFu;

// One connection to an MMS server, for one recording.
struct MmsSession {
    std::string host;  // without ":port"
    std::string path;  // everything after the first '/' behind the host
    Socket sock;
    MmsPacketWriter* out = nullptr;  // the output file's writer, not owned
    int32_t packet_len = 0;
    int32_t kind = MMS_ASF;
    uint32_t seq = 0;
    int32_t stream_count = 0;
    int32_t stream_ids[MMS_MAX_STREAMS] = {};
    uint16_t port = MMS_PORT;
    // Bounds every socket call and every loop that reads on after pings; a
    // stop request ends them at once.
    RecordingDeadline deadline{&DefaultClock(), 0, 5000, 60000};
    const StopSignal* stop = nullptr;
    IResolver* resolver = nullptr;  // how the host is looked up; null: the system's
    bool connected = false;
    std::string failure;  // the first cause that ended the connection, for the outcome
    // Read-ahead of the connection: media arrive in bulk, and one receive per
    // few packets instead of two per packet keeps ingest near copy speed.
    // Packets queued in `out` may still lie here: they are written before it
    // is filled again.
    std::unique_ptr<uint8_t[]> rx;
    size_t rx_start = 0;
    size_t rx_end = 0;
    const uint8_t* packet_data = nullptr;  // where the last media payload lies
};

// 6 or 7 for a known scheme at the start of url, else -1 (case-sensitive).
int MmsSchemeLength(const char* url);
// A new session for url, or null for a URL that cannot be used.
MmsSession* MmsCreate(const char* url, MmsPacketWriter* out);
int MmsConnect(MmsSession* s);
int MmsSendCommand(MmsSession* s, uint16_t command, uint32_t switches, uint32_t extra, const uint8_t* payload,
                   size_t n);
int MmsReadExact(const Socket& sock, uint8_t* buffer, size_t count, const Wait& wait);
// The same through the session's read-ahead, with the session's waits.
int MmsReadExact(MmsSession* s, uint8_t* buffer, size_t count);
constexpr size_t MMS_READ_AHEAD = 131072;
// buffer holds MMS_BUFFER_SIZE bytes; prefetched is 0 or 8 (bytes already in buffer).
int MmsReadCommand(MmsSession* s, uint8_t* buffer, int prefetched);
int MmsAwaitReply(MmsSession* s, uint8_t* buffer);
void MmsClose(MmsSession* s);
void MmsFree(MmsSession* s);
// Each byte of text becomes a 16-bit little-endian unit; a 16-bit zero follows.
void MmsWiden(uint8_t* dest, const char* text, size_t k);

// Keeps the first cause of a failure in s->failure; gives -1.
int MmsFail(MmsSession* s, const std::string& cause);
// The server as a reason names it: "host:port", "[v6]:port".
std::string MmsServerName(const MmsSession* s);
// The whole length of the message in buffer (16 + length).
size_t MmsMessageSize(const uint8_t* buffer);
// The u32 at offset of a message of size bytes, or 0 when the message is too short to hold it.
uint32_t MmsMessageWord(const uint8_t* buffer, size_t size, size_t offset);

// Bounds a loop that reads on after pings and keep-reading messages: it ends
// once the deadline has passed or nothing useful came for the idle time-out,
// both on the session's clock.
class KeepReadingBound {
public:
    explicit KeepReadingBound(const MmsSession* s);
    void Progress();
    bool Exceeded() const;

private:
    const MmsSession* m_s;
    int64_t m_since_ms;
};
