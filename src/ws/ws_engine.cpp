// The dial, the tunnel, TLS, the handshake and the two tasks of a connection,
// over Boost.Beast and Asio. This is the only file that sees them.
//
// Every connection lives on a strand of the process's one io_context
// (platform/io_loop.hpp): the dial, the writer, the reader and the clocks of a
// connection never run at the same time, so their shared state needs no lock.
// The connect command's task waits for the dial's outcome; no io thread ever
// blocks on the network.

#include "ws/ws_engine.hpp"
#include "platform/io_loop.hpp"
#include "platform/runtime.hpp"

#include <utility>  // before Asio: its awaitable header needs it under C++20

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <optional>

#include "http/hosts.hpp"
#include "http/send.hpp"
#include "platform/unicode.hpp"
#include "ws/ws_frames.hpp"
#include "ws/ws_roots.hpp"

namespace qm_vaviz::ws_engine {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using beast::error_code;
using Strand = net::strand<net::io_context::executor_type>;

constexpr auto kAwait = net::use_awaitable;

// ---- the network ------------------------------------------------------------------

// Each connection's strand on the process's one event loop.
Strand make_strand() { return net::make_strand(io_loop::context()); }

// Completion of a task that nobody waits for: an exception ends it quietly.
void ignore_outcome(std::exception_ptr) {}

// ---- failure texts -----------------------------------------------------------------

// The system's message for an error number, then " (os error N)".
std::string os_text(const error_code& ec) {
  if (ec.category() != boost::system::system_category() && ec.category() != boost::system::generic_category()) {
    return ec.message();
  }
  char buffer[256] = {};
  const char* text = strerror_r(ec.value(), buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(ec.value()) + ")";
}

const boost::system::error_category& websocket_category() {
  return websocket::make_error_code(websocket::error::closed).category();
}

bool is_tls_error(const error_code& ec) {
  return ec.category() == net::error::get_ssl_category() || ec.category() == ssl::error::get_stream_category();
}

// The description of a failure of the protocol layer, in the fixed vocabulary.
std::string failure_text(const error_code& ec) {
  if (ec == websocket::error::closed) return describe(Failure::ConnectionClosed);
  if (ec == net::error::operation_aborted) return describe(Failure::AlreadyClosed);
  if (ec.category() == websocket_category()) {
    switch (static_cast<websocket::error>(ec.value())) {
      case websocket::error::bad_frame_payload:
      case websocket::error::bad_close_payload: return describe(Failure::Utf8, ec.message());
      case websocket::error::buffer_overflow:
      case websocket::error::message_too_big: return describe(Failure::Capacity, ec.message());
      default: return describe(Failure::Protocol, ec.message());
    }
  }
  if (ec.category() == beast::http::make_error_code(beast::http::error::end_of_stream).category()) {
    return describe(Failure::Protocol, ec.message());
  }
  if (is_tls_error(ec)) return describe(Failure::Tls, ec.message());
  return describe(Failure::Io, os_text(ec));
}

// The end of a connection's message stream, as opposed to its failure.
bool is_end_of_stream(const error_code& ec) {
  return ec == net::error::eof || ec == ssl::error::stream_truncated;
}

// ---- trust ---------------------------------------------------------------------------

// The compiled-in roots (the public TLS server authorities of the Mozilla CA
// program), shared by every TLS context; the desktop's trust store plays no part.
X509_STORE* root_store() {
  static X509_STORE* store = [] {
    X509_STORE* s = X509_STORE_new();
    BIO* in = BIO_new_mem_buf(kMozillaRoots, -1);
    while (X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(s, cert);
      X509_free(cert);
    }
    BIO_free(in);
    ERR_clear_error();  // the end of the bundle reads as an error
    return s;
  }();
  return store;
}

std::shared_ptr<ssl::context> tls_context() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  SSL_CTX_set1_cert_store(context->native_handle(), root_store());
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

// Server name and the name or address the certificate must carry.
void expect_peer(SSL* session, const std::string& host) {
  error_code not_an_address;
  net::ip::make_address(host, not_an_address);
  if (not_an_address) {
    SSL_set_tlsext_host_name(session, host.c_str());
    SSL_set1_host(session, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), host.c_str());
  }
}

std::string tls_failure_text(const error_code& ec, SSL* session) {
  std::string text = failure_text(ec);
  const long verified = SSL_get_verify_result(session);
  if (verified != X509_V_OK) text += ": " + std::string(X509_verify_cert_error_string(verified));
  return text;
}

// ---- the outgoing queue --------------------------------------------------------------

// A connection's queue. put() and sender_gone() may come from any thread and
// only post to the connection's strand; the writer takes messages there.
class Queue final : public Outbox, public std::enable_shared_from_this<Queue> {
 public:
  explicit Queue(Strand strand) : strand_(strand), wake_(strand) {}

