#include "source_types.h"

#include "output_names.h"
#include "schedule_checks.h"

namespace {

bool Live(const ScheduleItem&)
{
    return false;
}

bool OnDemand(const ScheduleItem&)
{
    return true;
}

// A web stream's URL names its programme's date when it holds the two %02d.
bool UrlNamesDate(const ScheduleItem& item)
{
    const std::string url = ScheduleUrl(item);
    int dates = 0;
    for (size_t at = url.find("%02d"); at != std::string::npos; at = url.find("%02d", at + 4)) {
        ++dates;
    }
    return dates == 2;
}

std::string Mp3(const ScheduleItem&)
{
    return "mp3";
}

std::string Asf(const ScheduleItem&)
{
    return "asf";
}

std::string ExtensionOfUrl(const ScheduleItem& item)
{
    return WebStreamExtension(ScheduleUrl(item));
}

std::string RadioServer(const ScheduleItem&, const Settings& settings, int, int, std::string*)
{
    return settings.radio_server_address;
}

std::string FirstTemplate(const ScheduleItem&, const Settings& settings, int month, int day, std::string*)
{
    return FillUrlTemplate(settings.mms_url_template_1, month, day);
}

std::string SecondTemplate(const ScheduleItem&, const Settings& settings, int month, int day, std::string*)
{
    return FillUrlTemplate(settings.mms_url_template_2, month, day);
}

// Only a URL that could be saved today is recorded: a damaged file may hold
// any bytes there.
std::string OwnUrl(const ScheduleItem& item, const Settings&, int month, int day, std::string* why)
{
    const std::string url = ScheduleUrl(item);
    const ScheduleRefusal refusal = CheckScheduleUrl(url);
    if (refusal != ScheduleRefusal::kNone) {
        *why = RefusalEnglish(refusal);
        return "";
    }
    return FillUrlTemplate(url, month, day);
}

constexpr SourceType kRows[] = {
    {0, "radio", "radio", "QXR라디오방송", SourceKind::kRadio, false, "radio_server_address", 5056, Live, Mp3, RadioServer},
    {1, "mms1", "mms", "Lumiva(기독)", SourceKind::kMms, false, "mms_url_template_1", 1755, OnDemand, Asf, FirstTemplate},
    {2, "mms2", "mms", "Dayvessel(기독)", SourceKind::kMms, false, "mms_url_template_2", 1755, OnDemand, Asf,
     SecondTemplate},
    {kWebRadioType, "url", "url", "인터넷 라디오", SourceKind::kWeb, true, nullptr, 0, UrlNamesDate, ExtensionOfUrl,
     OwnUrl},
};

}  // namespace

std::span<const SourceType> SourceTypes()
{
    return kRows;
}

const SourceType* FindSourceType(int32_t number)
{
    for (const SourceType& row : kRows) {
        if (row.number == number) {
            return &row;
        }
    }
    return nullptr;
}

const SourceType* SourceTypeNamed(const std::string& text)
{
    for (const SourceType& row : kRows) {
        if (text == row.name || text == std::to_string(row.number)) {
            return &row;
        }
    }
    return nullptr;
}

const SourceType* RecordSourceType(const std::string& word)
{
    for (const SourceType& row : kRows) {
        if (word == row.record_name) {
            return &row;
        }
    }
    return nullptr;
}

const char* ScheduleTypeLabel(int32_t type)
{
    const SourceType* row = FindSourceType(type);
    return row != nullptr ? row->label : "";
}

bool TypeKeepsUrl(int32_t type)
{
    const SourceType* row = FindSourceType(type);
    return row != nullptr && row->url_in_record;
}

std::string SourceExtension(const ScheduleItem& item)
{
    const SourceType* row = FindSourceType(item.type);
    return row != nullptr ? row->extension(item) : "";
}

std::string SourceOnDate(const ScheduleItem& item, const Settings& settings, int month, int day, std::string* why)
{
    const SourceType* row = FindSourceType(item.type);
    if (row == nullptr) {
        *why = "unknown type " + std::to_string(item.type);
        return "";
    }
    return row->source(item, settings, month, day, why);
}
