#include "remux.h"

#include "file_io.h"
#include "frame_check.h"
#include "timeline.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstring>

namespace {

// The demuxers of what a web recording holds; nothing else is even probed
// for (a playlist, say, that would name other files to read).
constexpr const char* kDemuxers = "mp3,aac,mov,ogg,mpegts";
constexpr int kMostStreams = 32;
// A jump of the timestamps by more than this starts a new stretch (seconds).
constexpr int kJumpSeconds = 1;

std::string AvText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// No file but the one the muxer itself wrote is ever opened: a demuxer that
// asks for another (a playlist's segment, a reference in an MP4) is refused.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// The MP4 muxer reads its own file back to move the index to the front.
int OpenOwnOutput(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary**)
{
    if (strcmp(url, s->url) != 0 || (flags & AVIO_FLAG_WRITE) != 0) {
        return AVERROR(EPERM);
    }
    *pb = static_cast<FileIo*>(s->opaque)->OutputReader();
    return *pb != nullptr ? 0 : AVERROR(ENOMEM);
}

int CloseOwnOutput(AVFormatContext*, AVIOContext* pb)
{
    FileIo::Free(&pb);
    return 0;
}

struct OutputKind {
    const char* muxer;
    std::string extension;
};

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

OutputKind KindOf(const AVInputFormat* demuxer, AVCodecID codec, const TidyJob& job)
{
    const std::string name = demuxer->name;
    if (name == "mp3") {
        return {"mp3", "mp3"};
    }
    if (name == "aac") {
        return {"adts", "aac"};
    }
    if (name == "ogg") {
        return {"ogg", EndsWith(job.input, ".opus") ? "opus" : "ogg"};
    }
    if (name == "mpegts" && (job.keep_container || codec != AV_CODEC_ID_AAC)) {
        return {"mpegts", "ts"};
    }
    return {"mp4", "m4a"};
}

// Whether a packet of the codec is a whole frame a player can decode.
bool WholeFrame(AVCodecID codec, const AVPacket& packet)
{
    if ((packet.flags & AV_PKT_FLAG_CORRUPT) != 0 || packet.size <= 0) {
        return false;
    }
    const auto* bytes = packet.data;
    const auto size = static_cast<size_t>(packet.size);
    switch (codec) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
        return CheckMpegAudioPacket(bytes, size) == FrameCheck::kWhole;
    case AV_CODEC_ID_AAC:
        return CheckAacPacket(bytes, size) == FrameCheck::kWhole;
    default:
        return true;
    }
}

// The samples a decoder drops at the start of this packet, in the time base.
int64_t SkipOf(const AVPacket& packet, const AVStream& stream)
{
    size_t size = 0;
    const uint8_t* data = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (data == nullptr || size < 4 || stream.codecpar->sample_rate <= 0) {
        return 0;
    }
    const int64_t samples = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<int64_t>(data[3]) << 24);
    return av_rescale_q(samples, AVRational{1, stream.codecpar->sample_rate}, stream.time_base);
}

class Remuxer {
public:
    explicit Remuxer(const TidyJob& job) : m_job(job) {}
    Remuxer(const Remuxer&) = delete;
    Remuxer& operator=(const Remuxer&) = delete;
    ~Remuxer();

    bool Run(std::string* extension, std::string* why);

private:
    bool OpenInput(std::string* why);
    bool OpenOutput(const OutputKind& kind, std::string* why);
    bool CopyPackets(std::string* why);
    bool Fail(const std::string& what, int error, std::string* why);

    const TidyJob& m_job;
    FileIo m_files;
    AVFormatContext* m_in = nullptr;
    AVFormatContext* m_out = nullptr;
    AVIOContext* m_reader = nullptr;
    AVIOContext* m_writer = nullptr;
    AVPacket* m_packet = nullptr;
    int m_stream = -1;
};

Remuxer::~Remuxer()
{
    av_packet_free(&m_packet);
    avformat_close_input(&m_in);
    avformat_free_context(m_out);
    FileIo::Free(&m_reader);
    FileIo::Free(&m_writer);
}

bool Remuxer::Fail(const std::string& what, int error, std::string* why)
{
    *why = what + ": " + AvText(error);
    return false;
}

