// The load run: N recordings at once (half radio, half MMS) through the
// program in headless mode, one program per working folder of ten schedules,
// against simulators on several loopback addresses in a process of their own;
// the radio simulators answer control requests with a network's delay.
// Every file must match what its simulator sent, byte for byte. Prints the
// program's and the simulators' CPU time and peak resident memory.
//   reliability_load [--recordings N]      (N a multiple of 10; default 100)
#include "mms_sim_server.h"
#include "radio_sim.h"
#include "reliability_media.h"
#include "schedule_store.h"
#include "script_server.h"
#include "stop_signal.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>

using namespace reliability;

namespace {

constexpr int kPerFolder = 10;       // 5 radio and 5 MMS schedules
constexpr int kHardBoundS = 180;      // the whole run, whatever happens
constexpr int kRadioFirst = 120;      // 127.0.0.120 - 129: one radio simulator per folder
constexpr int kMmsFirst = 140;        // 127.0.0.140 - 149: one MMS simulator per folder
constexpr int kStreamSeconds = 40;    // each stream ends well inside the 60 s recording
constexpr int kBehindFirst = 191;     // 127.0.0.191 - 200: the radio simulators behind their relays
constexpr int kControlDelayMs = 40;   // a distant server's answer time on the control connection

// Stands between the recorders and one radio simulator: the data port is
// passed straight through, and every answer on the control port is held back
// kControlDelayMs, as a server across a real network would answer.
class Relay {
public:
    ~Relay() { Stop(); }

    bool Start(const std::string& front, const std::string& behind)
    {
        m_behind = behind;
        for (int i = 0; i < 2; ++i) {
            const uint16_t port = i == 0 ? 5056 : 5057;
            m_listen[i] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            setsockopt(m_listen[i], SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            inet_pton(AF_INET, front.c_str(), &a.sin_addr);
            if (bind(m_listen[i], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen[i], 64) != 0) {
                return false;
            }
        }
        m_acceptor = std::thread([this] { Accept(); });
        return true;
    }

    void Stop()
    {
        m_stop = true;
        if (m_acceptor.joinable()) {
            m_acceptor.join();
        }
        for (auto& t : m_threads) {
            t.join();
        }
        m_threads.clear();
        for (int& fd : m_listen) {
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
        }
    }

private:
    void Accept()
    {
        while (!m_stop) {
            pollfd p[2] = {{m_listen[0], POLLIN, 0}, {m_listen[1], POLLIN, 0}};
            if (poll(p, 2, 100) <= 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (p[i].revents & POLLIN) {
                    const int fd = accept4(m_listen[i], nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd >= 0) {
                        m_threads.emplace_back([this, fd, i] { Pass(fd, i == 0 ? 5056 : 5057, i == 0); });
                    }
                }
            }
        }
    }

    void Pass(int client, uint16_t port, bool delay_answers)
    {
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, m_behind.c_str(), &a.sin_addr);
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            std::vector<uint8_t> buf(65536);
            while (!m_stop) {
                pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                if (poll(p, 2, 100) <= 0) {
                    continue;
                }
                bool done = false;
                for (int i = 0; i < 2 && !done; ++i) {
                    if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                        const ssize_t n = recv(p[i].fd, buf.data(), buf.size(), 0);
                        if (n <= 0) {
                            done = true;
                            break;
                        }
                        if (i == 1 && delay_answers) {
                            usleep(kControlDelayMs * 1000);
                        }
                        done = !ScriptServer::SendAll(p[1 - i].fd, buf.data(), static_cast<size_t>(n), m_stop);
                    }
                }
                if (done) {
                    break;
                }
            }
        }
        close(server);
        close(client);
    }

    std::string m_behind;
    int m_listen[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_threads;
};

struct Usage {
    double cpu_s = 0;
    long max_rss_kb = 0;
};

Usage UsageOf(const struct rusage& u)
{
    Usage r;
    r.cpu_s = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
              static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    r.max_rss_kb = u.ru_maxrss;
    return r;
}

