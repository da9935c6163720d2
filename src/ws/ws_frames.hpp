#pragma once
// A layer between the WebSocket stream and its transport that follows the
// frames both ways. Beast fails a connection on every fault of the peer, but
// with its own choice of close code: 1002 for any bad close frame and 1009 for
// a length beyond the message limit. RFC 6455 asks for 1007 when a close
// reason is not UTF-8 and 1002 for a 64-bit length with its top bit set (no
// frame may have one). The layer notices these two faults in what the peer
// sends and puts the right code into the close frame that fails the connection.
//
// Beast's reading of close codes is not the registry's either: it takes 5000
// and above, which no endpoint may send, for valid, and refuses 1014 (Bad
// Gateway), which a peer may send. A code of 5000 and above fails the
// connection here as any invalid code does (1002 to the peer, an "error" for
// the page); Beast reads it as a close, and the reader asks this layer whether
// the close was refused. A 1014 reaches Beast as 1011, its low byte changed
// on the way (a server's frames are not masked), so that Beast takes the
// close; the layer puts 1014 back into Beast's answer, and the reader takes
// the peer's own code from here.
//
// The first fault in the stream decides, however the peer packs its frames:
// a read hands Beast the bytes up to the end of one frame at most (the rest
// waits here for the next read), so Beast has judged every earlier frame
// before a later one arrives, and within a frame the layer claims a fault only
// when none of the checks Beast makes before it fails.
//
// When Beast fails the connection it tears it down once its close frame is
// out: the layer then only ends sending, so the failure is reported at once
// rather than when the peer lets TCP go; the reader waits for that itself.

#include <utility>  // before Asio: its awaitable header needs it under C++20

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/beast/core/stream_traits.hpp>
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
    bool fin = false;
    std::uint8_t reserved = 0;      // the three reserved bits
    std::uint8_t length_code = 0;   // the 7-bit length field: 126 and 127 name longer forms
    std::uint64_t length = 0;
    bool masked = false;
    std::array<std::uint8_t, 4> key{};
  };

  // Each byte in order: `on_head` when a frame's head is complete (it answers
  // whether the frame's payload is to be seen), `on_byte` for each payload
  // byte so chosen (with its offset in the payload; it may change the byte).
  // With `stop_at_end` the walk stops after the byte that ends the handshake's
  // head or a frame. Answers how many bytes it walked.
  template <class OnHead, class OnByte>
  std::size_t walk(std::uint8_t* bytes, std::size_t size, OnHead&& on_head, OnByte&& on_byte, bool stop_at_end) {
    ended_ = false;
    const auto end_at = [&](std::size_t i) {
      ended_ = true;
      return i + 1;
    };
    for (std::size_t i = 0; i < size; ++i) {
      std::uint8_t& b = bytes[i];
      if (in_http_head_) {
        last_four_ = (last_four_ << 8) | b;
        if (last_four_ == 0x0d0a0d0a) {
          in_http_head_ = false;
          if (stop_at_end) return end_at(i);
        }
        continue;
      }
      if (remaining_ > 0) {
        if (!payload_wanted_) {  // skipped whole: messages can be large
          const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, size - i));
          remaining_ -= skipped;
          i += skipped - 1;
        } else {
          on_byte(frame_, frame_.length - remaining_, b);
          --remaining_;
        }
        if (remaining_ == 0 && stop_at_end) return end_at(i);
        continue;
      }
      head_[head_size_++] = b;
      if (head_size_ == 2) need_ = head_need();
      if (head_size_ < need_) continue;
      frame_ = decoded_head();
      head_size_ = 0;
      need_ = 2;
      remaining_ = frame_.length;
      payload_wanted_ = on_head(frame_);
      if (remaining_ == 0 && stop_at_end) return end_at(i);
    }
    return size;
  }

  // Whether the last walk stopped at the end of the handshake's head or a frame.
  bool ended() const { return ended_; }

 private:
  std::size_t head_need() const {
    const std::uint8_t code = head_[1] & 0x7f;
    return 2 + (code == 126 ? 2 : code == 127 ? 8 : 0) + ((head_[1] & 0x80) != 0 ? 4 : 0);
  }
  Frame decoded_head() const {
    Frame f;
    f.opcode = head_[0] & 0x0f;
    f.fin = (head_[0] & 0x80) != 0;
    f.reserved = (head_[0] >> 4) & 0x07;
    f.masked = (head_[1] & 0x80) != 0;
    const std::uint8_t code = head_[1] & 0x7f;
    f.length_code = code;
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
  bool ended_ = false;
  Frame frame_;
};

