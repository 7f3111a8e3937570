// The few socket calls of the navigator's server, beside what its HTTP library does itself:
// waiting on a connection with a deadline, reading and writing it, its addresses, and the
// listening socket's options. (The navigator is built where FFmpeg and cpp-httplib are, which
// is not the Windows build; these are its POSIX side.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pbc {

using Socket = int;

enum class SocketWait { Ready, Timeout, Failed };
// Waits up to `ms` milliseconds for `sock` to be readable (or writable).
SocketWait socket_wait(Socket sock, bool write, int ms);
// True when the peer has closed its side (the socket reads as ended) or it failed.
bool socket_peer_gone(Socket sock);
// recv and send; a write to a peer that has gone fails instead of raising SIGPIPE.
std::int64_t socket_read(Socket sock, void* buf, std::size_t n);
std::int64_t socket_write(Socket sock, const void* buf, std::size_t n);
// The IPv4 address and port of the connection's peer (or of its own end); false otherwise.
bool socket_address(Socket sock, bool peer, std::string& ip, int& port);
// Shuts the connection down both ways and closes it.
void socket_close(Socket sock);
// A listening socket that no second server can share: the address may be reused at once
// (SO_REUSEADDR), the port not shared with another process (no SO_REUSEPORT).
void socket_own_port(Socket sock);

} // namespace pbc
