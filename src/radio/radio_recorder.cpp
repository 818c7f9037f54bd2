#include "radio_recorder.h"

#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/stop_signal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

CRadioRecorder::CRadioRecorder(const uint8_t identification[kIdentificationSize], RecorderContext context,
                               RadioTimeouts timeouts, IResolver* resolver)
    : m_clock(FilledContext(context).clock),
      m_sink(FilledContext(context).sink),
      m_stop(FilledContext(context).stop),
      m_timeouts(timeouts),
      m_resolver(resolver)
{
    BuildRequestBlocks(identification, &m_blocks);
}

RecordingOutcome CRadioRecorder::RecordFor(const char* source, int64_t seconds, RecordingFile output)
{
    RecordingOutcome outcome;
    if (RefusedAtOnce(source, seconds, output, &outcome)) {
        return outcome;
    }
    snprintf(m_source, sizeof m_source, "%s", source);
    // A stream of its own on a copy of the descriptor: closing it leaves the caller's open.
    const int copy = output.fd >= 0 ? fcntl(output.fd, F_DUPFD_CLOEXEC, 0) : -1;
    FILE* file = copy >= 0 ? fdopen(copy, "wb") : nullptr;
    if (file == nullptr) {
        // Nothing was opened, so nothing is written.
        const int e = output.fd < 0 ? output.open_error : errno;
        if (copy >= 0) {
            close(copy);
        }
        Diagnose(*m_sink, DiagnosticKind::kError, "Cannot open output file %s: %s", output.path, strerror(e));
        outcome.reason = std::string("cannot open the file: ") + strerror(e);
        return outcome;
    }
    // Every piece is flushed at once anyway: unbuffered, a piece is one write
    // instead of a copy into the stream's buffer and two writes.
    setvbuf(file, nullptr, _IONBF, 0);
    m_output = RadioOutput{};
    m_output.file = file;
    m_output.guard = WriteGuard(output, seconds, *m_clock, *m_sink);
    m_session_error.clear();
    m_deadline = RecordingDeadline(m_clock, seconds, m_timeouts.grace_ms, m_timeouts.idle_ms);
    m_gaps.emplace(m_clock, seconds);
    m_output.gaps = &*m_gaps;
    RecordLoop();
    m_gaps->End("");
    if (fclose(file) != 0 && !m_output.failed) {
        m_output.failed = true;
        m_output.error = errno;
        Diagnose(*m_sink, DiagnosticKind::kError, "Cannot send to output file");
    }
    m_output.file = nullptr;
    return Outcome();
}

RecordingOutcome CRadioRecorder::Outcome() const
{
    RecordingFacts facts;
    if (m_output.failed) {
        facts.write_error = m_output.error != 0 ? m_output.error : EIO;
    }
    facts.stopped = StopRequested();
    facts.bytes = m_output.written;
    facts.media_bytes = m_output.written;  // the file starts at the first MP3 frame
    {
        std::lock_guard<std::mutex> guard(m_error_lock);
        facts.last_cause = m_session_error;
    }
    facts.no_media = std::string("the server sent no MP3 data (") + m_source + ")";
    m_gaps->Fill(&facts);
    m_output.guard.Tell(&facts);
    return OutcomeOf(facts);
}

void CRadioRecorder::NoteSessionError(const char* what, int error, uint16_t port)
{
    if (error != ECANCELED) {
        NoteSessionText(std::string(what) + ": " + strerror(error), port);
    }
}

void CRadioRecorder::NoteSessionText(const std::string& text, uint16_t port)
{
    std::lock_guard<std::mutex> guard(m_error_lock);
    m_session_error = text + " (" + m_source + ":" + std::to_string(port) + ")";
    ++m_session_errors;
}

int CRadioRecorder::SessionErrors() const
{
    std::lock_guard<std::mutex> guard(m_error_lock);
    return m_session_errors;
}

std::string CRadioRecorder::SessionEndCause(int errors_before) const
{
    std::lock_guard<std::mutex> guard(m_error_lock);
    if (m_session_errors > errors_before) {
        return m_session_error;
    }
    return std::string("the server ended the session (") + m_source + ")";
}

bool CRadioRecorder::Expired() const
{
    return m_deadline.Passed();
}

bool CRadioRecorder::StopRequested() const
{
    return m_stop->IsRequested();
}

RadioWait CRadioRecorder::MakeWait(const StopSignal* wake) const
{
    return RadioWait{m_deadline, m_stop, wake};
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
    // Never past the deadline.
    const int ms = m_deadline.MsUntilDeadline(m_timeouts.restart_pause_ms);
    if (ms > 0) {
        m_stop->WaitFor(ms);
    }
}

