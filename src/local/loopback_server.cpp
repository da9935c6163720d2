#include "local/loopback_server.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/runtime.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::local {
using Clock = std::chrono::steady_clock;

namespace {

using namespace std::chrono_literals;

// How long the gate waits for its peers when nothing else is due; its stop
// flag and the deadlines of the connections it holds are looked at this often.
constexpr auto kGateWait = 50ms;
// How often a gate with heads waiting for a thread looks whether one has ended.
constexpr auto kCapWait = 10ms;
// How long a connection told to give way may take to end before another is.
constexpr auto kEvictionGrace = 1s;
// How long a gate that ran out of descriptors, with no idle connection to end, waits before accepting again.
constexpr auto kExhaustedWait = 50ms;
// The most bytes of unfinished heads the gate holds, all connections together;
// beyond it the connection waiting longest for its head goes.
constexpr std::size_t kMaxHeadBytes = std::size_t{64} << 20;
// A connection thread needs little stack (its read buffer is 8 KiB); a small
// one keeps starting a thread per connection cheap.
constexpr std::size_t kConnectionStack = 256 * 1024;

// What is left of an answer once its handler has returned: the bytes the
// peer has not taken yet, and whether the request's unread rest is then drained.
struct Outgoing {
  std::string_view head;
  std::string_view body;
  Clock::time_point deadline;
  bool drain = false;
};

// The connection this thread serves, while it is under way.
struct UnderWay {
  Lifeline* lifeline = nullptr;
  std::uint64_t number = 0;
  std::optional<Outgoing> rest;  // what the gate is to finish
};
thread_local UnderWay under_way;

}  // namespace

// The gate of one running server: the one thread that waits on its peers.
// Only the gate's own thread touches its connections; connection threads hand
// it theirs through adopt().
class Gate {
 public:
  Gate(net::Socket listener, ConnectionHandler handler) : listener_(std::move(listener)), handler_(std::move(handler)) {}

  Result<Unit, int> open() {
    poll_ = net::Socket(::epoll_create1(EPOLL_CLOEXEC));
    wake_ = net::Socket(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!poll_.is_open() || !wake_.is_open()) return err(errno);
    if (!watch(listener_.fd(), EPOLLIN, EPOLL_CTL_ADD) || !watch(wake_.fd(), EPOLLIN, EPOLL_CTL_ADD)) return err(errno);
    return Unit{};
  }

  // Runs until the server stops, then closes every connection it holds and the listener.
  void run(const std::shared_ptr<Lifeline>& lifeline);

  // Takes a connection whose answer the peer has not taken whole; false once the gate has ended.
  bool adopt(net::Socket connection, const Outgoing& rest) {
    {
      const std::lock_guard guard(adopt_lock_);
      if (!open_) return false;
      adopted_.emplace_back(std::move(connection), rest);
    }
    wake();
    return true;
  }

  void wake() const {
    const std::uint64_t one = 1;
    (void)!::write(wake_.fd(), &one, sizeof one);
  }

 private:
  enum class Phase { Head, Answer, Drain };
  // A connection the gate holds while it waits on its peer.
  struct Held {
    net::Socket socket;
    Phase phase = Phase::Head;
    std::uint64_t number = 0;      // in the order of arrival
    Clock::time_point started;     // accepted at
    Clock::time_point deadline;    // of the phase
    std::string bytes;             // Head: what came so far
    std::size_t searched = 0;      // Head: bytes known to hold no end of the head
    Outgoing rest;                 // Answer: what is left to write
  };
  // A connection whose head has come, waiting for a thread of its own.
  struct Ready {
    net::Socket socket;
    std::string bytes;
    Clock::time_point started;
  };

