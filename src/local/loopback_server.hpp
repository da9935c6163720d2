#pragma once
// The frame that the mock server and the webhook receiver share: a small
// HTTP/1.1 server on 127.0.0.1 held in a process-wide slot, one request per
// connection, and the fixed head of the one answer.
//
// A running server lives on the process's one event loop
// (platform/io_loop.hpp): its listener and each of its connections are
// coroutines there, so a connection that waits on its peer (for its head, its
// body, or to take its answer) holds a socket and a few hundred bytes, never a
// thread. What a server makes of a request (its Exchange) is decided on the
// loop between the reads and writes, and never waits.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/loopback_socket.hpp"

namespace qm_vaviz::local {

// Bounds of the frame: the request line and each header line are at most
// kMaxLine bytes, the whole head at most kMaxHead.
inline constexpr std::size_t kMaxLine = 16 * 1024;
inline constexpr std::size_t kMaxHead = 64 * 1024;
// The whole head (request line and header lines) must come within
// kHeadTimeLimit of the accept, however the bytes trickle; the body then has
// as long again to come (a body cut there is read as ended), and the answer
// as long again to be taken.
inline constexpr std::chrono::seconds kHeadTimeLimit{10};
inline constexpr std::chrono::seconds kBodyTimeLimit = kHeadTimeLimit;
inline constexpr std::chrono::seconds kAnswerTimeLimit = kHeadTimeLimit;
// How long a refused request's unread rest is read and dropped before the close.
inline constexpr std::chrono::seconds kDrainTimeLimit{2};
// At most this many connections are held at once; beyond it the oldest goes
// for a new one. Heads not yet judged hold at most kMaxHeadBytes together;
// beyond it the oldest connection still sending its head goes.
inline constexpr std::size_t kMaxHeld = 65536;
inline constexpr std::size_t kMaxHeadBytes = std::size_t{64} << 20;
inline constexpr int kBacklog = 128;

// What start and status report; the servers give it their own JSON shape.
struct Status {
  bool running = false;
  std::uint16_t port = 0;
  std::uint64_t entries = 0;
};

// ---- one request ------------------------------------------------------------

struct Request {
  std::string method;                // the request line's first piece, "" when none
  std::string target = "/";          // its second piece, "/" when none
  std::uint64_t declared_length = 0;  // of the last Content-Length line, 0 when none or unusable
  // False when a header line could not be read (not UTF-8, longer than
  // kMaxLine, the stream failed or the head's time ran out): the head was cut short.
  bool head_complete = true;
  // The request line held a NUL: nothing else of the request is read, and the
  // server answers bad_request_answer().
  bool malformed_line = false;
  // A header line longer than kMaxLine, or a head beyond kMaxHead: answered
  // with head_too_large_answer().
  bool head_too_large = false;
  // A request line longer than kMaxLine: nothing else is read, and the server
  // answers uri_too_long_answer().
  bool line_too_long = false;
};

// A head read from the bytes that came: the request, and how many of the
// bytes it took (what follows them is the body's).
struct Head {
  Request request;
  std::size_t size = 0;
};

// Reads the request line and the header lines from `bytes`. `ended`: the
// stream ended after them (a line the end cuts is read as it stands); else
// running out of bytes reads as a failed read. Nothing when the request line
// cannot be read (a failure, a time-out, bytes that are not UTF-8): the
// connection is then closed without an answer.
// `each_header` sees every header line, ASCII letters lower-cased.
std::optional<Head> read_head(std::string_view bytes, bool ended,
                              const std::function<void(std::string_view lower_line)>& each_header = {});

// Whether `bytes`, the first of a connection's bytes, hold enough for the head
// to be judged: its end (an empty line) has come, or so many bytes that it is
// too long however it goes on. `searched`: how many of them were known to hold
// no end already.
bool head_is_judged(std::string_view bytes, std::size_t searched);

// The request line split at runs of Unicode white space: method and target.
std::pair<std::string, std::string> split_request_line(std::string_view line);
// For a lower-cased header line: nothing when it is no content-length line,
// else the declared length (0 when the value is unusable).
std::optional<std::uint64_t> content_length_of(std::string_view lower_line);

// 400 Bad Request with a short JSON body, for a head no server can read.
const std::string& bad_request_answer();
// "414 URI Too Long", never destroyed.
const std::string& uri_too_long_answer();
// "431 Request Header Fields Too Large", never destroyed.
const std::string& head_too_large_answer();

// The answer's head: status line, the server's own lines, Content-Length,
// Connection: close and the empty line.
std::string answer_head(int status, std::string_view reason, std::string_view own_lines, std::size_t body_size);

// ---- what a server makes of a request ----------------------------------------

// What becomes of a request once its head is read.
struct Plan {
  enum class Kind {
    Close,   // the connection closes unanswered
    Refuse,  // `refusal` is written, then the request's unread rest is read and dropped for a while
    Body,    // the body is read as below, then answer() decides
  };
  Kind kind = Kind::Close;
  std::string_view refusal;  // Refuse: bytes that live as long as the exchange
  std::uint64_t skip = 0;    // Body: bytes of the body read and dropped
  std::size_t keep = 0;      // Body: bytes of the body read and handed to answer(), all of them or none
  static Plan close() { return {}; }
  static Plan refuse(std::string_view answer) { return {Kind::Refuse, answer}; }
  static Plan body(std::uint64_t skip, std::size_t keep) { return {Kind::Body, {}, skip, keep}; }
};

// One connection's request as a server sees it. Its functions run on the
// event loop, in order, and never wait.
class Exchange {
 public:
  virtual ~Exchange() = default;
  // Each header line as the head is read, ASCII letters lower-cased.
  virtual void header(std::string_view lower_line) { (void)lower_line; }
  virtual Plan plan(const Request& request) = 0;
  // The answer once the body is read: `body` holds the kept bytes, or nothing
  // when they did not all come. An empty answer closes the connection
  // unanswered; the bytes live as long as the exchange. Never called for a
  // connection the server ended (to make room, or as it stopped).
  virtual std::string_view answer(const Request& request, std::string body) = 0;
};

// Makes the exchange of each new connection; `port` is the server's own.
using ExchangeMaker = std::function<std::unique_ptr<Exchange>(std::uint16_t port)>;

// What a server builds after the old one has stopped: its table's size and
// the maker that holds the table.
struct Built {
  std::uint64_t entries = 0;
  ExchangeMaker exchange;
};

class Listening;

// The server record: one running server.
struct Server {
  std::shared_ptr<Listening> listening;
  std::uint64_t entries = 0;
  std::uint16_t port = 0;
};

// One server kind's slot: empty while no server of that kind runs.
class ServerSlot {
 public:
  // Stops whatever runs, builds the table, binds 127.0.0.1:port (0: any free
  // port) and starts listening. After a failure no server runs.
  VResult<Status> start(std::uint16_t port, const std::function<Built()>& build);
  // Ends the running server, if any: returns once its listener is closed and
  // its connections, ended with it, are gone.
  void stop();
  // Running only while the server's listener is open.
  Status status() const;

 private:
  mutable std::mutex lock_;
  std::optional<Server> record_;
};

}  // namespace qm_vaviz::local
