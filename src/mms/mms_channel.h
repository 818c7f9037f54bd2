#pragma once

#include "socket.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/uio.h>
#include <string>

class StopSignal;

constexpr int MMS_BUFFER_SIZE = 102400;  // bounds a message, a read, the header and the packet length
constexpr int MMS_MAX_STREAMS = 20;
constexpr int32_t MMS_WMV = 0;
constexpr int32_t MMS_ASF = 1;
constexpr uint16_t MMS_PORT = 1755;
constexpr uint32_t MMS_SIGNATURE = 0xB00BFACE;

// How long the channel's socket calls may block. Each call waits at most
// idle_ms, and never past deadline + grace_ms (deadline 0: none), and ends at
// once when stop fires.
struct MmsLimits {
    int idle_ms = 60000;
    int grace_ms = 5000;
    time_t deadline = 0;
    const StopSignal* stop = nullptr;
};

// One connection to an MMS server, for one recording.
struct MmsSession {
    std::string host;  // without ":port"
    std::string path;  // everything after the first '/' behind the host
    Socket sock;
    FILE* out_file = nullptr;  // not owned
    int32_t packet_len = 0;
    int32_t kind = MMS_ASF;
    uint32_t seq = 0;
    int32_t stream_count = 0;
    int32_t stream_ids[MMS_MAX_STREAMS] = {};
    uint16_t port = MMS_PORT;
    MmsLimits limits;
    bool connected = false;
    bool write_failed = false;  // a write to out_file failed
    int write_errno = 0;
    // Read-ahead of the connection: media arrive in bulk, and one receive per
    // few packets instead of two per packet keeps ingest near copy speed.
    std::unique_ptr<uint8_t[]> rx;
    size_t rx_start = 0;
    size_t rx_end = 0;
    // Media packets waiting to be written to out_file's descriptor, often still
    // inside rx: they are written before rx is filled again.
    iovec pending[64] = {};
    int pending_count = 0;
    const uint8_t* packet_data = nullptr;  // where the last media payload lies
};

// 6 or 7 for a known scheme at the start of url, else -1 (case-sensitive).
int MmsSchemeLength(const char* url);
// A new session for url, or null for a URL that cannot be used.
MmsSession* MmsCreate(const char* url, FILE* out_file);
int MmsConnect(MmsSession* s);
int MmsSendCommand(MmsSession* s, uint16_t command, uint32_t switches, uint32_t extra, const uint8_t* payload,
                   size_t n);
int MmsReadExact(const Socket& sock, uint8_t* buffer, size_t count, const Wait& wait);
// The same through the session's read-ahead, with the session's waits.
int MmsReadExact(MmsSession* s, uint8_t* buffer, size_t count);
constexpr size_t MMS_READ_AHEAD = 131072;
// Writes the pending packets; 0, or -1 with write_failed set.
int MmsWritePending(MmsSession* s);
// buffer holds MMS_BUFFER_SIZE bytes; prefetched is 0 or 8 (bytes already in buffer).
int MmsReadCommand(MmsSession* s, uint8_t* buffer, int prefetched);
int MmsAwaitReply(MmsSession* s, uint8_t* buffer);
void MmsClose(MmsSession* s);
void MmsFree(MmsSession* s);
// Each byte of text becomes a 16-bit little-endian unit; a 16-bit zero follows.
void MmsWiden(uint8_t* dest, const char* text, size_t k);

// The wait for the session's next socket call.
Wait MmsWait(const MmsSession* s);
// True once the session's deadline has passed (false with no deadline).
bool MmsPastDeadline(const MmsSession* s);
// The whole length of the message in buffer (16 + length).
size_t MmsMessageSize(const uint8_t* buffer);
// The u32 at offset of a message of size bytes, or 0 when the message is too short to hold it.
uint32_t MmsMessageWord(const uint8_t* buffer, size_t size, size_t offset);

inline uint16_t MmsGet16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t MmsGet32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t MmsGet64(const uint8_t* p)
{
    return static_cast<uint64_t>(MmsGet32(p)) | (static_cast<uint64_t>(MmsGet32(p + 4)) << 32);
}
inline void MmsPut32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
