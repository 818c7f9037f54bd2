#include "schedule_checks.h"

#include "source_types.h"
#include "platform/cp949.h"
#include "platform/text_escape.h"
#include "platform/url_host.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace {

// The bytes of a CP949 title that fit the record, never half a character:
// a byte from 0x81 up leads a two-byte character.
size_t FittingBytes(const std::string& cp949)
{
    size_t keep = 0;
    while (keep < cp949.size()) {
        const size_t len = static_cast<unsigned char>(cp949[keep]) >= 0x81 ? 2 : 1;
        if (keep + len > kLargestTitleBytes) {
            break;
        }
        keep += len;
    }
    return keep;
}

ScheduleRefusal CheckTitle(const std::string& utf8, TitleFit fit, std::string* cp949)
{
    if (!Utf8ToCp949(utf8, cp949)) {
        return ScheduleRefusal::kTitleNotCp949;
    }
    if (fit == TitleFit::kWhole && cp949->size() > kLargestTitleBytes) {
        return ScheduleRefusal::kTitleTooLong;
    }
    cp949->resize(FittingBytes(*cp949));
    return cp949->empty() ? ScheduleRefusal::kNoTitle : ScheduleRefusal::kNone;
}

bool AnyDay(const std::array<int32_t, 7>& weekday)
{
    for (int32_t day : weekday) {
        if (day != 0) {
            return true;
        }
    }
    return false;
}

// Where the authority begins, after "http://" or "https://"; 0 for another scheme.
size_t AuthorityStart(const std::string& url)
{
    if (url.rfind("http://", 0) == 0) {
        return 7;
    }
    return url.rfind("https://", 0) == 0 ? 8 : 0;
}

bool IsNameByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c >= 0x80;
}

