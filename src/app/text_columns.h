#pragma once

#include <string>
#include <vector>

// The columns a UTF-8 text takes on a terminal: Hangul syllables and leading
// jamo, the CJK ideographs and the other East Asian wide forms take two, the
// vowel and final jamo that join a syllable none, every other character (or
// byte that is not UTF-8) one.
int DisplayWidth(const std::string& text);

// The text cut to at most width columns, at a character's end; a text that
// is cut ends in "…".
std::string CutToWidth(const std::string& text, int width);

// The rows as lines, each column padded with spaces to its widest cell and
// two spaces from the next; the last column is not padded and, with a
// max_width above 0, cut so that no line is wider.
std::string AlignedColumns(const std::vector<std::vector<std::string>>& rows, int max_width = 0);