  void put(Outgoing message) override {
    waiting_bytes_.fetch_add(message.text.size());
    net::post(strand_, [self = shared_from_this(), message = std::move(message)]() mutable {
      if (self->closed_) return self->written(message);
      self->items_.push_back(std::move(message));
      self->wake_.cancel();
    });
  }
  bool full() const override { return waiting_bytes_.load() >= kSendQueueLimit; }
  bool receiver_closed() const override { return closed_; }
  void sender_gone() override {
    net::post(strand_, [self = shared_from_this()] {
      self->finished_ = true;
      self->wake_.cancel();
    });
  }

  // The next message; none once the sender is gone and nothing is left.
  net::awaitable<std::optional<Outgoing>> next() {
    while (items_.empty() && !finished_) {
      wake_.expires_at(net::steady_timer::time_point::max());
      error_code woken;
      co_await wake_.async_wait(net::redirect_error(kAwait, woken));
    }
    if (items_.empty()) co_return std::nullopt;
    Outgoing message = std::move(items_.front());
    items_.pop_front();
    co_return message;
  }

  // A message taken by next() is off the queue's count once it is written (or given up).
  void written(const Outgoing& message) { waiting_bytes_.fetch_sub(message.text.size()); }

  // The writer has ended: later messages fail, queued ones are dropped.
  void close_receiver() {
    closed_ = true;
    for (const Outgoing& message : items_) written(message);
    items_.clear();
  }

 private:
  Strand strand_;
  net::steady_timer wake_;
  std::deque<Outgoing> items_;
  bool finished_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<std::size_t> waiting_bytes_{0};  // text put and not yet written or dropped
};

// ---- a connection ---------------------------------------------------------------------

template <class Stream>
struct Connection {
  template <class... Layer>
  explicit Connection(Strand s, Layer&... layer)
      : strand(s), ws(s, layer...), resolver(s), dial_clock(s), close_clock(s), close_done(s), room(s) {}

  beast::tcp_stream& tcp() { return beast::get_lowest_layer(ws); }

