// The checks a schedule passes before the editor or a command saves it.

#include "cp949.h"
#include "schedule_check_cases.h"
#include "schedule_fixtures.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Runs the tables of schedule_check_cases.h through the checks that decide whether given fields
// may enter a schedule record. A table case builds a record with known old content, keeps a copy,
// applies the fields and compares the refusal. After a refusal the record must equal the copy byte
// for byte; after a success the given fields have changed and the others have not. The title table
// runs once per TitleFit, because the editor cuts a long title where a command refuses it.
// FieldsOf gives title, days, start and length, and leaves type and URL unset.
ScheduleFields FieldsOf(const check_cases::CheckCase& c)
{
    ScheduleFields fields;
    fields.title = c.title;
    // emplace() makes the days a given field even when Monday stays 0, so a row without a day asks
    // for an empty week and gets kNoDay instead of keeping the old days.
    fields.weekday.emplace();
    (*fields.weekday)[0] = c.monday ? 1 : 0;
    fields.start = ClockTime{c.hour, c.minute};
    fields.minutes = c.minutes;
    return fields;
}

}  // namespace

TEST(ScheduleChecks, EditorAndCommandDecideAsTheTableSays)
{
    for (const auto& c : check_cases::Cases()) {
        for (TitleFit fit : {TitleFit::kCut, TitleFit::kWhole}) {
            // The old record differs from the table in its title, start, length and day, so a
            // field that was not written shows up. Day 6 is set because the new days must clear
            // it.
            ScheduleItem item = Entry("old", 2, 1, 2, 3, {6});
            for (size_t i = 0; i < sizeof item.reserved; ++i) {
                item.reserved[i] = static_cast<uint8_t>(i);
            }
            item.recording = 1;
            const ScheduleItem before = item;
            const ScheduleRefusal expected = fit == TitleFit::kCut ? c.editor : c.command;
            EXPECT_EQ(ApplyScheduleFields(FieldsOf(c), fit, &item), expected) << c.name;
            if (expected != ScheduleRefusal::kNone) {
                // The comparison covers the whole record, so nothing may be stored before the last
                // check has passed. In "zero length" the title, day and start are good, yet none
                // of them may be written.
                EXPECT_EQ(memcmp(&item, &before, sizeof item), 0) << c.name << ": a refusal changes nothing";
                EXPECT_STRNE(RefusalKorean(expected), "") << c.name;
                EXPECT_NE(RefusalEnglish(expected), "") << c.name;
                continue;
            }
            std::string title;
            // The record holds CP949, two bytes for a Korean letter. "AB" and nine such letters
            // make 20 bytes; cutting at 19 would split the last one, so 18 bytes are saved.
            ASSERT_TRUE(Utf8ToCp949(c.saved_title, &title)) << c.name;
            EXPECT_EQ(std::string(item.title), title) << c.name;
            // Counts the zeros from the end of the title to byte 20. "A" saved over "old" must
            // give 19, so the "l" and "d" of the old title may not stay behind it.
            EXPECT_EQ(std::count(item.title + title.size(), item.title + 20, '\0'), 20 - long(title.size()))
                << c.name << ": the rest of the title is zero";
            EXPECT_EQ(item.weekday[0], 1) << c.name;
            EXPECT_EQ(item.weekday[6], 0) << c.name << ": the days given replace the old ones";
            EXPECT_EQ(item.hour, c.hour) << c.name;
            EXPECT_EQ(item.minute, c.minute) << c.name;
            EXPECT_EQ(item.duration_min, c.minutes) << c.name;
            EXPECT_EQ(item.type, 2) << c.name;
            EXPECT_EQ(item.recording, 1) << c.name;
            EXPECT_EQ(memcmp(item.reserved, before.reserved, sizeof item.reserved), 0) << c.name;
        }
    }
}

