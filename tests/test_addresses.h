#pragma once

// Each end-to-end test listens on a loopback address of its own, so tests run
// side by side on the protocols' fixed ports. One range per test folder.
namespace test_addresses {
constexpr const char* kPlatformFirst = "127.0.0.2";   // tests/platform: 127.0.0.2 - 127.0.0.9
constexpr const char* kScheduleFirst = "127.0.0.10";  // tests/schedule, tests/app: 127.0.0.10 - 127.0.0.19
constexpr const char* kRadioFirst = "127.0.0.20";     // tests/radio: 127.0.0.20 - 127.0.0.59
constexpr const char* kMmsFirst = "127.0.0.60";       // tests/mms: 127.0.0.60 - 127.0.0.99
constexpr const char* kUiFirst = "127.0.0.100";       // tests/ui: 127.0.0.100 - 127.0.0.109
}  // namespace test_addresses
