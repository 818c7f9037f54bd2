// The radio server's data connection: frame headers and payloads, read by the
// recorder's own functions in the order its data session uses them.
#include "diagnostics.h"
#include "fuzz_support.h"
#include "radio_protocol.h"

#include <memory>

namespace {

// The lines are formatted as in the recorder, then dropped.
class DropLines : public DiagnosticSink {
public:
    void Line(DiagnosticKind, const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* out = fopen("/dev/null", "wb");
    static DropLines sink;
    fuzz::InputPeer peer(data, size);
    Socket sock(peer.Release());
    // No deadline; the end of the input ends every wait.
    const RadioWait wait{RecordingDeadline(nullptr, 0, 0, 2000)};
    RadioOutput output;
    output.file = out;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kDataBufferSize]);
    // The first receive answers packet_r and is dropped, as in the recorder.
    if (ReceiveSome(sock, buffer.get(), kDataBufferSize, wait.Next()) <= 0) {
        return 0;
    }
    bool found = false;
    for (int i = 0; i < 100000 && !found; ++i) {
        const int n = ReadFrameHeader(sock, wait, sink);
        if (n <= 0) {
            return 0;
        }
        const PreambleResult r = CopyFromPreamble(sock, n, buffer.get(), &output, wait, sink);
        if (r.outcome == PreambleOutcome::kFailed) {
            return 0;
        }
        found = r.outcome == PreambleOutcome::kWritten;
    }
    for (int i = 0; i < 100000 && found; ++i) {
        const int n = ReadFrameHeader(sock, wait, sink);
        if (n <= 0 || CopyPayload(sock, n, buffer.get(), &output, wait, sink) < 0) {
            break;
        }
    }
    return 0;
}