bool Remuxer::OpenInput(std::string* why)
{
    if (!m_files.OpenInput(m_job.input, why)) {
        return false;
    }
    m_in = avformat_alloc_context();
    m_reader = m_files.Reader();
    m_packet = av_packet_alloc();
    if (m_in == nullptr || m_reader == nullptr || m_packet == nullptr) {
        return Fail(m_job.input, AVERROR(ENOMEM), why);
    }
    m_in->pb = m_reader;
    m_in->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_in->io_open = RefuseOpen;
    m_in->max_streams = kMostStreams;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kDemuxers, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int error = avformat_open_input(&m_in, m_job.input.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (error < 0) {
        // avformat_open_input frees the context when it fails.
        return Fail(m_job.input + ": not audio in MP3, ADTS, MP4, Ogg or MPEG-TS", error, why);
    }
    if ((error = avformat_find_stream_info(m_in, nullptr)) < 0) {
        return Fail(m_job.input, error, why);
    }
    m_stream = av_find_best_stream(m_in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (m_stream < 0) {
        *why = m_job.input + ": no audio";
        return false;
    }
    for (unsigned i = 0; i < m_in->nb_streams; ++i) {
        m_in->streams[i]->discard = static_cast<int>(i) == m_stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    return true;
}

bool Remuxer::OpenOutput(const OutputKind& kind, std::string* why)
{
    if (!m_files.OpenOutput(m_job.output, why)) {
        return false;
    }
    int error = avformat_alloc_output_context2(&m_out, nullptr, kind.muxer, m_job.output.c_str());
    if (error < 0) {
        return Fail(m_job.output, error, why);
    }
    m_writer = m_files.Writer();
    AVStream* stream = avformat_new_stream(m_out, nullptr);
    if (m_writer == nullptr || stream == nullptr) {
        return Fail(m_job.output, AVERROR(ENOMEM), why);
    }
    m_out->pb = m_writer;
    m_out->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_out->opaque = &m_files;
    m_out->io_open = OpenOwnOutput;
    m_out->io_close2 = CloseOwnOutput;
    const AVStream* source = m_in->streams[m_stream];
    if ((error = avcodec_parameters_copy(stream->codecpar, source->codecpar)) < 0) {
        return Fail(m_job.output, error, why);
    }
    stream->codecpar->codec_tag = 0;
    stream->time_base = source->time_base;
    // The station as the artist, which every player shows; MPEG-TS has a
    // service's name and provider in their place.
    const bool ts = strcmp(kind.muxer, "mpegts") == 0;
    for (const auto& [key, value] : {std::pair{ts ? "service_name" : "title", &m_job.title},
                                     {"date", &m_job.date}, {ts ? "service_provider" : "artist", &m_job.station}}) {
        if (!value->empty()) {
            av_dict_set(&m_out->metadata, key, value->c_str(), 0);
        }
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);  // the MP4 muxer's: plays while it downloads
    av_dict_set(&options, "write_id3v2", "1", 0);        // the ADTS muxer's: the tags
    error = avformat_write_header(m_out, &options);
    av_dict_free(&options);
    return error >= 0 || Fail(m_job.output, error, why);
}

bool Remuxer::CopyPackets(std::string* why)
{
    const AVStream* source = m_in->streams[m_stream];
    const AVRational in_base = source->time_base;
    const AVRational out_base = m_out->streams[0]->time_base;
    const AVCodecID codec = source->codecpar->codec_id;
    Timeline timeline(av_rescale_q(kJumpSeconds, AVRational{1, 1}, in_base));
    int64_t written = 0;
    int error = 0;
    while ((error = av_read_frame(m_in, m_packet)) >= 0) {
        if (m_packet->stream_index != m_stream || !WholeFrame(codec, *m_packet)) {
            av_packet_unref(m_packet);
            continue;
        }
        const auto stamp = timeline.Place(m_packet->dts == AV_NOPTS_VALUE ? Timeline::kNoTime : m_packet->dts,
                                          m_packet->pts == AV_NOPTS_VALUE ? Timeline::kNoTime : m_packet->pts,
                                          m_packet->duration, written == 0 ? SkipOf(*m_packet, *source) : 0);
        m_packet->dts = stamp.dts;
        m_packet->pts = stamp.pts;
        m_packet->stream_index = 0;
        m_packet->pos = -1;
        av_packet_rescale_ts(m_packet, in_base, out_base);
        if ((error = av_interleaved_write_frame(m_out, m_packet)) < 0) {
            return Fail(m_job.output, error, why);
        }
        ++written;
    }
    // What a demuxer cannot read past ends the audio (a recording cut off
    // inside a frame, a packet or a page); a file that cannot be read does not.
    if (m_files.ReadError() != 0) {
        return Fail(m_job.input, AVERROR(m_files.ReadError()), why);
    }
    if (written == 0) {
        *why = m_job.input + ": no whole frame of audio";
        return false;
    }
    return true;
}

bool Remuxer::Run(std::string* extension, std::string* why)
{
    if (!OpenInput(why)) {
        return false;
    }
    const OutputKind kind = KindOf(m_in->iformat, m_in->streams[m_stream]->codecpar->codec_id, m_job);
    if (!OpenOutput(kind, why) || !CopyPackets(why)) {
        return false;
    }
    int error = av_write_trailer(m_out);
    if (error >= 0) {
        avio_flush(m_writer);
        error = m_writer->error;
    }
    if (error < 0 || m_files.WriteError() != 0) {
        return Fail(m_job.output, error < 0 ? error : AVERROR(m_files.WriteError()), why);
    }
    *extension = kind.extension;
    return true;
}

}  // namespace

bool Remux(const TidyJob& job, std::string* extension, std::string* why)
{
    Remuxer remuxer(job);
    return remuxer.Run(extension, why);
}
