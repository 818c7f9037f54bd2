#pragma once

// Each end-to-end test listens on a loopback address of its own, so tests run
// side by side on the protocols' fixed ports. One range per test folder.
namespace test_addresses {
constexpr const char* kPlatformFirst = "127.0.0.2";   // tests/platform: 127.0.0.2 - 127.0.0.9
constexpr const char* kScheduleFirst = "127.0.0.10";  // tests/schedule, tests/app: 127.0.0.10 - 127.0.0.19
constexpr const char* kRadioFirst = "127.0.0.20";     // tests/radio: 127.0.0.20 - 127.0.0.59
constexpr const char* kMmsFirst = "127.0.0.60";       // tests/mms: 127.0.0.60 - 127.0.0.99
constexpr const char* kUiFirst = "127.0.0.100";       // tests/ui: 127.0.0.100 - 127.0.0.109
// (tests/reliability: 127.0.0.110 - 127.0.0.200, its own table)
constexpr const char* kCatchUpFirst = "127.0.0.201";    // tests/catch_up: 127.0.0.201 - 127.0.0.210
constexpr const char* kWebFirst = "127.0.0.211";        // tests/web: 127.0.0.211 - 127.0.0.240
constexpr const char* kRecordNowFirst = "127.0.0.241";  // tests/record_now: 127.0.0.241 - 127.0.0.245
constexpr const char* kWebTypeFirst = "127.0.0.246";    // tests/web_type: 127.0.0.246 - 127.0.0.250
constexpr const char* kRecordersFirst = "127.0.1.1";    // tests/recorders: 127.0.1.1 - 127.0.1.9
constexpr const char* kLiveRetryFirst = "127.0.5.1";    // tests/web/web_live_retry_test 1-19, tests/reliability/live_retry_test 20-39
}  // namespace test_addresses
