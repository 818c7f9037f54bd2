// The web recorder starts from every address the schedule checks accept, and
// refuses the others with the checks' own reason, so no schedule is saved
// that fails at every run.
#include "schedule/schedule_check_cases.h"
#include "web_url.h"

#include <gtest/gtest.h>

namespace {

// Addresses at the edges of what the URL parser takes.
const char* const kEdges[] = {
    "http://127.0.0.211 /a.mp3",
    "http://127.0.0.211/a b.mp3",
    "http://127.0.0.211/a?b c",
    "http://127.0.0.211/a#b c",
    "http://127.0.0.211:65535/",
    "http://127.0.0.211:65536/",
    "http://127.0.0.211:0/",
    "http://127.0.0.211:/a",
    "http://127.0.0.211:80x/",
    "http://127.0.0.211:000080/",
    "http://:80/",
    "http://user@/",
    "http://u:p@127.0.0.211/",
    "http://a@b@127.0.0.211/",
    "http://[::1]:8000/live",
    "http://[::1/",
    "http://[::1]x/",
    "http://[zz]/",
    "http://[1:2]/",
    "http://[fe80::1%25eth0]/",
    "http://a,b/",
    "http://a;b/",
    "http://a\\b/",
    "http://a{b}/",
    "http://a%20b/",
    "http://a^b/",
    "http://a+b/",
    "http://a!b/",
    "http://radio-1.example_x/",
    "http://\xeb\x9d\xbc\xeb\x94\x94\xec\x98\xa4.example/",
    "http://127.0.0.211/a\\b\"<>{}|^`",
    "http://127.0.0.211/%zz",
    "http://127.0.0.211/%02d%02d.mp3",
    "https://127.0.0.211?x",
    "https://127.0.0.211#x",
};

// The edge addresses come first, then the URLs of the shared schedule check cases, so a case added
// to that shared list is also tried on the recorder.
std::vector<std::string> Addresses()
{
    std::vector<std::string> all(std::begin(kEdges), std::end(kEdges));
    for (const auto& c : check_cases::UrlCases()) {
        all.push_back(c.url);
    }
    return all;
}

// Neither side is given an expected verdict per address. CheckWebAddress decides, and
// StartUrlRefusal must answer with an empty string for a taken address or with RefusalEnglish of
// the same refusal, so a change to one rule or wording alone fails here.
TEST(WebAddress, WhatTheChecksTakeTheRecorderTakes)
{
    // Counts the accepted addresses, because agreement alone would also hold if both sides refused
    // everything; more than ten must get through.
    int taken = 0;
    for (const std::string& url : Addresses()) {
        const ScheduleRefusal refusal = CheckWebAddress(url);
        if (refusal == ScheduleRefusal::kNone) {
            ++taken;
            EXPECT_EQ(StartUrlRefusal(url), "") << url;
        } else {
            EXPECT_EQ(StartUrlRefusal(url), RefusalEnglish(refusal)) << url;
        }
    }
    EXPECT_GT(taken, 10) << "the rule takes the ordinary addresses";
}

// The space stands in the path, straight after the host and in the query. The reason is spelled
// out here, whereas the test above compares it with RefusalEnglish, so this one also fails when
// the wording itself changes.
TEST(WebAddress, ASpaceIsRefusedUpFrontWithItsOwnReason)
{
    for (const char* url : {"http://127.0.0.211/a b.mp3", "http://127.0.0.211 /", "https://127.0.0.211/?q=a b"}) {
        EXPECT_EQ(CheckWebAddress(url), ScheduleRefusal::kUrlHasSpace) << url;
        EXPECT_EQ(CheckScheduleUrl(url), ScheduleRefusal::kUrlHasSpace) << url;
        EXPECT_EQ(StartUrlRefusal(url), "the URL has a space, which a web address cannot hold") << url;
    }
}

}  // namespace
