#pragma once

#include "radio_protocol.h"
#include "platform/diagnostics.h"
#include "platform/socket.h"
#include "schedule/media_gaps.h"
#include "schedule/recorder.h"
#include "schedule/runnable.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class IClock;
class IResolver;
class StopSignal;

// The time-outs of one radio recording; tests use short ones.
struct RadioTimeouts {
    int grace_ms = 5000;          // how long a wait may run past the deadline
    int idle_ms = 30000;          // silence on a connection after which the session starts again
    int restart_pause_ms = 1000;  // pause before a session after one that recorded nothing
};

// Records the radio server's live MP3 stream: a control session on the job's
// thread keeps the server's stream open, and a data session on a thread of
// its own copies the stream into the file. Sessions start again until the
// deadline; the file keeps everything received.
class CRadioRecorder : public IRecorder, public IRunnable {
public:
    // Null members of the context mean the system clock, standard error and
    // output, and the process's stop request. A server given by name is
    // looked up through the resolver (null: the system's) within the waits.
    CRadioRecorder(const uint8_t identification[kIdentificationSize], RecorderContext context,
                   RadioTimeouts timeouts = {}, IResolver* resolver = nullptr);
    CRadioRecorder(const CRadioRecorder&) = delete;
    CRadioRecorder& operator=(const CRadioRecorder&) = delete;

    // The outcome by OutcomeOf: failed when the file could not be opened or
    // written, the length is negative, or no MP3 data came and a session
    // ended with a cause (a server that refused or never answered); stopped
    // on request; with MP3 data complete, or partial when the breaks between
    // sessions and the silences in them add up to more than
    // kMostMissingMsOfComplete. Every break and silence is a note. Writes
    // output.fd through a copy of it.
    using IRecorder::RecordFor;
    RecordingOutcome RecordFor(const char* source, int64_t seconds, RecordingFile output) override;

    // The data session's thread.
    void Run() override;

    void RecordLoop();
    int RunControlSession();
    int RunDataSession();
    int ConnectTo(const char* address, uint16_t port, Socket* out, const StopSignal* wake);

private:
    bool Expired() const;
    bool StopRequested() const;
    void EndSession();
    RadioWait MakeWait(const StopSignal* wake) const;
    void PauseBeforeRestart();
    // Keeps why a session ended, with the server, for a recording that
    // receives nothing; a wait ended by the stop or the wake is no cause.
    void NoteSessionError(const char* what, int error, uint16_t port);
    void NoteSessionText(const std::string& text, uint16_t port);
    // Why the session that began after `errors_before` causes were noted ended.
    std::string SessionEndCause(int errors_before) const;
    int SessionErrors() const;
    RecordingOutcome Outcome() const;

    IClock* m_clock;
    DiagnosticSink* m_sink;
    const StopSignal* m_stop;
    RadioTimeouts m_timeouts;
    IResolver* m_resolver;

    char m_source[256] = {};
    RadioOutput m_output;
    RecordingDeadline m_deadline;
    std::atomic<int32_t> m_running{0};
    // Requested together with m_running going to 0, so that the other side's
    // blocked wait ends; one per control session, owned by it.
    StopSignal* m_session_wake = nullptr;
    Socket m_data_socket;
    Socket m_control_socket;
    bool m_handshake_done = false;
    // Both sessions' threads note their errors here.
    mutable std::mutex m_error_lock;
    std::string m_session_error;
    int m_session_errors = 0;  // how many causes were noted
    // The recording's breaks and silences; the data session tells it of its media.
    std::optional<MediaGaps> m_gaps;
    RequestBlocks m_blocks;
    uint8_t m_data[kDataBufferSize];
    uint8_t m_reply[kReplyBufferSize];
    uint8_t m_token[kTokenSize] = {};
};
