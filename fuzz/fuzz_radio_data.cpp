// The radio server's data connection: frame headers and payloads, read by the
// recorder's own functions in the order its data session uses them.
#include "fuzz_support.h"
#include "radio_protocol.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* out = fopen("/dev/null", "wb");
    fuzz::InputPeer peer(data, size);
    Socket sock(peer.Release());
    RadioWait wait;  // no deadline; the end of the input ends every wait
    wait.idle_ms = 2000;
    RadioOutput output;
    output.file = out;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kDataBufferSize]);
    // The first receive answers packet_r and is dropped, as in the recorder.
    if (ReceiveSome(sock, buffer.get(), kDataBufferSize, wait.Next()) <= 0) {
        return 0;
    }
    bool found = false;
    for (int i = 0; i < 100000 && !found; ++i) {
        const int n = ReadFrameHeader(sock, wait, fuzz::Sink());
        if (n <= 0) {
            return 0;
        }
        const PreambleResult r = CopyFromPreamble(sock, n, buffer.get(), &output, wait, fuzz::Sink());
        if (r.outcome == PreambleOutcome::kFailed) {
            return 0;
        }
        found = r.outcome == PreambleOutcome::kWritten;
    }
    for (int i = 0; i < 100000 && found; ++i) {
        const int n = ReadFrameHeader(sock, wait, fuzz::Sink());
        if (n <= 0 || CopyPayload(sock, n, buffer.get(), &output, wait, fuzz::Sink()) < 0) {
            break;
        }
    }
    return 0;
}
