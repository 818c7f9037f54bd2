#include "settings_file.h"

#include "edit_lock.h"
#include "settings.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kEditLockWaitMs = 5000;
constexpr mode_t kNewFileMode = 0644;

struct Line {
    size_t begin;  // in the text
    size_t end;    // before its line end
};

std::vector<Line> LinesOf(const std::string& text)
{
    std::vector<Line> lines;
    for (size_t begin = 0; begin < text.size();) {
        const size_t nl = text.find('\n', begin);
        const size_t end = nl == std::string::npos ? text.size() : nl;
        lines.push_back({begin, end});
        begin = end + 1;
    }
    return lines;
}

// The line end the file uses, by its first line.
std::string LineEndOf(const std::string& text)
{
    const size_t nl = text.find('\n');
    return nl != std::string::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

// Whether "key = value" reads back as that value.
bool Writable(const SettingChange& change)
{
    const std::string line = change.key + " = " + change.value;
    const SettingLine split = SplitSettingLine(line);
    return change.value.find_first_of("\r\n") == std::string::npos && split.has_key && split.key == change.key &&
           line.substr(split.value_begin, split.value_end - split.value_begin) == change.value;
}

std::string CheckChanges(const std::vector<SettingChange>& changes)
{
    for (const SettingChange& change : changes) {
        if (const std::string why = CheckSetting(change.key, change.value); !why.empty()) {
            return change.key + ": " + why;
        }
        if (!Writable(change)) {
            return change.key + ": cannot be written as one value (a blank before '#' begins a comment)";
        }
    }
    return "";
}

}  // namespace

std::string ChangeSettingsText(const std::string& text, const std::vector<SettingChange>& changes)
{
    const std::vector<Line> lines = LinesOf(text);
    std::string out = text;
    std::string appended;
    // From the end, so that the offsets of the lines before stay good.
    std::vector<std::pair<Line, const SettingChange*>> edits;
    for (const SettingChange& change : changes) {
        bool found = false;
        for (size_t i = lines.size(); i-- > 0 && !found;) {
            const std::string raw = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
            const SettingLine split = SplitSettingLine(raw);
            if (split.has_key && split.key == change.key) {
                edits.push_back({{lines[i].begin + split.value_begin, lines[i].begin + split.value_end}, &change});
                found = true;
            }
        }
        if (!found) {
            appended += change.key + " = " + change.value + LineEndOf(text);
        }
    }
    std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a.first.begin > b.first.begin; });
    for (const auto& [span, change] : edits) {
        out.replace(span.begin, span.end - span.begin, change->value);
    }
    if (!appended.empty() && !out.empty() && out.back() != '\n') {
        out += LineEndOf(text);
    }
    return out + appended;
}

std::string SaveSettingsChanges(const std::string& dir, const std::vector<SettingChange>& changes)
{
    if (std::string refused = CheckChanges(changes); !refused.empty()) {
        return refused;
    }
    const std::string path = JoinPath(dir, kSettingsFileName);
    EditLock lock;
    std::string why;
    if (lock.Acquire(dir, kEditLockWaitMs, &why) != 0) {
        return "cannot change " + path + ": " + why;
    }
    std::vector<uint8_t> bytes;
    int error = 0;
    const FileRead read = ReadRegularFile(path, kMaxSettingsFileSize, &bytes, &error);
    if (read != FileRead::kRead && read != FileRead::kMissing) {
        return "cannot change " + path + ": " + FileReadProblem(read, error, kMaxSettingsFileSize);
    }
    const std::string text = ChangeSettingsText(std::string(bytes.begin(), bytes.end()), changes);
    if (const int failed = WriteFileAtomically(path, path + ".tmp", {text.begin(), text.end()}, kNewFileMode);
        failed != 0) {
        return "cannot write " + path + ": " + strerror(failed);
    }
    return "";
}
