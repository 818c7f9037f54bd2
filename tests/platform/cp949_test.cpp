// The CP949 codec: known byte forms, refusal of bad input, and the lossy form
// the file names use.

#include "cp949.h"

#include <gtest/gtest.h>

TEST(Cp949, KnownTextBothWays)
{
    struct Pair {
        std::string cp949;
        std::string utf8;
    };
    const std::vector<Pair> pairs = {
        {"", ""},
        {"Ketrim_2009", "Ketrim_2009"},
        {"\xB3\xE2\xBF\xF9\xC0\xCF", "\xEB\x85\x84\xEC\x9B\x94\xEC\x9D\xBC"},  // 년월일
        {"\xB3\xEC\xC8\xAD\xC1\xDF", "\xEB\x85\xB9\xED\x99\x94\xEC\xA4\x91"},  // 녹화중
        {"\xC1\xBE\xB7\xE1", "\xEC\xA2\x85\xEB\xA3\x8C"},                      // 종료
        {"\x81\x41", "\xEA\xB0\x82"},  // 갂: beyond the KS X 1001 set, in CP949's extension
    };
    for (const auto& p : pairs) {
        std::string out = "unchanged";
        ASSERT_TRUE(Cp949ToUtf8(p.cp949, &out)) << p.utf8;
        EXPECT_EQ(out, p.utf8);
        out = "unchanged";
        ASSERT_TRUE(Utf8ToCp949(p.utf8, &out)) << p.utf8;
        EXPECT_EQ(out, p.cp949);
    }
}

TEST(Cp949, LongTextCrossesTheInnerBuffer)
{
    std::string cp949;
    std::string utf8;
    for (int i = 0; i < 500; ++i) {
        cp949 += "\xB3\xEC";
        utf8 += "\xEB\x85\xB9";
    }
    std::string out;
    ASSERT_TRUE(Cp949ToUtf8(cp949, &out));
    EXPECT_EQ(out, utf8);
}

TEST(Cp949, BadInputIsRefusedAndOutputLeftAlone)
{
    for (const std::string& bad : {std::string("\xFF"), std::string("ab\xB3"), std::string("\xB3\x20")}) {
        std::string out = "unchanged";
        EXPECT_FALSE(Cp949ToUtf8(bad, &out)) << bad;
        EXPECT_EQ(out, "unchanged");
    }
    for (const std::string& bad : {std::string("\xEB\x85"), std::string("\xC3\x28"), std::string("\xF0\x9F\x98\x80")}) {
        std::string out = "unchanged";
        EXPECT_FALSE(Utf8ToCp949(bad, &out)) << bad;  // broken UTF-8, or no CP949 form (an emoji)
        EXPECT_EQ(out, "unchanged");
    }
}

TEST(Cp949, LossyReplacesOnlyWhatDoesNotConvert)
{
    EXPECT_EQ(Cp949ToUtf8Lossy("a\xFF" "b", '_'), "a_b");
    EXPECT_EQ(Cp949ToUtf8Lossy("\xB3\xEC\xFF\xB3\xEC", '?'), "\xEB\x85\xB9?\xEB\x85\xB9");
    EXPECT_EQ(Cp949ToUtf8Lossy("\xFF\xFF", '_'), "__");
    EXPECT_EQ(Cp949ToUtf8Lossy("end\xB3", '_'), "end_");  // a lead byte cut off at the end
    EXPECT_EQ(Cp949ToUtf8Lossy("", '_'), "");
}
