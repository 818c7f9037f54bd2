#include "settings.h"

#include "source_types.h"
#include "platform/files.h"
#include "platform/text_escape.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

constexpr const char* kBlanks = " \t\r\n";

// The bytes [begin, end) of s without the blanks at either end.
void TrimSpan(const std::string& s, size_t* begin, size_t* end)
{
    while (*begin < *end && strchr(kBlanks, s[*begin]) != nullptr) {
        ++*begin;
    }
    while (*end > *begin && strchr(kBlanks, s[*end - 1]) != nullptr) {
        --*end;
    }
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
// inside a value, as in a URL, stays. Gives where the comment begins.
size_t CommentStart(const std::string& line)
{
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            return i;
        }
    }
    return line.size();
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
    if (key == "feed_address") {
        std::string address;
        int port = 0;
        std::string why = value.empty() ? "" : SplitListenAddress(value, &address, &port);
        if (why.empty()) {
            s->feed_address = value;
        }
        return why;
    }
    if (key == "keep_days") {
        return ParseWholeNumber(value, kMostKeepDays, &s->keep_days);
    }
    if (key == "keep_per_schedule") {
        return ParseWholeNumber(value, kMostKeepPerSchedule, &s->keep_per_schedule);
    }
    if (key == "after_recording") {
        std::vector<std::string> words;
        std::string why = SplitCommandWords(value, &words);
        if (why.empty()) {
            s->after_recording = value;
        }
        return why;
    }
    if (key == "after_recording_minutes") {
        int64_t minutes = 0;
        if (!ParseWholeNumber(value, kMostAfterRecordingMinutes, &minutes).empty() || minutes == 0) {
            return "needs a whole number from 1 to " + std::to_string(kMostAfterRecordingMinutes);
        }
        s->after_recording_minutes = minutes;
        return "";
    }
    if (key == "tidy_files") {
        return ParseYesNo(value, &s->tidy_files);
    }
    *known = false;
    return "unknown key";
}

std::string HexText(const uint8_t* bytes, size_t n)
{
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        char digits[3];
        snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

std::string YesNo(bool value)
{
    return value ? "yes" : "no";
}

constexpr SettingKey kKeys[] = {
    {"radio_server_address", [](const Settings& s) { return s.radio_server_address; }},
    {"mms_url_template_1", [](const Settings& s) { return s.mms_url_template_1; }},
    {"mms_url_template_2", [](const Settings& s) { return s.mms_url_template_2; }},
    {"radio_client_identification",
     [](const Settings& s) { return HexText(s.radio_client_identification, sizeof s.radio_client_identification); }},
    {"catch_up", [](const Settings& s) { return YesNo(s.catch_up); }},
    {"late_start", [](const Settings& s) { return YesNo(s.late_start); }},
    {"min_free_mb", [](const Settings& s) { return std::to_string(s.min_free_mb); }},
    {"max_kbit_per_s", [](const Settings& s) { return std::to_string(s.max_kbit_per_s); }},
    {"feed_address", [](const Settings& s) { return s.feed_address; }},
    {"keep_days", [](const Settings& s) { return std::to_string(s.keep_days); }},
    {"keep_per_schedule", [](const Settings& s) { return std::to_string(s.keep_per_schedule); }},
    {"after_recording", [](const Settings& s) { return s.after_recording; }},
    {"after_recording_minutes", [](const Settings& s) { return std::to_string(s.after_recording_minutes); }},
    {"tidy_files", [](const Settings& s) { return YesNo(s.tidy_files); }},
};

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

SettingLine SplitSettingLine(const std::string& line)
{
    SettingLine split;
    size_t begin = 0;
    size_t end = CommentStart(line);
    TrimSpan(line, &begin, &end);
    if (begin == end) {
        return split;
    }
    split.blank = false;
    const size_t eq = line.find('=', begin);
    if (eq == std::string::npos || eq >= end) {
        split.key = line.substr(begin, end - begin);
        return split;
    }
    size_t key_end = eq;
    TrimSpan(line, &begin, &key_end);
    split.key = line.substr(begin, key_end - begin);
    split.has_key = !split.key.empty();
    split.value_begin = eq + 1;
    split.value_end = end;
    TrimSpan(line, &split.value_begin, &split.value_end);
    return split;
}

std::span<const SettingKey> SettingKeys()
{
    return kKeys;
}

std::string CheckSetting(const std::string& key, const std::string& value)
{
    Settings scratch;
    bool known = false;
    return Apply(key, value, &scratch, &known);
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
        const SettingLine line = SplitSettingLine(raw);
        if (line.blank) {
            continue;
        }
        const std::string& key = line.key;
        std::string why;
        bool known = false;
        if (!line.has_key) {
            why = "not a 'key = value' line";
        } else {
            why = Apply(key, raw.substr(line.value_begin, line.value_end - line.value_begin), settings, &known);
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

std::string SplitListenAddress(const std::string& value, std::string* address, int* port)
{
    const std::string why = "needs ADDRESS:PORT: a dotted IPv4 address or [IPv6], and a port from 1 to 65535";
    const size_t colon = value.rfind(':');
    if (colon == std::string::npos || colon + 1 == value.size() || colon + 6 < value.size()) {
        return why;
    }
    const std::string digits = value.substr(colon + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) {
        return why;
    }
    const int number = atoi(digits.c_str());
    std::string host = value.substr(0, colon);
    in_addr v4{};
    in6_addr v6{};
    bool good = false;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        good = inet_pton(AF_INET6, host.c_str(), &v6) == 1;
    } else {
        good = inet_pton(AF_INET, host.c_str(), &v4) == 1;
    }
    if (!good || number < 1 || number > 65535) {
        return why;
    }
    *address = host;
    *port = number;
    return "";
}

std::string SplitCommandWords(const std::string& value, std::vector<std::string>* words)
{
    words->clear();
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                word += c;
            }
        } else if (quote == '"') {
            if (c == '"') {
                quote = 0;
            } else if (c == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\')) {
                word += value[++i];
            } else {
                word += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (in_word) {
                words->push_back(word);
                word.clear();
                in_word = false;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote != 0) {
        words->clear();
        return std::string("a quote ") + quote + " is not closed";
    }
    if (in_word) {
        words->push_back(word);
    }
    return "";
}
