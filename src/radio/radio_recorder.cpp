#include "radio_recorder.h"

#include "clock.h"
#include "stop_signal.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>

CRadioRecorder::CRadioRecorder(const uint8_t identification[kIdentificationSize], const StopSignal* stop,
                               RadioTimeouts timeouts, IClock* clock, FILE* err, FILE* out)
    : m_stop(stop != nullptr ? stop : &ProcessStop()),
      m_timeouts(timeouts),
      m_clock(clock != nullptr ? clock : &DefaultClock()),
      m_err(err != nullptr ? err : stderr),
      m_out(out != nullptr ? out : stdout)
{
    BuildRequestBlocks(identification, &m_blocks);
}

RecordingOutcome CRadioRecorder::RecordFor(const char* source, int64_t seconds, const char* path)
{
    RecordingOutcome outcome;
    if (seconds < 0 || source == nullptr || path == nullptr) {
        outcome.reason = "a negative length records nothing";
        return outcome;
    }
    snprintf(m_source, sizeof m_source, "%s", source);
    m_seconds = seconds;
    FILE* file = fopen(path, "wb");
    if (file == nullptr) {
        // Nothing was opened, so nothing is written or closed.
        fprintf(m_err, "Cannot open output file %s: %s\n", path, strerror(errno));
        outcome.reason = std::string("cannot open the file: ") + strerror(errno);
        return outcome;
    }
    // Every piece is flushed at once anyway: unbuffered, a piece is one write
    // instead of a copy into the stream's buffer and two writes.
    setvbuf(file, nullptr, _IONBF, 0);
    m_output = RadioOutput{};
    m_output.file = file;
    m_deadline = m_clock->Now() + static_cast<time_t>(seconds);
    RecordLoop();
    bool failed = m_output.failed;
    if (fclose(file) != 0 && !failed) {
        fprintf(m_err, "Cannot send to output file\n");
        failed = true;
    }
    m_output.file = nullptr;
    outcome.bytes = m_output.written;
    if (failed) {
        outcome.reason = "write failed";
    } else {
        outcome.status = StopRequested() ? RecordingOutcome::Status::kStopped : RecordingOutcome::Status::kComplete;
    }
    return outcome;
}

bool CRadioRecorder::Expired() const
{
    return m_seconds != 0 && m_clock->Now() > m_deadline;
}

bool CRadioRecorder::StopRequested() const
{
    return m_stop->IsRequested();
}

RadioWait CRadioRecorder::MakeWait(const StopSignal* wake) const
{
    RadioWait w;
    w.clock = m_clock;
    w.has_deadline = m_seconds != 0;
    w.deadline = m_deadline;
    w.grace_ms = m_timeouts.grace_ms;
    w.idle_ms = m_timeouts.idle_ms;
    w.stop = m_stop;
    w.wake = wake;
    return w;
}

// Both sides end the session this way, so the other side's blocked wait ends too.
void CRadioRecorder::EndSession()
{
    m_running.store(0);
    if (m_session_wake != nullptr) {
        m_session_wake->Request();
    }
}

void CRadioRecorder::PauseBeforeRestart()
{
    int ms = m_timeouts.restart_pause_ms;
    if (m_seconds != 0) {
        // Never past the point where the deadline has passed.
        ms = MillisecondsUntil(m_deadline + 1, m_clock->Now(), ms);
    }
    if (ms > 0) {
        m_stop->WaitFor(ms);
    }
}

void CRadioRecorder::RecordLoop()
{
    int restarts = 0;
    for (;;) {
        const int64_t before = m_output.written;
        const bool connected = RunControlSession() == 0;
        const bool recorded = m_output.written > before;
        // A file that refuses data, a stop request or the deadline end the recording.
        if (m_output.failed || StopRequested() || Expired()) {
            break;
        }
        ++restarts;
        fprintf(m_out, "restart[%d]\n", restarts);
        fflush(m_out);
        if (!connected || !m_handshake_done || !recorded) {
            PauseBeforeRestart();
            if (StopRequested() || Expired()) {
                break;
            }
        }
    }
    m_running.store(0);
}

int CRadioRecorder::ConnectTo(const char* address, uint16_t port, Socket* out, const StopSignal* wake)
{
    Socket sock;
    if (ConnectIPv4(address, port, MakeWait(wake).Next(), &sock, false) != 0) {
        const int e = errno;
        const bool at_socket = e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM || e == EAFNOSUPPORT;
        fprintf(m_err, "%s: %s\n", at_socket ? "socket()" : "connect()", strerror(e));
        return -1;
    }
    *out = std::move(sock);
    return out->Fd();
}