  bool watch(int fd, std::uint32_t events, int operation) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return ::epoll_ctl(poll_.fd(), operation, fd, &event) == 0;
  }

  void hold(Held held) {
    const int fd = held.socket.fd();
    const std::uint32_t events = held.phase == Phase::Answer ? EPOLLOUT : EPOLLIN;
    if (!watch(fd, events, EPOLL_CTL_ADD)) return;  // `held` closes as it goes
    if (held.phase == Phase::Head) heads_.emplace(held.number, fd);
    held_.emplace(fd, std::move(held));
  }

  // Forgets the connection and hands its socket back (to close or pass on).
  net::Socket release(int fd) {
    const auto found = held_.find(fd);
    (void)::epoll_ctl(poll_.fd(), EPOLL_CTL_DEL, fd, nullptr);
    if (found->second.phase == Phase::Head) {
      heads_.erase(found->second.number);
      head_bytes_ -= found->second.bytes.size();
    }
    net::Socket socket = std::move(found->second.socket);
    held_.erase(found);
    return socket;
  }

  void accept_all();
  void take_adopted();
  void on_event(int fd, std::uint32_t events);
  void read_head(Held& held, bool hung_up);
  void write_rest(Held& held);
  void drain(Held& held);
  void pass_on(int fd);
  void end_expired();
  bool end_oldest_idle();
  void start_threads(const std::shared_ptr<Lifeline>& lifeline);
  void close_all();

  net::Socket listener_;
  ConnectionHandler handler_;
  net::Socket poll_;
  net::Socket wake_;
  std::unordered_map<int, Held> held_;     // descriptor -> connection
  std::map<std::uint64_t, int> heads_;     // the connections waiting for their head, oldest first
  std::size_t head_bytes_ = 0;             // what they have sent of their heads
  std::deque<Ready> ready_;
  std::uint64_t next_number_ = 0;
  std::optional<Clock::time_point> gave_way_at_;
  std::optional<Clock::time_point> exhausted_until_;
  Clock::time_point looked_at_deadlines_ = Clock::now();
  std::mutex adopt_lock_;
  bool open_ = true;
  std::vector<std::pair<net::Socket, Outgoing>> adopted_;
};

namespace {

void exchange_done() {
  UnderWay& mine = under_way;
  if (mine.lifeline == nullptr) return;
  const std::lock_guard guard(mine.lifeline->under_way_lock);
  mine.lifeline->under_way.erase(mine.number);
  mine.lifeline = nullptr;
}

// Ends the connection whose exchange has been under way longest (its reads and
// writes fail and its thread ends); false when none is under way.
bool end_oldest_exchange(Lifeline& lifeline) {
  const std::lock_guard guard(lifeline.under_way_lock);
  if (lifeline.under_way.empty()) return false;
  const auto oldest = lifeline.under_way.begin();
  ::shutdown(oldest->second, SHUT_RDWR);
  lifeline.under_way.erase(oldest);
  return true;
}

// What the thread does with an answer the peer has not taken whole when the
// gate can no longer take it: it writes the rest itself, as long as it may.
void finish_here(net::Socket& connection, const Outgoing& rest) {
  net::write_all(connection, rest.head, rest.body, rest.deadline);
  if (rest.drain) net::end_sending_and_drain(connection, Clock::now() + kDrainTimeLimit);
}

void serve_connection(net::Socket& connection, net::Reader& reader, const ConnectionHandler& handler,
                      Lifeline& lifeline) {
  net::set_io_time_limit(connection, kIoTimeLimit);
  {
    const std::lock_guard guard(lifeline.under_way_lock);
    under_way = {&lifeline, lifeline.next_number++, std::nullopt};
    lifeline.under_way.emplace(under_way.number, connection.fd());
  }
  try {
    handler(connection, reader);
  } catch (...) {
    // Out of memory while serving: the connection ends unanswered.
  }
  std::optional<Outgoing> rest = std::exchange(under_way.rest, std::nullopt);
  exchange_done();  // before the descriptor closes or moves, so that nothing shuts down another's
  if (rest && !lifeline.gate->adopt(std::move(connection), *rest)) finish_here(connection, *rest);
  connection.close();
}

// Whether `bytes` hold a whole head: a line feed followed by an empty line.
std::optional<std::size_t> head_end(std::string_view bytes, std::size_t from) {
  for (std::size_t at = bytes.find('\n', from); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at;
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at;
  }
  return std::nullopt;
}

// Whether the gate has read enough of a head for the request to be judged:
// its end has come, or so many bytes that it is too long however it goes on.
bool head_is_judged(std::string_view bytes, std::size_t searched) {
  if (bytes.size() > kMaxHead + kMaxLine) return true;
  if (bytes.find('\n') == std::string_view::npos && bytes.size() > kMaxLine) return true;
  return head_end(bytes, searched > 2 ? searched - 2 : 0).has_value();
}

}  // namespace

