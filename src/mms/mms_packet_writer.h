#pragma once

#include "schedule/write_guard.h"

#include <cstddef>
#include <cstdint>
#include <sys/uio.h>

// Writes the output file of a recording through one writev per flush. Media
// packets are queued where they lie (often still inside the connection's
// read-ahead), with the zeros that fill them to the packet length. After the
// first failed write nothing more is written, and its errno is kept; nor
// after the guard refused a flush.
class MmsPacketWriter {
public:
    explicit MmsPacketWriter(int fd, WriteGuard guard = {}) : m_fd(fd), m_guard(guard) {}
    MmsPacketWriter(const MmsPacketWriter&) = delete;
    MmsPacketWriter& operator=(const MmsPacketWriter&) = delete;

    // Queues n bytes that stay where they are until the next Flush; false
    // when a flush it needed failed.
    bool Queue(const uint8_t* data, size_t n);
    // Queues a payload of n bytes as one packet of len bytes: cut to len, or
    // followed by zeros up to it (len is at most MMS_BUFFER_SIZE).
    bool QueuePacket(const uint8_t* payload, size_t n, size_t len);
    // Writes everything queued; false once a write has failed or the guard
    // has ended the recording.
    bool Flush();
    bool HasQueued() const { return m_count > 0; }
    // The errno of the failed write; 0 while every write went through.
    int Error() const { return m_error; }
    const WriteGuard& Guard() const { return m_guard; }
    // The bytes every write so far put into the descriptor.
    int64_t Written() const { return m_written; }

private:
    static constexpr int kSlots = 64;
    bool MakeRoom(int slots);

    int m_fd;
    WriteGuard m_guard;
    iovec m_queue[kSlots] = {};
    int m_count = 0;
    int m_error = 0;
    int64_t m_written = 0;
};
