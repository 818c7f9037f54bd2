// The feed rows of scripts/bench: the program headless with its feed on,
// against folders prepared here.
//   feed_bench PROGRAM ADDRESS WORK_FOLDER
// Prints key=value lines: the main feed of 10,000 recordings (first answer
// and the median of ten more), the CPU the program spends serving a 100 MB
// file to 20 clients at once beside `cat` copying it 20 times, and the
// program's private memory with the feed off and on.
#include "schedule/history.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kFeedPort = 18081;
constexpr int kManyRecordings = 9999;  // and the big one: the history keeps 10,000
constexpr int kClients = 20;
constexpr int64_t kBigFileBytes = 100LL * 1024 * 1024;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& out_path)
{
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (out_path + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int Connect(const std::string& address)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kFeedPort);
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Answer {
    int status = 0;
    int64_t body_bytes = 0;
    std::string head_and_start;  // the first bytes, for the status and a look at the body
};

// One GET with Connection: close, read to its end; the body is counted, not kept.
Answer Get(const std::string& address, const std::string& path, size_t keep = 1 << 20)
{
    Answer answer;
    const int fd = Connect(address);
    if (fd < 0) {
        return answer;
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return answer;
    }
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    static thread_local std::vector<char> buffer(1 << 20);
    int64_t total = 0;
    for (;;) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            break;
        }
        if (answer.head_and_start.size() < keep) {
            answer.head_and_start.append(buffer.data(), std::min(static_cast<size_t>(n), keep - answer.head_and_start.size()));
        }
        total += n;
    }
    close(fd);
    const size_t end = answer.head_and_start.find("\r\n\r\n");
    if (answer.head_and_start.rfind("HTTP/1.1 ", 0) == 0 && end != std::string::npos) {
        answer.status = atoi(answer.head_and_start.c_str() + 9);
        answer.body_bytes = total - static_cast<int64_t>(end + 4);
    }
    return answer;
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder with n recordings of small files, and the big one when asked;
// gives the big recording's history id.
std::string Prepare(const std::string& dir, int n, bool big, bool feed_on, const std::string& address)
{
    mkdir(dir.c_str(), 0755);
    WriteText(dir + "/MmsScheduler.conf", feed_on ? "feed_address = " + address + ":" + std::to_string(kFeedPort) + "\n" : "");
    RecordingHistory history(dir);
    const time_t start = time(nullptr) - 86400L * 30;
    std::string why;
    std::string big_id;
    for (int i = 0; i <= n; ++i) {
        if (i == n && !big) {
            break;
        }
        HistoryRecord r;
        r.id = NewHistoryId(start + i * 60);
        r.kind = "scheduled";
        r.title = i == n ? "큰 녹음" : "Ketrim " + std::to_string(i % 7);
        r.type = 0;
        r.start = IsoLocalTime(start + i * 60);
        r.date = r.start.substr(0, 10);
        r.source = "127.0.0.1";
        r.file = dir + "/rec_" + std::to_string(i) + ".mp3";
        const std::string bytes = i == n ? std::string() : std::string(1000, 'x');
        WriteText(r.file, bytes);
        if (i == n) {
            std::ofstream out(r.file, std::ios::binary);
            const std::string block(1 << 20, 'm');
            for (int64_t written = 0; written < kBigFileBytes; written += static_cast<int64_t>(block.size())) {
                out << block;
            }
            big_id = r.id;
        }
        history.Started(r, &why);
        RecordingOutcome outcome;
        outcome.status = RecordingOutcome::Status::kComplete;
        SetHistoryOutcome(outcome, i == n ? kBigFileBytes : 1000, start + i * 60 + 55, &r);
        history.Ended(r, &why);
    }
    return big_id;
}

