/*
 * Serves internet radio streams, playlists and HLS folders over HTTP or HTTPS, both regular and
 * deliberately broken ones, and records what a client does wrong. Start loads the media, opens the
 * port and starts the accepting thread, which gives each connection a thread of its own. That
 * thread reads requests and answers them in turn by their path; an answer that gives false ends
 * the connection. Counts and violations are shared under m_lock, while media and keys are fixed
 * before the threads start. Live playlists are worked out from the clock at each request.
 */
#include "web_sim.h"

#include "listener.h"
#include "sim_peer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <openssl/evp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kLiveListed = 4;       // segments in a live playlist
constexpr int kLiveAtStart = 3;      // already there when the simulator starts
constexpr int kGapTargetSeconds = 3; // /gap/ is reloaded this seldom, its segments last one
// The length announced for one segment of /huge/: 1 GiB.
constexpr int64_t kHugeBytes = 1LL << 30;
// Streams go out in one piece per this interval: at 16000 bytes per second, 1600 bytes every 100
// ms.
constexpr int kPaceMs = 100;
constexpr int kIdleConnectionMs = 30000;
// Encrypted playlists number from here, so number and index differ: s7 is the segment at index 0.
// Playlist, segment lookup and derived IV must all agree on it.
constexpr int64_t kAesFirstSequence = 7;
// /restart/ numbers its segments from this until the server "starts again",
// after kRestartAfterMs, and from 0 then.
constexpr int64_t kBeforeRestart = 100;
constexpr int64_t kRestartAfterMs = 4000;
// The stream's MP3 is 128 kbit/s at 48 kHz: every frame is 384 bytes, and a
// cut stream ends between two of them.
constexpr size_t kMp3FrameBytes = 384;

int64_t NowMs()
{
    timespec ts{};
    // The monotonic clock does not jump when the system time is set, so time limits and the live
    // window stay right.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool IsLive(const std::string& folder)
{
    return folder == "live" || folder == "frozen" || folder == "gap" || folder == "restart";
}

bool IsEncrypted(const std::string& folder)
{
    return folder == "aes" || folder == "keyfail";
}

bool IsHlsFolder(const std::string& folder)
{
    static const char* const kFolders[] = {"live", "frozen", "gap",   "restart", "vod",   "range",
                                           "norange", "aac", "fmp4", "aes", "keyfail", "sample-aes",
                                           "empty", "disc", "cut", "stall", "huge"};
    for (const char* f : kFolders) {
        if (folder == f) {
            return true;
        }
    }
    return false;
}

// "/dated/MMDD/FILE": the folder "dated/MMDD", or "" for any other path.
std::string DatedFolder(const std::string& path)
{
    const std::string prefix = "/dated/";
    // The length is tested first, so that the slash can be read and at least one character follows
    // it. In "/dated/0131/index.m3u8" the slash is at 11 and the result is "dated/0131".
    if (path.size() <= prefix.size() + 5 || path.compare(0, prefix.size(), prefix) != 0 ||
        path[prefix.size() + 4] != '/') {
        return "";
    }
    for (size_t i = prefix.size(); i < prefix.size() + 4; ++i) {
        if (!isdigit(static_cast<unsigned char>(path[i]))) {
            return "";
        }
    }
    return path.substr(1, prefix.size() + 3);
}

std::string ContentTypeOfName(const std::string& name)
{
    if (name == "ogg") {
        return "audio/ogg";
    }
    if (name == "aac" || name == "aacp" || name == "mpeg") {
        return "audio/" + name;
    }
    return "application/octet-stream";
}

std::vector<unsigned char> Encrypt(const std::vector<unsigned char>& key, const std::vector<unsigned char>& iv,
                                   const std::vector<unsigned char>& plain)
{
    // CBC padding adds 1 to 16 bytes, so one more block is always enough: 188 bytes become 192,
    // and 192 become 208. The resize at the end cuts off what was not used.
    std::vector<unsigned char> out(plain.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    int last = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + last));
    return out;
}

// The IV HLS prescribes when a key tag names none: the sequence number as a 16-byte big-endian
// value. Number 10 gives fifteen zero bytes and then 0A.
std::vector<unsigned char> IvOfSequence(int64_t sequence)
{
    std::vector<unsigned char> iv(16, 0);
    for (int i = 0; i < 8; ++i) {
        iv[15 - i] = static_cast<unsigned char>(static_cast<uint64_t>(sequence) >> (8 * i));
    }
    return iv;
}

