#include "after_recording.h"

#include "settings.h"

#include <vector>

namespace {

// How much of the command's output the history keeps.
constexpr size_t kOutputShown = 300;

// word with each placeholder replaced once, left to right: what a
// replacement brings in is never looked at again.
std::string FillWord(const std::string& word, const HistoryRecord& r)
{
    const std::pair<const char*, const std::string*> fills[] = {
        {"{file}", &r.file}, {"{title}", &r.title}, {"{date}", &r.date}, {"{outcome}", &r.outcome}};
    std::string out;
    size_t i = 0;
    while (i < word.size()) {
        bool filled = false;
        for (const auto& [name, value] : fills) {
            if (word.compare(i, std::char_traits<char>::length(name), name) == 0) {
                out += *value;
                i += std::char_traits<char>::length(name);
                filled = true;
                break;
            }
        }
        if (!filled) {
            out += word[i++];
        }
    }
    return out;
}

// The output as one line of a reason: its first part, lines joined by " / ".
std::string OutputPart(const std::string& output)
{
    std::string part;
    for (char c : output.substr(0, kOutputShown)) {
        if (c == '\n' || c == '\r') {
            if (!part.empty() && part.back() != ' ') {
                part += " / ";
            }
        } else {
            part += c == '\t' ? ' ' : c;
        }
    }
    while (!part.empty() && (part.back() == ' ' || part.back() == '/')) {
        part.pop_back();
    }
    return output.size() > kOutputShown ? part + " …" : part;
}

}  // namespace

bool AfterRecordingCommand(const std::string& setting, const HistoryRecord& ended, ChildCommand* command,
                           std::string* why)
{
    std::vector<std::string> words;
    *why = SplitCommandWords(setting, &words);
    if (!why->empty()) {
        return false;
    }
    if (words.empty()) {
        *why = "no program is named";
        return false;
    }
    command->argv.clear();
    for (const std::string& word : words) {
        command->argv.push_back(FillWord(word, ended));
    }
    command->extra_env = {
        "MMS_RECORDING_FILE=" + ended.file,       "MMS_RECORDING_TITLE=" + ended.title,
        "MMS_RECORDING_DATE=" + ended.date,       "MMS_RECORDING_OUTCOME=" + ended.outcome,
        "MMS_RECORDING_REASON=" + ended.reason,   "MMS_RECORDING_TYPE=" + std::to_string(ended.type),
        "MMS_RECORDING_KIND=" + ended.kind,       "MMS_RECORDING_SOURCE=" + ended.source,
        "MMS_RECORDING_START=" + ended.start,     "MMS_RECORDING_END=" + ended.end,
        "MMS_RECORDING_BYTES=" + std::to_string(ended.bytes), "MMS_RECORDING_ID=" + ended.id,
    };
    return true;
}

std::string RunAfterRecording(const std::string& setting, const HistoryRecord& ended, int64_t limit_ms,
                              const StopSignal* stop)
{
    const std::string failed = "after-recording command failed: ";
    ChildCommand command;
    std::string why;
    if (!AfterRecordingCommand(setting, ended, &command, &why)) {
        return failed + why;
    }
    command.limit_ms = limit_ms;
    command.stop = stop;
    const ChildResult result = RunChild(command);
    if (result.Succeeded()) {
        return "";
    }
    const std::string ending = result.ending == ChildResult::kNotStarted
                                   ? command.argv[0] + ": " + ChildEndingText(result, limit_ms)
                                   : ChildEndingText(result, limit_ms);
    const std::string output = OutputPart(result.output);
    return failed + ending + (output.empty() ? "" : ": " + output);
}
