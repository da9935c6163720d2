// The loopback servers' frame on the shared event loop: a listener coroutine
// that accepts, and a coroutine per connection that gathers its head, reads
// its body, writes its answer and, after a refusal, drains the request's rest.
//
// Every connection has a strand: its coroutine and its clock never run at the
// same time. Reads and writes never wait on the descriptor; a connection with
// nothing to read or no room to write waits for readiness (async_wait), so a
// waiting connection holds no buffer either, and what comes is read into the
// loop thread's own scratch buffer.

#include "local/loopback_server.hpp"

#include <utility>  // before Asio: its awaitable header needs it under C++20

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "platform/io_loop.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::local {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
using namespace std::chrono_literals;

constexpr auto kAwait = asio::use_awaitable;

// How long a listener that ran out of descriptors, with no connection to end
// (or while the one it ended closes), waits before accepting again.
constexpr auto kExhaustedWait = 50ms;
// How many connections the listener takes in at once before it lets the
// connections of its thread go on.
constexpr int kAcceptBurst = 64;
// What one read takes at most.
constexpr std::size_t kScratchSize = 64 * 1024;

// Completion of a coroutine that nobody waits for: an exception ends it quietly.
void ignore_outcome(std::exception_ptr) {}

// The loop thread's buffer for what is read and dropped. Never inlined into a
// coroutine, which may go on on another thread than it began on.
[[gnu::noinline]] net::ReadNow read_waiting_bytes(int fd, std::size_t most, std::string* append_to) {
  thread_local std::unique_ptr<char[]> scratch;
  if (!scratch) scratch = std::make_unique<char[]>(kScratchSize);
  const net::ReadNow got = net::read_now(fd, scratch.get(), std::min(most, kScratchSize));
  if (got.kind == net::ReadNow::Kind::Bytes && append_to != nullptr) append_to->append(scratch.get(), got.size);
  return got;
}

VavizError os_failure(int number) { return VavizError::http(net::os_error_text(number)); }

}  // namespace

class Connection;

// A running server: its listener and the connections it holds. The listener
// lives on its own strand; the table of connections is shared with theirs
// under a lock taken for one look or change.
class Listening : public std::enable_shared_from_this<Listening> {
 public:
  Listening(std::uint16_t port, ExchangeMaker maker)
      : strand_(asio::make_strand(io_loop::context())),
        acceptor_(strand_),
        room_(strand_),
        port_(port),
        maker_(std::move(maker)) {}

  Result<Unit, int> open(net::Socket listener) {
    error_code ec;
    acceptor_.assign(tcp::v4(), listener.fd(), ec);
    if (ec) return err(ec.value());
    listener.release();  // the acceptor owns it now
    return Unit{};
  }

  void start() { asio::co_spawn(strand_, accept_all(shared_from_this()), ignore_outcome); }

  // Closes the listener and ends every connection; returns once the listener
  // is closed and the connections are gone (none of them acts on its request
  // after that).
  void stop() {
    asio::post(strand_, [self = shared_from_this()] { self->close_all(); });
    listening_.wait(true);
    for (int live = live_.load(); live > 0; live = live_.load()) live_.wait(live);
  }

  bool listening() const { return listening_.load(); }

  // A connection's head grew by `size` bytes; its head is done with (judged, or the connection ended).
  void head_grew(Connection& connection, std::size_t size);
  void head_done(Connection& connection);
  // Forgets a connection that has ended; a listener waiting for a descriptor tries again.
  void let_go(Connection& connection);

 private:
  asio::awaitable<void> accept_all(std::shared_ptr<Listening> self);
  asio::awaitable<void> accept_until_closed();
  asio::awaitable<void> wait_for_room();
  void admit(net::Socket socket);
  bool end_oldest(bool only_heads);
  void close_all();

  Strand strand_;
  tcp::acceptor acceptor_;
  asio::steady_timer room_;  // the pause after running out of descriptors
  std::uint16_t port_;
  ExchangeMaker maker_;
  std::atomic<bool> listening_{true};
  std::atomic<int> live_{0};  // connections whose coroutine has not ended
  std::atomic<bool> wants_room_{false};
  bool closed_ = false;  // on the strand

