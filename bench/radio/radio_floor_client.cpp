// The least a client of the radio protocol does for a real-time recording,
// the floor the recorder's cost per control cycle is weighed against: blocking
// calls only, one send per request, one receive per reply, the 3 ms sleep of
// the control cycle and one write per payload. It has no time limits and no
// way to stop but a signal; it ends with status 1 when a connection fails.
//   radio_floor_client ADDRESS IDENTIFICATION_HEX64 OUTPUT
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uint16_t kControlPort = 5056;
constexpr uint16_t kDataPort = 5057;
constexpr size_t kRequestSize = 288;
constexpr size_t kReplySize = 300;
constexpr size_t kHeaderSize = 32;
constexpr size_t kIdentificationSize = 32;
constexpr uint8_t kPreamble[4] = {0xFF, 0xFB, 0x94, 0x64};

struct Request {
    uint8_t bytes[kRequestSize] = {};
};

void PutU32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// The common head, the command code, bytes 12-15 and 600 at byte `at_600`.
Request MakeRequest(uint32_t code, const uint8_t (&kind)[4], size_t at_600)
{
    Request r;
    PutU32(r.bytes, 0x10F);
    PutU32(r.bytes + 4, code);
    PutU32(r.bytes + 8, 0x00BB210B);
    memcpy(r.bytes + 12, kind, 4);
    PutU32(r.bytes + at_600, 600);
    return r;
}

bool ParseIdentification(const char* hex, uint8_t* out)
{
    if (strlen(hex) != 2 * kIdentificationSize) {
        return false;
    }
    for (size_t i = 0; i < kIdentificationSize; ++i) {
        const char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
        char* end = nullptr;
        out[i] = static_cast<uint8_t>(strtoul(pair, &end, 16));
        if (end != pair + 2) {
            return false;
        }
    }
    return true;
}

int Connect(const char* address, uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || inet_pton(AF_INET, address, &addr.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        perror("connect()");
        exit(1);
    }
    return fd;
}

void Send(int fd, const Request& r)
{
    if (send(fd, r.bytes, kRequestSize, MSG_NOSIGNAL) != static_cast<ssize_t>(kRequestSize)) {
        exit(1);
    }
}

ssize_t Receive(int fd, uint8_t* reply)
{
    const ssize_t n = recv(fd, reply, kReplySize, 0);
    if (n < 0) {
        exit(1);
    }
    return n;
}

// Exactly n bytes; a signal may cut one receive short, so this may take more.
void ReceiveAll(int fd, uint8_t* buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = recv(fd, buf + got, n - got, MSG_WAITALL);
        if (r <= 0) {
            exit(1);
        }
        got += static_cast<size_t>(r);
    }
}

void WriteAll(int fd, const uint8_t* data, size_t n)
{
    if (n > 0 && write(fd, data, n) != static_cast<ssize_t>(n)) {
        exit(1);
    }
}

// The data connection: packet_r with the token, its answer, then the frames,
// written from the first preamble on.
void Data(const char* address, const uint8_t* token, int out)
{
    const int fd = Connect(address, kDataPort);
    Request packet_r = MakeRequest(0x0E, {0x10, 0x00, 0x10, 0x01}, 24);
    memcpy(packet_r.bytes + 20, token, 4);
    PutU32(packet_r.bytes + 28, 1);
    Send(fd, packet_r);
    static uint8_t payload[65536];
    if (recv(fd, payload, sizeof payload, 0) <= 0) {
        exit(1);
    }
    bool found = false;
    for (;;) {
        uint8_t header[kHeaderSize];
        ReceiveAll(fd, header, kHeaderSize);
        const size_t length = static_cast<size_t>(header[18] | header[19] << 8);
        ReceiveAll(fd, payload, length);
        size_t from = 0;
        while (!found && from + sizeof kPreamble <= length) {
            found = memcmp(payload + from, kPreamble, sizeof kPreamble) == 0;
            from += found ? 0 : 1;
        }
        if (found) {
            WriteAll(out, payload + from, length - from);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    uint8_t identification[kIdentificationSize];
    if (argc != 4 || !ParseIdentification(argv[2], identification)) {
        fprintf(stderr, "usage: radio_floor_client ADDRESS IDENTIFICATION_HEX64 OUTPUT\n");
        return 2;
    }
    const char* address = argv[1];
    const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        perror(argv[3]);
        return 1;
    }
    const Request start = MakeRequest(0x0B, {0x01, 0x00, 0x10, 0x01}, 20);
    Request get_token = MakeRequest(0x16, {0x0D, 0x1F, 0x10, 0x01}, 24);
    memcpy(get_token.bytes + 88, identification, kIdentificationSize);
    const Request dummy = MakeRequest(0x400, {0x01, 0x1F, 0x10, 0x01}, 20);
    const Request poll = MakeRequest(0x68, {0x01, 0x1F, 0x10, 0x01}, 20);

    const int control = Connect(address, kControlPort);
    uint8_t reply[kReplySize] = {};
    Send(control, start);
    Receive(control, reply);
    Send(control, get_token);
    uint8_t token[4] = {};
    if (Receive(control, reply) >= 24) {
        memcpy(token, reply + 20, 4);
    }
    Send(control, dummy);
    Receive(control, reply);

    std::thread data(Data, address, token, out);
    data.detach();
    const timespec pause{0, 3000000};
    for (;;) {
        Send(control, start);
        Receive(control, reply);
        Send(control, poll);
        Receive(control, reply);
        Receive(control, reply);
        nanosleep(&pause, nullptr);
    }
}
