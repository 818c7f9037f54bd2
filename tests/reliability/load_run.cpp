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
constexpr int kRadioFirst = 120;      // hosts 120 - 129: one radio simulator per folder
constexpr int kMmsFirst = 140;        // hosts 140 - 149: one MMS simulator per folder
constexpr int kStreamSeconds = 40;    // each stream ends well inside the 60 s recording
constexpr int kBehindFirst = 191;     // hosts 191 - 200: the radio simulators behind their relays
constexpr int kControlDelayMs = 40;   // a distant server's answer time on the control connection

// Stands between the recorders and one radio simulator: the data port is
// passed straight through, and every answer on the control port is held back
// kControlDelayMs, as a server across a real network would answer.
class Relay {
public:
    bool Start(const std::string& front, const std::string& behind)
    {
        m_behind = behind;
        return m_control.Start(front, 5056,
                               [this](int fd, int, const std::atomic<bool>& stop) { Pass(fd, 5056, true, stop); }) &&
               m_data.Start(front, 5057,
                            [this](int fd, int, const std::atomic<bool>& stop) { Pass(fd, 5057, false, stop); });
    }

    void Stop()
    {
        m_control.Stop();
        m_data.Stop();
    }

private:
    // Copies both ways until either side closes; the server closes the client.
    void Pass(int client, uint16_t port, bool delay_answers, const std::atomic<bool>& stop)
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
            while (!stop && PassOnce(client, server, delay_answers, buf, stop)) {
            }
        }
        close(server);
    }

    // One wait (at most 100 ms) and whatever came in passed on; false once a side is gone.
    static bool PassOnce(int client, int server, bool delay_answers, std::vector<uint8_t>& buf,
                         const std::atomic<bool>& stop)
    {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, 2, 100) <= 0) {
            return true;
        }
        for (int i = 0; i < 2; ++i) {
            if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(p[i].fd, buf.data(), buf.size(), 0);
                if (n <= 0) {
                    return false;
                }
                if (i == 1 && delay_answers) {
                    usleep(kControlDelayMs * 1000);
                }
                if (!ScriptServer::SendAll(p[1 - i].fd, buf.data(), static_cast<size_t>(n), stop)) {
                    return false;
                }
            }
        }
        return true;
    }

    std::string m_behind;
    ScriptServer m_control;
    ScriptServer m_data;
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

// Reads the command line into *recordings; false after printing why.
bool ParseRecordings(int argc, char** argv, int* recordings)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--recordings" && i + 1 < argc) {
            *recordings = atoi(argv[++i]);
        } else {
            fprintf(stderr, "usage: reliability_load [--recordings N]\n");
            return false;
        }
    }
    if (*recordings < kPerFolder || *recordings % kPerFolder != 0 || *recordings / kPerFolder > 10) {
        fprintf(stderr, "load: --recordings must be a multiple of 10, at most 100\n");
        return false;
    }
    return true;
}

// A 40 s MP3 to send at its own rate, and a short ASF stream to send over and over.
bool MakeMedia(const std::string& mp3_path, const std::string& asf_path)
{
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=" +
                             std::to_string(kStreamSeconds) + " -ac 2 -ar 48000 -b:a 128k -write_xing 0 -id3v2_version 0 '" +
                             mp3_path + "' && ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=660:duration=10 "
                             "-c:a wmav2 '" + asf_path + "'";
    if (system(make.c_str()) != 0) {
        fprintf(stderr, "load: ffmpeg could not make the media\n");
        return false;
    }
    return true;
}

struct AsfLayout {
    uint64_t packets = 0;
    size_t header_size = 0;
    size_t packet_len = 0;
};

// The ASF file's layout, as the MMS simulator reads it; false after printing why.
bool ProbeAsf(const std::string& asf_path, AsfLayout* layout)
{
    MmsSimServer probe;
    MmsSimOptions po;
    po.address = Address(kMmsFirst);
    po.port = 1756;  // never connected to: only the file's layout is wanted
    po.file = asf_path;
    std::string why;
    if (!probe.Start(po, &why)) {
        fprintf(stderr, "load: %s\n", why.c_str());
        return false;
    }
    layout->packets = probe.PacketCount();
    layout->header_size = probe.HeaderSize();
    layout->packet_len = probe.PacketLength();
    probe.Stop();
    return true;
}

std::vector<std::string> MakeFolders(const TempDir& scratch, int folders, const struct tm& local)
{
    std::vector<std::string> dirs;
    for (int f = 0; f < folders; ++f) {
        dirs.push_back(scratch.File("folder" + std::to_string(f)));
        mkdir(dirs.back().c_str(), 0755);
        WriteFolder(dirs.back(), f, local.tm_hour, local.tm_min);
    }
    return dirs;
}

struct Simulators {
    pid_t pid = -1;
    int stop_fd = -1;  // closing it ends the simulators' process
};

