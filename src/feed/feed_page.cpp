#include "feed_page.h"

#include "markup.h"
#include "qr_code.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The page's words in one language.
struct PageWords {
    const char* lang;
    const char* heading;
    const char* none;
    const char* complete;
    const char* partial;
    const char* download;
    const char* subscribe;  // beside the main feed's address
    const char* page;       // beside this page's own
    const char* feeds;
};

constexpr PageWords kKorean = {"ko",
                               "녹화된 파일들",
                               "아직 녹화된 파일이 없습니다.",
                               "완료",
                               "일부만",
                               "받기",
                               "팟캐스트 앱에서 이 주소를 구독하세요",
                               "이 페이지",
                               "휴대폰으로 듣기"};
constexpr PageWords kEnglish = {"en",
                                "Recordings",
                                "No recordings yet.",
                                "complete",
                                "partial",
                                "Download",
                                "Subscribe to this address in a podcast app",
                                "This page",
                                "Listen on your phone"};

// Nothing may come from elsewhere, whatever the server's own headers say:
// the files come from this page's server, the style is the page's own.
constexpr const char* kPolicy =
    "default-src 'none'; media-src 'self'; style-src 'unsafe-inline'; img-src 'self'; base-uri 'none'; form-action 'none'";

constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:0 auto;max-width:40em;padding:0 .8em 2em;line-height:1.4;"
    "color:#222;background:#fff}"
    "h1{font-size:1.3em}h2{font-size:1.1em;margin-top:2em}"
    "ul{list-style:none;padding:0}"
    "li{border-bottom:1px solid #ddd;padding:.7em 0}"
    ".title{font-weight:bold;overflow-wrap:anywhere}"
    ".facts{color:#555;font-size:.9em}"
    "audio{width:100%;margin:.4em 0}"
    ".url{font-family:monospace;overflow-wrap:anywhere}"
    "svg{width:12em;height:12em;display:block}";

// As the window's history gives a size.
std::string SizeText(int64_t bytes)
{
    char text[32];
    if (bytes < 1024 * 1024) {
        snprintf(text, sizeof text, "%lld KB", static_cast<long long>((bytes + 1023) / 1024));
    } else {
        snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    return text;
}

// 5:07, 20:00 or 1:02:03.
std::string LengthText(int64_t seconds)
{
    char text[32];
    const long long s = seconds;
    if (s >= 3600) {
        snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    }
    return text;
}

std::string StartText(time_t start)
{
    struct tm local {};
    char text[32] = "";
    if (localtime_r(&start, &local) != nullptr) {
        strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    }
    return text;
}

std::string OutcomeText(const std::string& outcome, const PageWords& words)
{
    return outcome == "complete" ? words.complete : outcome == "partial" ? words.partial : outcome;
}

std::string ItemHtml(const FeedItem& item, const PageWords& words)
{
    std::string facts = StartText(item.start);
    if (item.seconds >= 0) {
        facts += " · " + LengthText(item.seconds);
    }
    facts += " · " + SizeText(item.bytes) + " · " + OutcomeText(item.outcome, words);
    const std::string file = EscapeMarkup(FeedFilePath(item));
    const std::string saved_as = EscapeMarkup(item.title + " " + item.date + item.extension);
    return "<li><div class=\"title\">" + EscapeMarkup(item.title) + "</div><div class=\"facts\">" + EscapeMarkup(facts) +
           "</div><audio controls preload=\"none\" src=\"" + file + "\"></audio><a href=\"" + file + "\" download=\"" +
           saved_as + "\">" + words.download + "</a></li>\n";
}

std::string AddressHtml(const std::string& url, const char* label)
{
    return "<p>" + std::string(label) + "<br><span class=\"url\">" + EscapeMarkup(url) + "</span></p>" +
           QrSvg(MakeQrCode(url)) + "\n";
}

// One language range of an Accept-Language header ("ko-KR;q=0.9") and its weight.
struct LanguageRange {
    std::string primary;  // "ko", lower case
    double weight = 1;
};

LanguageRange ParseRange(std::string text)
{
    LanguageRange range;
    const size_t semicolon = text.find(';');
    if (semicolon != std::string::npos) {
        const size_t q = text.find("q=", semicolon);
        range.weight = q == std::string::npos ? 1 : strtod(text.c_str() + q + 2, nullptr);
        text.resize(semicolon);
    }
    const size_t begin = text.find_first_not_of(" \t");
    const size_t end = text.find_first_of(" \t-", begin);
    range.primary = begin == std::string::npos ? "" : text.substr(begin, end - begin);
    for (char& c : range.primary) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return range;
}

}  // namespace

std::string FeedPageHtml(const std::vector<FeedItem>& items, const std::vector<std::string>& feed_urls, bool korean)
{
    const PageWords& words = korean ? kKorean : kEnglish;
    std::string html = std::string("<!DOCTYPE html>\n<html lang=\"") + words.lang +
                       "\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                       kPolicy + "\"><title>MmsScheduler</title><style>" + kStyle + "</style></head><body>\n<h1>" +
                       words.heading + "</h1>\n";
    if (items.empty()) {
        html += std::string("<p>") + words.none + "</p>\n";
    } else {
        html += "<ul>\n";
        for (const FeedItem& item : items) {
            html += ItemHtml(item, words);
        }
        html += "</ul>\n";
    }
    html += std::string("<h2>") + words.feeds + "</h2>\n";
    for (size_t i = 0; i < feed_urls.size(); ++i) {
        html += AddressHtml(feed_urls[i], i == 0 ? words.subscribe : words.page);
    }
    return html + "</body></html>\n";
}

bool PageInKorean(const char* accept_language)
{
    // The range the listener weighs highest, the first of equals; Korean
    // when the browser names none.
    LanguageRange best{"ko", 0};
    bool named = false;
    const std::string header = accept_language == nullptr ? "" : accept_language;
    size_t start = 0;
    while (start <= header.size()) {
        size_t comma = header.find(',', start);
        comma = comma == std::string::npos ? header.size() : comma;
        const LanguageRange range = ParseRange(header.substr(start, comma - start));
        if (!range.primary.empty() && range.primary != "*" && range.weight > 0 && (!named || range.weight > best.weight)) {
            best = range;
            named = true;
        }
        start = comma + 1;
    }
    return best.primary == "ko";
}
