#pragma once

#include <string>
#include <vector>

// A QR code of a text: size × size modules, true for dark, with no quiet zone.
struct QrCode {
    int size = 0;
    std::vector<bool> dark;  // row by row
    bool Dark(int x, int y) const { return dark[static_cast<size_t>(y) * size + x]; }
};

// The code of text at error correction level M; size 0 when the text does not fit.
QrCode MakeQrCode(const std::string& text);

// The code for a terminal: two rows of modules per line in half blocks, with
// a quiet zone of two modules, light on a dark terminal's background.
std::string QrTerminalText(const QrCode& code);

// The code as an SVG image (one path, a quiet zone of four modules), to be put
// inline in a page: it loads nothing.
std::string QrSvg(const QrCode& code);
