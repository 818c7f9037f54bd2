#pragma once

#include "radio_sim.h"
#include "reliability_media.h"

#include <string>

namespace reliability {

// A radio server on address that sends the test MP3 as it plays (16,000 bytes
// a second), over and over, to a client with the built-in identification.
inline RadioSimConfig LiveRadio(const std::string& address)
{
    RadioSimConfig config;
    config.address = address;
    config.identification = BuiltInIdentification();
    config.stream = Mp3();
    config.bytes_per_second = 16000;
    config.at_end = RadioSimConfig::AtEnd::kLoop;
    return config;
}

}  // namespace reliability