std::string Hex(const std::vector<unsigned char>& bytes)
{
    static const char* const kDigits = "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

std::string Lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

WebSimulator::WebSimulator(WebSimConfig config) : m_config(std::move(config))
{
    // Key and IV follow from the index alone, so every run encrypts the same media to the same
    // bytes.
    for (int i = 0; i < 16; ++i) {
        m_key.push_back(static_cast<unsigned char>(0x10 + 7 * i));
        m_iv.push_back(static_cast<unsigned char>(0xA0 ^ (13 * i)));
    }
}

WebSimulator::~WebSimulator()
{
    Stop();
}

// Opens the port only after media and certificate are found good. After a failure, Stop releases
// whatever was made by then.
bool WebSimulator::Start(std::string* why)
{
    if (!LoadSimMedia(m_config.media_folder, m_config.hls_seconds, &m_media, why)) {
        return false;
    }
    // On-demand playlists index the segments from 0 to vod_segments - 1 without a check of their
    // own, so the count is settled here.
    if (static_cast<int>(m_media.ts.segments.size()) < m_config.vod_segments + 1) {
        *why = "too few HLS segments for the on-demand playlists";
        return false;
    }
    if (!m_config.tls_certificate.empty()) {
        m_tls = MakeServerTls(m_config.tls_certificate, m_config.tls_key, why);
        if (m_tls == nullptr) {
            return false;
        }
    }
    m_listen = ListenOn(m_config.address, m_config.port, 64, why);
    if (m_listen < 0) {
        return false;
    }
    // Set before the accepting thread exists, because connection threads read it without the lock
    // to work out the live window.
    m_started_ms = NowMs();
    m_acceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

// Ends the threads before it releases what they use. A second call, such as the destructor's after
// an explicit one, finds nothing left to join or close.
void WebSimulator::Stop()
{
    m_stop.Request();
    // The accepting thread goes first; after that nobody can add a connection thread that the swap
    // below would miss.
    if (m_acceptor.joinable()) {
        m_acceptor.join();
    }
    // The threads are taken out under the lock but joined without it: they take m_lock themselves,
    // and joining while holding it could wait forever.
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        connections.swap(m_connections);
    }
    for (std::thread& t : connections) {
        t.join();
    }
    if (m_listen >= 0) {
        close(m_listen);
        m_listen = -1;
    }
    // Only now, since the connection threads used this context; null, for plain HTTP, is accepted.
    FreeServerTls(m_tls);
    m_tls = nullptr;
}

std::string WebSimulator::BaseUrl() const
{
    return (m_tls != nullptr ? "https://" : "http://") + m_config.address + ":" + std::to_string(m_config.port);
}

// The path is counted without its query, whatever the answer was; a path never asked for gives 0.
int WebSimulator::RequestsOf(const std::string& path) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_requests.find(path);
    return it == m_requests.end() ? 0 : it->second;
}

std::vector<std::string> WebSimulator::Violations() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_violations;
}

int64_t WebSimulator::StreamBytesSent() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stream_bytes;
}

// Takes m_lock, which is not recursive, so a caller must have released it first.
void WebSimulator::Violation(const std::string& what)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_violations.push_back(what);
}

void WebSimulator::AcceptLoop()
{
    while (!m_stop.IsRequested()) {
        // The stop descriptor wakes this at once; the 200 ms only bound a wait in which nothing
        // happens.
        const int fd = AcceptWithin(m_listen, 200, m_stop.PollFd());
        if (fd >= 0) {
            // Stop swaps this list out under the same lock. A finished thread stays in it until
            // Stop joins it.
            std::lock_guard<std::mutex> guard(m_lock);
            m_connections.emplace_back([this, fd] { Serve(fd); });
        }
    }
}

void WebSimulator::Serve(int fd)
{
    // TLS writes with write(), not send(MSG_NOSIGNAL): a client gone must be
    // EPIPE on this thread, never a signal that ends the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    SimPeer peer;
    peer.fd = fd;
    if (m_tls == nullptr || peer.Accept(m_tls, m_stop)) {
        // Bytes read beyond one request's head stay here for the next, so requests sent back to
        // back are not lost.
        std::string pending;
        Request request;
        // One request at a time, until reading fails, an answer gives false, or the client wanted
        // the connection closed. The peer is closed after a failed handshake too.
        while (ReadRequest(peer, &pending, &request) && Answer(peer, request) && !request.close) {
        }
    }
    peer.Close();
}