  Strand strand;
  websocket::stream<Stream> ws;
  tcp::resolver resolver;
  net::steady_timer dial_clock;
  net::steady_timer close_clock;
  net::steady_timer close_done;  // wakes the reader when our closing handshake is over
  net::steady_timer room;        // wakes the reader when the page has taken enough of its events
  // What the reader has emitted that the page has not taken: while it is
  // full, the reader reads nothing more, and TCP slows the peer.
  std::shared_ptr<events::Backlog> backlog = events::Backlog::make();
  bool dial_over = false;   // the dial finished, one way or the other
  bool timed_out = false;   // the dial's limit passed first
  bool reader_done = false;
  bool close_sent = false;        // our close frame went out (or was attempted)
  std::optional<error_code> close_outcome;  // how our closing handshake ended
  bool close_unanswered = false;  // the peer did not answer our close in time
  std::shared_ptr<Queue> queue;
  std::shared_ptr<const masking::Mask> released = std::make_shared<const masking::Mask>();
};

struct PlainConnection : Connection<Watched<beast::tcp_stream>> {
  explicit PlainConnection(Strand s) : Connection(s) {}
  static constexpr bool kTls = false;
};

struct TlsConnection : Connection<Watched<beast::ssl_stream<beast::tcp_stream>>> {
  explicit TlsConnection(Strand s) : TlsConnection(s, tls_context()) {}
  TlsConnection(Strand s, std::shared_ptr<ssl::context> c) : Connection(s, *c), context(std::move(c)) {}
  static constexpr bool kTls = true;
  std::shared_ptr<ssl::context> context;  // the stream's TLS session keeps its own reference to it
};

// Ends every network wait of the dial; what completed stays completed.
template <class C>
void abort_dial_io(C& c) {
  c.resolver.cancel();
  c.tcp().cancel();
}

// Everything the dial needs, decided before any network activity.
struct Plan {
  std::string id;
  Authority target;
  std::string dial_host;   // the target host as a connection addresses it
  std::string shown_host;  // the host as the page wrote it
  std::optional<Egress> egress;
  std::optional<SecretString> proxy_password;
  HandshakeRequest request;
  std::vector<std::string> offered;
  bool guard = false;
  std::uint64_t limit_ms = 0;  // the whole limit of the dial
  std::uint64_t clock_ms = 0;  // what is left of it for the dial
  std::string timeout_text;    // the failure when the limit passes
  std::optional<AppHandle> app;
  std::shared_ptr<const masking::Mask> released = std::make_shared<const masking::Mask>();
};

struct Outcome {
  std::optional<std::string> failure;
};

Outcome failed(std::string message) { return Outcome{std::move(message)}; }

// ---- the dial's steps -------------------------------------------------------------

// The first message that applies once a step failed: the limit, a cancel, or the step's own.
template <class C>
Outcome step_failed(const C& c, const PendingDial& pending, std::string message, const Plan& plan) {
  if (c.timed_out) return failed(plan.timeout_text);
  if (pending.cancelled) return failed(std::string(kCancelled));
  return failed(std::move(message));
}

net::awaitable<Outcome> open_tcp(beast::tcp_stream* stream, tcp::resolver* resolver, Plan* plan) {
  const bool via_proxy = plan->egress.has_value();
  std::string host = plan->dial_host;
  std::uint16_t port = plan->target.port;
  std::string unreachable = "could not reach " + plan->shown_host + ":" + std::to_string(port) + ": ";
  if (via_proxy) {
    host = plan->egress->host;
    port = plan->egress->port;
    unreachable = "could not reach the egress proxy " + host + ":" + std::to_string(port) + ": ";
  }
  error_code ec;
  const tcp::resolver::results_type found =
      co_await resolver->async_resolve(host, std::to_string(port), net::redirect_error(kAwait, ec));
  if (ec) co_return failed(unreachable + os_text(ec));
  ec = net::error::host_not_found;
  for (const auto& entry : found) {
    const tcp::endpoint endpoint = entry.endpoint();
    if (!via_proxy && plan->guard && guard_refuses_address(endpoint.address().to_string())) {
      co_return failed(guard_message(plan->shown_host));
    }
    co_await stream->async_connect(endpoint, net::redirect_error(kAwait, ec));
    if (!ec || ec == net::error::operation_aborted) break;
    error_code ignored;
    stream->socket().close(ignored);
  }
  if (ec) co_return failed(unreachable + os_text(ec));
  co_return Outcome{};
}

// The CONNECT exchange on an open stream to the proxy. The reply is read one
// byte at a time, so the stream stays right after the reply's header.
net::awaitable<Outcome> connect_tunnel(beast::tcp_stream* proxy, std::string host, std::uint16_t port,
                                       std::optional<std::string> user, std::optional<std::string> password) {
  std::string request = connect_request(host, port, user, password);
  error_code ec;
  const std::size_t written = co_await net::async_write(*proxy, net::buffer(request), net::redirect_error(kAwait, ec));
  OPENSSL_cleanse(request.data(), request.size());
  if (!ec && written == 0) ec = net::error::broken_pipe;
  if (ec) co_return failed("proxy CONNECT failed: " + os_text(ec));
  std::string reply;
  char byte = 0;
  for (;;) {
    const std::size_t n = co_await proxy->async_read_some(net::buffer(&byte, 1), net::redirect_error(kAwait, ec));
    if (ec == net::error::eof) co_return failed("the proxy closed the connection during CONNECT");
    if (ec) co_return failed("proxy CONNECT failed: " + os_text(ec));
    if (n == 0) continue;
    reply += byte;
    const ReplyProgress progress = reply_progress(reply);
    if (progress == ReplyProgress::Complete) break;
    if (progress == ReplyProgress::TooLarge) co_return failed("proxy CONNECT response header was too large");
  }
  if (std::optional<std::string> refused = tunnel_refusal(reply)) co_return failed(std::move(*refused));
  co_return Outcome{};
}

// The handshake's request headers: a header the handshake writes itself is
// replaced by the request's, every other one is added.
struct Decorate {
  const codec::Pairs* headers;
  void operator()(websocket::request_type& request) const {
    std::vector<std::string> replaced;
    for (const auto& [name, value] : *headers) {
      const std::string lower = unicode::ascii_lower(name);
      if (is_handshake_header(name) && std::find(replaced.begin(), replaced.end(), lower) == replaced.end()) {
        request.erase(name);
        replaced.push_back(lower);
      }
      request.insert(name, value);
    }
  }
};

std::optional<std::string> header_value(const websocket::response_type& response, beast::http::field name) {
  const auto found = response.find(name);
  if (found == response.end()) return std::nullopt;
  return std::string(found->value().data(), found->value().size());
}

// The accepted subprotocol as the "open" event shows it: "" unless visible ASCII and TAB.
std::string shown_subprotocol(const std::optional<std::string>& accepted) {
  if (!accepted) return "";
  for (const char c : *accepted) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7e)) return "";
  }
  return *accepted;
}

