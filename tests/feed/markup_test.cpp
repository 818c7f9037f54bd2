// Text in the feeds and the page: nothing a title holds can end an element
// or make the document unreadable.

#include "markup.h"

#include <gtest/gtest.h>

TEST(Markup, EscapesWhatMarkupReadsAndReplacesWhatItCannotCarry)
{
    struct Case {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"Ketrim — 2026년 12월 25일", "Ketrim — 2026년 12월 25일"},
        {"a</title><script>x</script>", "a&lt;/title&gt;&lt;script&gt;x&lt;/script&gt;"},
        {"\"q\" & 'a'", "&quot;q&quot; &amp; &#39;a&#39;"},
        {"tab\tnew\nline\rend\x7f", "tab\tnew\nline\rend\x7f"},
        {std::string("nul\0bell\x07", 9), "nul\xEF\xBF\xBD" "bell\xEF\xBF\xBD"},
        {"cut \xEA\xB0", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"stray \x80 and overlong \xC0\xAF", "stray \xEF\xBF\xBD and overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"]]>", "]]&gt;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeMarkup(c.text), c.escaped) << c.text;
    }
}
