/*
 * Turns a kind and its fields into one length-prefixed byte string, sends it whole, and cuts the
 * incoming stream back into frames. Receiver::next drives the reading: it calls fill until the
 * length and then the body are buffered, has parse copy the fields out, and advances begin_. Bytes
 * of a following frame that arrived early stay in buffer_ for the next call.
 */
#include "platform/frames.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace qm_vaviz::frames {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeadBytes = 4;
constexpr std::size_t kReadChunk = 64 * 1024;

// Lowest byte first: 300 is written as 2c 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint32_t get_u32(const char* at) {
  std::uint32_t value = 0;
  // The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended into the
  // higher bits.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

// Milliseconds for poll until the deadline, rounded up; -1: no deadline.
int poll_wait(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // The cap keeps the value well inside an int; fill simply polls again when a wait ends before
  // the deadline.
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

}  // namespace

std::string encode(char kind, const std::vector<std::string_view>& fields) {
  // Starts at 1 for the kind byte. Fields "ab" and "" give 1 + 6 + 4 = 11, so 15 bytes go out
  // including the length itself.
  std::size_t size = 1;
  for (std::string_view field : fields) size += kHeadBytes + field.size();
  std::string out;
  out.reserve(kHeadBytes + size);
  put_u32(out, static_cast<std::uint32_t>(size));
  out.push_back(kind);
  for (std::string_view field : fields) {
    put_u32(out, static_cast<std::uint32_t>(field.size()));
    out.append(field);
  }
  return out;
}

bool send(int fd, std::string_view encoded) {
  while (!encoded.empty()) {
    const ssize_t sent = ::send(fd, encoded.data(), encoded.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    encoded.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool send(int fd, char kind, const std::vector<std::string_view>& fields) { return send(fd, encode(kind, fields)); }

bool Receiver::fill(std::optional<Clock::time_point> deadline, Got& why) {
  for (;;) {
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, poll_wait(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      why = Got::Broken;
      return false;
    }
    if (ready == 0) {
      if (deadline && Clock::now() >= *deadline) {
        why = Got::TimedOut;
        return false;
      }
      continue;
    }
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kReadChunk);
    const ssize_t got = ::read(fd_, buffer_.data() + had, kReadChunk);
    // Cuts the buffer back to what really arrived, also after an error, so no filler bytes are
    // taken for data.
    buffer_.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got > 0) return true;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // The end of the stream is orderly only if no unread byte is left over.
    why = got == 0 && begin_ == buffer_.size() ? Got::End : Got::Broken;
    return false;
  }
}

// Needs the whole body buffered and a size of at least 1, both of which next ensures. Each field
// length is checked against the bytes left before it is used.
bool Receiver::parse(Frame& into, std::size_t size) const {
  const char* at = buffer_.data() + begin_ + kHeadBytes;
  const char* end = at + size;
  into.kind = *at++;
  into.fields.clear();
  while (at < end) {
    if (end - at < static_cast<std::ptrdiff_t>(kHeadBytes)) return false;
    const std::size_t length = get_u32(at);
    at += kHeadBytes;
    if (static_cast<std::size_t>(end - at) < length) return false;
    into.fields.emplace_back(at, length);
    at += length;
  }
  return true;
}

Receiver::Got Receiver::next(Frame& into, std::optional<Clock::time_point> deadline) {
  Got why = Got::Broken;
  while (buffer_.size() - begin_ < kHeadBytes) {
    if (!fill(deadline, why)) return why;
  }
  const std::size_t size = get_u32(buffer_.data() + begin_);
  // Checked before reserving, so a length above the limit never causes an allocation.
  if (size == 0 || size > max_) return Got::Broken;
  if (buffer_.capacity() < begin_ + kHeadBytes + size) buffer_.reserve(begin_ + kHeadBytes + size);
  while (buffer_.size() - begin_ < kHeadBytes + size) {
    // Once a length has been read, an end of stream means a cut-off frame.
    if (!fill(deadline, why)) return why == Got::End ? Got::Broken : why;
  }
  const bool whole = parse(into, size);
  begin_ += kHeadBytes + size;
  if (begin_ == buffer_.size()) {
    buffer_.clear();
    begin_ = 0;
  } else if (begin_ > kReadChunk) {
    buffer_.erase(0, begin_);
    begin_ = 0;
  }
  return whole ? Got::Frame : Got::Broken;
}

}  // namespace qm_vaviz::frames