int CRadioRecorder::RunControlSession()
{
    m_handshake_done = false;
    StopSignal wake;
    if (ConnectTo(m_source, kRadioControlPort, &m_control_socket, &wake) < 0) {
        return -1;
    }
    const RadioWait wait = MakeWait(&wake);
    const Socket& ctrl = m_control_socket;

    fprintf(m_err, "[CTRL] Start\n");
    bool ok = SendRequest(ctrl, &m_blocks, RequestKind::kStart, nullptr, wait) >= 0 &&
              ReceiveTextReply(ctrl, m_reply, wait, m_err) >= 0;
    if (ok) {
        fprintf(m_err, "[CTRL] Get Token\n");
        ok = SendRequest(ctrl, &m_blocks, RequestKind::kGetToken, nullptr, wait) >= 0 &&
             ReceiveTokenReply(ctrl, m_reply, m_token, wait, m_err) >= 0;
    }
    if (ok) {
        fprintf(m_err, "[CTRL] Dummy\n");
        ok = SendRequest(ctrl, &m_blocks, RequestKind::kDummy, nullptr, wait) >= 0 &&
             ReceiveReply(ctrl, m_reply, wait) >= 0;
    }
    if (ok) {
        m_handshake_done = true;
        m_session_wake = &wake;
        m_running.store(1);
        CThreadRunner runner(this);
        if (runner.Start(true) != 0) {
            fprintf(m_err, "Cannot start the data session\n");
            EndSession();
        } else {
            while (m_running.load() == 1) {
                if (Expired() || StopRequested()) {
                    EndSession();
                    break;
                }
                if (SendRequest(ctrl, &m_blocks, RequestKind::kStart, nullptr, wait) < 0) {
                    EndSession();
                    break;
                }
                if (ReceiveTextReply(ctrl, m_reply, wait, m_err) < 0 ||
                    SendRequest(ctrl, &m_blocks, RequestKind::kPoll, nullptr, wait) < 0 ||
                    ReceiveReply(ctrl, m_reply, wait) < 0 || ReceiveReply(ctrl, m_reply, wait) < 0) {
                    break;
                }
                // Ends early once the data session has ended.
                wake.WaitFor(3);
            }
            EndSession();
            // The data session's waits all end on `wake`, so this returns promptly.
            pthread_join(runner.Handle(), nullptr);
        }
        m_session_wake = nullptr;
    }
    m_control_socket.Close();
    return 0;
}

void CRadioRecorder::Run()
{
    RunDataSession();
}

int CRadioRecorder::RunDataSession()
{
    const StopSignal* wake = m_session_wake;
    fprintf(m_err, "[DATA] Make socket\n");
    if (ConnectTo(m_source, kRadioDataPort, &m_data_socket, wake) < 0) {
        fprintf(m_err, "Error openning data session\n");
        EndSession();
        return -1;
    }
    const RadioWait wait = MakeWait(wake);
    const Socket& data = m_data_socket;
    fprintf(m_err, "[DATA] Write packet_r\n");
    if (SendRequest(data, &m_blocks, RequestKind::kPacketR, m_token, wait) >= 0 &&
        ReceiveSome(data, m_data, kDataBufferSize, wait.Next()) > 0) {
        bool found = false;
        while (!found && m_running.load() == 1) {
            if (wake != nullptr) {
                wake->WaitFor(1);
            }
            fprintf(m_err, "[DATA] Get MP3 Preamble\n");
            const int n = ReadFrameHeader(data, wait, m_err);
            if (n <= 0) {
                break;
            }
            const PreambleResult r = CopyFromPreamble(data, n, m_data, &m_output, wait, m_err);
            if (r.outcome == PreambleOutcome::kFailed) {
                break;
            }
            found = r.outcome == PreambleOutcome::kWritten;
        }
        while (found && m_running.load() == 1) {
            const int n = ReadFrameHeader(data, wait, m_err);
            if (n <= 0 || CopyPayload(data, n, m_data, &m_output, wait, m_err) < 0) {
                break;
            }
        }
    }
    EndSession();
    m_data_socket.Close();
    return 0;
}
