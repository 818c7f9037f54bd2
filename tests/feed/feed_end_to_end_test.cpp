// The feed through the program as a user runs it: a headless scheduler with
// feed_address set records from the web simulator, and a podcast client, a
// browser and hostile clients ask its feed server for things while another
// recording runs.

#include "feed_key.h"
#include "feed_test_files.h"
#include "reliability/reliability_support.h"
#include "schedule/history.h"
#include "schedule/source_types.h"
#include "support/file_bytes.h"
#include "support/process.h"
#include "support/schedule_file.h"
#include "test_addresses.h"
#include "web/web_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using feed_test::WriteCompleteRecording;
using feed_test::WriteText;
using reliability::EveryDay;
using test_support::ChildProcess;
using test_support::TempDir;
using test_support::WaitUntil;

const std::string kFeedAddress = test_addresses::kFeedFirst;
const std::string kSimAddress = test_addresses::From(test_addresses::kFeedFirst, 1);
constexpr int kFeedPort = 8431;

struct Answer {
    int status = 0;  // 0: no answer, the connection closed or failed
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string Header(const std::string& name) const
    {
        const auto found = headers.find(name);
        return found != headers.end() ? found->second : "";
    }
};

int Connect(bool nonblocking)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kFeedPort);
    inet_pton(AF_INET, kFeedAddress.c_str(), &to.sin_addr);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes, for at most 10 s.
std::string ReadToEnd(int fd)
{
    std::string got;
    char buffer[65536];
    for (int polls = 0; polls < 1000; ++polls) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) < 0) {
            break;
        }
        if (p.revents == 0) {
            continue;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

Answer Parse(const std::string& raw)
{
    Answer a;
    const size_t end = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) {
        return a;
    }
    a.status = atoi(raw.c_str() + 9);
    size_t line = raw.find("\r\n") + 2;
    while (line < end) {
        const size_t next = raw.find("\r\n", line);
        const std::string header = raw.substr(line, next - line);
        const size_t colon = header.find(':');
        std::string name = header.substr(0, colon);
        for (char& c : name) {
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        a.headers[name] = colon == std::string::npos ? "" : header.substr(header.find_first_not_of(' ', colon + 1));
        line = next + 2;
    }
    a.body = raw.substr(end + 4);
    return a;
}

// One request as raw bytes, so that its path reaches the server exactly as written.
Answer Ask(const std::string& method, const std::string& path, const std::vector<std::string>& headers = {})
{
    const int fd = Connect(false);
    if (fd < 0) {
        return {};
    }
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + kFeedAddress + ":" +
                          std::to_string(kFeedPort) + "\r\nConnection: close\r\n";
    for (const std::string& h : headers) {
        request += h + "\r\n";
    }
    request += "\r\n";
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;  // the server may close before a huge request is all sent
        }
        sent += static_cast<size_t>(n);
    }
    const std::string raw = ReadToEnd(fd);
    close(fd);
    return Parse(raw);
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

ScheduleItem LiveEntry(const char* title, const std::string& url, time_t began, int minutes, bool enabled)
{
    const struct tm at = reliability::LocalAt(began);
    ScheduleItem item = EveryDay(kWebRadioType, title, at.tm_hour, at.tm_min);
    SetScheduleUrl(url, &item);
    item.duration_min = minutes;
    item.enabled = enabled ? 1 : 0;
    return item;
}

// The memory map of the process whose command line names dir: the test's own headless run.
std::string MapsOfRunIn(const std::string& dir)
{
    DIR* proc = opendir("/proc");
    std::string maps;
    while (proc != nullptr && maps.empty()) {
        const dirent* entry = readdir(proc);
        if (entry == nullptr) {
            break;
        }
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            test_support::ReadText("/proc/" + pid + "/cmdline").find(std::string(1, '\0') + dir + '\0') ==
                std::string::npos) {
            continue;
        }
        maps = test_support::ReadText("/proc/" + pid + "/maps");
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return maps;
}

class FeedEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        std::string media;
        ASSERT_TRUE(web_test::SharedMedia(&media, &why)) << why;
        WebSimConfig config;
        config.address = kSimAddress;
        config.media_folder = media;
        config.hold_ms = 8000;
        m_sim = std::make_unique<WebSimulator>(config);
        ASSERT_TRUE(m_sim->Start(&why)) << why;
        ASSERT_TRUE(WriteText(m_dir.File("MmsScheduler.conf"),
                                            "feed_address = " + kFeedAddress + ":" + std::to_string(kFeedPort) + "\n"));
    }
    void TearDown() override { m_sim->Stop(); }

    void WriteSchedules(const std::vector<ScheduleItem>& items)
    {
        ASSERT_TRUE(test_support::WriteBytes(m_dir.File("MmsScheduler.cfg"), test_support::ScheduleFileBytes(items)));
    }

    std::string Key()
    {
        std::string key = test_support::ReadText(m_dir.File(kFeedKeyFileName));
        while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) {
            key.pop_back();
        }
        return key;
    }

    std::vector<HistoryEntry> History()
    {
        std::vector<HistoryEntry> entries;
        std::string why;
        EXPECT_TRUE(ReadHistory(m_dir.Path(), &entries, &why)) << why;
        return entries;
    }

    TempDir m_dir;
    std::unique_ptr<WebSimulator> m_sim;
};

