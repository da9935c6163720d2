#pragma once
// Length-prefixed messages over a stream socket between two processes of our
// own: a frame is its length (four bytes, little-endian, counting what
// follows), a kind byte, then its fields, each a length (four bytes) and its
// bytes. Writes never raise SIGPIPE; reads give up at a deadline or on a
// frame longer than the reader allows.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm_vaviz::frames {

struct Frame {
  char kind = 0;
  std::vector<std::string> fields;
};

// The bytes of a frame as they go on the wire.
std::string encode(char kind, const std::vector<std::string_view>& fields);

// Writes the encoded frame whole, waiting as long as the peer takes to read it;
// false when the peer has gone (or the descriptor is broken).
bool send(int fd, std::string_view encoded);
bool send(int fd, char kind, const std::vector<std::string_view>& fields);

// Reads frames from one descriptor, through a buffer of its own.
class Receiver {
 public:
  Receiver(int fd, std::size_t max_frame_bytes) : fd_(fd), max_(max_frame_bytes) {}

  enum class Got {
    Frame,     // `into` holds the next frame
    End,       // the peer closed its side between frames
    TimedOut,  // the deadline passed first
    Broken,    // a read failed, the stream ended inside a frame, or a frame was malformed or too long
  };
  // The next frame; none: wait as long as it takes.
  Got next(Frame& into, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  // Reads what has come, waiting for some until the deadline: false at its passing, the end or a failure.
  bool fill(std::optional<std::chrono::steady_clock::time_point> deadline, Got& why);
  bool parse(Frame& into, std::size_t size) const;

  int fd_;
  std::size_t max_;
  std::string buffer_;
  std::size_t begin_ = 0;  // bytes before this were taken already
};

}  // namespace qm_vaviz::frames