  std::mutex lock_;
  std::map<std::uint64_t, std::weak_ptr<Connection>> held_;  // oldest first
  std::uint64_t next_number_ = 0;
  bool stopped_ = false;
  std::atomic<std::size_t> head_bytes_{0};  // of the heads not yet judged, all connections together
};

// One connection: the socket, its clock, and what the server makes of its request.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Strand strand, std::shared_ptr<Listening> server, std::unique_ptr<Exchange> exchange)
      : strand_(strand),
        socket_(strand),
        clock_(strand),
        server_(std::move(server)),
        exchange_(std::move(exchange)),
        accepted_(Clock::now()) {}

  tcp::socket& socket() { return socket_; }
  std::uint64_t number = 0;
  // Bytes of its head not yet judged, counted in the server's bound.
  std::atomic<std::size_t> head_held{0};
  std::atomic<bool> in_head{true};

  // Ends the connection from outside: what it asked is not acted on, and its socket closes.
  void end() {
    if (ended_.exchange(true)) return;
    asio::post(strand_, [self = shared_from_this()] { self->close(); });
  }

  void start() { asio::co_spawn(strand_, serve(shared_from_this()), ignore_outcome); }

 private:
  struct Gathered {
    std::string bytes;
    bool ended = false;   // the peer ended its side after them
    bool stopped = false;  // no more is read: the stream ended, failed or the head's time ran out
  };

  static asio::awaitable<void> serve(std::shared_ptr<Connection> self) {
    try {
      co_await self->exchange();
    } catch (...) {
      // Out of memory while serving: the connection ends unanswered.
    }
    if (self->armed_for_) self->clock_.cancel();
    self->close();
    self->server_->let_go(*self);
  }

  asio::awaitable<void> exchange();
  asio::awaitable<Gathered> gather_head();
  asio::awaitable<std::string> read_body(const Plan& plan, std::string_view early, bool stopped);
  asio::awaitable<bool> write_all(std::string_view bytes);
  asio::awaitable<void> drain();

  int fd() { return socket_.native_handle(); }
  bool ended() const { return ended_.load(); }

  // From now on every wait of the connection ends at `deadline`.
  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

  // Sets the clock that cancels a wait at the deadline, unless it is set
  // for it already: only a connection that waits pays for it.
  void arm_clock() {
    if (armed_for_ == deadline_) return;
    armed_for_ = deadline_;
    const std::uint64_t phase = ++phase_;
    clock_.expires_at(deadline_);
    clock_.async_wait([self = shared_from_this(), phase](const error_code& ec) {
      if (ec || phase != self->phase_) return;
      error_code ignored;
      self->socket_.cancel(ignored);
    });
  }

  // Waits until the socket can be read (or written); false when the deadline
  // passed, the connection was ended or the wait failed.
  asio::awaitable<bool> ready(tcp::socket::wait_type what) {
    if (ended() || Clock::now() >= deadline_) co_return false;
    arm_clock();
    error_code ec;
    co_await socket_.async_wait(what, asio::redirect_error(kAwait, ec));
    co_return !ec && !ended() && Clock::now() < deadline_;
  }

  void close() {
    error_code ignored;
    socket_.close(ignored);
  }

  Strand strand_;
  tcp::socket socket_;
  asio::steady_timer clock_;
  std::shared_ptr<Listening> server_;
  std::unique_ptr<Exchange> exchange_;
  Clock::time_point accepted_;
  Clock::time_point deadline_;
  std::optional<Clock::time_point> armed_for_;  // the deadline the clock is set for
  std::uint64_t phase_ = 0;
  std::atomic<bool> ended_{false};
};

// ---- the listener -----------------------------------------------------------

asio::awaitable<void> Listening::accept_all(std::shared_ptr<Listening> self) {
  try {
    co_await self->accept_until_closed();
  } catch (...) {
    // Out of memory in the listener itself: the server ends, and its status says so.
  }
  self->close_all();
}

