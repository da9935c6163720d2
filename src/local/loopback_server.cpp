#include "local/loopback_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/runtime.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::local {
namespace {

using namespace std::chrono_literals;

// An idle accept loop looks at its stop flag this often.
constexpr auto kAcceptWait = 50ms;
// How often a loop at its connection cap looks whether one has ended.
constexpr auto kCapWait = 10ms;
// How long a loop that ended a slow connection gives its thread to end before it looks again.
constexpr auto kEvictionWait = 20ms;
// How long a connection told to give way may take to end before another is.
constexpr auto kEvictionGrace = 1s;
// A connection thread needs little stack (its read buffer is 8 KiB); a small
// one keeps starting a thread per connection cheap.
constexpr std::size_t kConnectionStack = 256 * 1024;

// The connection this thread serves, while it is under way.
struct UnderWay {
  Lifeline* lifeline = nullptr;
  std::uint64_t number = 0;
};
thread_local UnderWay under_way;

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

void serve_connection(net::Socket& connection, const ConnectionHandler& handler, Lifeline& lifeline) {
  net::set_io_time_limit(connection, kIoTimeLimit);
  {
    const std::lock_guard guard(lifeline.under_way_lock);
    under_way = {&lifeline, lifeline.next_number++};
    lifeline.under_way.emplace(under_way.number, connection.fd());
  }
  try {
    handler(connection);
  } catch (...) {
    // Out of memory while serving: the connection ends unanswered.
  }
  exchange_done();  // before the descriptor closes, so that nothing shuts down another's
  connection.close();
}

// Starts the connection's thread; false when it could not be started (the
// connection is then closed unanswered).
bool start_connection_thread(net::Socket connection, const ConnectionHandler& handler,
                             const std::shared_ptr<Lifeline>& lifeline) {
  lifeline->connections.fetch_add(1);
  auto owned = std::make_shared<net::Socket>(std::move(connection));
  const bool started = runtime::start_detached(
      [owned, handler, lifeline] {
        serve_connection(*owned, handler, *lifeline);
        lifeline->connections.fetch_sub(1);
      },
      kConnectionStack);
  if (!started) lifeline->connections.fetch_sub(1);
  return started;
}

// The accept thread: accepts until stop, hands each connection to a thread of
// its own, and is the only code that closes the listener.
void accept_loop(net::Socket listener, std::shared_ptr<Lifeline> lifeline, ConnectionHandler handler) {
  // When the last connection that gave way was told to end: until its thread has
  // ended (or kEvictionGrace has passed), no other is made to give way for the
  // same waiting connection, however slowly the machine ends threads.
  std::optional<std::chrono::steady_clock::time_point> gave_way_at;
  while (!lifeline->stop.load()) {
    if (lifeline->connections.load() >= kMaxConnections) {
      // A connection waits while slow peers hold every place: the slowest gives way.
      const auto now = std::chrono::steady_clock::now();
      const bool one_is_ending = gave_way_at && now - *gave_way_at < kEvictionGrace;
      if (!one_is_ending && net::wait_for_connection(listener, std::chrono::milliseconds(0)) &&
          end_oldest_exchange(*lifeline)) {
        gave_way_at = now;
        std::this_thread::sleep_for(kEvictionWait);
      } else {
        std::this_thread::sleep_for(kCapWait);
      }
      continue;
    }
    gave_way_at.reset();
    net::wait_for_connection(listener, kAcceptWait);
    net::Accepted accepted = net::accept_connection(listener);
    if (lifeline->stop.load()) break;  // a connection just accepted closes unanswered
    if (accepted.kind == net::Accepted::Kind::Failed) break;
    if (accepted.kind == net::Accepted::Kind::Exhausted) std::this_thread::sleep_for(kAcceptWait);
    if (accepted.kind != net::Accepted::Kind::Connection) continue;
    if (!start_connection_thread(std::move(accepted.connection), handler, lifeline)) {
      std::this_thread::sleep_for(kAcceptWait);  // threads ran out: wait for some to end
    }
  }
  listener.close();
  lifeline->listening.store(false);
  lifeline->listening.notify_all();
}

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
  try {
    std::thread(accept_loop, std::move(listener).value(), lifeline, std::move(built.handler)).detach();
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
  reader.set_deadline(std::chrono::steady_clock::now() + kHeadTimeLimit);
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
  net::write_all(connection, head, body, std::chrono::steady_clock::now() + kAnswerTimeLimit);
}

void send_refusal(net::Socket& connection, std::string_view answer) {
  send_answer(connection, answer);
  net::end_sending_and_drain(connection, std::chrono::steady_clock::now() + kDrainTimeLimit);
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
