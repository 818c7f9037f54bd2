#pragma once

#include "stop_signal.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Socket;

// Plays the radio server on one loopback address: the control connection
// (5056) and the data connection (5057). It checks every request block byte
// for byte against what a correct client sends, records each violation, and
// streams an MP3 byte stream as data frames of varying payload sizes.
struct RadioSimConfig {
    std::string address = "127.0.0.1";
    std::array<uint8_t, 32> identification{};  // what the Get Token request must carry
    std::vector<uint8_t> stream;                // the MP3 bytes
    size_t start_offset = 100;                  // the first payload starts here, before an MP3 frame
    std::vector<int> payload_sizes = {1500, 417, 4096, 999, 2000, 7000, 65535, 33};
    int bytes_per_second = 0;  // payload bytes per second; 0: as fast as the socket takes
    enum class AtEnd { kSilent, kClose, kLoop } at_end = AtEnd::kSilent;
    int64_t max_payload_bytes = -1;
    int answer_pause_ms = 50;  // between the packet_r answer and the first frame  // per data session, then as at the end of the stream

    // Misbehaviour, in the first fault_sessions data sessions (0: in all).
    int fault_sessions = 0;
    int close_after_frames = -1;   // close the data connection after this many frames
    int silent_after_frames = -1;  // stop sending, keep the connection open
    int wrong_magic_at = -1;       // this frame has magic 0F 0F 0F 0E
    int zero_length_at = -1;       // this frame has payload length 0
    int junk_frames = 0;           // the first frames carry no preamble
    bool short_token_reply = false;  // a 20-byte Get Token reply: the client must send token 0
    bool refuse_data = false;        // no listener on the data port
    bool silent_control = false;     // no reply after the handshake
    bool accept_any_token = false;   // for benchmarks that skip the handshake
};

struct RadioSimDataSession {
    uint32_t token = 0;  // as presented, bytes 20-23 little-endian
    size_t begin = 0;    // stream bytes [begin, end) went out in real payloads
    size_t end = 0;
    size_t first_payload = 0;  // size of the first real payload
    int frames = 0;
    int64_t payload_bytes = 0;  // all real payload bytes, also across loops
};

class RadioSimulator {
public:
    explicit RadioSimulator(RadioSimConfig config);
    ~RadioSimulator();
    RadioSimulator(const RadioSimulator&) = delete;
    RadioSimulator& operator=(const RadioSimulator&) = delete;

    // Listens on both ports. False with *why when a port cannot be taken.
    bool Start(std::string* why);
    // Ends every connection and waits for their threads.
    void Stop();

    std::vector<std::string> Violations();
    std::vector<uint32_t> TokensIssued();
    std::vector<RadioSimDataSession> DataSessions();
    int ControlSessions();
    int64_t ControlRequests();
    // Every violation is also written here as it happens (may be null).
    void SetReport(FILE* report) { m_report = report; }

    // The token of a reply, as the client must present it (bytes 20-23).
    static uint32_t TokenValue(const uint8_t bytes[4]);

private:
    struct StreamState;

    void AcceptLoop(int listen_fd, bool control);
    void ServeControl(int fd);
    void ServeData(int fd);
    bool TakeDataRequest(const Socket& sock, uint8_t* block, size_t* index);
    void StreamFrames(const Socket& sock, StreamState& s);
    bool NextPayload(StreamState& s, size_t* n);
    void RecordFrames(size_t index, int frames);
    void RecordPayload(StreamState& s, size_t n);
    void Pace(const StreamState& s);
    void GoSilent(const Socket& sock);
    void Violation(const std::string& what);
    bool Spawn(int fd, bool control);

    RadioSimConfig m_config;
    StopSignal m_stop;
    FILE* m_report = stderr;
    int m_listen[2] = {-1, -1};
    std::vector<std::thread> m_threads;
    std::mutex m_lock;
    std::vector<std::thread> m_connections;
    std::vector<std::string> m_violations;
    std::vector<uint32_t> m_tokens_issued;
    std::vector<RadioSimDataSession> m_data_sessions;
    int m_control_sessions = 0;
    int64_t m_control_requests = 0;
    uint32_t m_token_state;
    bool m_stopped = false;
};

// The bytes a correct client writes for the data sessions a simulator served
// (each from the first preamble of its first real payload on). False with
// *why when a session's first payload holds no preamble.
bool ExpectedRecording(const RadioSimConfig& config, const std::vector<RadioSimDataSession>& sessions,
                       std::vector<uint8_t>* out, std::string* why);