// Collects bytes until the blank line that ends a request head, then picks out the few fields the
// answers need. False means that the connection is finished: it idled too long, stopped, broke, or
// sent something other than a GET.
bool WebSimulator::ReadRequest(SimPeer& peer, std::string* pending, Request* request)
{
    // Counted from the start of the wait and not renewed by arriving bytes, so a head that
    // trickles in must still be complete within 30 seconds.
    const int64_t give_up = NowMs() + kIdleConnectionMs;
    size_t end;
    while ((end = pending->find("\r\n\r\n")) == std::string::npos) {
        // A head that passes 65536 bytes without its blank line is given up, which bounds the
        // memory one client can take.
        if (pending->size() > 65536 || NowMs() > give_up || m_stop.IsRequested()) {
            return false;
        }
        pollfd fds[2] = {{peer.fd, POLLIN, 0}, {m_stop.PollFd(), POLLIN, 0}};
        // TLS may already hold decrypted bytes that poll cannot see, so they are asked for first;
        // otherwise this would wait for data that is already here.
        if (!peer.Pending() && (poll(fds, 2, 200) <= 0 || fds[1].revents != 0)) {
            continue;
        }
        char buf[4096];
        const ssize_t n = peer.Receive(buf, sizeof buf);
        if (n < 0 && errno == EAGAIN) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        pending->append(buf, static_cast<size_t>(n));
    }
    const std::string head = pending->substr(0, end);
    // The 4 takes the blank line along; what remains belongs to the next request.
    pending->erase(0, end + 4);
    *request = Request{};
    const size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    // The request line splits at its first two spaces: "GET /vod/s3.ts?x=1 HTTP/1.1" gives the
    // path "/vod/s3.ts" once the query is cut off.
    const size_t a = line.find(' ');
    const size_t b = line.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos || line.substr(0, a) != "GET") {
        return false;
    }
    request->path = line.substr(a + 1, b - a - 1);
    request->path = request->path.substr(0, request->path.find('?'));
    // HTTP/1.0 closes after one answer unless agreed otherwise, so the connection is not kept.
    request->close = line.substr(b + 1) == "HTTP/1.0";
    const std::string headers = Lower(head.substr(line_end == std::string::npos ? head.size() : line_end));
    const size_t agent = headers.find("\r\nuser-agent:");
    if (agent != std::string::npos) {
        const size_t from = agent + 13;
        const size_t to = head.find("\r\n", from);
        request->agent = head.substr(from, to - from);
        request->agent.erase(0, request->agent.find_first_not_of(' '));
    }
    // Taken from the lowered text, so "Bytes=0-99" arrives as "bytes=0-99", the form the range
    // parsers expect. If it is the last header no line end follows, and the value runs to the end.
    const size_t range = headers.find("\r\nrange:");
    if (range != std::string::npos) {
        const size_t from = headers.find_first_not_of(' ', range + 8);
        request->range = headers.substr(from, headers.find("\r\n", from) - from);
    }
    // No answer here announces a metadata interval, so the wish is recorded and the request still
    // served.
    if (headers.find("\r\nicy-metadata:") != std::string::npos) {
        Violation(request->agent + " asked for ICY metadata on " + request->path);
    }
    if (headers.find("\r\nconnection: close") != std::string::npos) {
        request->close = true;
    }
    return true;
}

