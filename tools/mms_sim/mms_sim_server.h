#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small MMS server over TCP for tests, benchmarks and the demo. It serves
// one ASF file to every client, checks each client command's framing and
// payload, and keeps a report per connection. On request it misbehaves.
enum class MmsSimMode {
    kNormal,
    kDenied,             // an access-denied message after `k` packets, then the rest
    kRefuse,             // the open is refused (0x06 with 0xFFFFFFFF)
    kShortOpen,          // the open reply has no payload; earlier replies carry FF FF FF FF there
    kCloseAfter,         // the connection closes after `k` packets
    kSilentAfterHeader,  // nothing more once the header is sent
    kPingOnly,           // after the start, a ping every second and no media
    kUnknownCommand,     // an unknown command after `k` packets
    kOversized,          // a message longer than the client's buffer after `k` packets
    kBadSignature,       // the first reply has a wrong signature
};

bool ParseMmsSimMode(const std::string& text, MmsSimMode* mode);

struct MmsSimOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 1755;
    std::string file;  // the ASF file served
    MmsSimMode mode = MmsSimMode::kNormal;
    int k = 3;
    int pace_ms = 0;     // pause between media packets
    int repeat = 1;      // times the data packets are sent; 0: until the client leaves
    bool quirks = true;  // trimmed and overlong packets, pings and keep-reading messages between packets
    bool raw = false;    // no protocol: the header and media packets as they would travel, then close (a baseline)
};

struct MmsSimReport {
    std::vector<std::string> violations;
    std::vector<uint16_t> commands;  // every client command, in order
    std::string host;                // from the client text
    std::string path;                // from the open command
    int pings_sent = 0;
    int pings_answered = 0;
    int packets_sent = 0;
    bool header_split_on_0101 = false;  // a header packet ended on 01 01 inside the Header Object
    bool close_received = false;
};

class MmsSimServer {
public:
    MmsSimServer() = default;
    ~MmsSimServer() { Stop(); }
    MmsSimServer(const MmsSimServer&) = delete;
    MmsSimServer& operator=(const MmsSimServer&) = delete;

    // Reads the file and starts listening; false with *why on failure.
    bool Start(const MmsSimOptions& options, std::string* why);
    // Closes every connection and waits for the threads.
    void Stop();
    // Waits up to ms for `count` connections to have ended.
    bool WaitFinished(int count, int ms);
    std::vector<MmsSimReport> Reports();
    // Every violation of every connection so far, prefixed with its connection number.
    std::vector<std::string> Violations();
    uint32_t PacketLength() const { return m_packet_len; }
    size_t HeaderSize() const { return m_header.size(); }
    uint64_t PacketCount() const { return m_packet_count; }
    const std::vector<uint8_t>& FileBytes() const { return m_file; }
    std::vector<uint16_t> StreamIds() const { return m_streams; }

private:
    void AcceptLoop();
    void Serve(int fd, size_t index);

    MmsSimOptions m_options;
    std::vector<uint8_t> m_file;
    std::vector<uint8_t> m_header;  // Header Object and the Data Object's first 50 bytes
    uint32_t m_packet_len = 0;
    uint64_t m_packet_count = 0;
    std::vector<uint16_t> m_streams;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::thread> m_workers;
    std::vector<int> m_fds;
    std::vector<MmsSimReport> m_reports;
    int m_finished = 0;
};