// TLS (for wss) and the WebSocket handshake over the open stream.
template <class C>
net::awaitable<Outcome> handshake(std::shared_ptr<C> c, Plan* plan, websocket::response_type* response) {
  error_code ec;
  if constexpr (C::kTls) {
    SSL* session = c->ws.next_layer().next_layer().native_handle();
    expect_peer(session, plan->dial_host);
    co_await c->ws.next_layer().next_layer().async_handshake(ssl::stream_base::client, net::redirect_error(kAwait, ec));
    if (ec) co_return failed("WebSocket handshake failed: " + tls_failure_text(ec, session));
    if (c->timed_out) co_return failed("");  // the limit passed between the steps
  }
  c->ws.set_option(websocket::stream_base::decorator(Decorate{&plan->request.headers}));
  co_await c->ws.async_handshake(*response, plan->request.host, plan->request.target, net::redirect_error(kAwait, ec));
  c->ws.set_option(websocket::stream_base::decorator([](websocket::request_type&) {}));
  if (ec == websocket::error::upgrade_declined) {
    co_return failed("WebSocket handshake failed: HTTP error: " + std::to_string(response->result_int()) + " " +
                     unicode::utf8_lossy(std::string_view(response->reason().data(), response->reason().size())));
  }
  if (ec) co_return failed("WebSocket handshake failed: " + failure_text(ec));
  if (auto mismatch = subprotocol_mismatch(plan->offered, header_value(*response, beast::http::field::sec_websocket_protocol))) {
    co_return failed("WebSocket handshake failed: " + *mismatch);
  }
  std::vector<std::string> extensions;
  for (auto [it, end] = response->equal_range(beast::http::field::sec_websocket_extensions); it != end; ++it) {
    extensions.emplace_back(it->value().data(), it->value().size());
  }
  if (auto unoffered = extension_mismatch(plan->request.headers, extensions)) {
    co_return failed("WebSocket handshake failed: " + *unoffered);
  }
  co_return Outcome{};
}