// The simulators' process: serves until its pipe closes, then writes what
// each simulator sent into the report file.
int RunSimulators(int folders, int stop_fd, const std::string& report_path, const std::vector<uint8_t>& mp3,
                  const std::string& asf, int pace_ms, int repeat)
{
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::unique_ptr<RadioSimulator>> radios;
    std::vector<std::unique_ptr<Relay>> relays;
    std::vector<std::unique_ptr<MmsSimServer>> mmss;
    for (int f = 0; f < folders; ++f) {
        RadioSimConfig rc;
        rc.address = Address(kBehindFirst + f);
        rc.identification = BuiltInIdentification();
        rc.stream = mp3;
        rc.bytes_per_second = 16000;  // the stream's own rate
        rc.at_end = RadioSimConfig::AtEnd::kSilent;
        radios.push_back(std::make_unique<RadioSimulator>(rc));
        radios.back()->SetReport(nullptr);
        std::string why;
        if (!radios.back()->Start(&why)) {
            fprintf(stderr, "load: radio simulator %s: %s\n", rc.address.c_str(), why.c_str());
            return 2;
        }
        relays.push_back(std::make_unique<Relay>());
        if (!relays.back()->Start(Address(kRadioFirst + f), rc.address)) {
            fprintf(stderr, "load: relay %s: %s\n", Address(kRadioFirst + f).c_str(), strerror(errno));
            return 2;
        }
        MmsSimOptions mo;
        mo.address = Address(kMmsFirst + f);
        mo.file = asf;
        mo.pace_ms = pace_ms;
        mo.repeat = repeat;
        mmss.push_back(std::make_unique<MmsSimServer>());
        if (!mmss.back()->Start(mo, &why)) {
            fprintf(stderr, "load: MMS simulator %s: %s\n", mo.address.c_str(), why.c_str());
            return 2;
        }
    }
    printf("ready\n");
    fflush(stdout);
    char c;
    while (read(stop_fd, &c, 1) > 0) {
    }
    FILE* report = fopen(report_path.c_str(), "w");
    for (int f = 0; f < folders; ++f) {
        relays[f]->Stop();
        radios[f]->Stop();
        mmss[f]->Stop();
        const auto sessions = radios[f]->DataSessions();
        fprintf(report, "radio %d %zu %zu %" PRId64 "\n", f, radios[f]->Violations().size(), sessions.size(),
                radios[f]->ControlRequests());
        for (const auto& s : sessions) {
            fprintf(report, "session %zu %zu %zu\n", s.begin, s.end, s.first_payload);
        }
        const auto reports = mmss[f]->Reports();
        fprintf(report, "mms %d %zu %zu %zu %zu %" PRIu64 "\n", f, mmss[f]->Violations().size(), reports.size(),
                mmss[f]->HeaderSize(), static_cast<size_t>(mmss[f]->PacketLength()), mmss[f]->PacketCount());
        for (const auto& v : radios[f]->Violations()) {
            fprintf(report, "violation radio %d %s\n", f, v.c_str());
        }
        for (const auto& v : mmss[f]->Violations()) {
            fprintf(report, "violation mms %d %s\n", f, v.c_str());
        }
    }
    fclose(report);
    return 0;
}

void WriteFolder(const std::string& dir, int f, int hour, int minute)
{
    std::ofstream conf(dir + "/" + kSettingsFileName);
    conf << "radio_server_address = " << Address(kRadioFirst + f) << "\n"
         << "mms_url_template_1 = mms://" << Address(kMmsFirst + f) << "/load_%02d%02d.asf\n";
    conf.close();
    StopSignal stop;
    StoreConfig config;
    config.dir = dir;
    config.stop = &stop;
    config.start_scheduler = false;
    CScheduleStore store(config);
    store.Load();
    while (store.Count() > 0) {
        store.Remove(0);
    }
    for (int i = 0; i < kPerFolder; ++i) {
        ScheduleItem item{};
        item.type = i < kPerFolder / 2 ? 0 : 1;
        item.enabled = 1;
        for (int& d : item.weekday) {
            d = 1;
        }
        snprintf(item.title, sizeof item.title, "%s%d", item.type == 0 ? "radio" : "mms", i);
        item.hour = hour;
        item.minute = minute;
        item.duration_min = 1;
        store.Append(&item);
    }
    store.Save();
}

}  // namespace

