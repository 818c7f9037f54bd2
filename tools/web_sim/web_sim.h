#pragma once

#include "sim_peer.h"
#include "stop_signal.h"
#include "web_sim_media.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Plays a web radio server on one loopback address. What it serves, by path:
//   /stream.mp3      an endless MP3 body at the stream's rate, Icecast headers
//   /drop.mp3        the same, cut between two frames after drop_after_ms
//   /silent.mp3      the headers, then nothing
//   /empty.mp3       an answer of no bytes
//   /typed/NAME      the MP3 bytes under a content type named by NAME (ogg,
//                    aac, aacp, mpeg; anything else application/octet-stream)
//   /station.pls     a .pls naming /stream.mp3 as File1 (and a 404 as File2)
//   /station.m3u     a plain .m3u naming /stream.mp3
//   /redirect.mp3    302 to /stream.mp3; /loop and /loop2 redirect to each other
//   /500.mp3         status 500; any unknown path 404
//   /away.mp3        404 for away_ms from the first request to it (a mount
//                    whose source is away), then as /stream.mp3
//   /file.mp3        the MP3 as one file, its length announced
//   /cutfile.mp3     the same, cut at half its length when asked for whole;
//                    a byte range of it is answered 206
//   /onebyte.mp3     a stream's headers, one byte, and the close
//   /live/           live HLS (MPEG-TS): four segments sliding as real time passes
//   /vod/ /aac/ /fmp4/  on demand, vod_segments each: MPEG-TS, packed ADTS, fMP4
//   /range/          on demand MPEG-TS, the segments byte ranges of one file
//   /dated/MMDD/     as /vod/, one folder per programme date (RequestsOf
//                    "/dated/MMDD/index.m3u8" tells which dates were asked for)
//   /aes/            on demand MPEG-TS in AES-128 (the first half with an IV
//                    attribute, the rest with the sequence number as IV)
//   /keyfail/        as /aes/, its first key answering 503 to the first
//                    request, the second half's key ("dead") 503 always
//   /master.m3u8     variants: a video-only one of the highest bandwidth, /vod/
//                    and a low one that does not exist
//   faults: /sample-aes/ (method SAMPLE-AES), /empty/ (no segments), /frozen/
//   (a live playlist that never changes), /gap/ (live, reloads miss segments),
//   /norange/ (as /range/, its file always sent whole); a /range/ request
//   without a byte range is a violation too;
//   /restart/ (live, its sequence numbers start again from 0 after 4 s),
//   /disc/ (a discontinuity), /cut/ (segment 2 cut short), /stall/ (segment 2
//   stops answering mid-way), /huge/ (segment 1 announces 1 GiB)
// Each HLS folder's playlist is index.m3u8. A client that asks for ICY
// metadata, a segment twice or a live segment not yet listed is a violation,
// told apart by the client's User-Agent.
struct WebSimConfig {
    std::string address = "127.0.0.1";
    uint16_t port = 8000;
    std::string media_folder;  // where the media are made
    int hls_seconds = 30;      // length of the HLS media
    int vod_segments = 6;
    int stream_bytes_per_second = 16000;
    int drop_after_ms = 2000;
    int away_ms = 5000;
    int hold_ms = 20000;  // the longest a stalled answer is held open
    // PEM files: set, the simulator speaks HTTPS only.
    std::string tls_certificate;
    std::string tls_key;
};

class WebSimulator {
public:
    explicit WebSimulator(WebSimConfig config);
    ~WebSimulator();
    WebSimulator(const WebSimulator&) = delete;
    WebSimulator& operator=(const WebSimulator&) = delete;

    // Makes the media and listens. False with *why.
    bool Start(std::string* why);
    void Stop();

    std::string BaseUrl() const;  // "http://A:P", "https://A:P"
    int RequestsOf(const std::string& path) const;
    std::vector<std::string> Violations() const;
    int64_t StreamBytesSent() const;

private:
    struct Request {
        std::string path;
        std::string agent;  // the User-Agent: violations are told apart by client
        std::string range;  // "bytes=A-B" as asked, or ""
        bool close = false;
    };
    void AcceptLoop();
    void Serve(int fd);
    bool ReadRequest(SimPeer& peer, std::string* pending, Request* request);
    // False when the connection is to be closed.
    bool Answer(SimPeer& peer, const Request& request);
    bool AnswerHls(SimPeer& peer, const Request& request, const std::string& folder, const std::string& file);
    bool AnswerRange(SimPeer& peer, const Request& request, bool honour);
    bool AnswerFile(SimPeer& peer, const Request& request, bool cut);
    bool AnswerKey(SimPeer& peer, const std::string& folder, const std::string& file);
    bool AnswerSegment(SimPeer& peer, const Request& request, const std::string& folder, const std::string& file);
    std::string LivePlaylist(const std::string& folder);
    std::string VodPlaylist(const std::string& folder);
    void Stream(SimPeer& peer, const std::string& content_type, int cut_after_ms);
    bool Send(SimPeer& peer, const std::string& head, const std::vector<unsigned char>& body);
    bool SendAll(SimPeer& peer, const void* data, size_t size);
    void Hold(SimPeer& peer);
    bool Sleep(int ms) const;
    void Violation(const std::string& what);
    const SimRendition& RenditionOf(const std::string& folder) const;
    // Live segments listed at this moment: [first, end).
    void LiveWindow(const std::string& folder, int64_t* first, int64_t* end) const;

    WebSimConfig m_config;
    SimMedia m_media;
    StopSignal m_stop;
    int m_listen = -1;
    ssl_ctx_st* m_tls = nullptr;
    int64_t m_started_ms = 0;
    int64_t m_away_since_ms = -1;  // the first request to /away.mp3
    std::thread m_acceptor;
    mutable std::mutex m_lock;
    std::vector<std::thread> m_connections;
    std::map<std::string, int> m_requests;
    std::map<std::string, int> m_requests_by_agent;  // "AGENT PATH"
    std::vector<std::string> m_violations;
    int64_t m_stream_bytes = 0;
    std::vector<unsigned char> m_key;
    std::vector<unsigned char> m_iv;
};
