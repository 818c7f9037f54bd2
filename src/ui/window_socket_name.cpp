#include "window_socket_name.h"

#include "platform/text_escape.h"

#include <cstdint>
#include <sys/un.h>

namespace {

constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// Qt takes a name that is not an absolute path as one in its own temporary folder.
bool FitsASocket(const std::string& path)
{
    return !path.empty() && path[0] == '/' && path.size() <= kMaxSocketPath && IsValidUtf8(path);
}

// 64-bit FNV-1a: it only tells one user's folders apart, it guards nothing.
std::string FolderHash(const std::string& folder)
{
    uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : folder) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) {
        out[static_cast<size_t>(i)] = kHex[hash & 0x0F];
    }
    return out;
}

}  // namespace

std::string WindowSocketPath(const std::string& folder, const char* runtime_dir)
{
    const std::string in_folder = folder + "/MmsScheduler.window";
    if (FitsASocket(in_folder)) {
        return in_folder;
    }
    const std::string name = "/MmsScheduler-" + FolderHash(folder) + ".window";
    const std::string in_runtime = runtime_dir != nullptr ? runtime_dir + name : "";
    return FitsASocket(in_runtime) ? in_runtime : "/tmp" + name;
}
