// The server's side of a whole MMS recording: every byte the client reads,
// from the first reply to the last packet, comes from the input.
#include "test_addresses.h"
#include "fuzz_support.h"
#include "mms_channel.h"
#include "mms_packet_writer.h"
#include "mms_recorder.h"

#include <fcntl.h>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int out_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    fuzz::InputPeer peer(data, size);
    MmsPacketWriter out(out_fd);
    MmsSession* s = MmsCreate(("mms://" + test_addresses::kFuzz + "/fuzz.asf").c_str(), &out);
    if (s == nullptr) {
        abort();
    }
    // As MmsConnect leaves a session, with the peer in place of a server.
    s->sock = Socket(peer.Release());
    s->rx.reset(new uint8_t[MMS_READ_AHEAD]);
    s->connected = true;
    // The peer ends its side at the end of the input: no wait runs this long.
    s->deadline = RecordingDeadline(&DefaultClock(), 0, 0, 2000);
    std::unique_ptr<uint8_t[]> header(new uint8_t[MMS_BUFFER_SIZE]);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[MMS_BUFFER_SIZE]);
    if (MmsHandshake(s, buffer.get()) == 0 && MmsRequestHeader(s, header.get()) > 0 &&
        MmsStartStream(s, buffer.get()) == 0) {
        for (int i = 0; i < 100000; ++i) {  // bounded: each packet takes at least 8 input bytes
            const int r = MmsNextPacket(s, buffer.get());
            if (r <= 0 || r == kMmsWriteFailed || !out.Flush()) {
                break;
            }
        }
    }
    out.Flush();
    MmsClose(s);
    MmsFree(s);
    return 0;
}
