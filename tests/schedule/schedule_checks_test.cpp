// The checks a schedule passes before the editor or a command saves it.

#include "cp949.h"
#include "schedule_check_cases.h"
#include "schedule_fixtures.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

ScheduleFields FieldsOf(const check_cases::CheckCase& c)
{
    ScheduleFields fields;
    fields.title = c.title;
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
            ScheduleItem item = Entry("old", 2, 1, 2, 3, {6});
            for (size_t i = 0; i < sizeof item.reserved; ++i) {
                item.reserved[i] = static_cast<uint8_t>(i);
            }
            item.recording = 1;
            const ScheduleItem before = item;
            const ScheduleRefusal expected = fit == TitleFit::kCut ? c.editor : c.command;
            EXPECT_EQ(ApplyScheduleFields(FieldsOf(c), fit, &item), expected) << c.name;
            if (expected != ScheduleRefusal::kNone) {
                EXPECT_EQ(memcmp(&item, &before, sizeof item), 0) << c.name << ": a refusal changes nothing";
                EXPECT_STRNE(RefusalKorean(expected), "") << c.name;
                EXPECT_NE(RefusalEnglish(expected), "") << c.name;
                continue;
            }
            std::string title;
            ASSERT_TRUE(Utf8ToCp949(c.saved_title, &title)) << c.name;
            EXPECT_EQ(std::string(item.title), title) << c.name;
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
    ScheduleFields fields;
    fields.minutes = 30;
    ASSERT_EQ(ApplyScheduleFields(fields, TitleFit::kWhole, &item), ScheduleRefusal::kNone);
    EXPECT_EQ(item.duration_min, 30);
    EXPECT_EQ(std::string(item.title, 20), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(item.hour, 99);
    EXPECT_EQ(item.weekday[0], 0);
}
