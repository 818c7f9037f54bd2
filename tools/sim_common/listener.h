#pragma once

#include <cstdint>
#include <string>

// Listens on a dotted IPv4 address and port, with SO_REUSEADDR so a test can
// take the port again at once. Gives the descriptor (close-on-exec), or -1
// with *why saying "cannot listen on ADDRESS:PORT: " and the system's text.
int ListenOn(const std::string& address, uint16_t port, int backlog, std::string* why);

// Waits at most timeout_ms for a connection and accepts it (close-on-exec).
// Gives its descriptor, or -1 when none came in time, on an error, or as soon
// as wake_fd (when not -1) is readable.
int AcceptWithin(int listen_fd, int timeout_ms, int wake_fd = -1);