asio::awaitable<void> Listening::accept_until_closed() {
  int burst = 0;
  while (!closed_) {
    net::Accepted accepted = net::accept_connection(acceptor_.native_handle());
    switch (accepted.kind) {
      case net::Accepted::Kind::Connection:
        admit(std::move(accepted.connection));
        if (++burst >= kAcceptBurst) {
          burst = 0;
          co_await asio::post(strand_, kAwait);
        }
        break;
      case net::Accepted::Kind::Transient:
        break;
      case net::Accepted::Kind::None: {
        burst = 0;
        error_code ec;
        co_await acceptor_.async_wait(tcp::acceptor::wait_read, asio::redirect_error(kAwait, ec));
        if (ec && ec != asio::error::operation_aborted) co_return;
        break;
      }
      case net::Accepted::Kind::Exhausted:
        // Descriptors ran out: the connection held longest goes, so that one that asks gets in.
        end_oldest(false);
        co_await wait_for_room();
        break;
      case net::Accepted::Kind::Failed:
        co_return;
    }
  }
}

asio::awaitable<void> Listening::wait_for_room() {
  // At most kExhaustedWait; a connection that ends meanwhile wakes it sooner.
  wants_room_.store(true);
  room_.expires_after(kExhaustedWait);
  error_code ec;
  co_await room_.async_wait(asio::redirect_error(kAwait, ec));
  wants_room_.store(false);
}

void Listening::admit(net::Socket socket) {
  std::shared_ptr<Connection> connection;
  try {
    connection = std::make_shared<Connection>(asio::make_strand(io_loop::context()), shared_from_this(),
                                              maker_(port_));
  } catch (...) {
    return;  // out of memory: the socket closes
  }
  error_code ec;
  connection->socket().assign(tcp::v4(), socket.fd(), ec);
  if (ec) return;
  socket.release();
  bool crowded = false;
  {
    const std::lock_guard guard(lock_);
    if (stopped_) return;  // the connection's socket closes with it
    connection->number = next_number_++;
    held_.emplace(connection->number, connection);
    live_.fetch_add(1);
    crowded = held_.size() > kMaxHeld;
  }
  if (crowded) end_oldest(false);
  try {
    connection->start();
  } catch (...) {
    let_go(*connection);  // out of memory: it closes unanswered, and stop does not wait for it
  }
}

bool Listening::end_oldest(bool only_heads) {
  std::shared_ptr<Connection> oldest;
  {
    const std::lock_guard guard(lock_);
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      std::shared_ptr<Connection> held = it->second.lock();
      if (held && only_heads && !held->in_head.load()) continue;
      held_.erase(it);
      if (!held) return true;  // it is ending already
      oldest = std::move(held);
      break;
    }
  }
  if (!oldest) return false;
  head_bytes_.fetch_sub(oldest->head_held.exchange(0));
  oldest->end();
  return true;
}

void Listening::head_grew(Connection& connection, std::size_t size) {
  // The total first: what a connection holds is taken from it only once counted there.
  const std::size_t total = head_bytes_.fetch_add(size) + size;
  connection.head_held.fetch_add(size);
  // Heads that hold too much together: the one waiting longest goes (perhaps this one).
  if (total <= kMaxHeadBytes) return;
  while (head_bytes_.load() > kMaxHeadBytes && end_oldest(true)) {
  }
}

void Listening::head_done(Connection& connection) {
  connection.in_head.store(false);
  head_bytes_.fetch_sub(connection.head_held.exchange(0));
}

void Listening::let_go(Connection& connection) {
  head_done(connection);
  {
    const std::lock_guard guard(lock_);
    held_.erase(connection.number);
  }
  if (wants_room_.load()) asio::post(strand_, [self = shared_from_this()] { self->room_.cancel(); });
  live_.fetch_sub(1);
  live_.notify_all();
}

