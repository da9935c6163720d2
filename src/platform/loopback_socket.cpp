/*
 * Opens a TCP listener on the loopback address, takes connections from it, and moves bytes over
 * them without ever waiting. A listener from listen_loopback() goes by descriptor to
 * accept_connection(), whose connections are then served by read_now() and write_now(). No state
 * is shared between calls: each reports its outcome in its return value, and an interrupted read
 * or write is simply repeated. Descriptors are owned by Socket; the free functions only borrow
 * them.
 */
#include "platform/loopback_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qm_vaviz::net {

std::string os_error_text(int number) {
  char buffer[256];
  // GNU strerror_r: the message may be a static string rather than the buffer.
  const char* message = ::strerror_r(number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(number) + ")";
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test, assigning a socket to itself would close the descriptor and leave it empty.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the socket empty, so a second close(), or the destructor after it, cannot close a number
  // the system has since given to another file.
  fd_ = -1;
}

Result<Socket, int> listen_loopback(std::uint16_t port, int backlog) {
  // From here each early return closes the descriptor through the destructor, after errno has been
  // copied into the result.
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.is_open()) return err(errno);
  const int on = 1;
  if (::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return err(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return err(errno);
  if (::listen(listener.fd(), backlog) != 0) return err(errno);
  return listener;
}

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (lower == "localhost" || lower == "::1") return true;
  in_addr address{};
  return lower.find('\0') == std::string::npos && inet_pton(AF_INET, lower.c_str(), &address) == 1 &&
         (ntohl(address.s_addr) >> 24) == 127;
}

Result<std::uint16_t, int> local_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return err(errno);
  return ntohs(address.sin_port);
}

namespace {

// Failures after which the listener still works (accept(2) names them);
// running out of descriptors or memory passes when connections end.
Accepted::Kind kind_of_failure(int number) {
  switch (number) {
    case EAGAIN:
      return Accepted::Kind::None;
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
      return Accepted::Kind::Exhausted;
    case EINTR: case ECONNABORTED: case EPROTO: case EPERM:
    case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case ENETUNREACH:
      return Accepted::Kind::Transient;
    default:
      return Accepted::Kind::Failed;
  }
}

}  // namespace

Accepted accept_connection(int listener) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) return {Accepted::Kind::Connection, Socket(fd)};
  const int number = errno;
  // The two names may share one number, which a switch cannot list twice, so they are folded into
  // EAGAIN first.
  return {kind_of_failure(number == EWOULDBLOCK ? EAGAIN : number), Socket(), number};
}

ReadNow read_now(int fd, char* into, std::size_t room) {
  for (;;) {
    const ssize_t got = ::recv(fd, into, room, MSG_DONTWAIT);
    if (got > 0) return {ReadNow::Kind::Bytes, static_cast<std::size_t>(got)};
    // A `room` of 0 would also land here and look like the peer's end, so callers must offer at
    // least one byte.
    if (got == 0) return {ReadNow::Kind::End};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadNow::Kind::Again};
    return {ReadNow::Kind::Failed};
  }
}

std::optional<std::size_t> write_now(int fd, std::string_view head, std::string_view body) {
  std::size_t written = 0;
  for (;;) {
    const std::string_view first = written < head.size() ? head.substr(written) : std::string_view();
    // The part of `written` beyond `head` is the offset into `body`: with a head of 10 bytes, 12
    // written gives 2, and 4 written gives 0.
    const std::string_view second = body.substr(std::min(body.size(), written - std::min(written, head.size())));
    if (first.empty() && second.empty()) return written;
    iovec pieces[2] = {{const_cast<char*>(first.data()), first.size()}, {const_cast<char*>(second.data()), second.size()}};
    msghdr message{};
    message.msg_iov = first.empty() ? pieces + 1 : pieces;
    message.msg_iovlen = first.empty() || second.empty() ? 1 : 2;
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      written += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    // A partial count, possibly 0; the caller must pass only the remainder next time.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return written;
    return std::nullopt;
  }
}

}  // namespace qm_vaviz::net