void Gate::run(const std::shared_ptr<Lifeline>& lifeline) {
  constexpr int kBatch = 256;
  epoll_event events[kBatch];
  while (!lifeline->stop.load()) {
    const auto wait = ready_.empty() ? kGateWait : kCapWait;
    const int count = ::epoll_wait(poll_.fd(), events, kBatch, static_cast<int>(wait.count()));
    if (lifeline->stop.load()) break;
    for (int i = 0; i < count; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener_.fd()) {
        accept_all();
      } else if (fd == wake_.fd()) {
        std::uint64_t ignored = 0;
        (void)!::read(wake_.fd(), &ignored, sizeof ignored);
        take_adopted();
      } else {
        on_event(fd, events[i].events);
      }
    }
    if (exhausted_until_ && Clock::now() >= *exhausted_until_) {
      exhausted_until_.reset();
      accept_all();
    }
    end_expired();
    start_threads(lifeline);
  }
  close_all();
  lifeline->listening.store(false);
  lifeline->listening.notify_all();
}

void Gate::accept_all() {
  if (exhausted_until_) return;
  for (;;) {
    net::Accepted accepted = net::accept_connection(listener_);
    if (accepted.kind == net::Accepted::Kind::Transient) continue;
    if (accepted.kind == net::Accepted::Kind::Exhausted) {
      // Descriptors ran out: the connection idle longest goes, so that one that asks gets in.
      if (end_oldest_idle()) continue;
      exhausted_until_ = Clock::now() + kExhaustedWait;
      (void)::epoll_ctl(poll_.fd(), EPOLL_CTL_DEL, listener_.fd(), nullptr);
      return;
    }
    if (accepted.kind != net::Accepted::Kind::Connection) break;
    if (held_.size() >= kMaxWaiting) end_oldest_idle();
    const Clock::time_point now = Clock::now();
    Held held;
    held.socket = std::move(accepted.connection);
    held.number = next_number_++;
    held.started = now;
    held.deadline = now + kHeadTimeLimit;
    hold(std::move(held));
  }
  if (!exhausted_until_) watch(listener_.fd(), EPOLLIN, EPOLL_CTL_ADD);  // back after a pause; a no-op otherwise
}

void Gate::take_adopted() {
  std::vector<std::pair<net::Socket, Outgoing>> taken;
  {
    const std::lock_guard guard(adopt_lock_);
    taken.swap(adopted_);
  }
  for (auto& [socket, rest] : taken) {
    Held held;
    held.socket = std::move(socket);
    held.phase = Phase::Answer;
    held.number = next_number_++;
    held.started = Clock::now();
    held.deadline = rest.deadline;
    held.rest = rest;
    hold(std::move(held));
  }
}

void Gate::on_event(int fd, std::uint32_t events) {
  const auto found = held_.find(fd);
  if (found == held_.end()) return;
  Held& held = found->second;
  const bool hung_up = (events & (EPOLLHUP | EPOLLERR)) != 0;
  switch (held.phase) {
    case Phase::Head: return read_head(held, hung_up);
    case Phase::Answer: return write_rest(held);
    case Phase::Drain: return drain(held);
  }
}

void Gate::read_head(Held& held, bool hung_up) {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::recv(held.socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      held.bytes.append(buffer, static_cast<std::size_t>(got));
      head_bytes_ += static_cast<std::size_t>(got);
      if (head_is_judged(held.bytes, held.searched)) return pass_on(held.socket.fd());
      held.searched = held.bytes.size();
      // Heads that hold too much together: the one waiting longest goes (perhaps this one).
      if (head_bytes_ > kMaxHeadBytes) {
        const int fd = held.socket.fd();
        while (head_bytes_ > kMaxHeadBytes && end_oldest_idle()) {
        }
        if (!held_.contains(fd)) return;
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !hung_up) return;
    // The end of the stream or a failure: the thread reads it as the head's end.
    return pass_on(held.socket.fd());
  }
}

void Gate::write_rest(Held& held) {
  const std::optional<std::size_t> written = net::write_now(held.socket, held.rest.head, held.rest.body);
  if (!written) return (void)release(held.socket.fd());
  const std::size_t from_head = std::min(*written, held.rest.head.size());
  held.rest.head.remove_prefix(from_head);
  held.rest.body.remove_prefix(*written - from_head);
  if (!held.rest.head.empty() || !held.rest.body.empty()) return;
  if (!held.rest.drain) return (void)release(held.socket.fd());
  ::shutdown(held.socket.fd(), SHUT_WR);
  held.phase = Phase::Drain;
  held.deadline = Clock::now() + kDrainTimeLimit;
  watch(held.socket.fd(), EPOLLIN, EPOLL_CTL_MOD);
}