// What the two directions share: the close code a fault of the peer calls for.
struct FaultWatch {
  static constexpr std::uint8_t kClose = 0x8;

  // What the peer sent, read in order; answers how many bytes may go to Beast
  // now: up to the end of the next frame until the first fault, all after it.
  std::size_t incoming(std::uint8_t* bytes, std::size_t size) {
    if (settled) return size;
    return in.walk(
        bytes, size, [this](const FrameWalk::Frame& f) { return judge_head(f); },
        [this](const FrameWalk::Frame& f, std::uint64_t offset, std::uint8_t& b) { judge_close_byte(f, offset, b); },
        true);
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
        false);
  }

  // Whether Beast fails a frame at its head, in the order of its own checks
  // (opcode, reserved bits, control frames, masking, the shortest length form);
  // a length with its top bit set is ours, once the head passed all of them.
  bool judge_head(const FrameWalk::Frame& f) {
    const bool control = f.opcode >= 0x8;
    bool fails = false;
    if (f.opcode == 0x1 || f.opcode == 0x2) {
      fails = in_message || f.reserved != 0;
    } else if (f.opcode == 0x0) {
      fails = !in_message || f.reserved != 0;
    } else {
      fails = (f.opcode != 0x8 && f.opcode != 0x9 && f.opcode != 0xa) || !f.fin || f.length_code > 125 || f.reserved != 0;
    }
    fails = fails || f.masked;  // a server's frames are never masked
    fails = fails || (f.length_code == 126 && f.length < 126) || (f.length_code == 127 && f.length < 65536);
    if (fails) {
      settled = true;  // Beast's own fault: its code and text stand
      return false;
    }
    if (f.length_code == 127 && (f.length >> 63) != 0) {
      settle(1002, describe(Failure::Protocol, "a frame's 64-bit payload length has its top bit set"));
      return false;
    }
    if (!control) in_message = !f.fin;
    in_close = f.opcode == kClose;
    close_bytes.clear();
    if (in_close && f.length == 1) settled = true;  // Beast: a close payload of one byte
    if (in_close && f.length == 0) peer_closed = true;
    return in_close && f.length >= 2;
  }

  // A close frame's payload: Beast checks its code before its reason. The
  // low byte of a 1014 is handed on as the stand-in's (kept here as sent).
  void judge_close_byte(const FrameWalk::Frame& f, std::uint64_t offset, std::uint8_t& b) {
    if (settled || !in_close) return;
    close_bytes += static_cast<char>(b);
    if (offset == 1 && close_code_of(close_bytes) == kBadGateway) b = kStandIn & 0xff;
    if (offset + 1 != f.length) return;
    const std::uint16_t status = close_code_of(close_bytes);
    if (!valid_close_code(status)) {
      if (beast_takes_close_code(status)) {
        settle(1002, describe(Failure::Protocol, "The WebSocket close frame reason code was invalid"));
        close_refused = true;
      } else {
        settled = true;  // Beast refuses it itself, with 1002 and its own text
      }
    } else if (!valid_utf8(close_bytes.substr(2))) {
      settle(1007, std::nullopt);
    } else {
      peer_closed = true;
      if (status == kBadGateway) {
        code = kBadGateway;  // Beast answers the stand-in: our answer carries the peer's code
        peer_code = kBadGateway;
      }
    }
  }

  static std::uint16_t close_code_of(const std::string& payload) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(payload[0]) << 8 | static_cast<std::uint8_t>(payload[1]));
  }

  void settle(std::uint16_t fault_code, std::optional<std::string> fault_text) {
    settled = true;
    code = fault_code;
    text = std::move(fault_text);
  }

  // The close codes a peer may send (RFC 6455 7.4 and the IANA registry):
  // those of the protocol but the three no endpoint sends, and 3000 to 4999.
  static bool valid_close_code(std::uint16_t v) {
    return (v >= 1000 && v <= 1003) || (v >= 1007 && v <= 1014) || (v >= 3000 && v <= 4999);
  }
  // The close codes Beast takes: the valid ones but 1014, and 5000 and above.
  static bool beast_takes_close_code(std::uint16_t v) {
    return (valid_close_code(v) && v != kBadGateway) || v >= 5000;
  }
  static constexpr std::uint16_t kBadGateway = 1014;
  static constexpr std::uint16_t kStandIn = 1011;  // differs from 1014 in its low byte only
  static bool valid_utf8(const std::string& text) { return unicode::valid_utf8_prefix(text) == text.size(); }

  FrameWalk in;
  FrameWalk out;
  bool settled = false;     // the first fault of the peer has been seen (ours or Beast's)
  bool in_message = false;  // a fragmented message is under way
  bool in_close = false;
  bool peer_closed = false;  // the peer sent a close frame without a fault
  std::string close_bytes;
  std::optional<std::uint16_t> code;  // the code of our close frame instead of Beast's: a fault of ours, or the peer's 1014
  std::optional<std::string> text;    // the fault's description, where Beast's would mislead
  bool close_refused = false;         // the peer's close frame, which Beast took, had a code no peer may send
  std::optional<std::uint16_t> peer_code;  // the peer's close code, where Beast was handed a stand-in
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
  // Whether the close Beast reported was the peer's close with a code no peer
  // may send: the connection failed.
  bool close_refused() const noexcept { return watch_.close_refused; }
  // The code of the peer's close frame where Beast read another.
  const std::optional<std::uint16_t>& peer_close_code() const noexcept { return watch_.peer_code; }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  // Bytes the peer sent beyond the frame that the last read ended with go out
  // with the next read, before anything more is read from the transport.
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers](auto handler) {
          auto ex = boost::asio::get_associated_executor(handler, next_.get_executor());
          if (!held_.empty()) {
            const std::size_t copied = boost::asio::buffer_copy(buffers, boost::asio::buffer(held_));
            held_.erase(0, copied);
            const std::size_t n = to_frame_end(buffers, copied);
            boost::asio::post(ex, [handler = std::move(handler), n]() mutable {
              std::move(handler)(boost::system::error_code(), n);
            });
            return;
          }
          next_.async_read_some(buffers, boost::asio::bind_executor(ex, [this, buffers, handler = std::move(handler)](
                                                                            boost::system::error_code ec,
                                                                            std::size_t n) mutable {
                                  std::move(handler)(ec, to_frame_end(buffers, n));
                                }));
        },
        token);
  }

  // Beast is failing the connection (its close frame answers no close of the
  // peer's and no close of ours).
  bool failing() const noexcept { return !watch_.peer_closed && !own_close_; }
  // Our own close is under way: the closing handshake ends as usual.
  void note_own_close() noexcept { own_close_ = true; }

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
  // Walks the `n` bytes at the start of `buffers`; those beyond the end of
  // the first frame they finish are kept for the next read. Answers how many stay.
  template <class Buffers>
  std::size_t to_frame_end(const Buffers& buffers, std::size_t n) {
    std::size_t kept = 0;
    std::string spill;
    bool cut = false;
    for (const auto piece : boost::beast::buffers_range_ref(buffers)) {
      if (n == 0) break;
      const std::size_t take = std::min(n, piece.size());
      auto* bytes = static_cast<std::uint8_t*>(piece.data());
      if (!cut) {
        const std::size_t walked = watch_.incoming(bytes, take);
        kept += walked;
        cut = walked < take || (!watch_.settled && watch_.in.ended());
        if (walked < take) spill.append(reinterpret_cast<const char*>(bytes) + walked, take - walked);
      } else {
        spill.append(reinterpret_cast<const char*>(bytes), take);
      }
      n -= take;
    }
    held_.insert(0, spill);
    return kept;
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
  std::string held_;  // read from the transport, not yet handed to Beast
  bool own_close_ = false;
};

template <class Next>
void teardown(boost::beast::role_type role, Watched<Next>& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

// Beast failing the connection: its close frame is out, so sending ends here
// and the failure goes up at once; the reader waits for the peer to end TCP.
// A closing handshake (the peer's close or ours) ends as the layer below ends it.
template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, Watched<Next>& stream, Handler&& handler) {
  if (stream.failing()) {
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(stream).socket().shutdown(boost::asio::socket_base::shutdown_send, ignored);
    auto ex = boost::asio::get_associated_executor(handler, stream.get_executor());
    boost::asio::post(ex, [handler = std::forward<Handler>(handler)]() mutable {
      std::move(handler)(boost::system::error_code());
    });
    return;
  }
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace qm_vaviz::ws_engine
