#pragma once
// Events to the page. emit() may be called from any thread; the events reach
// the sink on the main loop in the order of the calls.
//
// A producer that can outrun the page (a WebSocket peer, a streamed answer)
// holds a share of its Backlog with each event; the share is given back once
// the sink has taken the event. While its backlog is full, the producer stops
// reading from its peer, so what waits for the page stays bounded.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qm_vaviz::events {

// Receives one event on the main loop: its name and its payload as JSON text.
using Sink = std::function<void(const std::string& name, const std::string& payload_json)>;

class Backlog;

// A share of a backlog, given back when it is dropped. Empty: none.
class Held {
 public:
  Held() = default;
  Held(std::shared_ptr<Backlog> owner, std::size_t bytes) : owner_(std::move(owner)), bytes_(bytes) {}
  Held(Held&& other) noexcept : owner_(std::move(other.owner_)), bytes_(other.bytes_) { other.bytes_ = 0; }
  Held& operator=(Held&& other) noexcept;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { release(); }
  void release();
  // The share's size.
  std::size_t bytes() const { return bytes_; }

 private:
  std::shared_ptr<Backlog> owner_;
  std::size_t bytes_ = 0;
};

// The bytes one producer has emitted that the page has not taken yet.
class Backlog : public std::enable_shared_from_this<Backlog> {
 public:
  // What one connection or stream may have waiting for the page.
  static constexpr std::size_t kDefaultLimit = std::size_t{4} << 20;

  // What an event holds beyond its name and payload text: its record, the
  // blocks of its strings and its places in the queues on the way to the page.
  // A stream of tiny events (a token of one byte, a piece of a binary body
  // reported as a line of JSON) holds mostly this.
  static constexpr std::size_t kEventCost = 256;
  // The share of an event: all it holds while it waits.
  static constexpr std::size_t share_of(std::size_t name_bytes, std::size_t payload_bytes) {
    return name_bytes + payload_bytes + kEventCost;
  }

  static std::shared_ptr<Backlog> make(std::size_t limit = kDefaultLimit);
  explicit Backlog(std::size_t limit) : limit_(limit) {}

  // A share for an event of `bytes`; the backlog may go beyond its limit by one event.
  Held hold(std::size_t bytes);
  bool full() const;
  std::size_t waiting() const;
  // Calls `room` once when the backlog is below its limit: at once (on this
  // thread) if it is now, else on the thread that gives the share back.
  void on_room(std::function<void()> room);
  // Whether the backlog is full; when it is, `room` is called once there is
  // room, on the thread that gives the share back.
  bool full_then(const std::function<void()>& room);
  // Waits until the backlog is below its limit, or `give_up` has come, or the
  // page has taken nothing for `patience`: a page that keeps taking is waited
  // for, one that has fallen behind is not. A task parks meanwhile and holds
  // no thread; it is woken when a share comes back or one of those moments
  // comes, never to look in between. Answers whether there is room.
  bool wait_for_room_while_taken(std::chrono::milliseconds patience,
                                 std::optional<std::chrono::steady_clock::time_point> give_up);

 private:
  friend class Held;
  void give_back(std::size_t bytes);

  const std::size_t limit_;
  mutable std::mutex lock_;
  std::size_t waiting_ = 0;
  std::chrono::steady_clock::time_point last_taken_ = std::chrono::steady_clock::now();
  std::vector<std::function<void()>> on_room_;
};

void emit(std::string name, std::string payload_json);
// The event holds `held` until the sink has taken it.
void emit(std::string name, std::string payload_json, Held held);

// Called by a sink while it takes an event: the event's share of its
// producer's backlog, which the sink gives back when the event has really
// arrived (the page has run it) instead of when the sink returns.
Held take_delivery();

// Installs the receiver. Events emitted before a sink is ready wait in a queue;
// set_ready(true) delivers them in order.
void set_sink(Sink sink);
void set_ready(bool ready);

}  // namespace qm_vaviz::events

namespace qm_vaviz {

// The application as the code that reports to it sees it: where its events go.
struct AppHandle {
  std::function<void(std::string name, std::string payload_json)> emit;
  // Where an event that holds a share of its producer's backlog goes; when
  // unset, such events go to `emit` and give their share back at once.
  std::function<void(std::string name, std::string payload_json, events::Held held)> emit_held = {};
  // The running app: events reach the page through events::emit.
  static AppHandle page();

  // Emits an event of a producer with a backlog; its share is all the event
  // holds (Backlog::share_of) and `stands_for` more: the bytes its producer
  // read from its peer to make it, for a producer that reads no more while
  // the page has not taken them.
  void emit_within(std::string name, std::string payload_json, const std::shared_ptr<events::Backlog>& backlog,
                   std::size_t stands_for = 0) const;
};

}  // namespace qm_vaviz