// Forks the simulators' process and waits for its "ready"; false when it did not start.
bool StartSimulators(int folders, const std::string& report_path, const std::vector<uint8_t>& mp3,
                     const std::string& asf_path, int pace_ms, int repeat, Simulators* sims)
{
    int stop_pipe[2], ready_pipe[2];
    if (pipe(stop_pipe) != 0 || pipe(ready_pipe) != 0) {
        return false;
    }
    fflush(nullptr);
    sims->pid = fork();
    if (sims->pid == 0) {
        close(stop_pipe[1]);
        close(ready_pipe[0]);
        dup2(ready_pipe[1], 1);
        _exit(RunSimulators(folders, stop_pipe[0], report_path, mp3, asf_path, pace_ms, repeat));
    }
    close(stop_pipe[0]);
    close(ready_pipe[1]);
    sims->stop_fd = stop_pipe[1];
    char ready[6] = {};
    if (read(ready_pipe[0], ready, sizeof ready) != 6) {
        fprintf(stderr, "load: the simulators did not start\n");
        return false;
    }
    return true;
}

// One headless program per folder on a clock from `start`, its output beside the folder.
std::vector<pid_t> StartPrograms(const std::vector<std::string>& dirs, time_t start)
{
    std::vector<pid_t> programs;
    for (const std::string& dir : dirs) {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string out = dir + ".out", err = dir + ".err";
            const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fo, 1);
            dup2(fe, 2);
            const std::string at = std::to_string(static_cast<long long>(start));
            execl(HEADLESS_AT_BINARY, HEADLESS_AT_BINARY, at.c_str(), "--headless", "--dir", dir.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        programs.push_back(pid);
    }
    return programs;
}

// Each program prints a line per recording that ended.
int EndedCount(const std::vector<std::string>& dirs)
{
    int n = 0;
    for (const std::string& d : dirs) {
        n += CountLines(ReadText(d + ".out"), "recording ended: ");
    }
    return n;
}

// Asks every program to stop, killing those still running after 10 s; gives
// their CPU time in all and the largest peak resident memory.
Usage StopPrograms(const std::vector<pid_t>& programs)
{
    Usage all;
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
        all.cpu_s += one.cpu_s;
        all.max_rss_kb = std::max(all.max_rss_kb, one.max_rss_kb);
    }
    return all;
}

Usage StopSimulators(const Simulators& sims, int* status)
{
    close(sims.stop_fd);
    struct rusage su {};
    wait4(sims.pid, status, 0, &su);
    return UsageOf(su);
}

// What the simulators' process wrote at its end.
struct SimulatorReport {
    std::vector<std::vector<RadioSimDataSession>> sessions;  // per folder
    int violations = 0;
    int64_t control_requests = 0;
};

SimulatorReport ReadReport(const std::string& path, int folders)
{
    SimulatorReport r;
    r.sessions.resize(static_cast<size_t>(folders));
    std::istringstream report(ReadText(path));
    std::string word;
    std::string line;
    int current = -1;
    while (std::getline(report, line)) {
        std::istringstream l(line);
        l >> word;
        if (word == "radio") {
            size_t v = 0, n = 0;
            int64_t c = 0;
            l >> current >> v >> n >> c;
            r.violations += static_cast<int>(v);
            r.control_requests += c;
        } else if (word == "session") {
            RadioSimDataSession s;
            l >> s.begin >> s.end >> s.first_payload;
            r.sessions[current].push_back(s);
        } else if (word == "mms") {
            int f = 0;
            size_t v = 0;
            l >> f >> v;
            r.violations += static_cast<int>(v);
        } else if (word == "violation") {
            fprintf(stderr, "load: %s\n", line.c_str());
        }
    }
    return r;
}

// The header once, then the data packets `repeat` times over.
std::vector<uint8_t> MmsExpected(const std::vector<uint8_t>& asf, const AsfLayout& layout, int repeat)
{
    std::vector<uint8_t> want(asf.begin(), asf.begin() + static_cast<long>(layout.header_size));
    for (int r = 0; r < repeat; ++r) {
        want.insert(want.end(), asf.begin() + static_cast<long>(layout.header_size),
                    asf.begin() + static_cast<long>(layout.header_size + layout.packets * layout.packet_len));
    }
    return want;
}

