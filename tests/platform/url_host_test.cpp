// One parser for the host of every server address: radio, MMS and web URLs.

#include "url_host.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlHost, ATableOfUrls)
{
    const struct {
        const char* url;
        const char* host;
    } cases[] = {
        {"http://[::1]:8000/a.mp3", "::1"},
        {"https://[2001:db8::7]/live", "2001:db8::7"},
        {"mms://[::1]/first_1224.asf", "::1"},
        {"mms://127.0.0.1/first_1224.asf", "127.0.0.1"},
        {"mms://media.example:1755/x.asf", "media.example"},
        {"https://127.0.0.211:8443/x", "127.0.0.211"},
        {"http://radio.example?x=1", "radio.example"},
        {"http://radio.example#a", "radio.example"},
        {"http://radio.example", "radio.example"},
        {"http://user:secret@radio.example:8000/live", "radio.example"},
        {"127.0.0.1", "127.0.0.1"},  // a radio server's address
        {"radio.example:5056", "radio.example"},
        {"http:///a.mp3", ""},
        {"http://[::1/a.mp3", ""},          // the bracket is not closed
        {"http://::1/a.mp3", ""},           // an IPv6 address needs its brackets
        {"http://radio.example:0/a", ""},   // no port 0
        {"http://radio.example:65536/a", ""},
        {"http://radio.example:80x/a", ""},
        {"http://[::1]x/a", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UrlHost(c.url), c.host) << c.url;
    }
}

TEST(UrlHost, SplitHostPort)
{
    const struct {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;  // 1755 when the text gives none
    } cases[] = {
        {"media.example", true, "media.example", 1755},
        {"media.example:8080", true, "media.example", 8080},
        {"[::1]", true, "::1", 1755},
        {"[::1]:65535", true, "::1", 65535},
        {"9media.example:1", true, "9media.example", 1},
        {"", true, "", 1755},
        {"media.example:", false, "", 0},
        {"media.example:123456", false, "", 0},
        {"[::1]:", false, "", 0},
        {"[::1", false, "", 0},
        {"::1", false, "", 0},
        {"[::1]1755", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string host = "unset";
        uint16_t port = 1755;
        EXPECT_EQ(SplitHostPort(c.text, &host, &port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

}  // namespace
