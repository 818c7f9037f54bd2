#include "markup.h"

#include "platform/text_escape.h"

namespace {

// Printable ASCII that stands for itself in markup, and the blanks XML keeps.
bool IsPlain(unsigned char c)
{
    return (c >= 0x20 && c < 0x7f && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'') || c == '\t' ||
           c == '\n' || c == '\r';
}

}  // namespace

std::string EscapeMarkup(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // A feed is mostly plain ASCII: copied a run at a time.
        size_t plain = i;
        while (plain < text.size() && IsPlain(static_cast<unsigned char>(text[plain]))) {
            ++plain;
        }
        out.append(text.substr(i, plain - i));
        i = plain;
        if (i == text.size()) {
            break;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : Utf8SequenceLength(text, i);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if (length == 0 || c < 0x20) {
                out += "\xEF\xBF\xBD";  // no valid UTF-8, or a control XML 1.0 cannot carry
                i += 1;
                continue;
            }
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}
