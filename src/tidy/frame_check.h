#pragma once

#include <cstddef>
#include <cstdint>

// What a packet's own header says about it, for the two stream formats whose
// frames carry their length: MPEG audio (layers I-III) and ADTS (AAC). A
// recording of a live stream can start or end inside a frame; those bytes
// are not a frame a player can decode.

enum class FrameCheck {
    kWhole,     // the header's frame fits in the packet, or the packet has no such header
    kCutShort,  // the header names a frame longer than the packet
    kNoHeader,  // an MPEG audio packet that does not start with a frame header
};

// The length of the MPEG audio frame whose header starts at bytes (at least
// 4 of them), 0 for a free-format frame (its length is not in the header), or
// -1 when these bytes are no MPEG audio frame header.
int MpegAudioFrameLength(const uint8_t* bytes, size_t size);

// The length an ADTS header at bytes gives its frame, or -1 when these bytes
// are no ADTS header.
int AdtsFrameLength(const uint8_t* bytes, size_t size);

// An MPEG audio packet must start with a frame header; an AAC packet is
// checked only when it carries an ADTS header (in MP4 it carries none).
FrameCheck CheckMpegAudioPacket(const uint8_t* bytes, size_t size);
FrameCheck CheckAacPacket(const uint8_t* bytes, size_t size);
