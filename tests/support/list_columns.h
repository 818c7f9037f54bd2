#pragma once

// `list` lines up its columns with blanks; the tests read its cells back.

#include <string>

namespace list_columns {

// Each line of out with its columns (two blanks or more apart) joined by tabs.
inline std::string Tabbed(const std::string& out)
{
    std::string text;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == ' ' && i + 1 < out.size() && out[i + 1] == ' ') {
            text += '\t';
            while (i + 1 < out.size() && out[i + 1] == ' ') {
                ++i;
            }
        } else {
            text += out[i];
        }
    }
    return text;
}

}  // namespace list_columns