TEST_F(FeedEndToEnd, APodcastClientGetsTheRecordingsAndNothingElseWhileAnotherRecords)
{
    const std::string url = m_sim->BaseUrl() + "/stream.mp3";
    const time_t first_start = reliability::ClockStart(52);
    const ScheduleItem early = LiveEntry("Early", url, first_start - 60, 2, true);  // ends in 8 s
    WriteSchedules({early, LiveEntry("Second", url, first_start - 60, 2, false)});

    // The first run records one programme and makes the key.
    reliability::RunOptions o;
    o.bound_s = 40;
    o.term_when_out_has = {"recording ended: Early: "};
    const reliability::RunResult first = reliability::RunProgram(
        reliability::HeadlessAt(first_start, m_dir.Path()), m_dir.File("first"), o);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string key = Key();
    ASSERT_EQ(key.size(), kFeedKeyLength);
    const std::string base = "http://" + kFeedAddress + ":" + std::to_string(kFeedPort) + "/" + key + "/";
    EXPECT_NE(first.out.find("MmsScheduler: the feed is at " + base + "feed.xml\n"), std::string::npos) << first.out;
    std::vector<HistoryEntry> history = History();
    ASSERT_EQ(history.size(), 1u);
    const HistoryRecord early_record = history[0].record;
    ASSERT_EQ(early_record.outcome, "complete") << early_record.reason;
    ASSERT_TRUE(early_record.file.ends_with(".mp3")) << early_record.file;
    const std::string early_bytes = test_support::ReadText(early_record.file);
    ASSERT_GT(early_bytes.size(), 1000u);

    // What the folder holds beside it: a link, a file in a folder below, a file the history never names.
    TempDir elsewhere;
    ASSERT_TRUE(WriteText(elsewhere.File("secret.mp3"), "secret"));
    ASSERT_EQ(symlink(elsewhere.File("secret.mp3").c_str(), m_dir.File("planted.mp3").c_str()), 0);
    ASSERT_EQ(mkdir(m_dir.File("below").c_str(), 0700), 0);
    ASSERT_TRUE(WriteText(m_dir.File("below/inner.mp3"), "inner"));
    ASSERT_TRUE(WriteText(m_dir.File("stray.mp3"), "stray"));
    // Recordings the history names whose files are none of the folder's own.
    WriteCompleteRecording(m_dir.Path(), "1-1-1", m_dir.File("planted.mp3"));
    WriteCompleteRecording(m_dir.Path(), "1-1-2", m_dir.File("below/inner.mp3"));
    WriteCompleteRecording(m_dir.Path(), "1-1-3", elsewhere.File("secret.mp3"));

    // The second run serves while it records another programme.
    const time_t second_start = reliability::ClockStart(100);  // a minute later, 20 s before its end
    WriteSchedules({LiveEntry("Early", url, first_start - 60, 2, false), LiveEntry("Second", url, second_start - 60, 2, true)});
    ChildProcess run = ChildProcess::Exec(m_dir.File("second"), reliability::HeadlessAt(second_start, m_dir.Path()));
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string out = run.Out();
            return out.find("recording started: Second") != std::string::npos &&
                   out.find("MmsScheduler: the feed is at " + base + "feed.xml\n") != std::string::npos;
        },
        20000))
        << run.Out() << run.Err();

    const std::string maps = MapsOfRunIn(m_dir.Path());
    EXPECT_NE(maps.find("/mmsscheduler-feed.so"), std::string::npos) << maps;
    EXPECT_NE(maps.find("libmicrohttpd"), std::string::npos) << maps;

    const std::string path = "/" + key + "/";
    const std::string file = path + "files/" + early_record.id + ".mp3";
    // The feed: one item, the recording, with its exact length and type.
    const Answer feed = Ask("GET", path + "feed.xml");
    ASSERT_EQ(feed.status, 200);
    EXPECT_EQ(feed.Header("content-type"), "application/rss+xml; charset=utf-8");
    EXPECT_EQ(Count(feed.body, "<item>"), 1) << feed.body;
    EXPECT_NE(feed.body.find("<enclosure url=\"" + base + "files/" + early_record.id + ".mp3\" length=\"" +
                             std::to_string(early_bytes.size()) + "\" type=\"audio/mpeg\"/>"),
              std::string::npos)
        << feed.body;
    EXPECT_NE(feed.body.find("<guid isPermaLink=\"false\">" + early_record.id + "</guid>"), std::string::npos);
    EXPECT_NE(feed.body.find("<title>Early — 2026년 12월 21일</title>"), std::string::npos) << feed.body;
    EXPECT_EQ(Count(Ask("GET", path + "feed/1.xml").body, "<item>"), 1);
    EXPECT_EQ(Count(Ask("GET", path + "feed/2.xml").body, "<item>"), 0);
    EXPECT_EQ(Count(Ask("GET", path + "feed/record.xml").body, "<item>"), 0);
    const Answer proxied = Ask("GET", path + "feed.xml", {"X-Forwarded-Proto: https"});
    EXPECT_NE(proxied.body.find("url=\"https://"), std::string::npos) << "behind a TLS proxy";

    // A podcast client: HEAD, a range from the middle, a conditional GET.
    const Answer head = Ask("HEAD", file);
    ASSERT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("content-length"), std::to_string(early_bytes.size()));
    EXPECT_EQ(head.Header("content-type"), "audio/mpeg");
    EXPECT_EQ(head.Header("accept-ranges"), "bytes");
    EXPECT_EQ(head.Header("x-content-type-options"), "nosniff");
    EXPECT_EQ(head.body, "");
    const std::string etag = head.Header("etag");
    const std::string modified = head.Header("last-modified");
    ASSERT_FALSE(etag.empty());
    ASSERT_FALSE(modified.empty());
    const size_t middle = early_bytes.size() / 2;
    const Answer part = Ask("GET", file, {"Range: bytes=" + std::to_string(middle) + "-"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.Header("content-range"), "bytes " + std::to_string(middle) + "-" +
                                                 std::to_string(early_bytes.size() - 1) + "/" +
                                                 std::to_string(early_bytes.size()));
    EXPECT_TRUE(part.body == early_bytes.substr(middle)) << part.body.size();
    const Answer outside = Ask("GET", file, {"Range: bytes=" + std::to_string(early_bytes.size()) + "-"});
    EXPECT_EQ(outside.status, 416);
    EXPECT_EQ(outside.Header("content-range"), "bytes */" + std::to_string(early_bytes.size()));
    const Answer two_ranges = Ask("GET", file, {"Range: bytes=0-1,5-6"});
    EXPECT_EQ(two_ranges.status, 200);
    EXPECT_TRUE(two_ranges.body == early_bytes);
    EXPECT_EQ(Ask("GET", file, {"If-None-Match: " + etag}).status, 304);
    EXPECT_EQ(Ask("GET", file, {"If-Modified-Since: " + modified}).status, 304);
    EXPECT_EQ(Ask("GET", file, {"If-None-Match: \"another\""}).status, 200);

    // The page and the image.
    const Answer page = Ask("GET", path);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.Header("content-security-policy").find("default-src 'none'"), std::string::npos);
    const Answer icon = Ask("GET", path + "icon.png");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(Ask("POST", path + "feed.xml").status, 405);

    // Nothing else, and never a hint.
    const std::string other_key(kFeedKeyLength, '0');
    const std::vector<std::string> refused = {
        "/" + other_key + "/feed.xml",
        "/" + other_key + "/files/" + early_record.id + ".mp3",
        "/feed.xml",
        "/",
        "/" + key,
        path + "files/1-1-1.mp3",  // a link in the folder
        path + "files/1-1-2.mp3",  // a file in a folder below
        path + "files/1-1-3.mp3",  // a file outside the folder
        path + "files/9-9-9.mp3",  // no recording of the history
        path + "stray.mp3",
        path + "files/../MmsScheduler.conf",
        path + "files/%2e%2e/MmsScheduler.history",
        path + "files/%2E%2E%2FMmsScheduler.feedkey",
        path + "..%2f" + early_record.file.substr(m_dir.Path().size() + 1),
        "/" + key + "//feed.xml",
        path + "files//" + early_record.file,
        path + "MmsScheduler.history",
    };
    for (const std::string& p : refused) {
        const Answer a = Ask("GET", p);
        EXPECT_EQ(a.status, 404) << p;
        EXPECT_EQ(a.body, "Not Found\n") << p;
    }
    const Answer huge = Ask("GET", path + "feed.xml", {"X-Filler: " + std::string(1024 * 1024, 'a')});
    EXPECT_TRUE(huge.status == 0 || huge.status >= 400) << huge.status;
    EXPECT_EQ(huge.body.find("<rss"), std::string::npos);

    // A thousand connections that send nothing: the server takes at most its
    // limit of them at once (the rest wait in the kernel's queue) and none gets a byte.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &files);
    std::vector<pollfd> idle;
    for (int i = 0; i < 1000; ++i) {
        const int fd = Connect(true);
        ASSERT_GE(fd, 0) << i;
        idle.push_back({fd, POLLIN, 0});
    }
    size_t bytes = 0;
    for (int round = 0; round < 100; ++round) {
        if (poll(idle.data(), idle.size(), 20) <= 0) {
            continue;
        }
        for (pollfd& p : idle) {
            char c = 0;
            if (p.revents != 0 && recv(p.fd, &c, 1, MSG_DONTWAIT) > 0) {
                ++bytes;
            }
        }
    }
    for (const pollfd& p : idle) {
        close(p.fd);
    }
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(WaitUntil([&] { return Ask("GET", path + "feed.xml").status == 200; }, 10000))
        << "the server answers again once they are gone";

    // The recording that ran meanwhile completes, and the feed lists it first.
    EXPECT_EQ(run.Out().find("recording ended: Second: "), std::string::npos) << "it ran all the while";
    ASSERT_TRUE(WaitUntil([&] { return run.Out().find("recording ended: Second: ") != std::string::npos; }, 40000))
        << run.Out() << run.Err();
    history = History();
    ASSERT_EQ(history.back().record.title, "Second");
    EXPECT_EQ(history.back().record.outcome, "complete") << history.back().record.reason;
    const std::string after = Ask("GET", path + "feed.xml").body;
    EXPECT_EQ(Count(after, "<item>"), 2) << after;
    EXPECT_LT(after.find(history.back().record.id), after.find(early_record.id)) << after;
    EXPECT_EQ(Count(Ask("GET", path + "feed/2.xml").body, "<item>"), 1);

    // A new key, as `feed --new-key` makes it in another process, is taken at once.
    std::string new_key;
    std::string why;
    ASSERT_TRUE(FeedKey(m_dir.Path(), FeedKeyUse::kReplace, &new_key, &why)) << why;
    EXPECT_EQ(Ask("GET", path + "feed.xml").status, 404);
    EXPECT_EQ(Ask("GET", "/" + new_key + "/feed.xml").status, 200);
    run.Signal(SIGTERM);
    EXPECT_EQ(run.WaitExit(20000), 0) << run.Err();
    EXPECT_NE(run.Err().find("the feed refused 1 request with a wrong or missing key"), std::string::npos) << run.Err();
    EXPECT_EQ(Count(run.Err(), "the feed refused"), 1) << "at most a line a minute: " << run.Err();
    EXPECT_EQ(m_sim->Violations(), std::vector<std::string>());
}

