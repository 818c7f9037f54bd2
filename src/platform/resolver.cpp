#include "resolver.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace {

LookupResult Failed(const std::string& error)
{
    LookupResult r;
    r.error = error;
    return r;
}

// What the waiting caller and the helper thread share; the last of them to
// let go frees it, so a caller that gave up leaves nothing to clean up.
struct PendingLookup {
    ~PendingLookup()
    {
        if (ready_fd >= 0) {
            close(ready_fd);
        }
    }
    BlockingLookup lookup;
    std::string host;
    uint16_t port = 0;
    int ready_fd = -1;  // an eventfd, readable once the result is in
    std::mutex lock;
    LookupResult result;
};

void* RunLookup(void* arg)
{
    std::unique_ptr<std::shared_ptr<PendingLookup>> handed(static_cast<std::shared_ptr<PendingLookup>*>(arg));
    const std::shared_ptr<PendingLookup> pending = *handed;
    handed.reset();
    LookupResult result = pending->lookup(pending->host, pending->port);
    {
        const std::lock_guard<std::mutex> hold(pending->lock);
        pending->result = std::move(result);
    }
    const uint64_t one = 1;
    (void)!write(pending->ready_fd, &one, sizeof one);
    return nullptr;
}

// A detached thread with every signal blocked: signals stay with the threads that handle them.
int StartDetached(void* (*run)(void*), void* arg)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return EAGAIN;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, run, arg);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    return rc;
}

}  // namespace

ThreadedResolver::ThreadedResolver(BlockingLookup lookup) : m_lookup(std::move(lookup)) {}

LookupResult ThreadedResolver::Lookup(const std::string& host, uint16_t port, const Wait& wait)
{
    auto pending = std::make_shared<PendingLookup>();
    pending->lookup = m_lookup;
    pending->host = host;
    pending->port = port;
    pending->ready_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (pending->ready_fd < 0) {
        return Failed(strerror(errno));
    }
    auto* handed = new std::shared_ptr<PendingLookup>(pending);
    const int rc = StartDetached(RunLookup, handed);
    if (rc != 0) {
        delete handed;
        return Failed(std::string("cannot start the lookup: ") + strerror(rc));
    }
    if (WaitReadable(pending->ready_fd, wait) != 0) {
        if (errno == ECANCELED || errno == ETIMEDOUT) {
            LookupResult r;
            r.status = errno == ECANCELED ? LookupResult::Status::kStopped : LookupResult::Status::kTimedOut;
            return r;
        }
        return Failed(strerror(errno));
    }
    const std::lock_guard<std::mutex> hold(pending->lock);
    return std::move(pending->result);
}

LookupResult SystemLookup(const std::string& host, uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        return Failed(rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
    }
    LookupResult r;
    r.status = LookupResult::Status::kFound;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        ResolvedAddress a;
        a.family = ai->ai_family;
        a.socktype = ai->ai_socktype;
        a.protocol = ai->ai_protocol;
        memcpy(&a.address, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        r.addresses.push_back(a);
    }
    freeaddrinfo(list);
    return r;
}

IResolver& SystemResolver()
{
    static ThreadedResolver resolver(SystemLookup);
    return resolver;
}
