// A station's .pls or .m3u file as a server sends it: the first stream it
// names, and whether it is taken for an HLS playlist.
#include "test_addresses.h"
#include "stream_list.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string first = FirstStreamOf(text, "http://" + test_addresses::kFuzz + ":8000/radio/station.pls");
    if (!first.empty() && first.rfind("http://", 0) != 0 && first.rfind("https://", 0) != 0) {
        abort();
    }
    (void)IsHlsPlaylist(text);
    return 0;
}