TEST(FeedAddress, AnAddressInUseIsOneLineAndTheSchedulerRunsOn)
{
    const std::string address = test_addresses::From(test_addresses::kFeedFirst, 2);
    TempDir dir;
    ASSERT_TRUE(WriteText(dir.File("MmsScheduler.conf"), "feed_address = " + address + ":" + std::to_string(kFeedPort) + "\n"));
    ASSERT_TRUE(test_support::WriteBytes(dir.File("MmsScheduler.cfg"), test_support::ScheduleFileBytes({})));
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kFeedPort);
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << strerror(errno);
    ASSERT_EQ(listen(taken, 1), 0);

    reliability::RunOptions o;
    o.bound_s = 20;
    o.term_when_out_has = {"recording until stopped"};
    const reliability::RunResult r = reliability::RunProgram(reliability::HeadlessAt(reliability::ClockStart(), dir.Path()),
                                                             dir.File("run"), o);
    close(taken);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("MmsScheduler: the feed is off: cannot listen on " + address + ":" +
                         std::to_string(kFeedPort) + ": Address already in use\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Count(r.err, "feed"), 1) << r.err;
    EXPECT_EQ(r.out.find("the feed is at"), std::string::npos) << r.out;
}

TEST(FeedAddress, WithoutItNothingOfTheFeedIsLoaded)
{
    TempDir dir;
    ASSERT_TRUE(WriteText(dir.File("MmsScheduler.conf"), "feed_address =\n"));
    ASSERT_TRUE(test_support::WriteBytes(dir.File("MmsScheduler.cfg"), test_support::ScheduleFileBytes({})));
    ChildProcess run = ChildProcess::Exec(dir.File("run"), reliability::HeadlessAt(reliability::ClockStart(), dir.Path()));
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitUntil([&] { return run.Out().find("recording until stopped") != std::string::npos; }, 20000))
        << run.Out() << run.Err();
    const std::string maps = MapsOfRunIn(dir.Path());
    run.Signal(SIGTERM);
    EXPECT_EQ(run.WaitExit(20000), 0) << run.Err();
    ASSERT_NE(maps.find("headless_at"), std::string::npos) << "the run's own map";
    EXPECT_EQ(maps.find("mmsscheduler-feed.so"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("libmicrohttpd"), std::string::npos) << maps;
    EXPECT_EQ((run.Out() + run.Err()).find("feed"), std::string::npos) << run.Out() << run.Err();
    EXPECT_FALSE(test_support::ReadText(dir.File(kFeedKeyFileName)).size() > 0) << "no key made";
}

}  // namespace