TEST(ScheduleChecks, FieldsNotGivenAreNeitherCheckedNorChanged)
{
    ScheduleItem item = Entry("ABCDEFGHIJKLMNOPQRST", 0, 99, -1, 0, {});  // damaged: no NUL, no day, no time
    // Only the length is given. The stored title, empty week and hour 99 would be refused as given
    // fields, but an edit of something else must still go through and leave them alone.
    ScheduleFields fields;
    fields.minutes = 30;
    ASSERT_EQ(ApplyScheduleFields(fields, TitleFit::kWhole, &item), ScheduleRefusal::kNone);
    EXPECT_EQ(item.duration_min, 30);
    EXPECT_EQ(std::string(item.title, 20), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(item.hour, 99);
    EXPECT_EQ(item.weekday[0], 0);
}

TEST(ScheduleChecks, AnInternetRadioUrlAsTheTableSays)
{
    for (const auto& c : check_cases::UrlCases()) {
        EXPECT_EQ(CheckScheduleUrl(c.url), c.refusal) << c.name;
        ScheduleItem item = Entry("Web", 3, 6, 0, 60, {0});
        // The filler is not zero, so the zeros counted after the URL below can only come from the
        // call. A URL of 511 bytes leaves room for just one, its NUL.
        memset(item.reserved, 0x5A, sizeof item.reserved);
        const ScheduleItem before = item;
        ScheduleFields fields;
        fields.url = c.url;
        EXPECT_EQ(ApplyScheduleFields(fields, TitleFit::kCut, &item), c.refusal) << c.name;
        if (c.refusal != ScheduleRefusal::kNone) {
            EXPECT_EQ(memcmp(&item, &before, sizeof item), 0) << c.name << ": a refusal changes nothing";
            EXPECT_STRNE(RefusalKorean(c.refusal), "") << c.name;
            EXPECT_NE(RefusalEnglish(c.refusal), "") << c.name;
            continue;
        }
        EXPECT_EQ(ScheduleUrl(item), c.url) << c.name;
        EXPECT_EQ(std::count(item.reserved + c.url.size(), item.reserved + 512, 0), 512 - long(c.url.size()))
            << c.name << ": the NUL and zeros after the URL";
    }
}

// The URL goes with type 3 only; a record's other fields and its reserved
// bytes stay as they are unless a URL is given for it.
TEST(ScheduleChecks, TheUrlAndTheTypeAreCheckedTogether)
{
    using R = ScheduleRefusal;
    const std::string url = "http://127.0.0.13/live";
    struct Case {
        const char* name;
        int32_t stored_type;
        std::string stored_url;  // in reserved, followed by 0x5A bytes after its NUL
        std::optional<int32_t> type;
        std::optional<std::string> url;
        R want;
        std::string want_url;  // what reserved holds afterwards, up to its NUL
    };
    const std::vector<Case> cases = {
        {"to type 3 with its URL", 0, "", 3, url, R::kNone, url},
        {"to type 3 with the URL the record holds", 0, url, 3, std::nullopt, R::kNone, url},
        {"to type 3 without a URL", 0, "", 3, std::nullopt, R::kNoUrl, ""},
        {"type 3 kept, the URL changed", 3, url, std::nullopt, "https://127.0.0.13/b", R::kNone, "https://127.0.0.13/b"},
        {"type 3 edited elsewhere, its URL kept", 3, url, std::nullopt, std::nullopt, R::kNone, url},
        {"a type 3 that holds no usable URL", 3, "ftp://x", std::nullopt, std::nullopt, R::kUrlNotHttp, "ftp://x"},
        {"from type 3 to radio", 3, url, 0, std::nullopt, R::kNone, url},
        {"a URL for the radio", 0, "", std::nullopt, url, R::kUrlForOtherType, ""},
        {"a URL with another type", 3, url, 1, url, R::kUrlForOtherType, url},
    };
    for (const Case& c : cases) {
        ScheduleItem item = Entry("Web", c.stored_type, 6, 0, 60, {0});
        memset(item.reserved, 0x5A, sizeof item.reserved);
        // Copies the NUL as well, so the stored URL ends there and the 0x5A bytes follow it. Those
        // bytes later tell an untouched reserved from a rewritten one.
        memcpy(item.reserved, c.stored_url.c_str(), c.stored_url.size() + 1);
        const ScheduleItem before = item;
        ScheduleFields fields;
        fields.type = c.type;
        fields.url = c.url;
        // A length goes with each case, so an accepted edit has a change to show, and an edit
        // refused for its URL or type must not store the 30 either.
        fields.minutes = 30;
        EXPECT_EQ(ApplyScheduleFields(fields, TitleFit::kWhole, &item), c.want) << c.name;
        EXPECT_EQ(ScheduleUrl(item), c.want_url) << c.name;
        if (c.want != R::kNone) {
            EXPECT_EQ(memcmp(&item, &before, sizeof item), 0) << c.name;
            continue;
        }
        EXPECT_EQ(item.type, c.type.value_or(c.stored_type)) << c.name;
        EXPECT_EQ(item.duration_min, 30) << c.name;
        // A new URL zeroes the filler behind it, so reserved differs from the copy. Going from
        // type 3 to radio gives no URL, and the old one stays in the record with its filler.
        const bool rewritten = c.url && *c.url != c.stored_url;
        EXPECT_EQ(memcmp(item.reserved, before.reserved, sizeof item.reserved) == 0, !rewritten)
            << c.name << ": reserved is rewritten only for a new URL";
    }
}
