/*
 * Gives plain and TLS connections the same receive and send calls with the same results, so that
 * callers need not tell them apart. A connection starts with its descriptor set; for TLS, Accept
 * must succeed before any data moves, and Close ends it in either case. Without an SSL object the
 * calls go straight to the socket.
 */
#include "sim_peer.h"

#include "stop_signal.h"

#include <cerrno>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kHandshakeSteps = 50;  // of 100 ms

// -1 with EAGAIN for what only means "not now".
ssize_t TlsResult(ssl_st* ssl, int n)
{
    if (n > 0) {
        return n;
    }
    // A TLS record may be only partly there, or a write may need a read first, so both directions
    // count as "not now".
    const int error = SSL_get_error(ssl, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        errno = EAGAIN;
        return -1;
    }
    // The client's orderly TLS shutdown becomes 0, the same as recv gives at the end of a
    // connection.
    if (error == SSL_ERROR_ZERO_RETURN) {
        return 0;
    }
    errno = ECONNRESET;
    return -1;
}

}  // namespace

bool SimPeer::Accept(ssl_ctx_st* tls, const StopSignal& stop)
{
    // SSL_read and SSL_write take no flag like MSG_DONTWAIT, so the descriptor itself must be
    // non-blocking.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    ssl = SSL_new(tls);
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
        return false;
    }
    for (int i = 0; i < kHandshakeSteps && !stop.IsRequested(); ++i) {
        const int r = SSL_accept(ssl);
        if (r == 1) {
            return true;
        }
        const int error = SSL_get_error(ssl, r);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            return false;
        }
        // Waits for the direction the handshake needs next, at most 100 ms, so a stop request is
        // noticed soon.
        pollfd p{fd, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        poll(&p, 1, 100);
    }
    return false;
}

ssize_t SimPeer::Receive(void* buffer, size_t size)
{
    if (ssl == nullptr) {
        return recv(fd, buffer, size, MSG_DONTWAIT);
    }
    return TlsResult(ssl, SSL_read(ssl, buffer, static_cast<int>(size)));
}

ssize_t SimPeer::SendSome(const void* data, size_t size)
{
    if (ssl == nullptr) {
        return send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return TlsResult(ssl, SSL_write(ssl, data, static_cast<int>(size)));
}

bool SimPeer::Pending() const
{
    return ssl != nullptr && SSL_pending(ssl) > 0;
}

void SimPeer::Close()
{
    if (ssl != nullptr) {
        // SSL_set_fd leaves the descriptor with its owner, so it has to be closed separately
        // below.
        SSL_free(ssl);
        ssl = nullptr;
    }
    close(fd);
    fd = -1;
}

ssl_ctx_st* MakeServerTls(const std::string& certificate, const std::string& key, std::string* why)
{
    SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
    if (tls == nullptr || SSL_CTX_use_certificate_chain_file(tls, certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        *why = "cannot use the certificate " + certificate + " and its key " + key;
        SSL_CTX_free(tls);
        return nullptr;
    }
    // A write may go out in parts, and is tried again with the same bytes.
    SSL_CTX_set_mode(tls, SSL_MODE_ENABLE_PARTIAL_WRITE);
    return tls;
}

void FreeServerTls(ssl_ctx_st* tls)
{
    SSL_CTX_free(tls);
}
