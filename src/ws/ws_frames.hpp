#pragma once
// A layer between the WebSocket stream and its transport that follows the
// frames both ways. Beast fails a connection on every fault of the peer, but
// with its own choice of close code: 1002 for any bad close frame and 1009 for
// a length beyond the message limit. RFC 6455 asks for 1007 when a close
// reason is not UTF-8 and 1002 for a 64-bit length with its top bit set (no
// frame may have one). The layer notices these two faults in what the peer
// sends and puts the right code into the close frame that fails the connection.

#include <utility>  // before Asio: its awaitable header needs it under C++20

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/unicode.hpp"
#include "ws/ws_rules.hpp"

namespace qm_vaviz::ws_engine {

// Walks a byte stream of frames, one piece at a time. The stream begins with
// the head of the handshake's request or answer, which ends at the empty line.
class FrameWalk {
 public:
  struct Frame {
    std::uint8_t opcode = 0;
    std::uint64_t length = 0;
    bool masked = false;
    std::array<std::uint8_t, 4> key{};
  };

  // Each byte in order: `on_head` when a frame's head is complete (it answers
  // whether the frame's payload is to be seen), `on_byte` for each payload
  // byte so chosen (with its offset in the payload; it may change the byte),
  // `on_top_bit` when a 64-bit length has its top bit set.
  template <class OnHead, class OnByte, class OnTopBit>
  void walk(std::uint8_t* bytes, std::size_t size, OnHead&& on_head, OnByte&& on_byte, OnTopBit&& on_top_bit) {
    for (std::size_t i = 0; i < size; ++i) {
      std::uint8_t& b = bytes[i];
      if (in_http_head_) {
        last_four_ = (last_four_ << 8) | b;
        if (last_four_ == 0x0d0a0d0a) in_http_head_ = false;
        continue;
      }
      if (remaining_ > 0) {
        if (!payload_wanted_) {  // skipped whole: messages can be large
          const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, size - i));
          remaining_ -= skipped;
          i += skipped - 1;
          continue;
        }
        on_byte(frame_, frame_.length - remaining_, b);
        --remaining_;
        continue;
      }
      head_[head_size_++] = b;
      if (head_size_ == 2) need_ = head_need();
      if (head_size_ == 3 && (head_[1] & 0x7f) == 127 && (b & 0x80) != 0) on_top_bit();
      if (head_size_ < need_) continue;
      frame_ = decoded_head();
      head_size_ = 0;
      need_ = 2;
      remaining_ = frame_.length;
      payload_wanted_ = on_head(frame_);
    }
  }

 private:
  std::size_t head_need() const {
    const std::uint8_t code = head_[1] & 0x7f;
    return 2 + (code == 126 ? 2 : code == 127 ? 8 : 0) + ((head_[1] & 0x80) != 0 ? 4 : 0);
  }
  Frame decoded_head() const {
    Frame f;
    f.opcode = head_[0] & 0x0f;
    f.masked = (head_[1] & 0x80) != 0;
    const std::uint8_t code = head_[1] & 0x7f;
    std::size_t at = 2;
    if (code < 126) {
      f.length = code;
    } else {
      const std::size_t width = code == 126 ? 2 : 8;
      for (std::size_t k = 0; k < width; ++k) f.length = (f.length << 8) | head_[at + k];
      at += width;
    }
    if (f.masked) {
      for (std::size_t k = 0; k < 4; ++k) f.key[k] = head_[at + k];
    }
    return f;
  }

  bool in_http_head_ = true;
  std::uint32_t last_four_ = 0;
  std::array<std::uint8_t, 14> head_{};
  std::size_t head_size_ = 0;
  std::size_t need_ = 2;
  std::uint64_t remaining_ = 0;
  bool payload_wanted_ = false;
  Frame frame_;
};

// What the two directions share: the close code a fault of the peer calls for.
struct FaultWatch {
  static constexpr std::uint8_t kClose = 0x8;

  // What the peer sent, read in order.
  void incoming(std::uint8_t* bytes, std::size_t size) {
    if (code) return;
    in.walk(
        bytes, size,
        [this](const FrameWalk::Frame& f) {
          reason_bytes.clear();
          in_close = f.opcode == kClose && f.length > 2 && f.length <= 125;
          return in_close;
        },
        [this](const FrameWalk::Frame& f, std::uint64_t offset, std::uint8_t& b) {
          if (!in_close || offset < 2) return;
          reason_bytes += static_cast<char>(b);
          if (offset + 1 == f.length && !valid_utf8(reason_bytes)) code = 1007;
        },
        [this] {
          code = 1002;
          text = describe(Failure::Protocol, "a frame's 64-bit payload length has its top bit set");
        });
  }