// Gives true when the connection can take another request. That needs an answer with a known
// length, sent whole; a body that ends by closing gives false.
bool WebSimulator::Answer(SimPeer& peer, const Request& request)
{
    const std::string& path = request.path;
    {
        // Counted before anything is answered: the key and segment answers rely on the present
        // request being included in these counts.
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_requests[path];
        ++m_requests_by_agent[request.agent + " " + path];
    }
    const std::string base = BaseUrl();
    auto status = [&](const char* line, const std::string& more) {
        return Send(peer, std::string("HTTP/1.1 ") + line + "\r\n" + more, {});
    };
    auto document = [&](const std::string& type, const std::string& text) {
        return Send(peer, "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n",
                    std::vector<unsigned char>(text.begin(), text.end()));
    };
    // A stream has no Content-Length, so the end of the connection is the only end the client
    // sees.
    if (path == "/stream.mp3" || path == "/drop.mp3") {
        Stream(peer, "audio/mpeg", path == "/drop.mp3" ? m_config.drop_after_ms : -1);
        return false;
    }
    if (path.rfind("/typed/", 0) == 0) {
        Stream(peer, ContentTypeOfName(path.substr(7)), -1);
        return false;
    }
    if (path == "/silent.mp3") {
        const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Silent\r\n\r\n";
        if (SendAll(peer, head.data(), head.size())) {
            Hold(peer);
        }
        return false;
    }
    if (path == "/empty.mp3") {
        return Send(peer, "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n", {});
    }
    // The dead File2 stands before File1, so a client that goes by position instead of number
    // meets the 404 first.
    if (path == "/station.pls") {
        return document("audio/x-scpls", "[playlist]\nNumberOfEntries=2\nFile2=" + base + "/404\nFile1=" + base +
                                             "/stream.mp3\nTitle1=Web Sim Radio\nLength1=-1\nVersion=2\n");
    }
    if (path == "/station.m3u") {
        return document("audio/x-mpegurl", "#EXTM3U\n#EXTINF:-1,Web Sim Radio\n" + base + "/stream.mp3\n");
    }
    if (path == "/redirect.mp3") {
        return status("302 Found", "Location: /stream.mp3\r\n");
    }
    // The two redirect to each other without end, so only a client that limits its redirects gets
    // out.
    if (path == "/loop" || path == "/loop2") {
        return status("302 Found", std::string("Location: ") + (path == "/loop" ? "/loop2" : "/loop") + "\r\n");
    }
    if (path == "/500.mp3") {
        return status("500 Internal Server Error", "");
    }
    // The first request starts the clock, for all clients together. With away_ms at 3000, requests
    // at 0 and 2999 ms get a 404 and one at 3000 ms gets the stream.
    if (path == "/away.mp3") {
        bool away = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_away_since_ms = m_away_since_ms < 0 ? NowMs() : m_away_since_ms;
            away = NowMs() - m_away_since_ms < m_config.away_ms;
        }
        if (away) {
            return status("404 Not Found", "");
        }
        Stream(peer, "audio/mpeg", -1);
        return false;
    }
    if (path == "/file.mp3" || path == "/cutfile.mp3") {
        return AnswerFile(peer, request, path == "/cutfile.mp3");
    }
    if (path == "/onebyte.mp3") {
        const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
        if (SendAll(peer, head.data(), head.size())) {
            SendAll(peer, m_media.mp3.data(), 1);
        }
        return false;
    }
    // Only the vod variant leads to a folder served here. The low and video ones end in 404, and a
    // client that tries them shows up in the request counts.
    if (path == "/master.m3u8") {
        return document("application/vnd.apple.mpegurl",
                        "#EXTM3U\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=32000,CODECS=\"mp4a.40.5\"\nlow/index.m3u8\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=900000,CODECS=\"avc1.4d401e\",RESOLUTION=640x360\n"
                        "video/index.m3u8\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\nvod/index.m3u8\n");
    }
    // The 2 stands for the slashes before and after the folder: "/dated/0131/s3.ts" gives
    // "dated/0131" and "s3.ts". The general split below would stop at "dated", which is no known
    // folder.
    const std::string dated = DatedFolder(path);
    if (!dated.empty()) {
        return AnswerHls(peer, request, dated, path.substr(dated.size() + 2));
    }
    const size_t slash = path.find('/', 1);
    if (slash != std::string::npos && IsHlsFolder(path.substr(1, slash - 1))) {
        return AnswerHls(peer, request, path.substr(1, slash - 1), path.substr(slash + 1));
    }
    return status("404 Not Found", "");
}

// Every folder without a format of its own, the dated and live ones included, uses the MPEG-TS
// segments.
const SimRendition& WebSimulator::RenditionOf(const std::string& folder) const
{
    if (folder == "aac") {
        return m_media.aac;
    }
    return folder == "fmp4" ? m_media.fmp4 : m_media.ts;
}

bool WebSimulator::AnswerHls(SimPeer& peer, const Request& request, const std::string& folder, const std::string& file)
{
    const std::string type = "application/vnd.apple.mpegurl";
    std::string text;
    // Anything neither empty nor live gets the on-demand playlist, so a dated folder behaves like
    // vod.
    if (file == "index.m3u8") {
        text = folder == "empty" ? "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-ENDLIST\n"
               : IsLive(folder)  ? LivePlaylist(folder)
                                 : VodPlaylist(folder);
        return Send(peer, "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n",
                    std::vector<unsigned char>(text.begin(), text.end()));
    }
    if (IsEncrypted(folder) && (file == "key" || file == "dead")) {
        return AnswerKey(peer, folder, file);
    }
    if ((folder == "range" || folder == "norange") && file == "all.ts") {
        return AnswerRange(peer, request, folder == "range");
    }
    if (folder == "fmp4" && file == "init.mp4") {
        return Send(peer, "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n", m_media.fmp4.init_bytes);
    }
    return AnswerSegment(peer, request, folder, file);
}