void CRadioRecorder::RecordLoop()
{
    int restarts = 0;
    for (;;) {
        const int64_t before = m_output.written;
        const int errors_before = SessionErrors();
        const bool connected = RunControlSession() == 0;
        const bool recorded = m_output.written > before;
        // A file that refuses data, a stop request or the deadline end the recording.
        if (m_output.failed || m_output.guard.Ended() || StopRequested() || Expired()) {
            break;
        }
        m_gaps->Broke(SessionEndCause(errors_before));
        ++restarts;
        Diagnose(*m_sink, DiagnosticKind::kRestart, "restart[%d]", restarts);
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
    in_addr dotted{};
    // A dotted address needs no lookup, and no lookup's helper thread; a name
    // is looked up within the same wait as the connect.
    std::string why;
    const int rc = inet_pton(AF_INET, address, &dotted) == 1
                       ? ConnectIPv4(address, port, MakeWait(wake).Next(), &sock, false)
                       : ConnectHost(address, port, MakeWait(wake).Next(), &sock, m_resolver, &why);
    // A lookup that failed or timed out says so itself; a failed connect is told as for an address.
    const bool lookup_failed = rc != 0 && !why.empty() && why.rfind("connect(): ", 0) != 0;
    if (lookup_failed) {
        Diagnose(*m_sink, DiagnosticKind::kError, "%s", why.c_str());
        NoteSessionText(why, port);
        return -1;
    }
    if (rc != 0) {
        const int e = errno;
        const bool at_socket = e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM || e == EAFNOSUPPORT;
        const char* what = at_socket ? "socket()" : "connect()";
        Diagnose(*m_sink, DiagnosticKind::kError, "%s: %s", what, strerror(e));
        NoteSessionError(what, e, port);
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
    DiagnosticSink& sink = *m_sink;

    Diagnose(sink, DiagnosticKind::kProgress, "[CTRL] Start");
    bool ok = SendRequest(ctrl, &m_blocks, RequestKind::kStart, nullptr, wait) >= 0 &&
              ReceiveTextReply(ctrl, m_reply, wait, sink) >= 0;
    if (ok) {
        Diagnose(sink, DiagnosticKind::kProgress, "[CTRL] Get Token");
        ok = SendRequest(ctrl, &m_blocks, RequestKind::kGetToken, nullptr, wait) >= 0 &&
             ReceiveTokenReply(ctrl, m_reply, m_token, wait, sink) >= 0;
    }
    if (ok) {
        Diagnose(sink, DiagnosticKind::kProgress, "[CTRL] Dummy");
        ok = SendRequest(ctrl, &m_blocks, RequestKind::kDummy, nullptr, wait) >= 0 &&
             ReceiveReply(ctrl, m_reply, wait) >= 0;
    }
    if (!ok) {
        NoteSessionError("control connection", errno, kRadioControlPort);
    } else {
        m_handshake_done = true;
        m_session_wake = &wake;
        m_running.store(1);
        CThreadRunner runner(this);
        if (runner.Start(true) != 0) {
            Diagnose(sink, DiagnosticKind::kError, "Cannot start the data session");
            EndSession();
        } else {
            while (m_running.load() == 1) {
                if (Expired() || StopRequested()) {
                    EndSession();
                    break;
                }
                if (SendRequest(ctrl, &m_blocks, RequestKind::kStart, nullptr, wait) < 0) {
                    NoteSessionError("control connection", errno, kRadioControlPort);
                    EndSession();
                    break;
                }
                if (ReceiveTextReply(ctrl, m_reply, wait, sink) < 0 ||
                    SendRequest(ctrl, &m_blocks, RequestKind::kPoll, nullptr, wait) < 0) {
                    NoteSessionError("control connection", errno, kRadioControlPort);
                    break;
                }
                // The cycle's sleep falls between the Poll request and its
                // replies, so they have arrived when they are taken and cost
                // no poll. It ends early once the data session has ended.
                if (wake.WaitFor(3)) {
                    break;
                }
                if (ReceivePollReplies(ctrl, m_reply, wait) < 0) {
                    NoteSessionError("control connection", errno, kRadioControlPort);
                    break;
                }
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
    DiagnosticSink& sink = *m_sink;
    Diagnose(sink, DiagnosticKind::kProgress, "[DATA] Make socket");
    if (ConnectTo(m_source, kRadioDataPort, &m_data_socket, wake) < 0) {
        Diagnose(sink, DiagnosticKind::kError, "Error openning data session");
        EndSession();
        return -1;
    }
    const RadioWait wait = MakeWait(wake);
    const Socket& data = m_data_socket;
    // Only a failed receive or send names a cause; a write failure has its own.
    auto note = [this](int64_t result) {
        if (result < 0 && !m_output.failed) {
            NoteSessionError("data connection", errno, kRadioDataPort);
        }
    };
    Diagnose(sink, DiagnosticKind::kProgress, "[DATA] Write packet_r");
    // A connection just made always gets its request, even when the control
    // session has ended meanwhile: the server must not see a client that
    // connects and says nothing. The process's stop and the deadline still bound it.
    ssize_t r = SendRequest(data, &m_blocks, RequestKind::kPacketR, m_token, MakeWait(nullptr));
    if (r >= 0) {
        r = ReceiveSome(data, m_data, kDataBufferSize, wait.Next());
    }
    note(r);
    if (r > 0) {
        bool found = false;
        while (!found && m_running.load() == 1) {
            if (wake != nullptr) {
                wake->WaitFor(1);
            }
            Diagnose(sink, DiagnosticKind::kProgress, "[DATA] Get MP3 Preamble");
            const int n = ReadFrameHeader(data, wait, sink);
            if (n <= 0) {
                note(n);
                break;
            }
            const PreambleResult p = CopyFromPreamble(data, n, m_data, &m_output, wait, sink);
            if (p.outcome == PreambleOutcome::kFailed) {
                break;
            }
            found = p.outcome == PreambleOutcome::kWritten;
        }
        while (found && m_running.load() == 1) {
            const int n = ReadFrameHeader(data, wait, sink);
            const int copied = n > 0 ? CopyPayload(data, n, m_data, &m_output, wait, sink) : n;
            if (n <= 0 || copied < 0) {
                note(copied);
                break;
            }
        }
    }
    EndSession();
    m_data_socket.Close();
    return 0;
}
