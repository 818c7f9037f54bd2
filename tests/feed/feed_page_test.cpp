// The page at /KEY/: the recordings with their players and links, the feed
// addresses with their codes, in the listener's language, with nothing from
// elsewhere and nothing a title can break.

#include "feed_page.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const std::vector<std::string> kUrls = {"http://127.0.0.1:8080/k/feed.xml", "http://127.0.0.1:8080/k/"};

FeedItem Item(const char* id, const char* title, int64_t seconds, int64_t bytes, const char* outcome)
{
    FeedItem item;
    item.id = id;
    item.title = title;
    item.feed = "1";
    item.date = "2026-12-25";
    item.start = 1798177200;  // 2026-12-25 05:40 UTC
    item.seconds = seconds;
    item.bytes = bytes;
    item.outcome = outcome;
    item.extension = ".mp3";
    item.mime = "audio/mpeg";
    return item;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

class FeedPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = getenv("TZ");
        m_tz = tz == nullptr ? "" : tz;
        m_had_tz = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        m_had_tz ? setenv("TZ", m_tz.c_str(), 1) : unsetenv("TZ");
        tzset();
    }

private:
    std::string m_tz;
    bool m_had_tz = false;
};

}  // namespace

TEST_F(FeedPage, EachRecordingInEitherLanguage)
{
    struct Case {
        bool korean;
        std::vector<std::string> parts;
    };
    const std::vector<Case> cases = {
        {true,
         {"<html lang=\"ko\">", "<h1>녹화된 파일들</h1>", "2026-12-25 05:40 · 20:00 · 18.3 MB · 완료",
          "2026-12-25 05:40 · 1 KB · 일부만", ">받기</a>", "팟캐스트 앱에서 이 주소를 구독하세요", "휴대폰으로 듣기"}},
        {false,
         {"<html lang=\"en\">", "<h1>Recordings</h1>", "2026-12-25 05:40 · 1:02:03 · 1 KB · partial", ">Download</a>",
          "Subscribe to this address in a podcast app", "This page"}},
    };
    for (const Case& c : cases) {
        const std::vector<FeedItem> items = {Item("b2", "Ketrim", c.korean ? 1200 : 3723, c.korean ? 19200000 : 1000,
                                                  c.korean ? "complete" : "partial"),
                                             Item("a1", "Zonami", -1, 1, "partial")};
        const std::string html = FeedPageHtml(items, kUrls, c.korean);
        for (const std::string& part : c.parts) {
            EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
        }
        EXPECT_LT(html.find("Ketrim"), html.find("Zonami")) << "in the order given, newest first";
        EXPECT_NE(html.find("<audio controls preload=\"none\" src=\"files/b2.mp3\"></audio>"), std::string::npos);
        EXPECT_NE(html.find("<a href=\"files/a1.mp3\" download=\"Zonami 2026-12-25.mp3\">"), std::string::npos);
        EXPECT_EQ(Count(html, "<svg"), kUrls.size()) << "a code for each address";
        for (const std::string& url : kUrls) {
            EXPECT_NE(html.find("<span class=\"url\">" + url + "</span>"), std::string::npos) << url;
        }
    }
}

TEST_F(FeedPage, NoRecordingsSaysSo)
{
    EXPECT_NE(FeedPageHtml({}, kUrls, true).find("<p>아직 녹화된 파일이 없습니다.</p>"), std::string::npos);
    EXPECT_NE(FeedPageHtml({}, kUrls, false).find("<p>No recordings yet.</p>"), std::string::npos);
}

TEST_F(FeedPage, ACraftedTitleStaysText)
{
    const std::vector<std::string> titles = {
        "</div></li><script>alert(1)</script>",
        "\" onerror=\"alert(1)",
        "' autoplay src='http://elsewhere.example/x.mp3",
        "<img src=http://elsewhere.example/p.png>",
        "\xff\xfe<!--",
        "a\x01\x1b]0;b",
    };
    for (bool korean : {true, false}) {
        for (const std::string& title : titles) {
            FeedItem item = Item("c3", title.c_str(), 60, 10, "complete");
            item.id = "c3\"><script>";  // the server gives its own ids; even so
            const std::string html = FeedPageHtml({item}, kUrls, korean);
            EXPECT_EQ(html.find("<script"), std::string::npos) << title;
            EXPECT_EQ(html.find("<img"), std::string::npos) << title;
            EXPECT_EQ(html.find("<!--"), std::string::npos) << title;
            EXPECT_EQ(html.find("onerror=\""), std::string::npos) << title;
            EXPECT_EQ(html.find("src='"), std::string::npos) << title;
            EXPECT_EQ(Count(html, "<li>"), 1u) << title;
            EXPECT_EQ(Count(html, "</li>"), 1u) << title;
            EXPECT_EQ(Count(html, "<div"), 2u) << title;
            EXPECT_EQ(html.find('\x01'), std::string::npos) << title;
            EXPECT_EQ(html.find('\x1b'), std::string::npos) << title;
        }
    }
}

TEST_F(FeedPage, LoadsNothingFromElsewhere)
{
    const std::string html = FeedPageHtml({Item("d4", "Ketrim", 60, 10, "complete")}, kUrls, true);
    EXPECT_NE(html.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"), std::string::npos);
    EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; media-src 'self';"),
              std::string::npos);
    for (const char* loads : {"<script", "<link", "<img", "<iframe", "url(", "@import", "src=\"http", "href=\"http",
                              "src=\"//", "href=\"//"}) {
        EXPECT_EQ(html.find(loads), std::string::npos) << loads;
    }
    // Every address the page names is a text, only the feed's own.
    EXPECT_EQ(Count(html, "http://"), kUrls.size() + 2) << "the two addresses and the codes' SVG namespace";
}

TEST(PageLanguage, TheListenersFirstChoice)
{
    struct Case {
        const char* header;
        bool korean;
    };
    const std::vector<Case> cases = {
        {nullptr, true},
        {"", true},
        {"ko", true},
        {"ko-KR,ko;q=0.9,en-US;q=0.8,en;q=0.7", true},
        {"KO-kr", true},
        {"en-US,en;q=0.9", false},
        {"en-US,en;q=0.9,ko;q=0.8", false},
        {"en;q=0.5, ko", true},
        {"ko;q=0, en", false},
        {"de", false},
        {"*", true},
        {"  en  ;  q=0.4 , ko;q=0.3", false},
        {",,;q=,", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PageInKorean(c.header), c.korean) << (c.header == nullptr ? "(none)" : c.header);
    }
}