// Works out which segments are listed now, as the range from first up to but not including end.
// Nothing is stored, so playlist and segment requests agree by the clock alone.
void WebSimulator::LiveWindow(const std::string& folder, int64_t* first, int64_t* end) const
{
    const SimRendition& r = RenditionOf(folder);
    const size_t n = r.segments.size();
    *end = kLiveAtStart;
    if (folder != "frozen") {
        double t = 0;
        const double elapsed = static_cast<double>(NowMs() - m_started_ms) / 1000.0;
        // Each segment is added once its own duration has passed, and the media repeats after n.
        // With one-second segments, 2.5 s after the start end has gone from 3 to 5 and first is 1,
        // so 1 to 4 are listed. The frozen folder stays at 0 to 2.
        while (t + r.segments[static_cast<size_t>(*end) % n].seconds <= elapsed) {
            t += r.segments[static_cast<size_t>(*end) % n].seconds;
            ++*end;
        }
    }
    *first = folder == "gap" ? *end - 1 : std::max<int64_t>(0, *end - kLiveListed);
}

std::string WebSimulator::LivePlaylist(const std::string& folder)
{
    const SimRendition& r = RenditionOf(folder);
    int64_t first = 0;
    int64_t end = 0;
    LiveWindow(folder, &first, &end);
    double longest = 0;
    for (const SimSegment& s : r.segments) {
        longest = std::max(longest, s.seconds);
    }
    // The target must be a whole number no smaller than any segment's duration, so 1.2 s gives 2.
    const int target = folder == "gap" ? kGapTargetSeconds : static_cast<int>(std::ceil(longest));
    // The numbers listed; the files keep theirs.
    const int64_t shown =
        folder == "restart" && NowMs() - m_started_ms < kRestartAfterMs ? kBeforeRestart : 0;
    // In /restart/ the listed number falls back: with one-second segments it is 102 at 3.9 s
    // (first is 2) and 3 at 4 s.
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + std::to_string(target) +
                       "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first + shown) + "\n";
    for (int64_t seq = first; seq < end; ++seq) {
        const size_t index = static_cast<size_t>(seq) % r.segments.size();
        // The media begins again here, so its timestamps jump back and the client must be told.
        // The very first segment has nothing before it to break from.
        if (seq > 0 && index == 0) {
            text += "#EXT-X-DISCONTINUITY\n";
        }
        char line[96];
        snprintf(line, sizeof line, "#EXTINF:%.6f,\ns%lld%s\n", r.segments[index].seconds,
                 static_cast<long long>(seq), r.extension.c_str());
        text += line;
    }
    // There is no end tag, which tells the client to keep reloading.
    return text;
}

std::string WebSimulator::VodPlaylist(const std::string& folder)
{
    const SimRendition& r = RenditionOf(folder);
    const int64_t base = IsEncrypted(folder) ? kAesFirstSequence : 0;
    const int count = m_config.vod_segments;
    std::string text = std::string("#EXTM3U\n#EXT-X-VERSION:") + (folder == "fmp4" ? "7" : "3") +
                       "\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(base) +
                       "\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    if (folder == "fmp4") {
        text += "#EXT-X-MAP:URI=\"init.mp4\"\n";
    }
    // Only the playlist claims this encryption: the segments go out plain, and a request for the
    // key ends in 404.
    if (folder == "sample-aes") {
        text += "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"key\",KEYFORMAT=\"identity\"\n";
    }
    for (int i = 0; i < count; ++i) {
        const size_t size = r.segments[static_cast<size_t>(i)].bytes.size();
        if (folder == "range" || folder == "norange") {
            // The first with its offset, the others following on.
            text += "#EXTINF:" + std::to_string(r.segments[static_cast<size_t>(i)].seconds) +
                    ",\n#EXT-X-BYTERANGE:" + std::to_string(size) + (i == 0 ? "@0" : "") + "\nall.ts\n";
            continue;
        }
        // The first half carries an explicit IV. The second half has a key tag without one, so the
        // client must derive it from the sequence number: with 6 segments, s7 to s9 use m_iv and
        // s10 to s12 their own numbers. AnswerSegment splits at the same index.
        if (IsEncrypted(folder) && i == 0) {
            text += "#EXT-X-KEY:METHOD=AES-128,URI=\"key\",IV=0x" + Hex(m_iv) + "\n";
        }
        if (IsEncrypted(folder) && i == count / 2) {
            text += std::string("#EXT-X-KEY:METHOD=AES-128,URI=\"") + (folder == "aes" ? "key" : "dead") + "\"\n";
        }
        // Only the tag is added; the segments on both sides follow each other in the same
        // rendition.
        if (folder == "disc" && i == 3) {
            text += "#EXT-X-DISCONTINUITY\n";
        }
        char line[96];
        snprintf(line, sizeof line, "#EXTINF:%.6f,\ns%lld%s\n", r.segments[static_cast<size_t>(i)].seconds,
                 static_cast<long long>(base + i), r.extension.c_str());
        text += line;
    }
    return text + "#EXT-X-ENDLIST\n";
}

