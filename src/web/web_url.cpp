/*
 * Checks, resolves and takes apart web addresses with libcurl's URL parser. Each function parses
 * into a ParsedUrl of its own, so they share no state, and an address that does not parse comes
 * back as an empty string, not as an error.
 */
#include "web_url.h"

#include "platform/url_host.h"
#include "schedule/schedule_checks.h"

#include <cctype>
#include <curl/curl.h>

namespace {

// One parsed URL, freed when it goes.
class ParsedUrl {
public:
    ParsedUrl() : m_url(curl_url()) {}
    ~ParsedUrl() { curl_url_cleanup(m_url); }
    // A copy would free the same handle twice.
    ParsedUrl(const ParsedUrl&) = delete;
    ParsedUrl& operator=(const ParsedUrl&) = delete;

    // A relative reference is resolved against what was set before.
    bool Set(const std::string& url)
    {
        return m_url != nullptr && curl_url_set(m_url, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    }
    std::string Part(CURLUPart part) const
    {
        char* text = nullptr;
        // curl_url() gives null when memory runs out; such an object then acts like an address
        // that does not parse.
        if (m_url == nullptr || curl_url_get(m_url, part, &text, 0) != CURLUE_OK) {
            return {};
        }
        std::string result = text;
        curl_free(text);
        return result;
    }
    bool IsWeb() const
    {
        const std::string scheme = Part(CURLUPART_SCHEME);
        return scheme == "http" || scheme == "https";
    }

private:
    CURLU* m_url;
};

constexpr size_t kLongestExtension = 5;

}  // namespace

std::string StartUrlRefusal(const std::string& url)
{
    if (const ScheduleRefusal refusal = CheckWebAddress(url); refusal != ScheduleRefusal::kNone) {
        return RefusalEnglish(refusal);
    }
    // Resolving an absolute address against itself changes nothing, so this only asks whether it
    // parses and is http or https.
    return ResolveUrl(url, url).empty() ? "not an http or https address" : "";
}

std::string ResolveUrl(const std::string& base, const std::string& ref)
{
    ParsedUrl url;
    // The second IsWeb is needed because ref may be absolute and bring its own scheme, such as
    // ftp.
    if (!url.Set(base) || !url.IsWeb() || !url.Set(ref) || !url.IsWeb()) {
        return {};
    }
    return url.Part(CURLUPART_URL);
}

std::string HostOf(const std::string& url)
{
    return UrlHost(url);
}

std::string UrlExtension(const std::string& url)
{
    ParsedUrl parsed;
    if (!parsed.Set(url)) {
        return {};
    }
    // The path part leaves out the query, so "/live.mp3?x=1" gives ".mp3".
    const std::string path = parsed.Part(CURLUPART_PATH);
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // "/v1.2/live" has its dot before the last slash, "/live." has nothing after it, and
    // "/live.stream" has six characters: none gives an extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size() ||
        path.size() - dot - 1 > kLongestExtension) {
        return {};
    }
    std::string extension = ".";
    for (size_t i = dot + 1; i < path.size(); ++i) {
        // isalnum and tolower are undefined for negative char values, which bytes above 127 can
        // be.
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (!isalnum(c)) {
            return {};
        }
        extension += static_cast<char>(tolower(c));
    }
    return extension;
}
