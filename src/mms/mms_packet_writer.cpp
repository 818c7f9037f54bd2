#include "mms_packet_writer.h"

#include "mms_channel.h"

#include <algorithm>
#include <cerrno>

namespace {

const uint8_t kZeros[MMS_BUFFER_SIZE] = {};

}  // namespace

bool MmsPacketWriter::MakeRoom(int slots)
{
    return m_count + slots <= kSlots || Flush();
}

bool MmsPacketWriter::Queue(const uint8_t* data, size_t n)
{
    if (n == 0) {
        return m_error == 0;
    }
    if (!MakeRoom(1)) {
        return false;
    }
    m_queue[m_count++] = {const_cast<uint8_t*>(data), n};
    return true;
}

bool MmsPacketWriter::QueuePacket(const uint8_t* payload, size_t n, size_t len)
{
    if (!MakeRoom(2)) {
        return false;
    }
    const size_t fill = std::min(len - std::min(n, len), sizeof kZeros);
    return Queue(payload, std::min(n, len)) && Queue(kZeros, fill);
}

bool MmsPacketWriter::Flush()
{
    iovec* iov = m_queue;
    int count = m_count;
    m_count = 0;
    size_t queued = 0;
    for (int i = 0; i < count; ++i) {
        queued += iov[i].iov_len;
    }
    if (m_error == 0 && !m_guard.Allow(queued)) {
        return false;
    }
    while (count > 0 && m_error == 0) {
        const ssize_t r = writev(m_fd, iov, count);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            m_error = r < 0 ? errno : EIO;  // a write of nothing would loop for ever
            break;
        }
        m_written += r;
        size_t done = static_cast<size_t>(r);
        while (count > 0 && done >= iov->iov_len) {
            done -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + done;
            iov->iov_len -= done;
        }
    }
    return m_error == 0;
}
