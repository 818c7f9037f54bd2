// The web rows of scripts/bench: the recorder beside the plainest well-known
// client of the same stream, both started at once against one simulator and
// each a child process whose CPU time and peak resident memory wait4 gives.
//   web_bench SECONDS ADDRESS WORK_FOLDER
// Rows: live HLS at real time beside `ffmpeg -i URL -c copy`, the Icecast MP3
// stream beside streamripper. Prints one key=value line per client.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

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

bool Accepts(const std::string& address, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

struct Client {
    std::string name;
    std::vector<std::string> args;
    bool interrupt = false;  // stopped with SIGINT at the end rather than by its own length
    std::string file;        // what it recorded
    pid_t pid = -1;
    rusage usage{};
    int status = 0;
};

Client MakeClient(const std::string& name, std::vector<std::string> args, const std::string& file, bool interrupt)
{
    Client c;
    c.name = name;
    c.args = std::move(args);
    c.file = file;
    c.interrupt = interrupt;
    return c;
}

double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

int64_t SizeOf(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Runs both clients at once for `seconds`, then prints their lines.
void RunRow(const char* row, std::vector<Client> clients, int seconds, const std::string& work)
{
    for (Client& c : clients) {
        c.pid = Spawn(c.args, work + "/" + row + "_" + c.name + ".out");
        if (c.pid < 0) {
            printf("row=%s client=%s error=cannot_start\n", row, c.name.c_str());
        }
    }
    sleep(static_cast<unsigned>(seconds));
    for (Client& c : clients) {
        if (c.pid > 0 && c.interrupt) {
            kill(c.pid, SIGINT);
        }
    }
    for (Client& c : clients) {
        // Each ends by itself within a few seconds; SIGKILL after 20 s.
        for (int i = 0; c.pid > 0 && i < 200; ++i) {
            const pid_t r = wait4(c.pid, &c.status, WNOHANG, &c.usage);
            if (r == c.pid) {
                c.pid = 0;
                break;
            }
            usleep(100000);
        }
        if (c.pid > 0) {
            kill(c.pid, SIGKILL);
            wait4(c.pid, &c.status, 0, &c.usage);
            printf("row=%s client=%s note=killed\n", row, c.name.c_str());
        }
        const double cpu = Seconds(c.usage.ru_utime) + Seconds(c.usage.ru_stime);
        printf("row=%s client=%s seconds=%d cpu_s=%.3f core_pct=%.3f maxrss_kb=%ld file_bytes=%lld exit=%d\n", row,
               c.name.c_str(), seconds, cpu, 100.0 * cpu / seconds, c.usage.ru_maxrss,
               static_cast<long long>(SizeOf(c.file)), WIFEXITED(c.status) ? WEXITSTATUS(c.status) : -1);
    }
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: web_bench SECONDS ADDRESS WORK_FOLDER\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const int seconds = atoi(argv[1]);
    const std::string address = argv[2];
    const std::string work = argv[3];
    const std::string media = work + "/media";
    mkdir(media.c_str(), 0700);
    const pid_t sim = Spawn({WEB_SIM_BINARY, "--address", address, "--media", media, "--hls-seconds",
                             std::to_string(2 * seconds + 60)},
                            work + "/web_sim.out");
    int tries = 0;
    while (!Accepts(address, 8000) && ++tries < 600) {
        usleep(100000);
    }
    if (tries >= 600) {
        fprintf(stderr, "web_bench: the simulator did not start\n");
        return 1;
    }
    const std::string base = "http://" + address + ":8000";
    const std::string seconds_text = std::to_string(seconds);

    const std::string hls = base + "/live/index.m3u8";
    RunRow("hls",
           {MakeClient("recorder", {WEB_RECORD_CHILD_BINARY, hls, seconds_text, work + "/hls_recorder.ts"},
                       work + "/hls_recorder.ts", false),
            MakeClient("ffmpeg",
                       {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", hls, "-c", "copy", "-f", "mpegts",
                        work + "/hls_ffmpeg.ts"},
                       work + "/hls_ffmpeg.ts", true)},
           seconds, work);
    const std::string mp3 = base + "/stream.mp3";
    RunRow("mp3",
           {MakeClient("recorder", {WEB_RECORD_CHILD_BINARY, mp3, seconds_text, work + "/mp3_recorder.mp3"},
                       work + "/mp3_recorder.mp3", false),
            MakeClient("streamripper",
                       {"streamripper", mp3, "-d", work, "-s", "-a", "mp3_streamripper", "-A", "-i", "-l",
                        seconds_text, "--quiet"},
                       work + "/mp3_streamripper.mp3", false)},
           seconds, work);

    kill(sim, SIGTERM);
    int status = 0;
    waitpid(sim, &status, 0);
    printf("simulator exit=%d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