// "[user[:password]@]host[:port]" as a web address may give it.
bool IsGoodAuthority(const std::string& authority)
{
    const size_t at = authority.find('@');
    if (at != std::string::npos && authority.find('@', at + 1) != std::string::npos) {
        return false;
    }
    const std::string host_port = at == std::string::npos ? authority : authority.substr(at + 1);
    std::string host;
    uint16_t port = 0;
    if (!SplitHostPort(host_port, &host, &port) || host.empty()) {
        return false;
    }
    if (host_port[0] == '[') {
        in6_addr address{};
        return inet_pton(AF_INET6, host.c_str(), &address) == 1;
    }
    for (char c : host) {
        if (!IsNameByte(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// The terminal escape leaves exactly valid UTF-8 without controls as it is.
bool IsPlainText(const std::string& text)
{
    return EscapeText(text) == text;
}

// Zero or two %02d, and no other %.
bool PercentsAreDates(const std::string& url)
{
    int dates = 0;
    for (size_t at = url.find('%'); at != std::string::npos; at = url.find('%', at + 4)) {
        if (url.compare(at, 4, "%02d") != 0) {
            return false;
        }
        ++dates;
    }
    return dates == 0 || dates == 2;
}

ScheduleRefusal CheckUrlFor(int32_t type, const ScheduleFields& fields, const ScheduleItem& item)
{
    if (!TypeKeepsUrl(type)) {
        return fields.url ? ScheduleRefusal::kUrlForOtherType : ScheduleRefusal::kNone;
    }
    return CheckScheduleUrl(fields.url ? *fields.url : ScheduleUrl(item));
}

}  // namespace

ScheduleRefusal CheckWebAddress(const std::string& url)
{
    if (!IsPlainText(url)) {
        return ScheduleRefusal::kUrlBadByte;
    }
    if (url.find(' ') != std::string::npos) {
        return ScheduleRefusal::kUrlHasSpace;
    }
    const size_t from = AuthorityStart(url);
    const size_t end = std::min(url.find_first_of("/?#", from), url.size());
    if (from == 0 || end == from) {
        return ScheduleRefusal::kUrlNotHttp;
    }
    return IsGoodAuthority(url.substr(from, end - from)) ? ScheduleRefusal::kNone : ScheduleRefusal::kUrlBadHost;
}

ScheduleRefusal CheckScheduleUrl(const std::string& url)
{
    if (url.empty()) {
        return ScheduleRefusal::kNoUrl;
    }
    if (url.size() > kLargestUrlBytes) {
        return ScheduleRefusal::kUrlTooLong;
    }
    if (const ScheduleRefusal refusal = CheckWebAddress(url); refusal != ScheduleRefusal::kNone) {
        return refusal;
    }
    return PercentsAreDates(url) ? ScheduleRefusal::kNone : ScheduleRefusal::kUrlBadPercent;
}

ScheduleRefusal ApplyScheduleFields(const ScheduleFields& fields, TitleFit fit, ScheduleItem* item)
{
    if (fields.type && FindSourceType(*fields.type) == nullptr) {
        return ScheduleRefusal::kUnknownType;
    }
    std::string title;
    if (fields.title) {
        const ScheduleRefusal refusal = CheckTitle(*fields.title, fit, &title);
        if (refusal != ScheduleRefusal::kNone) {
            return refusal;
        }
    }
    if (fields.weekday && !AnyDay(*fields.weekday)) {
        return ScheduleRefusal::kNoDay;
    }
    if (fields.start && (fields.start->hour < 0 || fields.start->hour > 23 || fields.start->minute < 0 ||
                         fields.start->minute > 59)) {
        return ScheduleRefusal::kBadStart;
    }
    if (fields.minutes && (*fields.minutes < 1 || *fields.minutes > kLargestMinutes)) {
        return ScheduleRefusal::kBadLength;
    }
    const int32_t type = fields.type.value_or(item->type);
    const ScheduleRefusal url = CheckUrlFor(type, fields, *item);
    if (url != ScheduleRefusal::kNone) {
        return url;
    }
    if (fields.title) {
        memset(item->title, 0, sizeof item->title);
        memcpy(item->title, title.data(), title.size());
    }
    if (fields.weekday) {
        memcpy(item->weekday, fields.weekday->data(), sizeof item->weekday);
    }
    if (fields.start) {
        item->hour = fields.start->hour;
        item->minute = fields.start->minute;
    }
    if (fields.minutes) {
        item->duration_min = static_cast<int32_t>(*fields.minutes);
    }
    item->type = type;
    if (fields.url) {
        SetScheduleUrl(*fields.url, item);
    }
    return ScheduleRefusal::kNone;
}

const char* RefusalKorean(ScheduleRefusal refusal)
{
    switch (refusal) {
    case ScheduleRefusal::kNone:
        break;
    case ScheduleRefusal::kTitleNotCp949:
        return "타이틀에 쓸 수 없는 글자가 있습니다";
    case ScheduleRefusal::kNoTitle:
        return "타이틀을 입력하세요";
    case ScheduleRefusal::kTitleTooLong:
        return "타이틀이 너무 깁니다";
    case ScheduleRefusal::kNoDay:
        return "요일을 설정하세요";
    case ScheduleRefusal::kBadStart:
        return "시작시간을 잘 설정하세요";
    case ScheduleRefusal::kBadLength:
        return "녹화분량을 잘 설정하세요";
    case ScheduleRefusal::kNoUrl:
        return "URL을 입력하세요";
    case ScheduleRefusal::kUrlTooLong:
        return "URL이 너무 깁니다";
    case ScheduleRefusal::kUrlBadByte:
        return "URL에 쓸 수 없는 글자가 있습니다";
    case ScheduleRefusal::kUrlNotHttp:
        return "URL은 http:// 또는 https://로 시작해야 합니다";
    case ScheduleRefusal::kUrlBadPercent:
        return "URL의 %는 날짜를 넣을 %02d 두 개로만 쓸 수 있습니다";
    case ScheduleRefusal::kUrlForOtherType:
        return "URL은 인터넷 라디오에만 씁니다";
    case ScheduleRefusal::kUrlHasSpace:
        return "URL에는 빈칸을 쓸 수 없습니다";
    case ScheduleRefusal::kUrlBadHost:
        return "URL의 서버 이름이나 포트가 잘못되었습니다";
    case ScheduleRefusal::kUnknownType:
        return "종류를 목록에서 고르세요";
    }
    return "";
}

std::string RefusalEnglish(ScheduleRefusal refusal)
{
    switch (refusal) {
    case ScheduleRefusal::kNone:
        break;
    case ScheduleRefusal::kTitleNotCp949:
        return "the title has a character the schedule file cannot hold";
    case ScheduleRefusal::kNoTitle:
        return "the title is empty";
    case ScheduleRefusal::kTitleTooLong:
        return "the title is longer than " + std::to_string(kLargestTitleBytes) + " bytes in CP949";
    case ScheduleRefusal::kNoDay:
        return "no day is set";
    case ScheduleRefusal::kBadStart:
        return "the start must be a time from 00:00 to 23:59";
    case ScheduleRefusal::kBadLength:
        return "the length must be from 1 to " + std::to_string(kLargestMinutes) + " minutes";
    case ScheduleRefusal::kNoUrl:
        return "an internet radio schedule needs its URL";
    case ScheduleRefusal::kUrlTooLong:
        return "the URL is longer than " + std::to_string(kLargestUrlBytes) + " bytes";
    case ScheduleRefusal::kUrlBadByte:
        return "the URL has a control character or a byte that is not UTF-8";
    case ScheduleRefusal::kUrlNotHttp:
        return "the URL must be http://HOST/... or https://HOST/...";
    case ScheduleRefusal::kUrlBadPercent:
        return "a % in the URL must be one of exactly two %02d (month, day)";
    case ScheduleRefusal::kUrlForOtherType:
        return "a URL is only for an internet radio schedule (--type url)";
    case ScheduleRefusal::kUrlHasSpace:
        return "the URL has a space, which a web address cannot hold";
    case ScheduleRefusal::kUrlBadHost:
        return "the URL's server name or port is not one a web address can have";
    case ScheduleRefusal::kUnknownType:
        return "the type must be one of radio, mms1, mms2 or url";
    }
    return "";
}