// Every file of one folder against what its simulators sent; gives the count of faults found.
int CheckFolder(int f, const std::string& dir, const std::vector<RadioSimDataSession>& sessions,
                const std::vector<uint8_t>& mp3, const std::vector<uint8_t>& mms_want, int64_t* bytes)
{
    int bad = 0;
    // Each radio file holds one session from its preamble on; every
    // session of a simulator carried the same whole stream.
    if (sessions.size() != kPerFolder / 2) {
        fprintf(stderr, "load: folder %d: the radio simulator served %zu data sessions, not %d\n", f,
                sessions.size(), kPerFolder / 2);
        ++bad;
    }
    RadioSimConfig rc;
    rc.stream = mp3;
    std::vector<uint8_t> radio_want;
    std::string why;
    if (sessions.empty() || !ExpectedRecording(rc, {sessions[0]}, &radio_want, &why)) {
        fprintf(stderr, "load: folder %d: %s\n", f, why.c_str());
        ++bad;
    }
    for (const auto& s : sessions) {
        if (s.begin != sessions[0].begin || s.end != sessions[0].end) {
            fprintf(stderr, "load: folder %d: sessions sent different parts of the stream\n", f);
            ++bad;
        }
    }
    for (const std::string& name : ListFiles(dir)) {
        const bool is_radio = name.size() > 4 && name.substr(name.size() - 4) == ".mp3";
        const bool is_mms = name.size() > 4 && name.substr(name.size() - 4) == ".asf";
        if (!is_radio && !is_mms) {
            continue;
        }
        const std::vector<uint8_t> got = ReadAll(dir + "/" + name);
        *bytes += static_cast<int64_t>(got.size());
        if (got != (is_radio ? radio_want : mms_want)) {
            fprintf(stderr, "load: %s/%s: %zu bytes, the simulator sent %zu\n", dir.c_str(), name.c_str(),
                    got.size(), (is_radio ? radio_want : mms_want).size());
            ++bad;
        }
    }
    const int files = CountFiles(dir, {".mp3", ".asf"});
    if (files != kPerFolder) {
        fprintf(stderr, "load: folder %d holds %d recordings, not %d\n", f, files, kPerFolder);
        ++bad;
    }
    return bad;
}

}  // namespace

int main(int argc, char** argv)
{
    int recordings = 100;
    if (!ParseRecordings(argc, argv, &recordings)) {
        return 2;
    }
    const int folders = recordings / kPerFolder;
    auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };

    TempDir scratch;
    const std::string mp3_path = scratch.File("load.mp3");
    const std::string asf_path = scratch.File("load.asf");
    AsfLayout layout;
    if (!MakeMedia(mp3_path, asf_path) || !ProbeAsf(asf_path, &layout)) {
        return 1;
    }
    const std::vector<uint8_t> mp3 = ReadAll(mp3_path);
    const std::vector<uint8_t> asf = ReadAll(asf_path);
    // The ASF file is sent four times over, paced so that the four take about 40 s.
    const int repeat = 4;
    const int pace_ms = static_cast<int>(kStreamSeconds * 1000 / (layout.packets * repeat));

    // Every program on a clock from the start of the same minute, so every schedule is due at once.
    const time_t start = ClockStart();
    const struct tm local = LocalAt(start);
    started = std::chrono::steady_clock::now();  // the bound counts from here: the wait above is no part of the run
    const std::vector<std::string> dirs = MakeFolders(scratch, folders, local);
    const std::string report_path = scratch.File("report");
    Simulators sims;
    if (!StartSimulators(folders, report_path, mp3, asf_path, pace_ms, repeat, &sims)) {
        return 1;
    }
    const std::vector<pid_t> programs = StartPrograms(dirs, start);
    printf("load: %d recordings (%d radio, %d MMS) in %d programs, simulators on %d addresses, control answers "
           "after %d ms\n",
           recordings, recordings / 2, recordings / 2, folders, 2 * folders, kControlDelayMs);
    fflush(stdout);

    while (elapsed() < kHardBoundS - 15 && EndedCount(dirs) < recordings) {
        usleep(200000);
    }
    const double recorded_s = elapsed();
    const Usage program = StopPrograms(programs);
    int sim_status = 0;
    const Usage sim = StopSimulators(sims, &sim_status);

    const SimulatorReport report = ReadReport(report_path, folders);
    const std::vector<uint8_t> mms_want = MmsExpected(asf, layout, repeat);
    int bad = 0;
    int64_t bytes = 0;
    for (int f = 0; f < folders; ++f) {
        bad += CheckFolder(f, dirs[f], report.sessions[f], mp3, mms_want, &bytes);
    }
    const int ended = EndedCount(dirs);
    printf("load: %d of %d recordings ended in %.1f s; %" PRId64 " bytes recorded\n", ended, recordings, recorded_s,
           bytes);
    printf("load: program: %.2f s CPU in all, %ld KiB peak resident memory (the largest of %d processes)\n",
           program.cpu_s, program.max_rss_kb, folders);
    printf("load: simulators: %.2f s CPU, %ld KiB peak resident memory, %" PRId64 " radio control requests answered\n",
           sim.cpu_s, sim.max_rss_kb, report.control_requests);
    if (bad > 0 || report.violations > 0 || ended != recordings || elapsed() > kHardBoundS ||
        !WIFEXITED(sim_status) || WEXITSTATUS(sim_status) != 0) {
        printf("load: FAILED: %d files wrong, %d protocol violations, %.1f s\n", bad, report.violations, elapsed());
        return 1;
    }
    printf("load: passed: every file byte-exact, no protocol violation, %.1f s\n", elapsed());
    return 0;
}
