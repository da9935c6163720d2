#pragma once
// Our small layer over POSIX TCP sockets for the servers that listen on the
// loopback interface: a listener on 127.0.0.1, accepted connections, and reads
// and writes that never wait (the event loop waits for them) and never raise
// SIGPIPE.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"

namespace qm_vaviz::net {

// Whether a host names this machine: "localhost", an IPv4 address in
// dotted-decimal form inside 127.0.0.0/8, or ::1 (with or without brackets);
// ASCII case ignored. Decided on the whole host, never on how it begins.
bool is_loopback_host(std::string_view host);

// The system's message for an error number, then " (os error N)".
std::string os_error_text(int number);

// A socket descriptor, closed when its owner goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Hands the descriptor over to a new owner.
  int release() { return std::exchange(fd_, -1); }
  void close();

 private:
  int fd_ = -1;
};

// A TCP listener on 127.0.0.1:port (0: the system chooses): address reuse on,
// closed on exec, non-blocking, `backlog` pending connections. The error is the errno.
Result<Socket, int> listen_loopback(std::uint16_t port, int backlog);
Result<std::uint16_t, int> local_port(int fd);

struct Accepted {
  enum class Kind {
    Connection,  // `connection` holds it: non-blocking, closed on exec
    None,        // nothing is pending
    Transient,   // a passing failure (an aborted peer, an interruption): try again at once
    Exhausted,   // descriptors or memory ran out: try again once connections have ended
    Failed,      // the listener itself is broken
  };
  Kind kind;
  Socket connection;
  int error = 0;
};
Accepted accept_connection(int listener);

// What one read that never waits found.
struct ReadNow {
  enum class Kind {
    Bytes,   // `size` bytes were read
    End,     // the peer ended its side
    Again,   // nothing is there yet
    Failed,  // the connection failed
  };
  Kind kind;
  std::size_t size = 0;
};
ReadNow read_now(int fd, char* into, std::size_t room);

// Writes what the connection takes now of `head` and then `body`, without
// waiting and never raising SIGPIPE: the number of bytes written, or nothing
// when the peer is gone.
std::optional<std::size_t> write_now(int fd, std::string_view head, std::string_view body = {});

}  // namespace qm_vaviz::net
