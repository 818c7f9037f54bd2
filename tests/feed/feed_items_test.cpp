// Which recordings of the history a feed lists, and how.

#include "feed_items.h"
#include "feed_rss.h"
#include "schedule/history.h"
#include "schedule/schedule_item.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace {

HistoryEntry Ended(const std::string& id, const std::string& outcome, const std::string& file,
                   const std::string& start = "2026-12-25T06:00:00+09:00", const std::string& end = "2026-12-25T06:30:00+09:00")
{
    HistoryEntry e;
    e.ended = true;
    e.record.id = id;
    e.record.kind = "scheduled";
    e.record.title = "Ketrim";
    e.record.type = 0;
    e.record.date = "2026-12-25";
    e.record.file = file;
    e.record.start = start;
    e.record.end = end;
    e.record.outcome = outcome;
    return e;
}

ScheduleItem Schedule(const char* title, int32_t type)
{
    ScheduleItem item{};
    item.type = type;
    snprintf(item.title, sizeof item.title, "%s", title);
    return item;
}

// Files that the folder check passes: every one but those named bad.
FeedFileCheck Folder(std::set<std::string> bad)
{
    return [bad](const std::string& path, int64_t* bytes) {
        *bytes = 1000 + static_cast<int64_t>(path.size());
        return bad.count(path) == 0;
    };
}

std::vector<std::string> Ids(const std::vector<FeedItem>& items)
{
    std::vector<std::string> ids;
    for (const FeedItem& item : items) {
        ids.push_back(item.id);
    }
    return ids;
}

TEST(FeedItems, OnlyEndedCompleteOrPartialRecordingsOfServableFilesAreListed)
{
    struct Case {
        const char* what;
        HistoryEntry entry;
        bool listed;
    };
    HistoryEntry running = Ended("1-1-9", "", "/d/running.mp3");
    running.ended = false;
    const Case cases[] = {
        {"complete", Ended("1-1-1", "complete", "/d/a.mp3"), true},
        {"partial", Ended("1-1-2", "partial", "/d/b.ogg"), true},
        {"failed", Ended("1-1-3", "failed", "/d/c.mp3"), false},
        {"stopped", Ended("1-1-4", "stopped", "/d/d.mp3"), false},
        {"nothing received", Ended("1-1-5", "nothing received", "/d/e.mp3"), false},
        {"still recording", running, false},
        {"a file the check refuses", Ended("1-1-6", "complete", "/d/link.mp3"), false},
        {"an extension not served", Ended("1-1-7", "complete", "/d/f.wav"), false},
        {"no extension", Ended("1-1-8", "complete", "/d.x/f"), false},
        {"an id no address can carry", Ended("1/../x", "complete", "/d/g.mp3"), false},
        {"an empty id", Ended("", "complete", "/d/h.mp3"), false},
    };
    for (const Case& c : cases) {
        const std::vector<FeedItem> items = MakeFeedItems({c.entry}, {}, Folder({"/d/link.mp3"}));
        EXPECT_EQ(items.size(), c.listed ? 1u : 0u) << c.what;
    }
}

TEST(FeedItems, AnItemCarriesItsFileTimesAndFeed)
{
    HistoryEntry record = Ended("1-1-2", "complete", "/d/now.aac", "2026-12-25T07:00:00+09:00", "2026-12-25T07:01:30+09:00");
    record.record.kind = "record";
    HistoryEntry catch_up = Ended("1-1-3", "partial", "/d/late.m4a", "2026-12-24T23:00:00-01:00", "2026-12-25T00:10:00-01:00");
    catch_up.record.kind = "catch-up";
    catch_up.record.title = "Other";
    catch_up.record.type = 3;
    const std::vector<HistoryEntry> history = {Ended("1-1-1", "complete", "/d/a.mp3"), record, catch_up};
    const std::vector<ScheduleItem> schedules = {Schedule("Other", 3), Schedule("Ketrim", 0)};

    const std::vector<FeedItem> items = MakeFeedItems(history, schedules, Folder({}));
    ASSERT_EQ(Ids(items), (std::vector<std::string>{"1-1-3", "1-1-2", "1-1-1"})) << "newest start first";
    EXPECT_EQ(items[0].start, 1798156800) << "2026-12-25T00:00:00Z";
    EXPECT_EQ(items[0].seconds, -1) << "a catch-up's running time is not its length";
    EXPECT_EQ(items[0].feed, "1");
    EXPECT_EQ(items[0].mime, "audio/mp4");
    EXPECT_EQ(items[1].seconds, 90);
    EXPECT_EQ(items[1].feed, "record");
    EXPECT_EQ(items[1].extension, ".aac");
    EXPECT_EQ(items[1].bytes, 1000 + 10) << "the size the check gives";
    EXPECT_EQ(items[2].seconds, 1800);
    EXPECT_EQ(items[2].feed, "2");
    EXPECT_EQ(items[2].outcome, "complete");
    EXPECT_EQ(FeedFilePath(items[2]), "files/1-1-1.mp3");

    EXPECT_EQ(MakeFeedItems({Ended("1-1-4", "complete", "/d/x.mp3")}, {}, Folder({}))[0].feed, "")
        << "a schedule no longer there";
    const std::vector<FeedItem> odd = MakeFeedItems({Ended("1-1-5", "complete", "/d/x.mp3", "yesterday", "")}, {},
                                                    Folder({}));
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].start, 0);
    EXPECT_EQ(odd[0].seconds, -1);
}

TEST(FeedItems, TitlesCarryTheProgrammesDate)
{
    FeedItem item;
    item.title = "Ketrim";
    const std::pair<const char*, const char*> cases[] = {
        {"2026-12-25", "Ketrim — 2026년 12월 25일"},
        {"2027-01-05", "Ketrim — 2027년 1월 5일"},
        {"", "Ketrim"},
        {"2026-12-25x", "Ketrim"},
    };
    for (const auto& [date, title] : cases) {
        item.date = date;
        EXPECT_EQ(FeedItemTitle(item), title) << date;
    }
}

TEST(FeedRss, ACraftedTitleStaysText)
{
    FeedItem item;
    item.id = "1-1-1";
    item.title = "</title><script>x</script>&\x01\xff";
    item.date = "2026-12-25";
    item.start = 1798156800;
    item.seconds = 61;
    item.bytes = 12345;
    item.outcome = "complete";
    item.extension = ".mp3";
    item.mime = "audio/mpeg";
    FeedItem unknown = item;
    unknown.id = "1-1-2";
    unknown.seconds = -1;
    const std::string xml = FeedRss({"A <b> & c", "d", "http://h:1/KEY/", "feed.xml"}, {item, unknown});

    EXPECT_EQ(xml.find("<script>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<title>&lt;/title&gt;&lt;script&gt;x&lt;/script&gt;&amp;\xef\xbf\xbd\xef\xbf\xbd — 2026년 12월 25일</title>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<title>A &lt;b&gt; &amp; c</title>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<enclosure url=\"http://h:1/KEY/files/1-1-1.mp3\" length=\"12345\" type=\"audio/mpeg\"/>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<guid isPermaLink=\"false\">1-1-1</guid>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<pubDate>Fri, 25 Dec 2026 00:00:00 GMT</pubDate>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<itunes:image href=\"http://h:1/KEY/icon.png\"/>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<itunes:duration>"), xml.rfind("<itunes:duration>")) << "one item has no known length";
    EXPECT_NE(xml.find("<itunes:duration>61</itunes:duration>"), std::string::npos) << xml;
    EXPECT_LT(xml.find("1-1-1"), xml.find("1-1-2")) << "in the order given";
}

}  // namespace
