// A gathered ASF header as a server sends it.
#include "asf_header.h"
#include "fuzz_support.h"
#include "mms_recorder.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(MMS_BUFFER_SIZE)) {
        return 0;  // the recorder never gathers more than its buffer
    }
    // A copy of exactly the input's size, so a read past it is caught.
    std::unique_ptr<uint8_t[]> header(new uint8_t[size + (size == 0 ? 1 : 0)]);
    if (size > 0) {
        memcpy(header.get(), data, size);
    }
    (void)MmsHeaderComplete(header.get(), size);
    MmsSession session;
    const uint32_t packet_len = AsfScanHeader(header.get(), size, &session);
    if (session.stream_count < 0 || session.stream_count > MMS_MAX_STREAMS) {
        abort();
    }
    uint8_t selection[6 * MMS_MAX_STREAMS];
    (void)MmsStreamSelection(&session, selection);
    (void)packet_len;
    return 0;
}
