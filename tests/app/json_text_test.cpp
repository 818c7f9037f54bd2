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
