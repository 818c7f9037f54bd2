#include "feed_key.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "schedule/settings.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsKeyText(const std::string& text)
{
    return text.size() == kFeedKeyLength && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool MakeKey(const std::string& path, std::string* key, std::string* why)
{
    unsigned char bits[kFeedKeyLength / 2];
    if (getrandom(bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
        *why = std::string("no random bits for the feed key: ") + strerror(errno);
        return false;
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bits) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    std::string line = text + "\n";
    const int error = WriteFileAtomically(path, path + ".tmp", std::vector<uint8_t>(line.begin(), line.end()), 0600);
    if (error != 0 || chmod(path.c_str(), 0600) != 0) {
        *why = path + ": cannot be written: " + strerror(error != 0 ? error : errno);
        return false;
    }
    *key = text;
    return true;
}

}  // namespace

bool FeedKey(const std::string& dir, FeedKeyUse use, std::string* key, std::string* why)
{
    const std::string path = JoinPath(dir, kFeedKeyFileName);
    if (use == FeedKeyUse::kReplace) {
        return MakeKey(path, key, why);
    }
    std::vector<uint8_t> bytes;
    int error = 0;
    const FileRead read = ReadRegularFile(path, 4096, &bytes, &error);
    if (read == FileRead::kMissing && use == FeedKeyUse::kMakeWhenMissing) {
        return MakeKey(path, key, why);
    }
    if (read == FileRead::kMissing) {
        *why = path + ": there is no feed key yet; it is made when the feed first starts";
        return false;
    }
    if (read != FileRead::kRead) {
        *why = path + ": cannot be read: " + FileReadProblem(read, error, 4096);
        return false;
    }
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (!IsKeyText(text)) {
        *why = path + ": is not a feed key; 'MmsScheduler feed --new-key' makes a new one";
        return false;
    }
    *key = text;
    return true;
}

bool IsFeedKey(const std::string& text, const std::string& key)
{
    // Every byte of the key is looked at, whatever text holds.
    unsigned difference = text.size() == key.size() ? 0 : 1;
    for (size_t i = 0; i < key.size(); ++i) {
        const unsigned char given = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
        difference |= given ^ static_cast<unsigned char>(key[i]);
    }
    return key.size() == kFeedKeyLength && difference == 0;
}

std::vector<std::string> FeedUrls(const Settings& settings, const std::string& key)
{
    std::string address;
    int port = 0;
    if (settings.feed_address.empty() || !SplitListenAddress(settings.feed_address, &address, &port).empty()) {
        return {};
    }
    if (address == "0.0.0.0" || address == "::") {
        char name[256] = {};
        address = gethostname(name, sizeof name - 1) == 0 && name[0] != '\0' ? name : "localhost";
    } else if (address.find(':') != std::string::npos) {
        address = "[" + address + "]";
    }
    const std::string base = "http://" + address + ":" + std::to_string(port) + "/" + key + "/";
    return {base + "feed.xml", base};
}
