#include "platform/loopback_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<Socket, int> listen_loopback(std::uint16_t port, int backlog) {
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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

Result<std::uint16_t, int> local_port(const Socket& listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return err(errno);
  return ntohs(address.sin_port);
}

Result<Unit, int> set_non_blocking(const Socket& listener) {
  const int flags = ::fcntl(listener.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return err(errno);
  return Unit{};
}

bool wait_for_connection(const Socket& listener, std::chrono::milliseconds wait) {
  pollfd ready{listener.fd(), POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(wait.count())) > 0;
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

Accepted accept_connection(const Socket& listener) {
  const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) return {Accepted::Kind::Connection, Socket(fd)};
  const int number = errno;
  return {kind_of_failure(number == EWOULDBLOCK ? EAGAIN : number), Socket(), number};
}

void set_io_time_limit(const Socket& connection, std::chrono::seconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count());
  (void)::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(connection.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

namespace {

// Whether the connection is ready for `events` (or has failed) before `deadline`.
bool ready_before(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wanted{fd, events, 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Whether the connection has bytes (or its end) before `deadline`.
bool readable_before(int fd, std::chrono::steady_clock::time_point deadline) { return ready_before(fd, POLLIN, deadline); }

}  // namespace

void write_all(const Socket& connection, std::string_view head, std::string_view body,
               std::optional<std::chrono::steady_clock::time_point> deadline) {
  iovec pieces[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
  iovec* next = pieces;
  int count = body.empty() ? 1 : 2;
  while (count > 0) {
    if (deadline && !ready_before(connection.fd(), POLLOUT, *deadline)) return;
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = static_cast<std::size_t>(count);
    // With a deadline, a write never blocks past what poll saw room for.
    const ssize_t sent = ::sendmsg(connection.fd(), &message, MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
    if (sent < 0 && (errno == EINTR || (deadline && (errno == EAGAIN || errno == EWOULDBLOCK)))) continue;
    if (sent <= 0) return;
    auto left = static_cast<std::size_t>(sent);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
}

std::optional<std::size_t> write_now(const Socket& connection, std::string_view head, std::string_view body) {
  std::size_t written = 0;
  for (;;) {
    const std::string_view first = written < head.size() ? head.substr(written) : std::string_view();
    const std::string_view second = body.substr(std::min(body.size(), written - std::min(written, head.size())));
    if (first.empty() && second.empty()) return written;
    iovec pieces[2] = {{const_cast<char*>(first.data()), first.size()}, {const_cast<char*>(second.data()), second.size()}};
    msghdr message{};
    message.msg_iov = first.empty() ? pieces + 1 : pieces;
    message.msg_iovlen = first.empty() || second.empty() ? 1 : 2;
    const ssize_t sent = ::sendmsg(connection.fd(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      written += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return written;
    return std::nullopt;
  }
}

void end_sending_and_drain(const Socket& connection, std::chrono::steady_clock::time_point deadline) {
  ::shutdown(connection.fd(), SHUT_WR);
  char dropped[4096];
  while (readable_before(connection.fd(), deadline)) {
    const ssize_t got = ::recv(connection.fd(), dropped, sizeof dropped, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
  }
}

bool Reader::fill() {
  if (early_taken_ < early_.size()) {
    const std::size_t taken = std::min(sizeof buffer_, early_.size() - early_taken_);
    std::memcpy(buffer_, early_.data() + early_taken_, taken);
    early_taken_ += taken;
    begin_ = 0;
    end_ = taken;
    return true;
  }
  if (done_) return false;
  for (;;) {
    if (deadline_ && !readable_before(fd_, *deadline_)) {
      done_ = true;  // the deadline passed: as a time-out
      return false;
    }
    const ssize_t got = ::recv(fd_, buffer_, sizeof buffer_, 0);
    if (got > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    // The end of the stream, a failure or a time-out: nothing more is read.
    done_ = true;
    ended_ = got == 0;
    return false;
  }
}

Reader::Line Reader::read_line(std::string& line, std::size_t limit) {
  line.clear();
  for (;;) {
    if (begin_ == end_ && !fill()) {
      if (!ended_) return Line::Failed;
      return line.empty() ? Line::End : Line::Read;
    }
    const char* start = buffer_ + begin_;
    const std::size_t available = end_ - begin_;
    const std::size_t room = limit - line.size();
    const void* feed = std::memchr(start, '\n', std::min(available, room));
    if (feed != nullptr) {
      const auto taken = static_cast<std::size_t>(static_cast<const char*>(feed) - start) + 1;
      line.append(start, taken);
      begin_ += taken;
      return Line::Read;
    }
    const std::size_t taken = std::min(available, room);
    line.append(start, taken);
    begin_ += taken;
    if (line.size() >= limit) return Line::TooLong;
  }
}

bool Reader::read_exact(char* into, std::size_t size) {
  while (size > 0) {
    if (begin_ == end_ && !fill()) return false;
    const std::size_t taken = std::min(size, end_ - begin_);
    std::memcpy(into, buffer_ + begin_, taken);
    begin_ += taken;
    into += taken;
    size -= taken;
  }
  return true;
}

void Reader::skip(std::uint64_t size) {
  while (size > 0) {
    if (begin_ == end_ && !fill()) return;
    const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_ - begin_));
    begin_ += taken;
    size -= taken;
  }
}

}  // namespace qm_vaviz::net
