// The table of source types, row by row: the names the command line takes,
// the label, on demand or live, the file's extension and the source of a date,
// with the reasons a schedule cannot be recorded.

#include "schedule_checks.h"
#include "source_types.h"

#include <gtest/gtest.h>

namespace {

// Only the type and the URL are set; the empty braces zero the rest. The URL is stored whatever
// the type, so a radio record can carry URL bytes too.
ScheduleItem ItemOf(int32_t type, const std::string& url)
{
    ScheduleItem item{};
    item.type = type;
    SetScheduleUrl(url, &item);
    return item;
}

// The two templates differ in host and letter, so a swapped pair shows in EachRow. For month 12
// and day 24, a_%02d%02d becomes a_1224.
Settings TestSettings()
{
    Settings settings;
    settings.radio_server_address = "radio.example";
    settings.mms_url_template_1 = "mms://first.example/a_%02d%02d.asf";
    settings.mms_url_template_2 = "mms://second.example/b_%02d%02d.asf";
    return settings;
}

struct RowCase {
    int32_t type;
    std::string url;  // what the record keeps in reserved
    const char* name;
    const char* record_name;
    const char* label;
    bool on_demand;
    const char* extension;
    std::string source;  // on 24 December
};

TEST(SourceTypes, EachRow)
{
    // Type 3 stands here twice because its URL decides: with the two %02d it is on demand, without
    // them live. Its extension follows the URL as well, aac for .aac but mp3 for .m3u8.
    const RowCase cases[] = {
        {0, "", "radio", "radio", "QXR라디오방송", false, "mp3", "radio.example"},
        {1, "", "mms1", "mms", "Lumiva(기독)", true, "asf", "mms://first.example/a_1224.asf"},
        {2, "", "mms2", "mms", "Dayvessel(기독)", true, "asf", "mms://second.example/b_1224.asf"},
        {3, "http://[::1]:8000/live.aac", "url", "url", "인터넷 라디오", false, "aac", "http://[::1]:8000/live.aac"},
        {3, "https://media.example/od/%02d%02d/index.m3u8", "url", "url", "인터넷 라디오", true, "mp3",
         "https://media.example/od/1224/index.m3u8"},
        // Only the two %02d of a URL are filled; a radio keeps the URL bytes it does not read.
        {0, "http://left.example/%02d%02d.mp3", "radio", "radio", "QXR라디오방송", false, "mp3", "radio.example"},
    };
    for (const RowCase& c : cases) {
        const ScheduleItem item = ItemOf(c.type, c.url);
        const SourceType* row = FindSourceType(c.type);
        // Stops the test on null, since the lines below read through row.
        ASSERT_NE(row, nullptr) << c.type;
        EXPECT_EQ(row->number, c.type);
        EXPECT_STREQ(row->name, c.name) << c.type;
        EXPECT_STREQ(row->record_name, c.record_name) << c.type;
        EXPECT_STREQ(ScheduleTypeLabel(c.type), c.label) << c.type;
        EXPECT_EQ(IsOnDemand(item), c.on_demand) << c.url;
        EXPECT_EQ(IsLive(item), !c.on_demand) << c.url;
        EXPECT_EQ(SourceExtension(item), c.extension) << c.url;
        EXPECT_EQ(TypeKeepsUrl(c.type), c.type == kWebRadioType);
        // Fresh for each case, so an empty string after the call shows that a source that was
        // found leaves no reason behind.
        std::string why;
        EXPECT_EQ(SourceOnDate(item, TestSettings(), 12, 24, &why), c.source) << c.url;
        EXPECT_EQ(why, "") << c.url;
    }
}

TEST(SourceTypes, TheRowsInOrderAndTheRecordersTheyNeed)
{
    const auto rows = SourceTypes();
    // Must stop on a wrong count: kinds has four entries and the loop runs to rows.size(), so a
    // fifth row would be read past its end.
    ASSERT_EQ(rows.size(), 4u);
    const SourceKind kinds[] = {SourceKind::kRadio, SourceKind::kMms, SourceKind::kMms, SourceKind::kWeb};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].number, static_cast<int32_t>(i));
        EXPECT_EQ(rows[i].kind, kinds[i]) << i;
    }
}

TEST(SourceTypes, NamesOnTheCommandLine)
{
    // The text must match in full and in case: "3" finds a row but "03" does not, and "mms" alone
    // names neither of the two mms rows.
    const struct {
        const char* text;
        int32_t type;  // -1: no row
    } types[] = {{"radio", 0}, {"0", 0}, {"mms1", 1}, {"1", 1}, {"mms2", 2}, {"2", 2}, {"url", 3}, {"3", 3},
                 {"4", -1},    {"-1", -1}, {"mms", -1}, {"MMS1", -1}, {"", -1}, {"03", -1}};
    for (const auto& t : types) {
        const SourceType* row = SourceTypeNamed(t.text);
        EXPECT_EQ(row != nullptr ? row->number : -1, t.type) << "--type " << t.text;
    }
    // Rows 1 and 2 share the record name mms, and the lookup gives the first of them. Words such
    // as mms2 and 0, which --type takes, are not record words.
    const struct {
        const char* word;
        int32_t type;
    } records[] = {{"radio", 0}, {"mms", 1}, {"url", 3}, {"mms1", -1}, {"mms2", -1}, {"0", -1}, {"http", -1}};
    for (const auto& r : records) {
        const SourceType* row = RecordSourceType(r.word);
        EXPECT_EQ(row != nullptr ? row->number : -1, r.type) << "record " << r.word;
    }
}

// What cannot be recorded has no source and says why, in the words the
// editing commands use for the same URL.
TEST(SourceTypes, RefusedSources)
{
    // One %02d alone is refused just as the escape %20 is, both as a bad percent.
    const struct {
        int32_t type;
        std::string url;
        std::string why;
    } cases[] = {
        {3, "", RefusalEnglish(ScheduleRefusal::kNoUrl)},
        {3, "ftp://media.example/a.mp3", RefusalEnglish(ScheduleRefusal::kUrlNotHttp)},
        {3, "http://media.example/%02d.mp3", RefusalEnglish(ScheduleRefusal::kUrlBadPercent)},
        {3, "http://media.example/a%20b.mp3", RefusalEnglish(ScheduleRefusal::kUrlBadPercent)},
        {3, "http://media.example/\x01.mp3", RefusalEnglish(ScheduleRefusal::kUrlBadByte)},
        {4, "", "unknown type 4"},
        {-1, "", "unknown type -1"},
    };
    for (const auto& c : cases) {
        const ScheduleItem item = ItemOf(c.type, c.url);
        std::string why;
        EXPECT_EQ(SourceOnDate(item, TestSettings(), 12, 24, &why), "") << c.url;
        EXPECT_EQ(why, c.why) << c.url;
    }
}

TEST(SourceTypes, ATypeOutsideTheTableIsNothing)
{
    // The URL would make a type 3 record on demand, so the false answers below come from the type
    // alone.
    const ScheduleItem item = ItemOf(4, "https://media.example/od/%02d%02d/a.mp3");
    EXPECT_EQ(FindSourceType(4), nullptr);
    // An empty string, not null: EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(ScheduleTypeLabel(4), "");
    EXPECT_FALSE(IsOnDemand(item));
    EXPECT_FALSE(IsLive(item));
    EXPECT_FALSE(TypeKeepsUrl(4));
    EXPECT_EQ(SourceExtension(item), "");
}

}  // namespace