void Gate::drain(Held& held) {
  char dropped[16 * 1024];
  for (;;) {
    const ssize_t got = ::recv(held.socket.fd(), dropped, sizeof dropped, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    return (void)release(held.socket.fd());
  }
}

void Gate::pass_on(int fd) {
  Held& held = held_.at(fd);
  std::string bytes = std::move(held.bytes);
  head_bytes_ -= bytes.size();  // release() counts only what is left of them: nothing
  const Clock::time_point started = held.started;
  ready_.push_back(Ready{release(fd), std::move(bytes), started});
}

void Gate::end_expired() {
  const Clock::time_point now = Clock::now();
  if (now - looked_at_deadlines_ < kGateWait) return;
  looked_at_deadlines_ = now;
  std::vector<int> due;
  for (const auto& [fd, held] : held_) {
    if (held.deadline <= now) due.push_back(fd);
  }
  for (const int fd : due) {
    // A head whose time is up is judged as far as it came: its thread's reads fail at once.
    if (held_.at(fd).phase == Phase::Head) {
      pass_on(fd);
    } else {
      (void)release(fd);
    }
  }
}

bool Gate::end_oldest_idle() {
  if (heads_.empty()) return false;
  (void)release(heads_.begin()->second);
  return true;
}

void Gate::start_threads(const std::shared_ptr<Lifeline>& lifeline) {
  // A place is free: the connection that last gave way has ended, so another may give way.
  if (lifeline->connections.load() < kMaxConnections) gave_way_at_.reset();
  while (!ready_.empty() && lifeline->connections.load() < kMaxConnections) {
    Ready& next = ready_.front();
    lifeline->connections.fetch_add(1);
    auto job = std::make_shared<Ready>(std::move(next));
    const bool started = runtime::start_detached(
        [job, handler = handler_, lifeline] {
          net::Reader reader(job->socket, std::move(job->bytes));
          reader.set_head_started(job->started);
          serve_connection(job->socket, reader, handler, *lifeline);
          // The gate sees the free place within kCapWait, by which time this thread has ended.
          lifeline->connections.fetch_sub(1);
        },
        kConnectionStack);
    if (!started) {
      lifeline->connections.fetch_sub(1);
      next = std::move(*job);  // threads ran out: it waits for some to end
      return;
    }
    ready_.pop_front();
  }
  if (ready_.empty()) return;
  // Heads wait while slow peers hold every place: the exchange under way longest
  // gives way, one at a time however slowly the machine ends threads.
  const Clock::time_point now = Clock::now();
  if (gave_way_at_ && now - *gave_way_at_ < kEvictionGrace) return;
  if (end_oldest_exchange(*lifeline)) gave_way_at_ = now;
}

void Gate::close_all() {
  {
    const std::lock_guard guard(adopt_lock_);
    open_ = false;
    adopted_.clear();
  }
  held_.clear();
  heads_.clear();
  ready_.clear();
  listener_.close();
}

namespace {

VavizError os_failure(int number) { return VavizError::http(net::os_error_text(number)); }

}  // namespace

VResult<Status> ServerSlot::start(std::uint16_t port, const std::function<Built()>& build) {
  stop();
  Built built = build();
  Result<net::Socket, int> listener = net::listen_loopback(port, kBacklog);
  if (!listener) {
    return err(VavizError::http("cannot bind 127.0.0.1:" + std::to_string(port) + " \u2014 " +
                                net::os_error_text(listener.error())));
  }
  Result<std::uint16_t, int> actual = net::local_port(*listener);
  if (!actual) return err(os_failure(actual.error()));
  if (Result<Unit, int> set = net::set_non_blocking(*listener); !set) return err(os_failure(set.error()));
  auto lifeline = std::make_shared<Lifeline>();
  lifeline->gate = std::make_shared<Gate>(std::move(listener).value(), std::move(built.handler));
  if (Result<Unit, int> opened = lifeline->gate->open(); !opened) return err(os_failure(opened.error()));
  try {
    std::thread([lifeline] { lifeline->gate->run(lifeline); }).detach();
  } catch (const std::system_error& failure) {
    return err(os_failure(failure.code().value()));
  }
  {
    std::lock_guard guard(lock_);
    record_ = Server{lifeline, built.entries, *actual};
  }
  return Status{true, *actual, built.entries};
}

void ServerSlot::stop() {
  std::optional<Server> taken;
  {
    std::lock_guard guard(lock_);
    taken.swap(record_);
  }
  if (!taken) return;
  taken->lifeline->stop.store(true);
  taken->lifeline->gate->wake();
  taken->lifeline->listening.wait(true);
}

Status ServerSlot::status() const {
  std::lock_guard guard(lock_);
  if (!record_ || !record_->lifeline->listening.load()) return Status{};
  return Status{true, record_->port, record_->entries};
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

const std::string& head_too_large_answer() {
  static const std::string* bytes = new std::string(
      answer_head(431, "Request Header Fields Too Large", "Content-Type: text/plain\r\n", 0));
  return *bytes;
}

std::optional<Request> read_request(net::Reader& reader,
                                    const std::function<void(std::string_view lower_line)>& each_header) {
  // One deadline for the whole head, then one for the body.
  reader.set_deadline(reader.head_started().value_or(std::chrono::steady_clock::now()) + kHeadTimeLimit);
  struct HeadDone {
    net::Reader& reader;
    ~HeadDone() { reader.set_deadline(std::chrono::steady_clock::now() + kBodyTimeLimit); }
  } head_done{reader};
  std::string line;
  const net::Reader::Line first = reader.read_line(line, kMaxLine);
  if (first == net::Reader::Line::Failed) return std::nullopt;
  Request request;
  if (first == net::Reader::Line::TooLong) {
    request.line_too_long = true;
    return request;
  }
  if (line.find('\0') != std::string::npos) {
    request.malformed_line = true;
    return request;
  }
  if (!unicode::is_valid_utf8(line)) return std::nullopt;
  std::tie(request.method, request.target) = split_request_line(line);
  std::size_t head_size = line.size();
  for (;;) {
    const net::Reader::Line got = reader.read_line(line, std::min(kMaxLine, kMaxHead - std::min(kMaxHead, head_size) + 1));
    if (got == net::Reader::Line::End) break;
    head_size += line.size();
    if (got == net::Reader::Line::TooLong || head_size > kMaxHead) {
      request.head_complete = false;
      request.head_too_large = true;
      break;
    }
    if (got != net::Reader::Line::Read || !unicode::is_valid_utf8(line)) {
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
  return request;
}

const std::string& uri_too_long_answer() {
  static const std::string* bytes = new std::string(answer_head(414, "URI Too Long", "Content-Type: text/plain\r\n", 0));
  return *bytes;
}

void send_answer(const net::Socket& connection, std::string_view head, std::string_view body) {
  const Clock::time_point deadline = Clock::now() + kAnswerTimeLimit;
  UnderWay& mine = under_way;
  if (mine.lifeline == nullptr) return net::write_all(connection, head, body, deadline);
  // What the peer does not take at once the gate writes, so that a peer that
  // reads slowly or never holds no thread.
  const std::optional<std::size_t> written = net::write_now(connection, head, body);
  if (!written) return;
  const std::size_t from_head = std::min(*written, head.size());
  head.remove_prefix(from_head);
  body.remove_prefix(*written - from_head);
  if (!head.empty() || !body.empty()) mine.rest = Outgoing{head, body, deadline, false};
}

void send_refusal(net::Socket& connection, std::string_view answer) {
  send_answer(connection, answer);
  UnderWay& mine = under_way;
  if (mine.lifeline == nullptr) return net::end_sending_and_drain(connection, Clock::now() + kDrainTimeLimit);
  // The gate drops the request's unread rest once the answer is out.
  if (!mine.rest) mine.rest = Outgoing{{}, {}, Clock::now() + kAnswerTimeLimit, false};
  mine.rest->drain = true;
}

bool gave_way() {
  const UnderWay& mine = under_way;
  if (mine.lifeline == nullptr) return false;
  const std::lock_guard guard(mine.lifeline->under_way_lock);
  return !mine.lifeline->under_way.contains(mine.number);
}

const std::string& bad_request_answer() {
  // Never destroyed: connection threads may still be writing it while the program exits.
  static const std::string* bytes = [] {
    constexpr std::string_view kBody = R"({"error":"malformed request line"})";
    return new std::string(answer_head(400, "Bad Request", "Content-Type: application/json\r\n", kBody.size()) +
                           std::string(kBody));
  }();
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