void AddRecording(const std::string& dir, time_t start, const std::string& name)
{
    RecordingHistory history(dir);
    HistoryRecord r;
    r.id = NewHistoryId(start);
    r.kind = "scheduled";
    r.title = "Ketrim";
    r.start = IsoLocalTime(start);
    r.date = r.start.substr(0, 10);
    r.source = "127.0.0.1";
    r.file = dir + "/" + name;
    WriteText(r.file, std::string(1000, 'x'));
    std::string why;
    history.Started(r, &why);
    RecordingOutcome outcome;
    outcome.status = RecordingOutcome::Status::kComplete;
    SetHistoryOutcome(outcome, 1000, start + 55, &r);
    history.Ended(r, &why);
}

struct Program {
    pid_t pid = -1;
    std::string key;
};

Program Start(const std::string& binary, const std::string& dir, bool feed_on, const std::string& address)
{
    Program p;
    p.pid = Spawn({binary, "--headless", "--dir", dir}, dir + "/program.out");
    for (int i = 0; i < 200 && p.pid > 0; ++i) {
        if (!feed_on) {
            usleep(2000 * 1000);  // settled
            return p;
        }
        std::string key = ReadText(dir + "/MmsScheduler.feedkey");
        while (!key.empty() && key.back() == '\n') {
            key.pop_back();
        }
        const int fd = key.empty() ? -1 : Connect(address);
        if (fd >= 0) {
            close(fd);
            p.key = key;
            return p;
        }
        usleep(100 * 1000);
    }
    return p;
}

void Stop(Program& p)
{
    if (p.pid > 0) {
        kill(p.pid, SIGTERM);
        waitpid(p.pid, nullptr, 0);
        p.pid = -1;
    }
}

double CpuSeconds(pid_t pid)
{
    std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(paren + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) {
        fields >> skip;
    }
    long long utime = 0;
    long long stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process's own memory: pages written (Private_Dirty), and pages of files
// that only it maps (Private_Clean: code the kernel maps around each fault and
// may drop at any time).
struct PrivateMemory {
    long dirty_kb = 0;
    long clean_kb = 0;
};

PrivateMemory PrivateKb(pid_t pid)
{
    std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string line;
    PrivateMemory memory;
    while (std::getline(in, line)) {
        const long kb = atol(line.c_str() + line.find(':') + 1);
        if (line.rfind("Private_Clean:", 0) == 0) {
            memory.clean_kb += kb;
        } else if (line.rfind("Private_Dirty:", 0) == 0) {
            memory.dirty_kb += kb;
        }
    }
    return memory;
}

struct CatRun {
    double cpu_s = 0;
    double wall_s = 0;
    int64_t copied = 0;  // read back from the pipes
};

// kClients copies of file by cat at once, into pipes drained here (what a
// server's sockets are to it) or into /dev/null; their CPU from wait4.
CatRun CatAtOnce(const std::string& file, bool into_pipes)
{
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    std::vector<pid_t> cats;
    std::vector<std::thread> drains;
    std::atomic<int64_t> copied{0};
    const double t = Now();
    for (int i = 0; i < kClients; ++i) {
        int fds[2] = {-1, -1};
        if (into_pipes && pipe2(fds, O_CLOEXEC) != 0) {
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (into_pipes) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        char* argv[] = {const_cast<char*>("cat"), const_cast<char*>(file.c_str()), nullptr};
        pid_t pid = -1;
        if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) == 0) {
            cats.push_back(pid);
        }
        posix_spawn_file_actions_destroy(&actions);
        if (into_pipes) {
            close(fds[1]);
            drains.emplace_back([fd = fds[0], &copied] {
                std::vector<char> buffer(1 << 16);
                for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) {
                    copied += n;
                }
                close(fd);
            });
        }
    }
    for (pid_t pid : cats) {
        waitpid(pid, nullptr, 0);
    }
    for (std::thread& d : drains) {
        d.join();
    }
    CatRun run;
    run.wall_s = Now() - t;
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    run.cpu_s = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
    run.copied = copied;
    return run;
}

