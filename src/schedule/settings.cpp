#include "settings.h"

#include "files.h"
#include "source_types.h"
#include "text_escape.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

std::string Trim(const std::string& s)
{
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) {
        return "";
    }
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

bool StartsWithMmsScheme(const std::string& url)
{
    for (const char* scheme : {"mms://", "mmsu://", "mmst://", "mmsh://"}) {
        if (url.rfind(scheme, 0) == 0) {
            return true;
        }
    }
    return false;
}

bool IsLabelByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Letters, digits and '-' in labels of 1 to 63 bytes, no '-' at either end of
// a label, 253 bytes in all; a name ending in an all-digit label is a
// mistyped address, not a name.
bool IsHostName(const std::string& value)
{
    if (value.empty() || value.size() > 253) {
        return false;
    }
    bool last_all_digits = false;
    size_t start = 0;
    while (start <= value.size()) {
        size_t dot = value.find('.', start);
        dot = dot == std::string::npos ? value.size() : dot;
        const std::string label = value.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (char c : label) {
            if (!IsLabelByte(c)) {
                return false;
            }
        }
        last_all_digits = label.find_first_not_of("0123456789") == std::string::npos;
        start = dot + 1;
    }
    return !last_all_digits;
}

std::string CheckAddress(const std::string& value)
{
    in_addr addr{};
    const bool dotted = inet_pton(AF_INET, value.c_str(), &addr) == 1;
    return dotted || IsHostName(value) ? "" : "not a dotted IPv4 address or a host name";
}

// A '#' at the start of the line or after a blank begins a comment; one
// inside a value, as in a URL, stays.
std::string WithoutComment(const std::string& line)
{
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            return line.substr(0, i);
        }
    }
    return line;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string ParseIdentification(const std::string& value, uint8_t out[32])
{
    if (value.size() != 64) {
        return "needs exactly 64 hexadecimal digits";
    }
    uint8_t bytes[32];
    for (size_t i = 0; i < 32; ++i) {
        int hi = HexDigit(value[2 * i]);
        int lo = HexDigit(value[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return "needs exactly 64 hexadecimal digits";
        }
        bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    memcpy(out, bytes, sizeof bytes);
    return "";
}

std::string ParseYesNo(const std::string& value, bool* out)
{
    if (value != "yes" && value != "no") {
        return "needs yes or no";
    }
    *out = value == "yes";
    return "";
}

std::string ParseWholeNumber(const std::string& value, int64_t most, int64_t* out)
{
    const std::string why = "needs a whole number from 0 to " + std::to_string(most);
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
        return why;
    }
    const int64_t number = strtoll(value.c_str(), nullptr, 10);  // at most 18 digits: it fits
    if (number > most) {
        return why;
    }
    *out = number;
    return "";
}

// Applies one key; gives "" or the reason the value was refused.
std::string Apply(const std::string& key, const std::string& value, Settings* s, bool* known)
{
    *known = true;
    if (key == "radio_server_address") {
        std::string why = CheckAddress(value);
        if (why.empty()) {
            s->radio_server_address = value;
        }
        return why;
    }
    if (key == "mms_url_template_1" || key == "mms_url_template_2") {
        std::string why = CheckUrlTemplate(value);
        if (why.empty()) {
            (key == "mms_url_template_1" ? s->mms_url_template_1 : s->mms_url_template_2) = value;
        }
        return why;
    }
    if (key == "radio_client_identification") {
        return ParseIdentification(value, s->radio_client_identification);
    }
    if (key == "catch_up") {
        return ParseYesNo(value, &s->catch_up);
    }
    if (key == "late_start") {
        return ParseYesNo(value, &s->late_start);
    }
    if (key == "min_free_mb") {
        return ParseWholeNumber(value, kMostMinFreeMb, &s->min_free_mb);
    }
    if (key == "max_kbit_per_s") {
        return ParseWholeNumber(value, kMostKbitPerS, &s->max_kbit_per_s);
    }
    *known = false;
    return "unknown key";
}

}  // namespace

WriteLimits WriteLimitsOf(const Settings& settings, int32_t type)
{
    WriteLimits limits;
    limits.min_free_mb = settings.min_free_mb;
    const SourceType* row = FindSourceType(type);
    if (row != nullptr && row->kind == SourceKind::kWeb) {
        limits.max_kbit_per_s = settings.max_kbit_per_s;
    }
    return limits;
}

std::string CheckUrlTemplate(const std::string& tmpl)
{
    if (!StartsWithMmsScheme(tmpl)) {
        return "not an mms:// URL";
    }
    int conversions = 0;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] != '%') {
            continue;
        }
        if (tmpl.compare(i, 4, "%02d") != 0) {
            return "holds a % other than %02d";
        }
        ++conversions;
        i += 3;
    }
    if (conversions != 2) {
        return "needs exactly two %02d (month, day)";
    }
    if (tmpl.size() - 4 > 255) {
        return "longer than 255 bytes once filled";
    }
    return "";
}

std::string FillUrlTemplate(const std::string& tmpl, int month, int day)
{
    const int values[2] = {month, day};
    std::string out;
    int next = 0;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (next < 2 && tmpl.compare(i, 4, "%02d") == 0) {
            char digits[16];
            snprintf(digits, sizeof digits, "%02d", values[next++]);
            out += digits;
            i += 3;
        } else {
            out += tmpl[i];
        }
    }
    return out;
}

int LoadSettings(const std::string& path, Settings* settings, std::string* problems)
{
    std::vector<uint8_t> bytes;
    int error = 0;
    const FileRead result = ReadRegularFile(path, kMaxSettingsFileSize, &bytes, &error);
    if (result == FileRead::kMissing) {
        return 0;
    }
    if (result != FileRead::kRead) {
        // A folder, a FIFO or a huge file in its place, or an I/O error: say so
        // rather than run on silently with settings the user did not choose.
        *problems += path + ": cannot be read: " + FileReadProblem(result, error, kMaxSettingsFileSize) +
                     "; the built-in settings are used\n";
        return 1;
    }
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    int count = 0;
    std::string raw;
    for (int number = 1; std::getline(in, raw); ++number) {
        std::string line = Trim(WithoutComment(raw));
        if (line.empty()) {
            continue;
        }
        size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? line : Trim(line.substr(0, eq));
        std::string why;
        bool known = false;
        if (eq == std::string::npos || key.empty()) {
            why = "not a 'key = value' line";
        } else {
            why = Apply(key, Trim(line.substr(eq + 1)), settings, &known);
        }
        if (why.empty()) {
            continue;
        }
        *problems += path + ":" + std::to_string(number) + ": " + (key.empty() ? "(no key)" : EscapeText(key)) + ": " + why +
                     (known ? "; the built-in value is used\n" : "; the line is ignored\n");
        ++count;
    }
    return count;
}
