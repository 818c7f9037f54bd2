// Columns on a terminal by display width: list's and history's.
#include "history.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "text_columns.h"

#include <gtest/gtest.h>

namespace {

TEST(TextColumns, HangulAndCjkAreTwoColumnsWide)
{
    // Widths are terminal columns, not bytes or characters: "녹화분량(분)" is five syllables of two
    // columns and two parentheses of one, 12 in all. Bytes that do not form a whole UTF-8
    // character count one column each.
    const struct {
        std::string text;
        int width;
    } cases[] = {
        {"", 0},
        {"Orvan_Drill", 11},
        {"타이틀", 6},
        {"월화수목금토", 12},
        {"녹화분량(분)", 12},
        {"漢字", 4},
        {"\xE1\x84\x80\xE1\x85\xA1", 2},  // a leading jamo and the vowel joined to it
        {"ㄱ", 2},                          // a compatibility jamo
        {"é", 1},
        {"\xB3\xEC", 2},  // CP949 bytes, not UTF-8: one column each
        {"\xEA\xB0", 2},  // a character cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
    }
}

TEST(TextColumns, ACutEndsAtACharacterWithAnEllipsis)
{
    // The ellipsis takes one column of the width. For "새벽기도 방송" in 6, five columns are left, two
    // syllables fill four of them, and a third would not fit.
    const struct {
        std::string text;
        int width;
        std::string cut;
    } cases[] = {
        {"abc", 3, "abc"}, {"abcd", 3, "ab…"}, {"새벽기도 방송", 6, "새벽…"}, {"새벽기도", 8, "새벽기도"},
        {"새벽", 2, "…"},  {"abc", 1, "…"},     {"abc", 0, ""},               {"", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CutToWidth(c.text, c.width), c.cut) << c.text << " in " << c.width;
        // Not an equality, because a wide character that does not fit leaves a column unused: the
        // cut above is only 5 wide.
        EXPECT_LE(DisplayWidth(CutToWidth(c.text, c.width)), c.width) << c.text;
    }
}

TEST(TextColumns, ColumnsLineUpByWidthAndTheLastIsCutToFit)
{
    const std::vector<std::vector<std::string>> rows = {
        {"ID", "타이틀", "소스"}, {"1", "Orvan_Drill", "127.0.0.1"}, {"12", "새벽기도", ""}};
    // Each column is as wide as its widest cell plus two spaces, and a row with an empty last cell
    // gets no trailing spaces.
    EXPECT_EQ(AlignedColumns(rows), "ID  타이틀       소스\n"
                                    "1   Orvan_Drill  127.0.0.1\n"
                                    "12  새벽기도\n");
    // The first two columns take 4 and 13, so 4 of the 21 are left for the last: "127" and the
    // ellipsis.
    EXPECT_EQ(AlignedColumns(rows, 21), "ID  타이틀       소스\n"
                                        "1   Orvan_Drill  127…\n"
                                        "12  새벽기도\n");
}

// `history` in 80 columns by default; --wide keeps every field whole.
TEST(HistoryCommandColumns, FitsEightyColumnsUnlessWide)
{
    test_support::TempDir dir;
    RecordingHistory history(dir.Path());
    HistoryRecord r;
    r.id = "1-1-1";
    r.kind = "scheduled";
    r.title = "새벽기도";
    r.type = 1;
    r.date = "2026-12-24";
    r.source = "mms://127.0.0.19/a_1224.asf";
    r.file = dir.File("새벽기도_2026년_12월_24일.asf");
    r.start = "2026-12-24T05:05:00+09:00";
    std::string why;
    ASSERT_TRUE(history.Started(r, &why)) << why;
    r.end = "2026-12-24T05:50:00+09:00";
    // 3 MB and 200 KB is 3.195 MB, shown as 3.2.
    r.bytes = 3 * 1024 * 1024 + 200 * 1024;
    r.outcome = "failed";
    r.reason = "the server stopped answering after a long time and this reason goes on beyond any terminal's width "
               "(127.0.0.19:1755)";
    ASSERT_TRUE(history.Ended(r, &why)) << why;

    const test_support::RunResult shown =
        test_support::RunProgram({MMS_PROGRAM, "--dir", dir.Path(), "history"}, dir.File("short"));
    ASSERT_EQ(shown.status, 0) << shown.err;
    const size_t nl = shown.out.find('\n');
    ASSERT_NE(nl, std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.substr(0, nl), "date              title     outcome  size    reason");
    const std::string row = shown.out.substr(nl + 1);
    EXPECT_EQ(row.rfind("2026-12-24 05:05  새벽기도  failed   3.2 MB  the server stopped answering", 0), 0u) << row;
    // The newline is left out of the width.
    EXPECT_EQ(DisplayWidth(row.substr(0, row.size() - 1)), 80) << row;
    // The ellipsis is three bytes in UTF-8 and the newline one, hence 4.
    EXPECT_EQ(row.substr(row.size() - 4), "…\n") << row;

    const test_support::RunResult wide =
        test_support::RunProgram({MMS_PROGRAM, "--dir", dir.Path(), "history", "--wide"}, dir.File("wide"));
    ASSERT_EQ(wide.status, 0) << wide.err;
    // --wide separates the fields with tabs and gives the size as the plain byte count, 3350528.
    EXPECT_NE(wide.out.find("\t" + r.file + "\t" + std::to_string(r.bytes) + "\tfailed\t" + r.reason + "\t"),
              std::string::npos)
        << wide.out;
}

}  // namespace
