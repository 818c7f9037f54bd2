#include "feed_rss.h"

#include "feed_request.h"
#include "markup.h"

namespace {

std::string Element(const char* name, const std::string& text)
{
    return std::string("<") + name + ">" + EscapeMarkup(text) + "</" + name + ">";
}

// Appends an element to xml: a feed of 10,000 items is built in one string.
void AddElement(std::string& xml, const char* name, const std::string& text)
{
    xml += '<';
    xml += name;
    xml += '>';
    xml += EscapeMarkup(text);
    xml += "</";
    xml += name;
    xml += '>';
}

std::string ItemDescription(const FeedItem& item)
{
    std::string text = item.outcome == "complete" ? "녹화 완료" : "일부만 녹화됨";
    if (item.seconds >= 0) {
        text += ", " + std::to_string(item.seconds / 60) + "분";
    }
    return text + ", " + std::to_string((item.bytes + 1023) / 1024) + " KB";
}

// escaped_base: the channel's base, escaped once for every item.
void AddItem(std::string& xml, const FeedItem& item, const std::string& escaped_base)
{
    xml += "<item>";
    AddElement(xml, "title", FeedItemTitle(item));
    AddElement(xml, "description", ItemDescription(item));
    AddElement(xml, "pubDate", HttpDate(item.start));
    xml += "<guid isPermaLink=\"false\">";
    xml += EscapeMarkup(item.id);
    xml += "</guid><enclosure url=\"";
    xml += escaped_base;
    xml += EscapeMarkup(FeedFilePath(item));
    xml += "\" length=\"";
    xml += std::to_string(item.bytes);
    xml += "\" type=\"";
    xml += EscapeMarkup(item.mime);
    xml += "\"/>";
    if (item.seconds >= 0) {
        xml += "<itunes:duration>";
        xml += std::to_string(item.seconds);
        xml += "</itunes:duration>";
    }
    xml += "<itunes:episodeType>full</itunes:episodeType></item>\n";
}

}  // namespace

std::string FeedRss(const FeedChannel& channel, const std::vector<FeedItem>& items)
{
    const std::string icon = EscapeMarkup(channel.base + "icon.png");
    // A private feed: directories and hosting platforms are asked to keep out of it.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\" "
                      "xmlns:podcast=\"https://podcastindex.org/namespace/1.0\" "
                      "xmlns:atom=\"http://www.w3.org/2005/Atom\">\n<channel>\n" +
                      Element("title", channel.title) + Element("link", channel.base) +
                      Element("description", channel.description) + "<language>ko</language>" +
                      "<atom:link href=\"" + EscapeMarkup(channel.base + channel.self) +
                      "\" rel=\"self\" type=\"application/rss+xml\"/>" + "<image><url>" + icon + "</url>" +
                      Element("title", channel.title) + Element("link", channel.base) + "</image>" +
                      "<itunes:image href=\"" + icon + "\"/>" + Element("itunes:author", "MmsScheduler") +
                      "<itunes:explicit>false</itunes:explicit><itunes:block>Yes</itunes:block>"
                      "<podcast:locked>yes</podcast:locked><podcast:block>yes</podcast:block>\n";
    xml.reserve(xml.size() + items.size() * (600 + channel.base.size() * 2));
    const std::string escaped_base = EscapeMarkup(channel.base);
    for (const FeedItem& item : items) {
        AddItem(xml, item, escaped_base);
    }
    xml += "</channel>\n</rss>\n";
    return xml;
}
