// The texts of one row of the schedule list.

#include "schedule_fixtures.h"
#include "schedule_row.h"

#include <gtest/gtest.h>

using namespace fixtures;

// Checks the texts that one schedule record gives for its row in the list: the number counted from
// one, the CP949 title as UTF-8, the days from Monday on, the start, the length, and yes or no for
// the two marks. Damaged records must still give a row, with their numbers shown as they are
// stored.
TEST(ScheduleRow, CellsOfAnEntry)
{
    ScheduleItem item = Entry("\xB3\xEC\xC8\xAD", 1, 5, 40, 20, {0, 2, 6});  // 녹화
    item.recording = 1;
    const auto cells = ScheduleRowTexts(0, item);
    EXPECT_EQ(cells[0], "1");
    EXPECT_EQ(cells[1], "\xEB\x85\xB9\xED\x99\x94");
    EXPECT_EQ(cells[2], "\xEC\x9B\x94\xEC\x88\x98\xEC\x9D\xBC");  // 월수일
    EXPECT_EQ(cells[3], "05:40");
    EXPECT_EQ(cells[4], "20\xEB\xB6\x84");                        // 20분
    EXPECT_EQ(cells[5], "\xEC\x98\x88");                          // 예
    EXPECT_EQ(cells[6], "\xEC\x98\x88");
}

TEST(ScheduleRow, StoredValuesOutOfRangeAreShownAsStored)
{
    ScheduleItem item = Entry("", 0, 24, -1, -5, {});
    memcpy(item.title, "ABCDEFGHIJKLMNOPQRST", 20);  // no NUL; the hour follows
    // Entry leaves recording at 0, so both marks now read no.
    item.enabled = 0;
    const auto cells = ScheduleRowTexts(9, item);
    EXPECT_EQ(cells[0], "10");
    EXPECT_EQ(cells[1], "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(cells[2], "");
    EXPECT_EQ(cells[3], "24:-1");
    EXPECT_EQ(cells[4], "-5\xEB\xB6\x84");
    EXPECT_EQ(cells[5], "\xEC\x95\x84\xEB\x8B\x88\xEC\x98\xA4");  // 아니오
    EXPECT_EQ(cells[6], "\xEC\x95\x84\xEB\x8B\x88\xEC\x98\xA4");
}

TEST(ScheduleRow, BadTitleBytesDoNotStopTheRow)
{
    // The literal is split because b is a hex digit and would be taken into the \xFF escape.
    ScheduleItem item = Entry("a\xFF" "b", 0, 1, 2, 3, {});
    EXPECT_EQ(ScheduleRowTexts(0, item)[1], "a?b");
}
