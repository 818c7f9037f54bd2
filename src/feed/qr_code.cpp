#include "qr_code.h"

#include <qrencode.h>

QrCode MakeQrCode(const std::string& text)
{
    QrCode code;
    QRcode* made = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
    if (made == nullptr) {
        return code;
    }
    code.size = made->width;
    code.dark.resize(static_cast<size_t>(made->width) * made->width);
    for (size_t i = 0; i < code.dark.size(); ++i) {
        code.dark[i] = (made->data[i] & 1) != 0;
    }
    QRcode_free(made);
    return code;
}

std::string QrTerminalText(const QrCode& code)
{
    constexpr int kQuiet = 2;
    // Dark modules stay the terminal's background, light ones are drawn:
    // scanners read the light-on-dark picture of a dark terminal as well.
    auto light = [&](int x, int y) {
        return x < 0 || y < 0 || x >= code.size || y >= code.size || !code.Dark(x, y);
    };
    std::string text;
    for (int y = -kQuiet; y < code.size + kQuiet; y += 2) {
        for (int x = -kQuiet; x < code.size + kQuiet; ++x) {
            const bool top = light(x, y);
            const bool bottom = y + 1 < code.size + kQuiet && light(x, y + 1);
            text += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        text += '\n';
    }
    return text;
}

std::string QrSvg(const QrCode& code)
{
    constexpr int kQuiet = 4;
    const std::string side = std::to_string(code.size + 2 * kQuiet);
    std::string path;
    for (int y = 0; y < code.size; ++y) {
        for (int x = 0; x < code.size; ++x) {
            if (code.Dark(x, y)) {
                path += "M" + std::to_string(x + kQuiet) + " " + std::to_string(y + kQuiet) + "h1v1h-1z";
            }
        }
    }
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
           "\" shape-rendering=\"crispEdges\"><rect width=\"" + side + "\" height=\"" + side +
           "\" fill=\"#fff\"/><path fill=\"#000\" d=\"" + path + "\"/></svg>";
}