// The dial's clock: when the limit passes before the dial is over, every wait of the dial ends.
template <class C>
net::awaitable<void> watch_dial(std::shared_ptr<C> c, std::uint64_t limit_ms) {
  constexpr auto kLongest = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 365 * 100));
  const auto limit = std::chrono::milliseconds(std::min<std::uint64_t>(limit_ms, kLongest.count()));
  c->dial_clock.expires_after(limit);
  error_code ec;
  co_await c->dial_clock.async_wait(net::redirect_error(kAwait, ec));
  if (ec || c->dial_over) co_return;
  c->timed_out = true;
  abort_dial_io(*c);
}

// ---- the two tasks ---------------------------------------------------------------------

// How long the end of a connection waits for the peer to end TCP.
std::atomic<std::int64_t> close_wait_ms{std::chrono::milliseconds(kCloseAnswerLimit).count()};
std::chrono::milliseconds close_wait() { return std::chrono::milliseconds(close_wait_ms.load()); }

// Started when a close frame goes out: a peer that has not answered it in
// time loses the connection, and the reader ends without an error of its own.
template <class C>
net::awaitable<void> await_close_answer(std::shared_ptr<C> c) {
  c->close_clock.expires_after(close_wait());
  error_code ec;
  co_await c->close_clock.async_wait(net::redirect_error(kAwait, ec));
  if (ec || c->reader_done) co_return;
  c->close_unanswered = true;
  c->tcp().close();
}

// Sends the close frame (none twice) and waits for the closing handshake.
// While it runs, Beast reads the peer's answer itself and ends the reader's
// pending read as aborted; the reader then reports how the handshake ended.
template <class C>
net::awaitable<void> send_close(std::shared_ptr<C> c) {
  net::co_spawn(c->strand, await_close_answer(c), ignore_outcome);
  c->close_sent = true;
  c->ws.next_layer().note_own_close();
  error_code ec;
  co_await c->ws.async_close(websocket::close_reason(), net::redirect_error(kAwait, ec));
  c->close_outcome = ec;
  c->close_done.cancel();
}

// The outcome of our closing handshake, once it is over.
template <class C>
net::awaitable<error_code> closing_outcome(std::shared_ptr<C> c) {
  while (!c->close_outcome) {
    c->close_done.expires_at(net::steady_timer::time_point::max());
    error_code woken;
    co_await c->close_done.async_wait(net::redirect_error(kAwait, woken));
  }
  co_return *c->close_outcome;
}

// The "close" event of the peer's close frame (its code and reason, when it
// had them); the code as the peer sent it where Beast read a stand-in.
template <class C>
WsEvent close_event(const std::string& id, const C& c) {
  const websocket::close_reason& reason = c.ws.reason();
  WsEvent event = WsEvent::of(id, "close");
  if (reason.code != websocket::close_code::none) {
    event.code = c.ws.next_layer().peer_close_code().value_or(reason.code);
    event.text = std::string(reason.reason.data(), reason.reason.size());
  }
  return event;
}

template <class C>
net::awaitable<void> writer_task(std::shared_ptr<C> c, std::string id, std::optional<AppHandle> app) {
  bool close_sent = false;
  for (;;) {
    std::optional<Outgoing> next = co_await c->queue->next();
    if (!next) break;
    if (next->kind == Outgoing::Kind::Close) {
      c->queue->close_receiver();
      close_sent = true;
      co_await send_close(c);
      break;
    }
    c->ws.text(true);
    error_code ec;
    co_await c->ws.async_write(net::buffer(next->text), net::redirect_error(kAwait, ec));
    c->queue->written(*next);
    if (ec) {
      // Once the reader has reported the end, nothing follows its final close.
      if (!c->reader_done) {
        WsEvent event = WsEvent::of(id, "error");
        event.text = failure_text(ec);
        emit(app, event);
      }
      break;
    }
  }
  c->queue->close_receiver();
  if (!close_sent && c->ws.is_open()) co_await send_close(c);
}

