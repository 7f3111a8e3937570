#include "platform/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace pbc {

SocketWait socket_wait(Socket sock, bool write, int ms) {
    pollfd p{sock, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    const int got = ::poll(&p, 1, ms);
    if (got > 0)
        return (p.revents & (POLLERR | POLLNVAL)) == 0 ? SocketWait::Ready : SocketWait::Failed;
    if (got == 0 || errno == EINTR) return SocketWait::Timeout;
    return SocketWait::Failed;
}

bool socket_peer_gone(Socket sock) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c = 0;
    return ::recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

std::int64_t socket_read(Socket sock, void* buf, std::size_t n) {
    return ::recv(sock, buf, n, 0);
}

std::int64_t socket_write(Socket sock, const void* buf, std::size_t n) {
    return ::send(sock, buf, n, MSG_NOSIGNAL);
}

bool socket_address(Socket sock, bool peer, std::string& ip, int& port) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    std::array<char, INET_ADDRSTRLEN> text{};
    const int got = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&a), &len)
                         : ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
    if (got != 0 || a.sin_family != AF_INET ||
        ::inet_ntop(AF_INET, &a.sin_addr, text.data(), text.size()) == nullptr)
        return false;
    ip = text.data();
    port = ntohs(a.sin_port);
    return true;
}

void socket_close(Socket sock) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

void socket_own_port(Socket sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

} // namespace pbc