// Finds the segment by the number in its name, records requests that come too early or twice, and
// sends it, damaged on purpose in some folders. A recorded violation does not stop the answer.
bool WebSimulator::AnswerSegment(SimPeer& peer, const Request& request, const std::string& folder,
                                 const std::string& file)
{
    const SimRendition& r = RenditionOf(folder);
    char* end = nullptr;
    // For "s12.ts" this gives 12 and leaves end at ".ts", which must be the folder's own
    // extension; a name of another form ends in 404.
    const long long seq = file.size() > 1 && file[0] == 's' ? strtoll(file.c_str() + 1, &end, 10) : -1;
    if (seq < 0 || end == nullptr || r.extension != end) {
        return Send(peer, "HTTP/1.1 404 Not Found\r\n", {});
    }
    int64_t index = seq - (IsEncrypted(folder) ? kAesFirstSequence : 0);
    if (IsLive(folder)) {
        int64_t first = 0;
        int64_t listed_end = 0;
        LiveWindow(folder, &first, &listed_end);
        // Only numbers not yet listed are reported. One that has already left the window is still
        // served, for a client that is a little behind.
        if (seq >= listed_end) {
            Violation(request.agent + " asked for live segment " + file + " of /" + folder + "/ before it was listed");
        }
        index = seq % static_cast<int64_t>(r.segments.size());
    } else if (index < 0 || index >= m_config.vod_segments) {
        return Send(peer, "HTTP/1.1 404 Not Found\r\n", {});
    }
    bool again = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Answer has counted this request already, so more than 1 means that the same agent
        // fetched it before.
        again = m_requests_by_agent[request.agent + " /" + folder + "/" + file] > 1;
    }
    if (again) {
        Violation(request.agent + " asked for segment /" + folder + "/" + file + " twice");
    }
    // A copy, because encryption replaces the bytes and the shared media must stay as loaded.
    std::vector<unsigned char> bytes = r.segments[static_cast<size_t>(index)].bytes;
    if (IsEncrypted(folder)) {
        bytes = Encrypt(m_key, index < m_config.vod_segments / 2 ? m_iv : IvOfSequence(seq), bytes);
    }
    const std::string type = r.extension == ".ts"    ? "video/mp2t"
                             : r.extension == ".aac" ? "audio/aac"
                                                     : "video/iso.segment";
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n";
    // The third segment announces its full length but sends half. In /cut/ the connection then
    // closes; in /stall/ it stays open and silent.
    if ((folder == "cut" || folder == "stall") && index == 2) {
        const std::string announced = head + "Content-Length: " + std::to_string(bytes.size()) + "\r\n\r\n";
        if (SendAll(peer, announced.data(), announced.size()) && SendAll(peer, bytes.data(), bytes.size() / 2) &&
            folder == "stall") {
            Hold(peer);
        }
        return false;
    }
    if (folder == "huge" && index == 1) {
        const std::string announced = head + "Content-Length: " + std::to_string(kHugeBytes) + "\r\n\r\n";
        const std::vector<unsigned char> zeros(65536, 0);
        // One limit for the whole body, whereas SendAll renews its own with each success. Without
        // it, a client that keeps reading would take the full 1 GiB.
        const int64_t give_up = NowMs() + m_config.hold_ms;
        bool ok = SendAll(peer, announced.data(), announced.size());
        for (int64_t sent = 0; ok && sent < kHugeBytes && NowMs() < give_up; sent += zeros.size()) {
            ok = SendAll(peer, zeros.data(), zeros.size());
        }
        return false;
    }
    return Send(peer, head, bytes);
}

