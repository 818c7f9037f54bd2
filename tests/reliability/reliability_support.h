#pragma once

// Shared by the fault matrix and the load run: the program in a child with
// its output in files, and what the recordings left in their folders.

#include "schedule_item.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace reliability {

// This folder's loopback range: 127.0.0.110 - 127.0.0.200. The fault matrix's
// files run side by side, so each keeps to its own addresses:
//   fault_matrix_test      110-118, 130-139
//   limits_deadline_test   119-127, 191, 192
//   disk_stop_hostile_test 150-151, 160, 170-171, 175-180, 185-190
//   file_claim_test        181-183
//   follow_file_test       128-129, 173
//   mms_header_size_test   193-195, 199
//   terminal_text_test     196-198
//   history_end_to_end_test 152-159
// The load run (run alone, after the matrix) uses 120-129, 140-149 and 191-200.
inline std::string Address(int last_octet) { return "127.0.0." + std::to_string(last_octet); }

using test_support::ReadAll;
using test_support::ReadText;
using test_support::TempDir;

struct RunOptions {
    int bound_s = 60;          // killed with SIGKILL after this
    int term_after_ms = -1;    // SIGTERM after this, as a user's stop request
    int64_t file_limit = -1;   // RLIMIT_FSIZE, set before exec as `prlimit --fsize` would
    // SIGTERM once standard output holds every one of these texts
    std::vector<std::string> term_when_out_has;
};

struct RunResult {
    int status = -1;  // the exit status; -1 when it was killed or died of a signal
    int died_of = 0;  // the signal it died of, if it did
    double seconds = 0;
    std::string out;
    std::string err;
};

inline bool HasAll(const std::string& text, const std::vector<std::string>& parts)
{
    for (const std::string& p : parts) {
        if (text.find(p) == std::string::npos) {
            return false;
        }
    }
    return true;
}

// Runs argv[0] with the arguments; standard output and error go to files
// beside `prefix` and are read back.
inline RunResult RunProgram(const std::vector<std::string>& args, const std::string& prefix, const RunOptions& o)
{
    RunResult r;
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const std::string out = prefix + ".out";
    const std::string err = prefix + ".err";
    const auto start = std::chrono::steady_clock::now();
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fo, 1);
        dup2(fe, 2);
        // As a user's shell leaves them, whatever this test process chose:
        // the program ignores these itself.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        if (o.file_limit >= 0) {
            struct rlimit lim {static_cast<rlim_t>(o.file_limit), RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) {
        return r;
    }
    int status = 0;
    bool ended = false;
    bool termed = false;
    for (int waited = 0; waited < o.bound_s * 1000; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        if (!termed && ((o.term_after_ms >= 0 && waited >= o.term_after_ms) ||
                        (!o.term_when_out_has.empty() && waited % 100 == 0 && HasAll(ReadText(out), o.term_when_out_has)))) {
            kill(pid, SIGTERM);
            termed = true;
        }
        usleep(10000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.died_of = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out = ReadText(out);
    r.err = ReadText(err);
    return r;
}

inline int CountLines(const std::string& text, const std::string& start)
{
    int n = 0;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, start.size(), start) == 0) {
            ++n;
        }
        const size_t nl = text.find('\n', at);
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return n;
}

inline std::vector<std::string> ListFiles(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

inline int CountFiles(const std::string& dir, const std::vector<std::string>& suffixes)
{
    int n = 0;
    for (const std::string& name : ListFiles(dir)) {
        for (const std::string& s : suffixes) {
            if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
                ++n;
            }
        }
    }
    return n;
}

// The local time once the current minute has at least seconds_left seconds to
// go (waiting a minute at most), so a schedule written for it is still due
// when the program looks.
inline struct tm MinuteWithTimeLeft(int seconds_left)
{
    struct tm local {};
    for (int i = 0; i < 61; ++i) {
        const time_t now = time(nullptr);
        localtime_r(&now, &local);
        if (local.tm_sec < 60 - seconds_left) {
            break;
        }
        sleep(1);
    }
    return local;
}

// An enabled schedule of every day at hour:minute, one minute long.
inline ScheduleItem EveryDay(int32_t type, const char* title, int hour, int minute)
{
    ScheduleItem item{};
    item.type = type;
    item.enabled = 1;
    for (int& d : item.weekday) {
        d = 1;
    }
    snprintf(item.title, sizeof item.title, "%s", title);
    item.hour = hour;
    item.minute = minute;
    item.duration_min = 1;
    return item;
}

inline bool StartsWith(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& part)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

}  // namespace reliability
