#include "missed_notice.h"

#include "platform/text_escape.h"
#include "schedule/missed_recordings.h"
#include "schedule/schedule_store.h"

#include <cstdio>
#include <vector>

namespace {

std::vector<MissedRecording> WhenOf(const std::vector<Occurrence>& occurrences)
{
    std::vector<MissedRecording> when;
    for (const Occurrence& o : occurrences) {
        when.push_back(o.when);
    }
    return when;
}

// One part of the notice at start: its lines on standard error after
// err_prefix, and its text for the window under header ("" when none).
std::string NoticePart(const char* err_prefix, const std::string& header, const std::vector<MissedRecording>& list)
{
    if (list.empty()) {
        return "";
    }
    const std::string lines = DescribeMissedRecordings(list);
    size_t start = 0;
    for (size_t nl; (nl = lines.find('\n', start)) != std::string::npos; start = nl + 1) {
        fprintf(stderr, "MmsScheduler: %s: %s\n", err_prefix, EscapeText(lines.substr(start, nl - start)).c_str());
    }
    std::string text = header + "\n\n" + lines;
    if (const size_t more = UnnamedMissedRecordings(list); more > 0) {
        fprintf(stderr, "MmsScheduler: %s: and %zu more\n", err_prefix, more);
        text += "외 " + std::to_string(more) + "건\n";
    }
    return text;
}

}  // namespace

std::string ReportMissedRecordings(CScheduleStore* store)
{
    const MissedTimePlan plan = store->MissedRecordings();
    std::vector<MissedRecording> late;
    for (const LateStart& l : plan.late_starts) {
        late.push_back(l.occurrence.when);
    }
    std::string text;
    for (const std::string& part :
         {NoticePart("catching up", "꺼져 있는 동안 지난 주문형 프로그램을 지금 다시 받습니다.", WhenOf(plan.catch_ups)),
          NoticePart("starting late", "방송 중인 프로그램을 지금부터 늦게 시작합니다.", late),
          NoticePart("missed while not running", "프로그램이 꺼져 있는 동안 녹음하지 못한 스케쥴이 있습니다.",
                     WhenOf(plan.missed))}) {
        if (!part.empty()) {
            text += (text.empty() ? "" : "\n") + part;
        }
    }
    return text;
}