void FeedRow(const std::string& binary, const std::string& address, const std::string& work)
{
    const std::string dir = work + "/many";
    const std::string big_id = Prepare(dir, kManyRecordings, true, true, address);
    Program p = Start(binary, dir, true, address);
    if (p.key.empty()) {
        printf("row=feed error=the_feed_did_not_start\n");
        Stop(p);
        return;
    }
    const std::string base = "/" + p.key + "/";
    double t = Now();
    Answer first = Get(address, base + "feed.xml", 64 << 20);
    const double first_ms = (Now() - t) * 1000;
    std::vector<double> times;
    for (int i = 0; i < 10; ++i) {
        t = Now();
        Get(address, base + "feed.xml", 0);
        times.push_back((Now() - t) * 1000);
    }
    std::sort(times.begin(), times.end());
    size_t items = 0;
    for (size_t at = first.head_and_start.find("<item>"); at != std::string::npos;
         at = first.head_and_start.find("<item>", at + 1)) {
        ++items;
    }
    // One more recording ends; a listener asks a moment later.
    AddRecording(dir, time(nullptr), "rec_new.mp3");
    usleep(1500 * 1000);
    t = Now();
    const Answer after = Get(address, base + "feed.xml", 4096);
    const double after_ms = (Now() - t) * 1000;
    printf("row=feed status=%d items=%zu bytes=%lld first_ms=%.1f median_ms=%.1f after_new_ms=%.1f after_status=%d\n",
           first.status, items, static_cast<long long>(first.body_bytes), first_ms, times[times.size() / 2], after_ms,
           after.status);

    // 20 clients at once, then 20 copies by cat at once into pipes drained here.
    const double cpu_before = CpuSeconds(p.pid);
    std::atomic<int64_t> served{0};
    t = Now();
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] { served += Get(address, base + "files/" + big_id + ".mp3", 4096).body_bytes; });
    }
    for (std::thread& c : clients) {
        c.join();
    }
    const double serve_wall = Now() - t;
    const double serve_cpu = CpuSeconds(p.pid) - cpu_before;
    Stop(p);

    const std::string file = dir + "/rec_" + std::to_string(kManyRecordings) + ".mp3";
    const CatRun into_pipes = CatAtOnce(file, true);
    const CatRun into_null = CatAtOnce(file, false);
    printf("row=serve clients=%d served_mb=%.0f program_cpu_s=%.3f wall_s=%.2f cat_copied_mb=%.0f cat_cpu_s=%.3f "
           "cat_wall_s=%.2f cat_null_cpu_s=%.3f\n",
           kClients, served / 1048576.0, serve_cpu, serve_wall, into_pipes.copied / 1048576.0, into_pipes.cpu_s,
           into_pipes.wall_s, into_null.cpu_s);
}

void MemoryRow(const std::string& binary, const std::string& address, const std::string& work)
{
    // Written back first: the page cache's pages of a program just built are
    // dirty until then, and would count as the process's own.
    sync();
    PrivateMemory kb[2];
    for (int on = 0; on < 2; ++on) {
        const std::string dir = work + (on ? "/memory_on" : "/memory_off");
        const std::string id = Prepare(dir, 100, false, on == 1, address);
        Program p = Start(binary, dir, on == 1, address);
        if (on == 1) {
            if (p.key.empty()) {
                printf("row=memory error=the_feed_did_not_start\n");
                Stop(p);
                return;
            }
            Get(address, "/" + p.key + "/feed.xml", 0);
            Get(address, "/" + p.key + "/", 0);
            usleep(1000 * 1000);
        }
        kb[on] = PrivateKb(p.pid);
        Stop(p);
    }
    printf("row=memory off_dirty_kb=%ld on_dirty_kb=%ld more_dirty_kb=%ld off_clean_kb=%ld on_clean_kb=%ld "
           "more_clean_kb=%ld\n",
           kb[0].dirty_kb, kb[1].dirty_kb, kb[1].dirty_kb - kb[0].dirty_kb, kb[0].clean_kb, kb[1].clean_kb,
           kb[1].clean_kb - kb[0].clean_kb);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: feed_bench PROGRAM ADDRESS WORK_FOLDER\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    FeedRow(argv[1], argv[2], argv[3]);
    MemoryRow(argv[1], argv[2], argv[3]);
    return 0;
}