void Listening::close_all() {
  if (closed_) return;
  closed_ = true;
  error_code ignored;
  acceptor_.close(ignored);
  room_.cancel();
  std::vector<std::shared_ptr<Connection>> ending;
  {
    const std::lock_guard guard(lock_);
    stopped_ = true;
    for (auto& [number, held] : held_) {
      if (std::shared_ptr<Connection> connection = held.lock()) ending.push_back(std::move(connection));
    }
    held_.clear();
  }
  for (const std::shared_ptr<Connection>& connection : ending) connection->end();
  listening_.store(false);
  listening_.notify_all();
}

// ---- a connection -----------------------------------------------------------

asio::awaitable<void> Connection::exchange() {
  set_deadline(accepted_ + kHeadTimeLimit);  // however the bytes trickle
  Gathered head_bytes = co_await gather_head();
  server_->head_done(*this);
  if (ended()) co_return;
  const std::optional<Head> head =
      read_head(head_bytes.bytes, head_bytes.ended, [this](std::string_view line) { exchange_->header(line); });
  if (!head) co_return;  // the request line could not be read: no answer
  const Plan plan = exchange_->plan(head->request);
  switch (plan.kind) {
    case Plan::Kind::Close:
      co_return;
    case Plan::Kind::Refuse:
      if (co_await write_all(plan.refusal)) co_await drain();
      co_return;
    case Plan::Kind::Body:
      break;
  }
  set_deadline(Clock::now() + kBodyTimeLimit);
  std::string body =
      co_await read_body(plan, std::string_view(head_bytes.bytes).substr(head->size), head_bytes.stopped);
  head_bytes = {};
  // A connection ended to make room for others asked nothing the server acts on.
  if (ended()) co_return;
  const std::string_view answer = exchange_->answer(head->request, std::move(body));
  if (!answer.empty()) co_await write_all(answer);
}

asio::awaitable<Connection::Gathered> Connection::gather_head() {
  Gathered got;
  std::size_t searched = 0;
  while (!ended()) {
    const std::size_t before = got.bytes.size();
    const net::ReadNow read = read_waiting_bytes(fd(), kScratchSize, &got.bytes);
    switch (read.kind) {
      case net::ReadNow::Kind::Bytes:
        server_->head_grew(*this, read.size);
        if (head_is_judged(got.bytes, searched)) co_return got;
        searched = before + read.size;
        continue;
      case net::ReadNow::Kind::End:
        got.ended = true;
        got.stopped = true;
        co_return got;
      case net::ReadNow::Kind::Failed:
        got.stopped = true;
        co_return got;
      case net::ReadNow::Kind::Again:
        if (!co_await ready(tcp::socket::wait_read)) {
          // The head's time is up: it is judged as far as it came.
          got.stopped = true;
          co_return got;
        }
        continue;
    }
  }
  got.stopped = true;
  co_return got;
}

asio::awaitable<std::string> Connection::read_body(const Plan& plan, std::string_view early, bool stopped) {
  std::string kept;
  std::size_t to_keep = plan.keep;
  std::uint64_t to_skip = plan.skip;
  const std::size_t early_kept = std::min(to_keep, early.size());
  kept.append(early.substr(0, early_kept));
  to_keep -= early_kept;
  early.remove_prefix(early_kept);
  to_skip -= std::min<std::uint64_t>(to_skip, early.size());
  while (!stopped && !ended() && (to_keep > 0 || to_skip > 0)) {
    const bool keeping = to_keep > 0;
    const std::uint64_t wanted = keeping ? to_keep : to_skip;
    const net::ReadNow read =
        read_waiting_bytes(fd(), static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kScratchSize)),
                           keeping ? &kept : nullptr);
    switch (read.kind) {
      case net::ReadNow::Kind::Bytes:
        if (keeping) {
          to_keep -= read.size;
        } else {
          to_skip -= read.size;
        }
        break;
      case net::ReadNow::Kind::Again:
        // A body cut by its time limit is read as ended.
        stopped = !co_await ready(tcp::socket::wait_read);
        break;
      case net::ReadNow::Kind::End:
      case net::ReadNow::Kind::Failed:
        stopped = true;
        break;
    }
  }
  if (kept.size() != plan.keep) kept.clear();  // all of them or none
  co_return kept;
}