// Waits while the page has not taken enough of the reader's events.
template <class C>
net::awaitable<void> room_for_more(std::shared_ptr<C> c) {
  while (c->backlog->full()) {
    c->room.expires_at(net::steady_timer::time_point::max());
    c->backlog->on_room([weak = std::weak_ptr<C>(c)] {
      if (auto held = weak.lock()) net::post(held->strand, [held] { held->room.cancel(); });
    });
    error_code woken;
    co_await c->room.async_wait(net::redirect_error(kAwait, woken));
  }
}

// Beast ends a closing handshake that the peer started, or a connection it
// failed, only when the peer ends TCP. A peer that keeps it open is given
// close_wait() from when the stream stopped being open; then we stop
// receiving, the pending read ends as if the peer had ended TCP, and the
// reader reports the end as it would have. (Our own close has its clock in
// await_close_answer.)
template <class C>
net::awaitable<void> watch_linger(std::shared_ptr<C> c) {
  constexpr auto kLook = std::chrono::milliseconds(250);
  net::steady_timer look(c->strand);
  std::optional<std::chrono::steady_clock::time_point> ending_since;
  while (!c->reader_done) {
    look.expires_after(kLook);
    error_code ec;
    co_await look.async_wait(net::redirect_error(kAwait, ec));
    if (c->reader_done || c->close_sent || c->ws.is_open()) continue;
    const auto now = std::chrono::steady_clock::now();
    if (!ending_since) ending_since = now;
    if (now - *ending_since < close_wait()) continue;
    error_code ignored;
    c->tcp().socket().shutdown(tcp::socket::shutdown_receive, ignored);
    co_return;
  }
}

// After a failure has been reported: the peer has our close frame and the end
// of our sending; wait for it to end TCP (watch_linger bounds the wait).
template <class C>
net::awaitable<void> await_tcp_end(std::shared_ptr<C> c) {
  std::array<char, 4096> sink{};
  for (;;) {
    error_code ec;
    co_await c->tcp().socket().async_read_some(net::buffer(sink), net::redirect_error(kAwait, ec));
    if (ec) co_return;
  }
}

// An event as the page may see it: what the peer sent (a message, whole; a
// close reason), with every value released for the handshake hidden.
WsEvent without_released(WsEvent event, const masking::Mask& released) {
  released.hide(event.text);
  return event;
}

template <class C>
net::awaitable<void> reader_task(std::shared_ptr<C> c, std::string id, std::optional<AppHandle> app) {
  const Outbox* own = c->queue.get();
  bool close_reported = false;
  beast::flat_buffer buffer;
  const auto report = [&](WsEvent event) { emit(app, without_released(std::move(event), *c->released), c->backlog); };
  for (;;) {
    error_code ec;
    co_await c->ws.async_read(buffer, net::redirect_error(kAwait, ec));
    if (!ec) {
      WsEvent event = WsEvent::of(id, "message");
      event.bytes = buffer.size();
      if (c->ws.got_text()) {
        event.text = beast::buffers_to_string(buffer.data());
      } else {
        event.binary = true;
      }
      buffer.consume(buffer.size());
      report(event);
      co_await room_for_more(c);
      continue;
    }
    // A close whose code no peer may send failed the connection: it is reported as a failure.
    if (ec == websocket::error::closed && !c->ws.next_layer().close_refused()) {
      report(close_event(id, *c));
      close_reported = true;
      break;
    }
    if (ec == net::error::operation_aborted && c->close_sent) {
      const error_code closing = co_await closing_outcome(c);
      if (!closing && !c->ws.next_layer().close_refused()) {
        emit(app, without_released(close_event(id, *c), *c->released));
        close_reported = true;
        break;
      }
      if (c->close_unanswered || closing == net::error::operation_aborted) break;
      ec = closing;
    }
    if (c->close_unanswered || is_end_of_stream(ec)) break;
    WsEvent event = WsEvent::of(id, "error");
    event.text = c->ws.next_layer().fault_text().value_or(failure_text(ec));
    report(event);
    if (!c->close_sent) co_await await_tcp_end(c);
    break;
  }
  c->reader_done = true;
  c->close_clock.cancel();
  c->tcp().close();  // a peer that holds TCP open after the end loses it now
  forget(id, own);
  if (!close_reported) report(WsEvent::of(id, "close"));
}