int main(int argc, char** argv)
{
    int recordings = 100;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--recordings" && i + 1 < argc) {
            recordings = atoi(argv[++i]);
        } else {
            fprintf(stderr, "usage: reliability_load [--recordings N]\n");
            return 2;
        }
    }
    if (recordings < kPerFolder || recordings % kPerFolder != 0 || recordings / kPerFolder > 10) {
        fprintf(stderr, "load: --recordings must be a multiple of 10, at most 100\n");
        return 2;
    }
    const int folders = recordings / kPerFolder;
    auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };

    TempDir scratch;
    // Media: a 40 s MP3 sent at its own rate, and an ASF stream paced to last about as long.
    const std::string mp3_path = scratch.File("load.mp3");
    const std::string asf_path = scratch.File("load.asf");
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=" +
                             std::to_string(kStreamSeconds) + " -ac 2 -ar 48000 -b:a 128k -write_xing 0 -id3v2_version 0 '" +
                             mp3_path + "' && ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=660:duration=10 "
                             "-c:a wmav2 '" + asf_path + "'";
    if (system(make.c_str()) != 0) {
        fprintf(stderr, "load: ffmpeg could not make the media\n");
        return 1;
    }
    const std::vector<uint8_t> mp3 = ReadAll(mp3_path);
    const std::vector<uint8_t> asf = ReadAll(asf_path);
    // The ASF file is sent four times over, paced so that the four take about 40 s.
    MmsSimServer probe;
    {
        MmsSimOptions po;
        po.address = Address(kMmsFirst);
        po.port = 1756;  // never connected to: only the file's layout is wanted
        po.file = asf_path;
        std::string why;
        if (!probe.Start(po, &why)) {
            fprintf(stderr, "load: %s\n", why.c_str());
            return 1;
        }
    }
    const int repeat = 4;
    const uint64_t packets = probe.PacketCount();
    const size_t header_size = probe.HeaderSize();
    const size_t packet_len = probe.PacketLength();
    probe.Stop();
    const int pace_ms = static_cast<int>(kStreamSeconds * 1000 / (packets * repeat));

    // Start on a fresh minute's first half, so that every schedule is due at once.
    for (int i = 0; i < 60; ++i) {
        const time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        if (local.tm_sec < 40) {
            break;
        }
        sleep(1);
    }
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    started = std::chrono::steady_clock::now();  // the bound counts from here: the wait above is no part of the run

    std::vector<std::string> dirs;
    for (int f = 0; f < folders; ++f) {
        dirs.push_back(scratch.File("folder" + std::to_string(f)));
        mkdir(dirs.back().c_str(), 0755);
        WriteFolder(dirs.back(), f, local.tm_hour, local.tm_min);
    }

    // The simulators' process.
    int stop_pipe[2], ready_pipe[2];
    if (pipe(stop_pipe) != 0 || pipe(ready_pipe) != 0) {
        return 1;
    }
    const std::string report_path = scratch.File("report");
    fflush(nullptr);
    const pid_t sims = fork();
    if (sims == 0) {
        close(stop_pipe[1]);
        close(ready_pipe[0]);
        dup2(ready_pipe[1], 1);
        _exit(RunSimulators(folders, stop_pipe[0], report_path, mp3, asf_path, pace_ms, repeat));
    }
    close(stop_pipe[0]);
    close(ready_pipe[1]);
    char ready[6] = {};
    if (read(ready_pipe[0], ready, sizeof ready) != 6) {
        fprintf(stderr, "load: the simulators did not start\n");
        return 1;
    }

    // One headless program per folder.
    std::vector<pid_t> programs;
    for (int f = 0; f < folders; ++f) {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string out = dirs[f] + ".out", err = dirs[f] + ".err";
            const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fo, 1);
            dup2(fe, 2);
            execl(MMS_SCHEDULER_BINARY, MMS_SCHEDULER_BINARY, "--headless", "--dir", dirs[f].c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        programs.push_back(pid);
    }
    printf("load: %d recordings (%d radio, %d MMS) in %d programs, simulators on %d addresses, control answers "
           "after %d ms\n",
           recordings, recordings / 2, recordings / 2, folders, 2 * folders, kControlDelayMs);
    fflush(stdout);

    // Until every recording has ended (each program prints a line per end).
    auto ended_count = [&] {
        int n = 0;
        for (const std::string& d : dirs) {
            n += CountLines(ReadText(d + ".out"), "recording ended: ");
        }
        return n;
    };
    while (elapsed() < kHardBoundS - 15 && ended_count() < recordings) {
        usleep(200000);
    }
    const double recorded_s = elapsed();
    Usage program;
    for (pid_t pid : programs) {
        kill(pid, SIGTERM);
    }
    for (pid_t pid : programs) {
        int status = 0;
        struct rusage u {};
        for (int i = 0; i < 100 && wait4(pid, &status, WNOHANG, &u) != pid; ++i) {
            usleep(100000);
        }
        if (kill(pid, 0) == 0) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &u);
        }
        const Usage one = UsageOf(u);
        program.cpu_s += one.cpu_s;
        program.max_rss_kb = std::max(program.max_rss_kb, one.max_rss_kb);
    }
    close(stop_pipe[1]);
    int sim_status = 0;
    struct rusage su {};
    wait4(sims, &sim_status, 0, &su);
    const Usage sim = UsageOf(su);

    // Every file against what its simulator sent.
    int bad = 0;
    std::istringstream report(ReadText(report_path));
    std::string word;
    std::vector<std::vector<RadioSimDataSession>> sessions(folders);
    int violations = 0;
    int64_t control_requests = 0;
    std::string line;
    int current = -1;
    while (std::getline(report, line)) {
        std::istringstream l(line);
        l >> word;
        if (word == "radio") {
            size_t v = 0, n = 0;
            int64_t c = 0;
            l >> current >> v >> n >> c;
            violations += static_cast<int>(v);
            control_requests += c;
        } else if (word == "session") {
            RadioSimDataSession s;
            l >> s.begin >> s.end >> s.first_payload;
            sessions[current].push_back(s);
        } else if (word == "mms") {
            int f = 0;
            size_t v = 0;
            l >> f >> v;
            violations += static_cast<int>(v);
        } else if (word == "violation") {
            fprintf(stderr, "load: %s\n", line.c_str());
        }
    }
    RadioSimConfig rc;
    rc.stream = mp3;
    std::vector<uint8_t> mms_want(asf.begin(), asf.begin() + static_cast<long>(header_size));
    for (int r = 0; r < repeat; ++r) {
        mms_want.insert(mms_want.end(), asf.begin() + static_cast<long>(header_size),
                        asf.begin() + static_cast<long>(header_size + packets * packet_len));
    }
    int64_t bytes = 0;
    for (int f = 0; f < folders; ++f) {
        // Each radio file holds one session from its preamble on; every
        // session of a simulator carried the same whole stream.
        if (sessions[f].size() != kPerFolder / 2) {
            fprintf(stderr, "load: folder %d: the radio simulator served %zu data sessions, not %d\n", f,
                    sessions[f].size(), kPerFolder / 2);
            ++bad;
        }
        std::vector<uint8_t> radio_want;
        std::string why;
        if (sessions[f].empty() || !ExpectedRecording(rc, {sessions[f][0]}, &radio_want, &why)) {
            fprintf(stderr, "load: folder %d: %s\n", f, why.c_str());
            ++bad;
        }
        for (const auto& s : sessions[f]) {
            if (s.begin != sessions[f][0].begin || s.end != sessions[f][0].end) {
                fprintf(stderr, "load: folder %d: sessions sent different parts of the stream\n", f);
                ++bad;
            }
        }
        for (const std::string& name : ListFiles(dirs[f])) {
            const bool is_radio = name.size() > 4 && name.substr(name.size() - 4) == ".mp3";
            const bool is_mms = name.size() > 4 && name.substr(name.size() - 4) == ".asf";
            if (!is_radio && !is_mms) {
                continue;
            }
            const std::vector<uint8_t> got = ReadAll(dirs[f] + "/" + name);
            bytes += static_cast<int64_t>(got.size());
            if (got != (is_radio ? radio_want : mms_want)) {
                fprintf(stderr, "load: %s/%s: %zu bytes, the simulator sent %zu\n", dirs[f].c_str(), name.c_str(),
                        got.size(), (is_radio ? radio_want : mms_want).size());
                ++bad;
            }
        }
        const int files = CountFiles(dirs[f], {".mp3", ".asf"});
        if (files != kPerFolder) {
            fprintf(stderr, "load: folder %d holds %d recordings, not %d\n", f, files, kPerFolder);
            ++bad;
        }
    }
    const int ended = ended_count();
    printf("load: %d of %d recordings ended in %.1f s; %" PRId64 " bytes recorded\n", ended, recordings, recorded_s,
           bytes);
    printf("load: program: %.2f s CPU in all, %ld KiB peak resident memory (the largest of %d processes)\n",
           program.cpu_s, program.max_rss_kb, folders);
    printf("load: simulators: %.2f s CPU, %ld KiB peak resident memory, %" PRId64 " radio control requests answered\n",
           sim.cpu_s, sim.max_rss_kb, control_requests);
    if (bad > 0 || violations > 0 || ended != recordings || elapsed() > kHardBoundS ||
        !WIFEXITED(sim_status) || WEXITSTATUS(sim_status) != 0) {
        printf("load: FAILED: %d files wrong, %d protocol violations, %.1f s\n", bad, violations, elapsed());
        return 1;
    }
    printf("load: passed: every file byte-exact, no protocol violation, %.1f s\n", elapsed());
    return 0;
}
