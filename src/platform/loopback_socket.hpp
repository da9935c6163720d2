#pragma once
// Our small layer over POSIX TCP sockets for the servers that listen on the
// loopback interface: a listener on 127.0.0.1, accepted connections, a
// buffered reader and a writer that never raises SIGPIPE.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  void close();

 private:
  int fd_ = -1;
};

// A TCP listener on 127.0.0.1:port (0: the system chooses): address reuse on,
// closed on exec, `backlog` pending connections. The error is the errno.
Result<Socket, int> listen_loopback(std::uint16_t port, int backlog);
Result<std::uint16_t, int> local_port(const Socket& listener);
Result<Unit, int> set_non_blocking(const Socket& listener);

// Waits until the listener has a connection to accept, at most `wait`; answers whether it has.
bool wait_for_connection(const Socket& listener, std::chrono::milliseconds wait);

struct Accepted {
  enum class Kind {
    Connection,  // `connection` holds it: blocking, closed on exec
    None,        // nothing is pending
    Transient,   // a passing failure (an aborted peer, an interruption): try again at once
    Exhausted,   // descriptors or memory ran out: try again once connections have ended
    Failed,      // the listener itself is broken
  };
  Kind kind;
  Socket connection;
  int error = 0;
};
Accepted accept_connection(const Socket& listener);

// Reads and writes on the connection give up after `limit` without progress.
void set_io_time_limit(const Socket& connection, std::chrono::seconds limit);

// Writes every byte of `head` and then `body`; a failure (the peer gone, a
// time-out, the deadline passed however the peer takes the bytes) ends the
// write silently and never raises SIGPIPE.
void write_all(const Socket& connection, std::string_view head, std::string_view body = {},
               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Writes what the connection takes now of `head` and then `body`, without
// waiting: the number of bytes written, or nothing when the peer is gone.
std::optional<std::size_t> write_now(const Socket& connection, std::string_view head, std::string_view body = {});

// Ends the sending side, then reads and drops what the peer still sends until
// it ends its side, a read fails or `deadline` passes: a peer whose request
// was not read whole gets the answer before the close instead of a reset.
void end_sending_and_drain(const Socket& connection, std::chrono::steady_clock::time_point deadline);

// Reads a connection through a buffer of 8192 bytes.
class Reader {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  explicit Reader(const Socket& connection) : fd_(connection.fd()) {}
  // A reader whose first bytes were read from the connection already.
  Reader(const Socket& connection, std::string already_read) : fd_(connection.fd()), early_(std::move(already_read)) {}

  enum class Line {
    Read,     // `line` holds the bytes up to and including the line feed (or up to the end of the stream)
    End,      // the stream ended before any byte
    TooLong,  // `limit` bytes came without a line feed
    Failed,   // a read failed or timed out
  };
  Line read_line(std::string& line, std::size_t limit);
  // Exactly `size` bytes into `into`, buffered bytes first; false when the
  // stream ends or a read fails before that.
  bool read_exact(char* into, std::size_t size);
  // Reads and drops up to `size` bytes a buffer at a time, stopping early at
  // the end of the stream or on a failure.
  void skip(std::uint64_t size);
  // A moment after which every read fails, however the bytes trickle in; none: no such moment.
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }
  // When the reading of the request's head began to count, if before the
  // reader was made (its first bytes were waited for elsewhere).
  void set_head_started(std::chrono::steady_clock::time_point started) { head_started_ = started; }
  std::optional<std::chrono::steady_clock::time_point> head_started() const { return head_started_; }

 private:
  bool fill();  // false at the end of the stream or on a failure

  int fd_;
  char buffer_[kBufferSize];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;   // a read ended the stream or failed: nothing more is read
  bool ended_ = false;  // it was the end of the stream
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::optional<std::chrono::steady_clock::time_point> head_started_;
  std::string early_;          // bytes read before the reader was made
  std::size_t early_taken_ = 0;
};

}  // namespace qm_vaviz::net
