// Strings in the JSON that list --json and history --json print.

#include "json_text.h"

#include <gtest/gtest.h>

TEST(JsonText, EscapesWhatJsonAndATerminalNeed)
{
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
        {"tab\tnew\nline", "\"tab\\u0009new\\u000aline\""},
        {"\x1b[2J", "\"\\u001b[2J\""},
        {"del\x7f", "\"del\\u007f\""},
        {"c1 \xc2\x9b end", "\"c1 \\u009b end\""},
        {"\xec\x95\x88\xeb\x85\x95", "\"\xec\x95\x88\xeb\x85\x95\""},  // Korean stays as it is
        {"\xc2\xa0", "\"\xc2\xa0\""},  // a C2 that starts no control
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonString(c.text), c.json) << c.text;
    }
}

TEST(JsonText, BytesThatAreNotUtf8BecomeTheReplacementCharacter)
{
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"\xb3\xec", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // CP949
        {"a\xc0\xafz", "\"a\xef\xbf\xbd\xef\xbf\xbdz\""},   // an overlong slash
        {"cut \xec\x95", "\"cut \xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
        {"\xc2\"", "\"\xef\xbf\xbd\\\"\""},  // a cut sequence does not hide the quote
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonString(c.text), c.json) << c.text;
    }
}

TEST(JsonText, TheRawBytesFieldIsThereOnlyForTextThatIsNotUtf8)
{
    EXPECT_EQ(JsonRawBytesField("file", "/tmp/\xec\x95\x88.mp3"), "");
    EXPECT_EQ(JsonRawBytesField("file", ""), "");
    EXPECT_EQ(JsonRawBytesField("file", "/a\xb3\xec"), ", \"file_bytes\": \"2f61b3ec\"");
    EXPECT_EQ(JsonRawBytesField("url", std::string("\xff\x00\x7f", 3)), ", \"url_bytes\": \"ff007f\"");
}