asio::awaitable<bool> Connection::write_all(std::string_view bytes) {
  set_deadline(Clock::now() + kAnswerTimeLimit);
  while (!bytes.empty()) {
    if (ended()) co_return false;
    const std::optional<std::size_t> written = net::write_now(fd(), bytes);
    if (!written) co_return false;  // the peer is gone
    bytes.remove_prefix(*written);
    if (!bytes.empty() && !co_await ready(tcp::socket::wait_write)) co_return false;
  }
  co_return true;
}

asio::awaitable<void> Connection::drain() {
  // The peer reads the answer and then its end, instead of a reset for the bytes it still sends.
  ::shutdown(fd(), SHUT_WR);
  set_deadline(Clock::now() + kDrainTimeLimit);
  while (!ended()) {
    const net::ReadNow read = read_waiting_bytes(fd(), kScratchSize, nullptr);
    if (read.kind == net::ReadNow::Kind::Bytes) continue;
    if (read.kind != net::ReadNow::Kind::Again || !co_await ready(tcp::socket::wait_read)) co_return;
  }
}

// ---- the slot ---------------------------------------------------------------

VResult<Status> ServerSlot::start(std::uint16_t port, const std::function<Built()>& build) {
  stop();
  Built built = build();
  Result<net::Socket, int> listener = net::listen_loopback(port, kBacklog);
  if (!listener) {
    return err(VavizError::http("cannot bind 127.0.0.1:" + std::to_string(port) + " \u2014 " +
                                net::os_error_text(listener.error())));
  }
  Result<std::uint16_t, int> actual = net::local_port(listener->fd());
  if (!actual) return err(os_failure(actual.error()));
  auto listening = std::make_shared<Listening>(*actual, std::move(built.exchange));
  if (Result<Unit, int> opened = listening->open(std::move(listener).value()); !opened) {
    return err(os_failure(opened.error()));
  }
  listening->start();
  {
    std::lock_guard guard(lock_);
    record_ = Server{listening, built.entries, *actual};
  }
  return Status{true, *actual, built.entries};
}

void ServerSlot::stop() {
  std::optional<Server> taken;
  {
    std::lock_guard guard(lock_);
    taken.swap(record_);
  }
  if (taken) taken->listening->stop();
}

Status ServerSlot::status() const {
  std::lock_guard guard(lock_);
  if (!record_ || !record_->listening->listening()) return Status{};
  return Status{true, record_->port, record_->entries};
}

// ---- the rules of a head ------------------------------------------------------

namespace {

// The lines of a head's bytes as a reader of the stream sees them.
class Lines {
 public:
  enum class Line {
    Read,     // `line` holds the bytes up to and including the line feed (or up to the end of the stream)
    End,      // the stream ended before any byte
    TooLong,  // `limit` bytes came without a line feed
    Failed,   // the bytes ran out before a line feed, and the stream did not end there
  };

  Lines(std::string_view bytes, bool ended) : bytes_(bytes), ended_(ended) {}

  Line next(std::string_view& line, std::size_t limit) {
    const std::string_view rest = bytes_.substr(taken_);
    line = rest;  // empty, but pointing into the bytes
    if (rest.empty()) return ended_ ? Line::End : Line::Failed;
    const std::string_view window = rest.substr(0, limit);
    const std::size_t feed = window.find('\n');
    if (feed != std::string_view::npos) return take(line, window.substr(0, feed + 1), Line::Read);
    if (window.size() >= limit) return take(line, window, Line::TooLong);
    if (ended_) return take(line, rest, Line::Read);
    return Line::Failed;
  }

  std::size_t taken() const { return taken_; }

 private:
  Line take(std::string_view& line, std::string_view bytes, Line kind) {
    line = bytes;
    taken_ += bytes.size();
    return kind;
  }

  std::string_view bytes_;
  bool ended_;
  std::size_t taken_ = 0;
};

// Where `bytes` hold a whole head's end: a line feed followed by an empty line.
std::optional<std::size_t> head_end(std::string_view bytes, std::size_t from) {
  for (std::size_t at = bytes.find('\n', from); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at;
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at;
  }
  return std::nullopt;
}

}  // namespace

