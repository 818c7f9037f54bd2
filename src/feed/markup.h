#pragma once

#include <string>
#include <string_view>

// Text for XML and HTML, between tags or inside a quoted attribute: & < > " '
// as entities, a byte that is no valid UTF-8 and a control character that
// XML 1.0 cannot carry as U+FFFD, so no title or server text can end an
// element, open a new one or make the document unreadable.
std::string EscapeMarkup(std::string_view text);
