#include "url_host.h"

namespace {

// Digits only, from 1 to 65535.
bool ParsePort(const std::string& text, uint16_t* port)
{
    // At most five digits keep the value below 100000, so the sum cannot overflow.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

bool SplitHostPort(const std::string& text, std::string* host, uint16_t* port)
{
    std::string name = text;
    size_t port_at = std::string::npos;  // where the port's digits begin
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            return false;
        }
        // In "[::1]:80" the bracket closes at 4, so the name is the 3 characters from 1 and the
        // port begins at 6.
        name = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') {
                return false;
            }
            port_at = close + 2;
        }
    } else if (const size_t colon = text.find(':'); colon != std::string::npos) {
        // A second colon means an IPv6 address without brackets, where the port could not be told
        // apart.
        if (text.find(':', colon + 1) != std::string::npos) {
            return false;
        }
        name = text.substr(0, colon);
        port_at = colon + 1;
    }
    // For "name:" the port begins at the end of the text; substr gives "" there and ParsePort
    // refuses it.
    if (port_at != std::string::npos && !ParsePort(text.substr(port_at), port)) {
        return false;
    }
    *host = name;
    return true;
}

std::string UrlHost(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = url.find_first_of("/?#", from);
    std::string authority = url.substr(from, end == std::string::npos ? std::string::npos : end - from);
    // The last @ counts, so a user part may itself contain one.
    if (const size_t at = authority.rfind('@'); at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    std::string host;
    uint16_t port = 0;
    return SplitHostPort(authority, &host, &port) ? host : std::string();
}
