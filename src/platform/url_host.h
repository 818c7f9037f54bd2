#pragma once

#include <cstdint>
#include <string>

// The host of a server's address, one parser for every protocol.

// Splits "name", "name:port", "[v6]" or "[v6]:port" into the host, without
// brackets, and the port; *port keeps its value when the text gives none.
// False for a port that is not a number from 1 to 65535, a bare IPv6 address
// (it needs its brackets) or a bracket that is not closed.
bool SplitHostPort(const std::string& text, std::string* host, uint16_t* port);

// The host of "scheme://[user@]host[:port][/?#...]", or of the same without
// "scheme://", as SplitHostPort gives it; "" when that does not parse.
std::string UrlHost(const std::string& url);
