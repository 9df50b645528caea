/*
 * Opens, closes and queries one non-blocking IPv4 TCP listening descriptor, keeping the system's
 * reason when a step fails. Listen closes any earlier descriptor first, so it can be called again,
 * and every failure path leaves fd_ at -1.
 */
#include "server/link/listening_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace {

constexpr std::uint32_t kMaxPort = 65535;

} // namespace

CListeningSocket::~CListeningSocket() { Close(); }

bool CListeningSocket::Listen(std::uint32_t port, const QString& address)
{
    Close();
    error_.clear();
    if (port > kMaxPort) {
        error_ = QStringLiteral("номер порта больше %1").arg(kMaxPort);
        return false;
    }
    // errno is read before Close runs, since ::close may change it.
    auto fail = [this] {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        Close();
        return false;
    };
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_ANY);
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    // An empty address keeps INADDR_ANY; the message quotes at most 40 characters of a bad one.
    if (!address.isEmpty() && ::inet_pton(AF_INET, address.toLatin1().constData(), &where.sin_addr) != 1) {
        error_ = QStringLiteral("адрес %1 не является адресом IPv4").arg(address.left(40));
        return false;
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return fail();
    // SO_REUSEADDR lets a restarted server bind the port again while old connections linger.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The kernel caps the backlog at its own maximum (net.core.somaxconn).
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0
        || ::listen(fd_, std::numeric_limits<int>::max()) != 0)
        return fail();
    return true;
}

void CListeningSocket::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::uint16_t CListeningSocket::LocalPort() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Gives 0 when closed; after Listen(0) it reports the port the kernel chose.
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}
