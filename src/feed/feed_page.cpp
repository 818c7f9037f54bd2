#include "feed_page.h"

#include "markup.h"

#include <cstring>

std::string FeedPageHtml(const std::vector<FeedItem>& items, const std::vector<std::string>& feed_urls, bool korean)
{
    std::string html = std::string("<!DOCTYPE html>\n<html lang=\"") + (korean ? "ko" : "en") +
                       "\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>MmsScheduler</title></head><body>\n<ul>\n";
    for (const FeedItem& item : items) {
        const std::string file = EscapeMarkup(FeedFilePath(item));
        html += "<li>" + EscapeMarkup(item.date) + " " + EscapeMarkup(item.title) + " <audio controls preload=\"none\" src=\"" +
                file + "\"></audio> <a href=\"" + file + "\" download>" + (korean ? "받기" : "Download") + "</a></li>\n";
    }
    html += "</ul>\n";
    for (const std::string& url : feed_urls) {
        html += "<p>" + EscapeMarkup(url) + "</p>\n";
    }
    return html + "</body></html>\n";
}

bool PageInKorean(const char* accept_language)
{
    return accept_language == nullptr || strncmp(accept_language, "ko", 2) == 0;
}
