// Output names: the CP949 form, its file-system form, and the choice of a
// free file so that no recording empties another.

#include "output_names.h"
#include "schedule_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>

using namespace fixtures;

TEST(OutputName, Cp949BytesOfEachType)
{
    const ScheduleItem radio = Entry("Ketrim", 0, 6, 0, 60, {0});
    EXPECT_EQ(OutputNameCp949(radio, 2009, 3, 3), "Ketrim_2009\xB3\xE2_03\xBF\xF9_03\xC0\xCF.mp3");
    const ScheduleItem first = Entry("Orvan", 1, 6, 0, 60, {0});
    EXPECT_EQ(OutputNameCp949(first, 2009, 12, 31), "Orvan_2009\xB3\xE2_12\xBF\xF9_31\xC0\xCF.asf");
    const ScheduleItem second = Entry("B", 2, 6, 0, 60, {0});
    EXPECT_EQ(OutputNameCp949(second, 0, 0, 0), "B_0000\xB3\xE2_00\xBF\xF9_00\xC0\xCF.asf");
    EXPECT_EQ(OutputNameCp949(Entry("X", 3, 6, 0, 60, {0}), 2009, 3, 3), "");
    EXPECT_EQ(OutputNameCp949(Entry("X", -1, 6, 0, 60, {0}), 2009, 3, 3), "");
}

TEST(OutputName, NineteenByteTitleGivesFortyBytes)
{
    const ScheduleItem item = Entry("1234567890123456789", 0, 6, 0, 60, {0});
    EXPECT_EQ(OutputNameCp949(item, 2009, 3, 3).size(), 40u);
}

TEST(OutputName, TitleWithoutNulStopsAtTwentyBytes)
{
    ScheduleItem item = Entry("", 0, 0x41, 0x42, 0x43, {0});  // 'A', 'B', 'C' right after the title
    memcpy(item.title, "TTTTTTTTTTTTTTTTTTTT", 20);
    EXPECT_EQ(OutputNameCp949(item, 2009, 3, 3), "TTTTTTTTTTTTTTTTTTTT_2009\xB3\xE2_03\xBF\xF9_03\xC0\xCF.mp3");
}

struct FsCase {
    std::string cp949;
    std::string want;
};

TEST(OutputName, FileSystemNames)
{
    const std::vector<FsCase> cases = {
        {"Ketrim.mp3", "Ketrim.mp3"},
        {"\xB3\xEC\xC8\xAD.mp3", "\xEB\x85\xB9\xED\x99\x94.mp3"},
        {"a/b/c.mp3", "a_b_c.mp3"},
        {std::string("a\0b", 3), "a_b"},
        {"\xFF\xFE.mp3", "__.mp3"},
        {".", "_."},
        {"..", "_.."},
        {"", "_"},
        {"/", "_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileSystemName(c.cp949), c.want) << c.cp949;
    }
}

TEST(OutputName, JoinPath)
{
    EXPECT_EQ(JoinPath(".", "a.mp3"), "a.mp3");
    EXPECT_EQ(JoinPath("", "a.mp3"), "a.mp3");
    EXPECT_EQ(JoinPath("/srv/rec", "a.mp3"), "/srv/rec/a.mp3");
    EXPECT_EQ(JoinPath("/srv/rec/", "a.mp3"), "/srv/rec/a.mp3");
}

class Claim : public ::testing::Test {
protected:
    void Fill(const std::string& name, const std::string& bytes)
    {
        WriteBytes(dir.File(name), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    int ClaimName(const std::string& name, const std::set<std::string>& held = {})
    {
        chosen.clear();
        why.clear();
        return ClaimOutputFile(dir.Path(), name, held, &chosen, &why);
    }
    TempDir dir;
    std::string chosen;
    std::string why;
};

TEST_F(Claim, NewNameIsCreated)
{
    ASSERT_EQ(ClaimName("k.mp3"), 0);
    EXPECT_EQ(chosen, "k.mp3");
    EXPECT_EQ(SizeOf(dir.File("k.mp3")), 0);
}

TEST_F(Claim, EmptyFileIsTakenAsItIs)
{
    Fill("k.mp3", "");
    ASSERT_EQ(ClaimName("k.mp3"), 0);
    EXPECT_EQ(chosen, "k.mp3");
}

TEST_F(Claim, FileWithDataGetsTheNextNumberAndKeepsItsData)
{
    Fill("k.mp3", "old");
    Fill("k_2.mp3", "old too");
    ASSERT_EQ(ClaimName("k.mp3"), 0);
    EXPECT_EQ(chosen, "k_3.mp3");
    EXPECT_EQ(ReadAll(dir.File("k.mp3")).size(), 3u);
    EXPECT_EQ(ReadAll(dir.File("k_2.mp3")).size(), 7u);
}

TEST_F(Claim, HeldNamesAreSkippedEvenWhenEmpty)
{
    Fill("k.mp3", "");
    ASSERT_EQ(ClaimName("k.mp3", {"k.mp3", "k_2.mp3"}), 0);
    EXPECT_EQ(chosen, "k_3.mp3");
}

TEST_F(Claim, ADirectoryInTheWayIsSkipped)
{
    ASSERT_EQ(mkdir(dir.File("k.mp3").c_str(), 0755), 0);
    ASSERT_EQ(ClaimName("k.mp3"), 0);
    EXPECT_EQ(chosen, "k_2.mp3");
}

TEST_F(Claim, NameWithoutExtensionIsNumberedAtTheEnd)
{
    Fill("plain", "x");
    ASSERT_EQ(ClaimName("plain"), 0);
    EXPECT_EQ(chosen, "plain_2");
}

TEST_F(Claim, StopsAt999)
{
    Fill("k.mp3", "x");
    for (int n = 2; n <= 998; ++n) {
        Fill("k_" + std::to_string(n) + ".mp3", "x");
    }
    ASSERT_EQ(ClaimName("k.mp3"), 0);
    EXPECT_EQ(chosen, "k_999.mp3");
    Fill("k_999.mp3", "x");
    EXPECT_EQ(ClaimName("k.mp3"), -1);
    EXPECT_NE(why.find("k_999.mp3"), std::string::npos) << why;
    EXPECT_FALSE(Exists(dir.File("k_1000.mp3")));
}

TEST_F(Claim, MissingFolderIsAnError)
{
    std::string chosen_name;
    std::string reason;
    EXPECT_EQ(ClaimOutputFile(dir.File("nope"), "k.mp3", {}, &chosen_name, &reason), -1);
    EXPECT_NE(reason.find("cannot create"), std::string::npos) << reason;
}