bool head_is_judged(std::string_view bytes, std::size_t searched) {
  if (bytes.size() > kMaxHead + kMaxLine) return true;
  if (bytes.size() > kMaxLine && bytes.find('\n') == std::string_view::npos) return true;
  return head_end(bytes, searched > 2 ? searched - 2 : 0).has_value();
}

std::optional<Head> read_head(std::string_view bytes, bool ended,
                              const std::function<void(std::string_view lower_line)>& each_header) {
  Lines lines(bytes, ended);
  std::string_view line;
  const Lines::Line first = lines.next(line, kMaxLine);
  if (first == Lines::Line::Failed) return std::nullopt;
  Head head;
  Request& request = head.request;
  const auto done = [&]() -> std::optional<Head> {
    head.size = lines.taken();
    return head;
  };
  if (first == Lines::Line::TooLong) {
    request.line_too_long = true;
    return done();
  }
  if (line.find('\0') != std::string_view::npos) {
    request.malformed_line = true;
    return done();
  }
  if (!unicode::is_valid_utf8(line)) return std::nullopt;
  std::tie(request.method, request.target) = split_request_line(line);
  std::size_t head_size = line.size();
  for (;;) {
    const Lines::Line got = lines.next(line, std::min(kMaxLine, kMaxHead - std::min(kMaxHead, head_size) + 1));
    if (got == Lines::Line::End) break;
    head_size += line.size();
    if (got == Lines::Line::TooLong || head_size > kMaxHead) {
      request.head_complete = false;
      request.head_too_large = true;
      break;
    }
    if (got != Lines::Line::Read || !unicode::is_valid_utf8(line)) {
      request.head_complete = false;
      break;
    }
    if (line == "\n" || line == "\r\n") break;
    // Only ASCII letters matter to the names looked for, so ASCII lower-casing
    // finds what full Unicode lower-casing of the line would find.
    const std::string lower = unicode::ascii_lower(line);
    if (std::optional<std::uint64_t> length = content_length_of(lower)) request.declared_length = *length;
    if (each_header) each_header(lower);
  }
  return done();
}

std::pair<std::string, std::string> split_request_line(std::string_view line) {
  const std::vector<std::string_view> pieces = unicode::split_white_space(line, 2);
  return {pieces.empty() ? std::string() : std::string(pieces[0]),
          pieces.size() < 2 ? std::string("/") : std::string(pieces[1])};
}

std::optional<std::uint64_t> content_length_of(std::string_view lower_line) {
  constexpr std::string_view kName = "content-length:";
  if (!lower_line.starts_with(kName)) return std::nullopt;
  std::string_view value = unicode::trim(lower_line.substr(kName.size()));
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return 0;
  std::uint64_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (length > (UINT64_MAX - digit) / 10) return 0;
    length = length * 10 + digit;
  }
  return length;
}

// ---- the fixed answers --------------------------------------------------------
// Never destroyed: connections may still be writing them while the program exits.

const std::string& bad_request_answer() {
  static const std::string* bytes = [] {
    constexpr std::string_view kBody = R"({"error":"malformed request line"})";
    return new std::string(answer_head(400, "Bad Request", "Content-Type: application/json\r\n", kBody.size()) +
                           std::string(kBody));
  }();
  return *bytes;
}

const std::string& uri_too_long_answer() {
  static const std::string* bytes = new std::string(answer_head(414, "URI Too Long", "Content-Type: text/plain\r\n", 0));
  return *bytes;
}

const std::string& head_too_large_answer() {
  static const std::string* bytes = new std::string(
      answer_head(431, "Request Header Fields Too Large", "Content-Type: text/plain\r\n", 0));
  return *bytes;
}

std::string answer_head(int status, std::string_view reason, std::string_view own_lines, std::size_t body_size) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
  head += reason;
  head += "\r\n";
  head += own_lines;
  head += "Content-Length: " + std::to_string(body_size) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

}  // namespace qm_vaviz::local