// ---- the dial ---------------------------------------------------------------------------

template <class C>
net::awaitable<Outcome> dial(std::shared_ptr<C> c, Plan plan, std::shared_ptr<PendingDial> pending) {
  const srl::WipeValues wipe{plan.request.headers};
  net::co_spawn(c->strand, watch_dial(c, plan.clock_ms), ignore_outcome);
  const auto over = [&c] {
    c->dial_over = true;
    c->dial_clock.cancel();
  };

  Outcome opened = co_await open_tcp(&c->tcp(), &c->resolver, &plan);
  if (opened.failure) {
    over();
    co_return step_failed(*c, *pending, std::move(*opened.failure), plan);
  }
  if (plan.egress && !c->timed_out && !pending->cancelled) {
    std::optional<std::string> password;
    if (plan.proxy_password) {
      password = std::string(plan.proxy_password->view());
    } else {
      password = plan.egress->pass;
    }
    Outcome tunnel = co_await connect_tunnel(&c->tcp(), plan.dial_host, plan.target.port, plan.egress->user, password);
    if (password) OPENSSL_cleanse(password->data(), password->size());
    if (tunnel.failure) {
      over();
      co_return step_failed(*c, *pending, std::move(*tunnel.failure), plan);
    }
  }
  if (c->timed_out || pending->cancelled) {
    over();
    co_return step_failed(*c, *pending, "", plan);
  }
  error_code ignored;
  c->tcp().socket().set_option(tcp::no_delay(true), ignored);

  websocket::response_type response;
  Outcome shaken = co_await handshake(c, &plan, &response);
  over();
  if (shaken.failure) co_return step_failed(*c, *pending, std::move(*shaken.failure), plan);

  // Hand-off: registered before "open", "open" before either task starts.
  c->queue = std::make_shared<Queue>(c->strand);
  VResult<Unit> adopted = adopt(pending, Sender(c->queue));
  if (!adopted) {
    c->tcp().close();
    co_return failed(adopted.error().message());
  }
  WsEvent open = WsEvent::of(plan.id, "open");
  open.code = static_cast<std::uint16_t>(response.result_int());
  open.text = shown_subprotocol(header_value(response, beast::http::field::sec_websocket_protocol));
  emit(plan.app, without_released(std::move(open), *plan.released));
  c->released = plan.released;
  net::co_spawn(c->strand, writer_task(c, plan.id, plan.app), ignore_outcome);
  net::co_spawn(c->strand, reader_task(c, plan.id, plan.app), ignore_outcome);
  net::co_spawn(c->strand, watch_linger(c), ignore_outcome);
  co_return Outcome{};
}

// The outcome of a dial, set once on the connection's strand, and the wakeup
// of the connect task that waits for it.
struct DialWait {
  std::optional<Outcome> outcome;
  runtime::Wakeup done;
};

