// A recording's URL, as the schedule or the command line gives it.
#include "fuzz_support.h"
#include "mms_channel.h"
#include "mms_recorder.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string url(reinterpret_cast<const char*>(data), size);  // stops at the first NUL for the C side
    (void)MmsSchemeLength(url.c_str());
    MmsSession* s = MmsCreate(url.c_str(), nullptr);
    if (s != nullptr) {
        if (s->host.empty() && s->path.empty() && s->port == 0) {
            abort();
        }
        char text[1024];
        size_t length = 0;
        (void)MmsClientText(s->host, text, &length);
        if (length > sizeof text) {
            abort();
        }
        MmsFree(s);
    }
    return 0;
}
