// Text from outside printed so that it cannot drive the terminal.

#include "text_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EscapeCase {
    const char* name;
    std::string in;
    std::string text;   // EscapeText
    std::string bytes;  // EscapeBytes
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class Escape : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, BothForms)
{
    EXPECT_EQ(EscapeText(GetParam().in), GetParam().text);
    EXPECT_EQ(EscapeBytes(GetParam().in), GetParam().bytes);
}

const EscapeCase kCases[] = {
    {"plain", "News at 9 - 50% \\ [x]~", "News at 9 - 50% \\ [x]~", "News at 9 - 50% \\ [x]~"},
    {"empty", "", "", ""},
    {"esc_title_sequence", "\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07", "\\x1b]0;pwned\\x07"},
    {"nul_inside", std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
    {"del", "a\x7f", "a\\x7f", "a\\x7f"},
    {"tab_newline_cr", "a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd", "a\\x09b\\x0ac\\x0dd"},
    {"c1_csi_in_utf8", "a\xc2\x9b" "2J", "a\\xc2\\x9b2J", "a\\xc2\\x9b2J"},
    {"c1_first_and_last", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f", "\\xc2\\x80\\xc2\\x9f"},
    {"latin1_supplement_stays", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9", "\\xc2\\xa0\\xc3\\xa9"},
    {"lone_c2_at_end", "a\xc2", "a\\xc2", "a\\xc2"},
    {"lone_c2_before_ascii", "\xc2" "A", "\\xc2" "A", "\\xc2" "A"},
    {"korean", "\xea\xb0\x80\xeb\x82\x98 \xeb\x89\xb4\xec\x8a\xa4", "\xea\xb0\x80\xeb\x82\x98 \xeb\x89\xb4\xec\x8a\xa4",
     "\\xea\\xb0\\x80\\xeb\\x82\\x98 \\xeb\\x89\\xb4\\xec\\x8a\\xa4"},
    {"cp949_bytes_are_not_utf8", "\xb0\xa1", "\\xb0\\xa1", "\\xb0\\xa1"},
    {"stray_continuation", "\x9b[2J", "\\x9b[2J", "\\x9b[2J"},
    {"overlong_esc", "\xc0\x9b", "\\xc0\\x9b", "\\xc0\\x9b"},
    {"cut_three_byte_sequence", "\xea\xb0", "\\xea\\xb0", "\\xea\\xb0"},
    {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
    {"four_bytes_and_past_the_last", "\xf0\x9f\x93\xbb\xf4\x90\x80\x80", "\xf0\x9f\x93\xbb\\xf4\\x90\\x80\\x80",
     "\\xf0\\x9f\\x93\\xbb\\xf4\\x90\\x80\\x80"},
    {"ff_byte", "\xff", "\\xff", "\\xff"},
};

INSTANTIATE_TEST_SUITE_P(Table, Escape, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EscapeCase>& i) { return std::string(i.param.name); });

}  // namespace