  // What goes out: the code of our close frame becomes the fault's, once.
  void outgoing(std::uint8_t* bytes, std::size_t size, bool rewrite) {
    out.walk(
        bytes, size, [this](const FrameWalk::Frame& f) { return code.has_value() && f.opcode == kClose; },
        [this, rewrite](const FrameWalk::Frame& f, std::uint64_t offset, std::uint8_t& b) {
          if (!code || f.opcode != kClose || f.length < 2 || offset >= 2 || close_rewritten) return;
          if (rewrite) {
            const auto wanted = static_cast<std::uint8_t>(offset == 0 ? *code >> 8 : *code & 0xff);
            b = static_cast<std::uint8_t>(wanted ^ (f.masked ? f.key[offset % 4] : 0));
          }
          if (offset == 1) close_rewritten = true;  // the code has gone past
        },
        [] {});
  }

  static bool valid_utf8(const std::string& text) { return unicode::valid_utf8_prefix(text) == text.size(); }

  FrameWalk in;
  FrameWalk out;
  bool in_close = false;
  std::string reason_bytes;
  std::optional<std::uint16_t> code;  // set once a fault is seen
  std::optional<std::string> text;    // its description, where Beast's would mislead
  bool close_rewritten = false;
};

// The layer itself: an asynchronous stream over `Next`.
template <class Next>
class Watched {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  template <class... Args>
  explicit Watched(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  // What the "error" event says of a fault seen here, when Beast's own text would mislead.
  const std::optional<std::string>& fault_text() const noexcept { return watch_.text; }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers](auto handler) {
          auto ex = boost::asio::get_associated_executor(handler, next_.get_executor());
          next_.async_read_some(buffers, boost::asio::bind_executor(ex, [this, buffers, handler = std::move(handler)](
                                                                            boost::system::error_code ec,
                                                                            std::size_t n) mutable {
                                  observe_read(buffers, n);
                                  std::move(handler)(ec, n);
                                }));
        },
        token);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers](auto handler) {
          auto ex = boost::asio::get_associated_executor(handler, next_.get_executor());
          if (!watch_.code || watch_.close_rewritten) {
            next_.async_write_some(buffers, boost::asio::bind_executor(ex, [this, buffers, handler = std::move(handler)](
                                                                               boost::system::error_code ec,
                                                                               std::size_t n) mutable {
                                     observe_written(buffers, n);
                                     std::move(handler)(ec, n);
                                   }));
            return;
          }
          // A fault is pending: the bytes go out from a copy that carries its code.
          // The walk moves on only over what was written: a copy of it rewrites.
          auto copy = std::make_shared<std::string>(boost::asio::buffer_size(buffers), '\0');
          boost::asio::buffer_copy(boost::asio::buffer(*copy), buffers);
          FaultWatch peek = watch_;
          peek.outgoing(reinterpret_cast<std::uint8_t*>(copy->data()), copy->size(), true);
          next_.async_write_some(boost::asio::buffer(*copy),
                                 boost::asio::bind_executor(ex, [this, copy, handler = std::move(handler)](
                                                                    boost::system::error_code ec, std::size_t n) mutable {
                                   watch_.outgoing(reinterpret_cast<std::uint8_t*>(copy->data()), n, false);
                                   std::move(handler)(ec, n);
                                 }));
        },
        token);
  }

 private:
  template <class Buffers>
  void observe_read(const Buffers& buffers, std::size_t n) {
    for (const auto piece : boost::beast::buffers_range_ref(buffers)) {
      if (n == 0) break;
      const std::size_t take = std::min(n, piece.size());
      watch_.incoming(static_cast<std::uint8_t*>(piece.data()), take);
      n -= take;
    }
  }
  template <class Buffers>
  void observe_written(const Buffers& buffers, std::size_t n) {
    for (const auto piece : boost::beast::buffers_range_ref(buffers)) {
      if (n == 0) break;
      const std::size_t take = std::min(n, piece.size());
      // Walked without rewriting: nothing is written through the pointer.
      watch_.outgoing(const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(piece.data())), take, false);
      n -= take;
    }
  }
  Next next_;
  FaultWatch watch_;
};

template <class Next>
void teardown(boost::beast::role_type role, Watched<Next>& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, Watched<Next>& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace qm_vaviz::ws_engine
