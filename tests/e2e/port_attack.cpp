// An outsider on the server's GPRS port, for the tests that attack the
// program as a process. No Qt: plain sockets and one epoll set.
//
//   port_attack churn --port P --connections N [--parallel K] [--seed S] [--seal-every M]
//       N connections, at most K at a time, each sending 64 random bytes and
//       closing its side, then waiting for the server to close its own. With
//       --seal-every, every M-th connection's 64 bytes carry a valid CRC
//       (random readings, random serial), the windows a CRC alone would take.
//       Prints: "connections N answered A sealed S failed F seconds T".
//
//   port_attack hold --port P --connections N
//       Opens N connections that send nothing and holds them until its
//       standard input closes or it is told to stop. Prints "held N" once all
//       are open, and at the end "closed by the server C".
#include "common/crc16.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Options
{
    std::string mode;
    int port = 0;
    long connections = 0;
    int parallel = 32;
    unsigned long seed = 1;
    long sealEvery = 0;
};

bool Parse(int argc, char** argv, Options& options)
{
    if (argc < 2)
        return false;
    options.mode = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--port")
            options.port = std::atoi(value);
        else if (name == "--connections")
            options.connections = std::atol(value);
        else if (name == "--parallel")
            options.parallel = std::atoi(value);
        else if (name == "--seed")
            options.seed = std::strtoul(value, nullptr, 10);
        else if (name == "--seal-every")
            options.sealEvery = std::atol(value);
        else
            return false;
    }
    return (options.mode == "churn" || options.mode == "hold") && options.port > 0 && options.connections > 0
        && options.parallel > 0;
}

sockaddr_in Server(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A non-blocking connection under way; -1 when no socket could be made.
// Sources rotate over 16 loopback addresses, so that the ports of
// connections closed moments ago are not all that is left to connect from.
int StartConnection(const sockaddr_in& server, long n)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<std::uint32_t>(n % 16));
    ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int Churn(const Options& options)
{
    const sockaddr_in server = Server(options.port);
    std::mt19937_64 random(options.seed);
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    enum class Stage { Connecting, Closing };
    struct Flight
    {
        Stage stage = Stage::Connecting;
        long n = 0;
    };
    std::vector<Flight> flights(1 << 16); // by descriptor
    long started = 0;
    long finished = 0;
    long answered = 0;
    long sealed = 0;
    long failed = 0;
    int inFlight = 0;
    const auto began = std::chrono::steady_clock::now();
    const auto finish = [&](int fd, bool ok) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        --inFlight;
        ++finished;
        (ok ? answered : failed) += 1;
    };
    while (finished < options.connections) {
        while (inFlight < options.parallel && started < options.connections) {
            const int fd = StartConnection(server, started);
            if (fd < 0 || fd >= static_cast<int>(flights.size())) {
                if (fd >= 0)
                    ::close(fd);
                ++started;
                ++finished;
                ++failed;
                continue;
            }
            flights[static_cast<std::size_t>(fd)] = {Stage::Connecting, started++};
            epoll_event event{};
            event.events = EPOLLOUT;
            event.data.fd = fd;
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
            ++inFlight;
        }
        epoll_event events[256];
        const int ready = ::epoll_wait(epoll, events, 256, 10000);
        if (ready == 0) {
            std::fprintf(stderr, "port_attack: the server answered nothing for 10 s\n");
            break;
        }
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            Flight& flight = flights[static_cast<std::size_t>(fd)];
            if (flight.stage == Stage::Connecting) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0) {
                    finish(fd, false);
                    continue;
                }
                std::uint8_t bytes[64];
                for (std::size_t k = 0; k < sizeof bytes; k += 8) {
                    const std::uint64_t word = random();
                    std::memcpy(bytes + k, &word, 8);
                }
                if (options.sealEvery > 0 && flight.n % options.sealEvery == 0) {
                    StoreCrcHighFirst(Crc16Modbus(std::span<const std::uint8_t>(bytes, 62)), bytes + 62);
                    ++sealed;
                }
                if (::send(fd, bytes, sizeof bytes, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof bytes)) {
                    finish(fd, false);
                    continue;
                }
                ::shutdown(fd, SHUT_WR);
                flight.stage = Stage::Closing;
                epoll_event event{};
                event.events = EPOLLIN | EPOLLRDHUP;
                event.data.fd = fd;
                ::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event);
                continue;
            }
            // The server has closed its side once it decided on the bytes.
            char sink[64];
            const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
            if (n > 0)
                continue; // the server never sends anything; read on to the end
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            finish(fd, n == 0);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("connections %ld answered %ld sealed %ld failed %ld seconds %.1f\n", finished, answered, sealed, failed,
                seconds);
    return finished == options.connections && failed == 0 ? 0 : 1;
}

volatile std::sig_atomic_t stopped = 0;

void OnStop(int) { stopped = 1; }

int Hold(const Options& options)
{
    const sockaddr_in server = Server(options.port);
    std::vector<int> held;
    for (long n = 0; n < options.connections; ++n) {
        const int fd = StartConnection(server, n);
        if (fd < 0) {
            std::fprintf(stderr, "port_attack: connection %ld: %s\n", n, std::strerror(errno));
            return 1;
        }
        held.push_back(fd);
    }
    // Every connection is established (or refused) before "held" is said.
    for (int fd : held) {
        pollfd wait{fd, POLLOUT, 0};
        ::poll(&wait, 1, 10000);
    }
    std::printf("held %zu\n", held.size());
    std::fflush(stdout);
    std::signal(SIGTERM, OnStop);
    char byte = 0;
    while (!stopped && ::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    std::size_t closed = 0;
    for (int fd : held) {
        char sink = 0;
        const ssize_t n = ::recv(fd, &sink, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            ++closed;
        ::close(fd);
    }
    std::printf("closed by the server %zu\n", closed);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: port_attack churn|hold --port P --connections N [--parallel K] [--seed S] "
                             "[--seal-every M]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    return options.mode == "churn" ? Churn(options) : Hold(options);
}
