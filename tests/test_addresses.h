#pragma once

// The one table of loopback addresses for every test, bench and fuzz run.
// Each end-to-end test listens on an address of its own, so tests run side
// by side on the protocols' fixed ports. An address is 127.SLOT.GROUP.HOST:
// SLOT is the run's (MMS_TEST_SLOT, which scripts/test and scripts/check set
// to the first slot free on the machine; 0 when unset), so two runs of the
// suite on one machine never share an address; GROUP is 0 for the tests and
// 1 for the benches, the window check and the fuzz targets, 2 and up for a
// test file of its own.

#include <cstdlib>
#include <string>

namespace test_addresses {

inline int Slot()
{
    const char* text = getenv("MMS_TEST_SLOT");
    const int slot = text != nullptr ? atoi(text) : 0;
    return slot >= 0 && slot <= 255 ? slot : 0;
}

inline std::string At(int host, int group = 0)
{
    return "127." + std::to_string(Slot()) + "." + std::to_string(group) + "." + std::to_string(host);
}

// The address `offset` hosts after `first`, inside first's range.
inline std::string From(const std::string& first, int offset)
{
    const size_t dot = first.rfind('.');
    return first.substr(0, dot + 1) + std::to_string(std::stoi(first.substr(dot + 1)) + offset);
}

// One range per test folder.
inline const std::string kPlatformFirst = At(2);    // tests/platform: 2 - 9
inline const std::string kScheduleFirst = At(10);   // tests/schedule, tests/app: 10 - 19
inline const std::string kRadioFirst = At(20);      // tests/radio: 20 - 59
inline const std::string kMmsFirst = At(60);        // tests/mms: 60 - 99
inline const std::string kUiFirst = At(100);        // tests/ui: 100 - 109
// tests/reliability: 110 - 200; the matrix's files run side by side, so each keeps to its own hosts:
//   fault_matrix_test 110-118, 130-139; limits_deadline_test 119-127, 191, 192;
//   disk_stop_hostile_test 150-151, 160, 170-171, 175-180, 185-190; file_claim_test 181-183;
//   follow_file_test 128-129, 172-174; mms_header_size_test 193-195, 199; terminal_text_test 196-198;
//   history_end_to_end_test 152-159. The load run (run alone, after the matrix) uses 120-129,
//   140-149 and 191-200.
inline const std::string kReliabilityFirst = At(110);
inline const std::string kCatchUpFirst = At(201);    // tests/catch_up: 201 - 210
inline const std::string kWebFirst = At(211);        // tests/web: 211 - 240
inline const std::string kRecordNowFirst = At(241);  // tests/record_now: 241 - 245
inline const std::string kWebTypeFirst = At(246);    // tests/web_type: 246 - 250
inline const std::string kInstallFirst = At(251);    // tests/install: 251

// Group 1: the benches (bench/, scripts/bench) 1 - 20, the window check 30, the fuzz targets 40.
inline const std::string kBenchFirst = At(1, 1);
inline const std::string kWindowCheck = At(30, 1);
inline const std::string kFuzz = At(40, 1);

// Groups 2 and up: one test file each, hosts 1 - 9.
inline const std::string kRecordersFirst = At(1, 2);   // tests/recorders
inline const std::string kRecordFileFirst = At(1, 3);  // tests/record_now/record_file_test.cpp
inline const std::string kWriteBoundsFirst = At(1, 4); // tests/reliability/write_bounds_test.cpp
inline const std::string kFolderFirst = At(1, 5);     // tests/app/folder_test.cpp
inline const std::string kPartialRecordingFirst = At(1, 6);  // tests/reliability/partial_recording_test.cpp
// tests/web/web_live_retry_test 1-19, tests/reliability/live_retry_test 20-39
inline const std::string kLiveRetryFirst = At(1, 7);
inline const std::string kSilentNameServer = At(1, 9);  // tests/reliability/silent_name_server_test.cpp: 1 - 2
inline const std::string kIcecastFirst = At(1, 8);  // tests/reliability/icecast_test.cpp: a real icecast2
// Group 12: tests/feed/page_browser_test.py, hosts 1 - 2 (the script makes them itself).
inline const std::string kFeedFirst = At(1, 10);  // tests/feed/feed_end_to_end_test.cpp: 1 - 3

}  // namespace test_addresses
