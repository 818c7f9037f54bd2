#pragma once

#include "mms_channel.h"

#include <cstddef>
#include <cstdint>

// Walks the top-level objects of a gathered ASF header: fills the session's
// stream list and gives the data packet length (0 without a File Properties Object).
uint32_t AsfScanHeader(const uint8_t* header, size_t count, MmsSession* session);

extern const uint8_t kAsfFilePropertiesGuid[16];
extern const uint8_t kAsfStreamPropertiesGuid[16];
