#include "asf_header.h"

#include "platform/byte_order.h"

#include <cstring>

const uint8_t kAsfFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                            0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kAsfStreamPropertiesGuid[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                              0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

uint32_t AsfScanHeader(const uint8_t* header, size_t count, MmsSession* session)
{
    session->stream_count = 0;
    uint32_t packet_len = 0;
    uint64_t offset = 30;
    while (offset < count) {
        const uint64_t left = count - offset;
        if (left < 24) {
            break;
        }
        const uint8_t* object = header + offset;
        const uint64_t size = GetLe64(object + 16);
        if (size < 24) {
            break;
        }
        if (memcmp(object, kAsfFilePropertiesGuid, 16) == 0) {
            if (left >= 96) {
                packet_len = GetLe32(object + 92);
            }
        } else if (memcmp(object, kAsfStreamPropertiesGuid, 16) == 0) {
            if (left >= 74 && session->stream_count < MMS_MAX_STREAMS) {
                session->stream_ids[session->stream_count] = GetLe16(object + 72);
                session->stream_count += 1;
            }
        }
        // An object that reaches past the gathered bytes ends the walk; adding
        // its size could wrap the offset around.
        if (size >= left) {
            break;
        }
        offset += size;
    }
    return packet_len;
}