// Runs the dial on a fresh connection's strand and waits for its outcome:
// the io_context's threads dial, and the connect task parks meanwhile, so a
// dial that waits on a silent peer holds no thread.
template <class C>
VResult<Unit> run_dial(Plan plan) {
  auto c = std::make_shared<C>(make_strand());
  auto pending = std::make_shared<PendingDial>();
  pending->id = plan.id;
  pending->abort = [weak = std::weak_ptr<C>(c)] {
    if (auto held = weak.lock()) net::post(held->strand, [held] { abort_dial_io(*held); });
  };
  begin_dial(pending);
  auto wait = std::make_shared<DialWait>();
  net::co_spawn(c->strand, dial(c, std::move(plan), pending), [wait](std::exception_ptr thrown, Outcome result) {
    if (thrown) result = failed("WebSocket connect failed");
    wait->outcome = std::move(result);
    wait->done.notify();
  });
  wait->done.wait();  // notified once, after the outcome is set
  Outcome result = std::move(*wait->outcome);
  end_dial(pending);
  if (result.failure) return err(VavizError::http(std::move(*result.failure)));
  return Unit{};
}

}  // namespace

namespace {
std::atomic<std::uint64_t> default_dial_limit_ms{dial_limit_ms(std::nullopt)};
}  // namespace

VResult<Unit> connect(const WsSpec& spec, const ConnectExtras& extras) {
  auto target = authority_of(spec.url, extras.shown_url);
  if (!target) return err(std::move(target).error());
  const std::string shown_host = http_engine::host_of(extras.shown_url).value_or("");
  // Built before anything else reads the host: it goes into the CONNECT request and the Host line.
  auto dial_host = ws_engine::dial_host(target->host, shown_host);
  if (!dial_host) return err(std::move(dial_host).error());
  if (spec.guard_private_hosts && guard_refuses_host(target->host)) return err(VavizError::http(guard_message(shown_host)));
  auto egress = resolve_egress(spec.proxy, target->host, target->tls);
  if (!egress) return err(std::move(egress).error());
  auto request = handshake_request(spec.url, *dial_host, *target, spec.headers, extras.extra_headers,
                                   extras.shown_header_names, spec.subprotocols);
  if (!request) return err(std::move(request).error());

  Plan plan;
  plan.id = spec.id;
  plan.target = *target;
  plan.dial_host = std::move(dial_host).value();
  plan.shown_host = shown_host;
  plan.egress = std::move(egress).value();
  if (extras.proxy_password) plan.proxy_password = SecretString(std::string(extras.proxy_password->view()));
  plan.request = std::move(request).value();
  plan.offered = offered_subprotocols(spec.subprotocols);
  plan.guard = spec.guard_private_hosts;
  plan.limit_ms = spec.connect_timeout_ms && *spec.connect_timeout_ms > 0 ? *spec.connect_timeout_ms
                                                                        : default_dial_limit_ms.load();
  plan.clock_ms = std::min(plan.limit_ms, extras.dial_limit_ms.value_or(plan.limit_ms));
  plan.timeout_text = timeout_message(spec.connect_timeout_ms);
  plan.app = extras.app;
  if (plan.egress && plan.egress->user && extras.proxy_password) {
    extras.released->add_basic(*plan.egress->user, extras.proxy_password->view());
  }
  plan.released = extras.released;
  VResult<Unit> dialled = target->tls ? run_dial<TlsConnection>(std::move(plan)) : run_dial<PlainConnection>(std::move(plan));
  if (!dialled) return err(http_engine::without_released(std::move(dialled).error(), *extras.released));
  return dialled;
}

void set_default_dial_limit_for_tests(std::uint64_t ms) { default_dial_limit_ms = ms; }

void set_close_wait_for_tests(std::chrono::milliseconds wait) { close_wait_ms = wait.count(); }

void trust_root_for_tests(std::string_view pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(root_store(), cert);
    X509_free(cert);
  }
  BIO_free(in);
  ERR_clear_error();
}

}  // namespace qm_vaviz::ws_engine
