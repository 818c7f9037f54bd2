#pragma once

#include "mms_channel.h"
#include "schedule/recorder.h"

// How long the recorder waits on a server: each socket call at most idle_ms,
// and never longer than deadline + grace_ms; with no deadline, idle_ms alone.
// A server that sends only pings or keep-reading messages for idle_ms (or past
// the deadline) ends the recording too.
// A server that refuses the connection (down, restarting) is tried again inside
// the recording for start_retry_ms from its start, the minute in which the
// scheduler restarts a failed job, after a pause of retry_ms that doubles.
struct MmsTimeouts {
    int idle_ms = 60000;
    int grace_ms = 5000;
    int start_retry_ms = 60000;
    int retry_ms = 1000;
};

// Records an MMS stream (schedule types 1 and 2) into an ASF file: the header
// as the server sent it, then every media packet filled or cut to the header's
// packet length. Its deadline and waits run on the context's clock.
// The host is looked up through the resolver (null: the system's), within
// the recording's waits.
class CMmsRecorder : public IRecorder {
public:
    explicit CMmsRecorder(RecorderContext context, MmsTimeouts timeouts = {}, IResolver* resolver = nullptr);
    using IRecorder::RecordFor;
    // Writes file.fd; the caller closes it.
    RecordingOutcome RecordFor(const char* source, int64_t seconds, RecordingFile file) override;

private:
    RecorderContext m_context;
    MmsTimeouts m_timeouts;
    IResolver* m_resolver;
};

// The steps of a recording; buffer holds MMS_BUFFER_SIZE bytes.
int MmsHandshake(MmsSession* s, uint8_t* buffer);
// Writes the gathered header through s->out; sets packet_len (0 when the
// header has no File Properties Object).
int MmsRequestHeader(MmsSession* s, uint8_t* header);
int MmsGatherHeader(MmsSession* s, uint8_t* header);
// True once the gathered bytes end behind the Data Object's fixed fields
// (01 01), found through the Header Object's size; the Header Object may hold
// 01 01 too. The size comes from the server: it is compared with what was
// gathered, never added to.
bool MmsHeaderComplete(const uint8_t* header, size_t gathered);
int MmsStartStream(MmsSession* s, uint8_t* buffer);
int MmsReadPacket(MmsSession* s, uint8_t* buffer);
// packet_len when a packet was queued in s->out; 0 end of stream (also the
// first media packet when packet_len is 0: nothing can be written at that
// length); -1 failure; -2 access denied; -4 when writing the file failed.
int MmsNextPacket(MmsSession* s, uint8_t* buffer);

constexpr int kMmsWriteFailed = -4;

// The payload of the stream selection for the session's streams and kind; gives its length.
size_t MmsStreamSelection(const MmsSession* s, uint8_t out[6 * MMS_MAX_STREAMS]);
// The client identification text (0x1C 0x03 then the player text with the host); false when too long.
bool MmsClientText(const std::string& host, char out[1024], size_t* length);
