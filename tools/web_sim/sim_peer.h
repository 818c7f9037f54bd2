#pragma once

#include <string>
#include <sys/types.h>

class StopSignal;
struct ssl_st;
struct ssl_ctx_st;

// One client connection of the simulator, plain or TLS. Receive and SendSome
// never block: -1 with errno EAGAIN when they would.
struct SimPeer {
    int fd = -1;
    ssl_st* ssl = nullptr;

    // The TLS handshake, within a few seconds or until stop.
    bool Accept(ssl_ctx_st* tls, const StopSignal& stop);
    ssize_t Receive(void* buffer, size_t size);
    ssize_t SendSome(const void* data, size_t size);
    // Received bytes that TLS holds already, which a poll does not see.
    bool Pending() const;
    void Close();
};

// A server context with this certificate and key (PEM files); null with *why.
ssl_ctx_st* MakeServerTls(const std::string& certificate, const std::string& key, std::string* why);
void FreeServerTls(ssl_ctx_st* tls);
