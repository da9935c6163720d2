#pragma once
// The frame that the mock server and the webhook receiver share: a small
// HTTP/1.1 server on 127.0.0.1 held in a process-wide slot, one request per
// connection, and the fixed head of the one answer.
//
// Each running server has one gate thread that waits on every peer at once
// (epoll): it accepts, gathers each request's head, writes the rest of
// answers that peers take slowly and drops the rest of refused requests. Only
// a connection whose head has come gets a thread of its own (at most
// kMaxConnections at once), which reads its body and makes its answer; so
// idle connections and peers that never read their answer hold no thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/loopback_socket.hpp"

namespace qm_vaviz::local {

// Bounds of the frame: lines longer than kMaxLine bytes are not read, at most
// kMaxConnections connections are served by a thread at once (further heads
// wait at the gate), at most kMaxWaiting connections wait at the gate (the
// oldest idle one goes for a new one), and a connection that makes no
// progress for kIoTimeLimit ends.
inline constexpr std::size_t kMaxLine = 16 * 1024;
// The whole head (request line and header lines) must come within
// kHeadTimeLimit and hold at most kMaxHead bytes; the body then has as long
// again to come, and the answer as long again to be taken, however the bytes
// trickle. When every place is taken and a connection waits to be accepted,
// the connection whose exchange has been under way longest is ended, so slow
// clients (heads, bodies, or answers they never read) never keep a request
// that comes whole from being answered.
inline constexpr std::size_t kMaxHead = 64 * 1024;
inline constexpr std::chrono::seconds kHeadTimeLimit{10};
inline constexpr std::chrono::seconds kBodyTimeLimit = kHeadTimeLimit;
inline constexpr std::chrono::seconds kAnswerTimeLimit = kHeadTimeLimit;
// How long a refused request's unread rest is read and dropped before the close.
inline constexpr std::chrono::seconds kDrainTimeLimit{2};
inline constexpr int kMaxConnections = 256;
inline constexpr std::size_t kMaxWaiting = 65536;
inline constexpr std::chrono::seconds kIoTimeLimit{10};
inline constexpr int kBacklog = 128;

// What start and status report; the servers give it their own JSON shape.
struct Status {
  bool running = false;
  std::uint16_t port = 0;
  std::uint64_t entries = 0;
};

class Gate;

// Shared by stop, status, the gate and the connection threads of one running
// server; the last holder frees it.
struct Lifeline {
  std::shared_ptr<Gate> gate;          // set before the gate starts, never changed
  std::atomic<bool> stop{false};       // set once, by stop
  std::atomic<bool> listening{true};   // false once the gate has closed its listener
  std::atomic<int> connections{0};     // connection threads running
  // The connections being served, oldest first: number -> descriptor.
  std::mutex under_way_lock;
  std::map<std::uint64_t, int> under_way;
  std::uint64_t next_number = 0;
};

// The server record: one running server.
struct Server {
  std::shared_ptr<Lifeline> lifeline;
  std::uint64_t entries = 0;
  std::uint16_t port = 0;
};

// Serves one connection whose head has come, on its own thread; `reader`
// holds what the gate has read of it already. It holds the server's lookup
// table (and whatever else the server hands its threads); the answers it
// sends live as long as it does.
using ConnectionHandler = std::function<void(net::Socket& connection, net::Reader& reader)>;

// What a server builds after the old one has stopped: its table's size and
// the handler that holds the table.
struct Built {
  std::uint64_t entries = 0;
  ConnectionHandler handler;
};

// One server kind's slot: empty while no server of that kind runs.
class ServerSlot {
 public:
  // Stops whatever runs, builds the table, binds 127.0.0.1:port (0: any free
  // port) and starts the gate. After a failure no server runs.
  VResult<Status> start(std::uint16_t port, const std::function<Built()>& build);
  // Ends the running server, if any, once its listener is closed; connections
  // being served finish their one request.
  void stop();
  // Running only while the server's listener is alive.
  Status status() const;

 private:
  mutable std::mutex lock_;
  std::optional<Server> record_;
};

// ---- one request ------------------------------------------------------------

struct Request {
  std::string method;                // the request line's first piece, "" when none
  std::string target = "/";          // its second piece, "/" when none
  std::uint64_t declared_length = 0;  // of the last Content-Length line, 0 when none or unusable
  // False when a header line could not be read (not UTF-8, longer than
  // kMaxLine, a failed or timed-out read): the head was cut short.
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

// "414 URI Too Long", never destroyed.
const std::string& uri_too_long_answer();

// "431 Request Header Fields Too Large", never destroyed.
const std::string& head_too_large_answer();

// Reads the request line and the header lines, then gives the body its own
// deadline. Nothing when the request line cannot be read (a failure, a
// time-out, bytes that are not UTF-8): the connection is then closed without
// an answer.
// `each_header` sees every header line, ASCII letters lower-cased.
std::optional<Request> read_request(net::Reader& reader,
                                    const std::function<void(std::string_view lower_line)>& each_header = {});

// The request line split at runs of Unicode white space: method and target.
std::pair<std::string, std::string> split_request_line(std::string_view line);
// For a lower-cased header line: nothing when it is no content-length line,
// else the declared length (0 when the value is unusable).
std::optional<std::uint64_t> content_length_of(std::string_view lower_line);

// 400 Bad Request with a short JSON body, for a head no server can read.
const std::string& bad_request_answer();

// Writes the answer within kAnswerTimeLimit, however slowly the peer takes it.
// On a connection thread, what the peer does not take at once is left to the
// gate, which writes it once the handler has returned; `head` and `body`
// must live as long as the handler.
void send_answer(const net::Socket& connection, std::string_view head, std::string_view body = {});
// Writes a refusal, then reads and drops the request's unread rest for a
// while (kDrainTimeLimit) so that the peer gets the answer, not a reset.
void send_refusal(net::Socket& connection, std::string_view answer);
// Whether the server ended this thread's connection to make room (its reads
// and writes fail): what it asked is not acted on.
bool gave_way();

// The answer's head: status line, the server's own lines, Content-Length,
// Connection: close and the empty line.
std::string answer_head(int status, std::string_view reason, std::string_view own_lines, std::size_t body_size);

}  // namespace qm_vaviz::local