bool WebSimulator::AnswerRange(SimPeer& peer, const Request& request, bool honour)
{
    // The on-demand segments end to end, in playlist order, so the playlist's byte ranges point at
    // whole segments.
    std::vector<unsigned char> all;
    for (int i = 0; i < m_config.vod_segments; ++i) {
        const std::vector<unsigned char>& b = m_media.ts.segments[static_cast<size_t>(i)].bytes;
        all.insert(all.end(), b.begin(), b.end());
    }
    long long first = -1;
    long long last = -1;
    // /norange/ ignores the range and sends everything with 200, so the client has to find its
    // part itself.
    if (!honour) {
        return Send(peer, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n", all);
    }
    // Both ends are required and the last is inclusive: "bytes=0-187" means 188 bytes.
    // "bytes=100-" yields one number only and is recorded.
    if (sscanf(request.range.c_str(), "bytes=%lld-%lld", &first, &last) != 2 || first < 0 || last < first ||
        last >= static_cast<long long>(all.size())) {
        Violation(request.agent + " asked for /range/all.ts without a byte range of it: '" + request.range + "'");
        return Send(peer, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n", all);
    }
    bool again = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Counted by the range text, since asking for this one path many times is normal and only
        // the same range twice is not.
        again = ++m_requests_by_agent[request.agent + " range " + request.range] > 1;
    }
    if (again) {
        Violation(request.agent + " asked for " + request.range + " of /range/all.ts twice");
    }
    return Send(peer,
                "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp2t\r\nContent-Range: bytes " +
                    std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(all.size()) + "\r\n",
                std::vector<unsigned char>(all.begin() + first, all.begin() + last + 1));
}

// Serves the MP3 as a file of known length. The cut applies only to a request without a range, so
// a client can fetch the missing part with one.
bool WebSimulator::AnswerFile(SimPeer& peer, const Request& request, bool cut)
{
    const std::vector<unsigned char>& all = m_media.mp3;
    const std::string type = "Content-Type: audio/mpeg\r\n";
    long long first = -1;
    long long last = -1;
    if (request.range.empty()) {
        const std::string head = "HTTP/1.1 200 OK\r\n" + type + "Content-Length: " + std::to_string(all.size()) +
                                 "\r\n\r\n";
        // The head has announced the full size, so half a body must be followed by closing; hence
        // the false for a cut file.
        const size_t sent = cut ? all.size() / 2 : all.size();
        return SendAll(peer, head.data(), head.size()) && SendAll(peer, all.data(), sent) && !cut;
    }
    // A range needs both ends inside the file. An open one such as "bytes=500-" is refused with
    // 416 as well.
    if (sscanf(request.range.c_str(), "bytes=%lld-%lld", &first, &last) != 2 || first < 0 || last < first ||
        last >= static_cast<long long>(all.size())) {
        Violation(request.agent + " asked for " + request.path + " with a byte range beyond it: '" + request.range + "'");
        return Send(peer, "HTTP/1.1 416 Range Not Satisfiable\r\n", {});
    }
    return Send(peer,
                "HTTP/1.1 206 Partial Content\r\n" + type + "Content-Range: bytes " + std::to_string(first) + "-" +
                    std::to_string(last) + "/" + std::to_string(all.size()) + "\r\n",
                std::vector<unsigned char>(all.begin() + first, all.begin() + last + 1));
}

bool WebSimulator::AnswerKey(SimPeer& peer, const std::string& folder, const std::string& file)
{
    bool fails = folder == "keyfail" && file == "dead";
    if (folder == "keyfail" && file == "key") {
        std::lock_guard<std::mutex> guard(m_lock);
        // This request is already counted, so 1 means the first by any client: it fails, and a
        // second try gets the key. The "dead" key in this folder fails each time.
        fails = m_requests["/keyfail/key"] == 1;
    }
    if (fails) {
        return Send(peer, "HTTP/1.1 503 Service Unavailable\r\n", {});
    }
    return Send(peer, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n", m_key);
}

// Sends the MP3 in a loop at the configured rate until the client goes, the simulator stops or the
// cut is due. A negative cut_after_ms means no cut.
void WebSimulator::Stream(SimPeer& peer, const std::string& content_type, int cut_after_ms)
{
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: " + content_type +
                             "\r\nicy-name: Web Sim Radio\r\nicy-genre: Test\r\nicy-description: A tone\r\n"
                             "icy-url: " + BaseUrl() +
                             "/\r\nicy-br: 128\r\nicy-pub: 0\r\nCache-Control: no-cache\r\n\r\n";
    if (!SendAll(peer, head.data(), head.size())) {
        return;
    }
    const std::vector<unsigned char>& mp3 = m_media.mp3;
    const size_t piece = static_cast<size_t>(m_config.stream_bytes_per_second) * kPaceMs / 1000;
    const int64_t started = NowMs();
    size_t at = 0;
    // Each piece is due at a fixed time from the start, so delays do not add up: after a slow send
    // the missed pieces follow without a pause.
    for (int64_t next = started;; next += kPaceMs) {
        if (Sleep(static_cast<int>(next - NowMs()))) {
            return;
        }
        // Looked at once per interval, so a cut after 250 ms comes at 300.
        const bool last = cut_after_ms >= 0 && next - started >= cut_after_ms;
        // The last round only completes the frame in progress: at 1000, 232 bytes into a frame, it
        // sends 152 more and ends at 1152. On a frame boundary it sends nothing.
        for (size_t left = last ? (kMp3FrameBytes - at % kMp3FrameBytes) % kMp3FrameBytes : piece; left > 0;) {
            // Never beyond the end of the buffer; the rest of the piece continues from its
            // beginning.
            const size_t n = std::min(left, mp3.size() - at);
            if (!SendAll(peer, mp3.data() + at, n)) {
                return;
            }
            {
                // Taken only for the count and not around the send, which can wait long and would
                // hold up every other connection.
                std::lock_guard<std::mutex> guard(m_lock);
                m_stream_bytes += static_cast<int64_t>(n);
            }
            at = (at + n) % mp3.size();
            left -= n;
        }
        if (last) {
            return;
        }
    }
}

// Adds the length and the blank line itself, so head must end with a finished header line and
// carry no length. An empty body is fine: SendAll succeeds at once for 0 bytes.
bool WebSimulator::Send(SimPeer& peer, const std::string& head, const std::vector<unsigned char>& body)
{
    const std::string all = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return SendAll(peer, all.data(), all.size()) && SendAll(peer, body.data(), body.size());
}

bool WebSimulator::SendAll(SimPeer& peer, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    int64_t give_up = NowMs() + m_config.hold_ms;
    while (size > 0) {
        if (m_stop.IsRequested() || NowMs() > give_up) {
            return false;
        }
        pollfd fds[2] = {{peer.fd, POLLOUT, 0}, {m_stop.PollFd(), POLLIN, 0}};
        // Not writable yet, or woken by the stop: the top of the loop decides whether to go on,
        // unless the connection itself has failed.
        if (poll(fds, 2, 200) <= 0 || (fds[0].revents & POLLOUT) == 0) {
            if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
                return false;
            }
            continue;
        }
        const ssize_t n = peer.SendSome(p, size);
        // Data and size stay as they are, so the next try offers the same bytes, as a repeated TLS
        // write requires.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        // Every success renews the limit, so a slow client is kept and only one that takes nothing
        // for hold_ms is dropped.
        give_up = NowMs() + m_config.hold_ms;
    }
    return true;
}

// Keeps the connection open and silent until the client goes, the hold
// time passes or the simulator stops.
void WebSimulator::Hold(SimPeer& peer)
{
    const int64_t give_up = NowMs() + m_config.hold_ms;
    while (!m_stop.IsRequested() && NowMs() < give_up) {
        pollfd fds[2] = {{peer.fd, POLLIN, 0}, {m_stop.PollFd(), POLLIN, 0}};
        if (poll(fds, 2, 200) > 0 && fds[0].revents != 0) {
            // What the client sends is thrown away; reading is how its closing is noticed, as a
            // result of 0.
            char buf[4096];
            const ssize_t n = peer.Receive(buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                return;
            }
        }
    }
}

bool WebSimulator::Sleep(int ms) const
{
    // For a time already past it does not wait but still looks at the stop, so a stream that is
    // behind can end too.
    return ms > 0 ? m_stop.WaitFor(ms) : m_stop.IsRequested();
}
