// A feed request's own texts: the path below the key, the Range header, the
// conditional headers and the Host a client sends, one a line.
#include "feed_request.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";

std::vector<std::string> Lines(const uint8_t* data, size_t size, size_t count)
{
    std::vector<std::string> lines(count);
    size_t line = 0;
    for (size_t i = 0; i < size && line < count; ++i) {
        if (data[i] == '\n') {
            ++line;
        } else {
            lines[line].push_back(static_cast<char>(data[i]));
        }
    }
    return lines;
}

void CheckRoute(const std::string& path)
{
    const FeedTarget t = RouteFeedPath(path, kKey);
    const bool keyed = path.compare(0, kKey.size() + 2, "/" + kKey + "/") == 0;
    if (t.route != FeedRoute::kWrongKey && t.route != FeedRoute::kNotFound && !keyed) {
        abort();  // an address of ours without the key
    }
    if (t.route == FeedRoute::kFile &&
        (t.name.empty() || t.name.find_first_not_of("0123456789-") != std::string::npos ||
         FeedMimeType(t.extension) == nullptr || path.find("..") != std::string::npos)) {
        abort();
    }
}

void CheckRange(const std::string& header)
{
    for (const int64_t size : {int64_t{0}, int64_t{1}, int64_t{1000}, int64_t{1} << 40}) {
        const ByteRange r = ParseRangeHeader(header.c_str(), size);
        if (r.kind == ByteRange::Kind::kPart && (r.first < 0 || r.first > r.last || r.last >= size)) {
            abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> lines = Lines(data, size, 6);
    CheckRoute(lines[0]);
    CheckRange(lines[1]);
    (void)RequestHasFile(lines[2].empty() ? nullptr : lines[2].c_str(), lines[3].c_str(), "\"1-2-3-4\"", 1798243200);
    const std::string base = RequestBaseUrl(lines[4].c_str(), lines[5].c_str(), "127.0.0.1:8080");
    if (base.find_first_of("\"<>'& /", base.find("//") + 2) != std::string::npos) {
        abort();  // a Host that could leave the address it is written into
    }
    return 0;
}
