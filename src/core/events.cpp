#include "core/events.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/runtime.hpp"

namespace qm_vaviz::events {
namespace {

// An event on its way, with the share of its producer's backlog it holds.
struct Event {
  std::string name;
  std::string payload;
  Held held;
};

// Touched only on the main loop, so no lock is needed.
struct Channel {
  Sink sink;
  bool ready = false;
  std::deque<Event> waiting;
  Held* delivering = nullptr;  // the share of the event the sink is taking
};

Channel& channel() {
  static Channel instance;
  return instance;
}

void flush() {
  Channel& c = channel();
  while (c.sink && c.ready && !c.waiting.empty()) {
    Event event = std::move(c.waiting.front());
    c.waiting.pop_front();
    c.delivering = &event.held;
    c.sink(event.name, event.payload);
    c.delivering = nullptr;
    // `event` goes here: its share of the backlog is given back once the sink has taken it.
  }
}

// Events on their way to the main loop. Calls from any thread queue here, and
// one posted drain moves every queued event to the channel, so a burst of
// events wakes the main loop once instead of once each. A drain is posted
// (under the lock) only when none is pending; the drain that takes an event
// was therefore posted before the call returned, and runs before anything the
// caller posts to the main loop after it: the order of the calls is kept.
struct Mailbox {
  std::mutex lock;
  std::vector<Event> queued;
  bool drain_posted = false;
};

Mailbox& mailbox() {
  static Mailbox* instance = new Mailbox();  // never destroyed: a worker may still emit at exit
  return *instance;
}

void drain() {
  Mailbox& m = mailbox();
  std::vector<Event> arrived;
  {
    const std::lock_guard<std::mutex> held(m.lock);
    arrived.swap(m.queued);
    m.drain_posted = false;
  }
  Channel& c = channel();
  for (auto& event : arrived) c.waiting.push_back(std::move(event));
  flush();
}

}  // namespace

void emit(std::string name, std::string payload_json) { emit(std::move(name), std::move(payload_json), Held()); }

void emit(std::string name, std::string payload_json, Held held) {
  Mailbox& m = mailbox();
  const std::lock_guard<std::mutex> locked(m.lock);
  m.queued.push_back(Event{std::move(name), std::move(payload_json), std::move(held)});
  if (m.drain_posted) return;
  m.drain_posted = true;
  runtime::post_main(drain);
}

Held& Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

void Held::release() {
  if (owner_) owner_->give_back(bytes_);
  owner_.reset();
  bytes_ = 0;
}

std::shared_ptr<Backlog> Backlog::make(std::size_t limit) { return std::make_shared<Backlog>(limit); }

Held Backlog::hold(std::size_t bytes) {
  {
    const std::lock_guard<std::mutex> locked(lock_);
    waiting_ += bytes;
  }
  return Held(shared_from_this(), bytes);
}

bool Backlog::full() const {
  const std::lock_guard<std::mutex> locked(lock_);
  return waiting_ >= limit_;
}

std::size_t Backlog::waiting() const {
  const std::lock_guard<std::mutex> locked(lock_);
  return waiting_;
}

void Backlog::give_back(std::size_t bytes) {
  std::vector<std::function<void()>> ready;
  {
    const std::lock_guard<std::mutex> locked(lock_);
    waiting_ -= std::min(bytes, waiting_);
    last_taken_ = std::chrono::steady_clock::now();
    if (waiting_ < limit_) ready.swap(on_room_);
  }
  for (auto& room : ready) room();
}

void Backlog::on_room(std::function<void()> room) {
  if (!full_then(room)) room();
}

bool Backlog::full_then(const std::function<void()>& room) {
  const std::lock_guard<std::mutex> locked(lock_);
  if (waiting_ < limit_) return false;
  on_room_.push_back(room);
  return true;
}

bool Backlog::wait_for_room_while_taken(std::chrono::milliseconds patience,
                                        std::optional<std::chrono::steady_clock::time_point> give_up) {
  using Clock = std::chrono::steady_clock;
  const auto since = Clock::now();
  for (;;) {
    // A task parks here (its thread goes back to the pool) until there is
    // room, or until the patience or the exchange's time may be spent: a
    // taken event moves the patience on, so it is looked at again then.
    auto room = std::make_shared<runtime::Wakeup>();
    Clock::time_point look;
    {
      const std::lock_guard<std::mutex> locked(lock_);
      if (waiting_ < limit_) return true;
      const auto now = Clock::now();
      const auto patience_spent_at = std::max(since, last_taken_) + patience;
      if (now >= patience_spent_at || (give_up && now >= *give_up)) return false;
      look = give_up ? std::min(patience_spent_at, *give_up) : patience_spent_at;
      on_room_.push_back([room] { room->notify(); });
    }
    room->wait_until(look);
  }
}

Held take_delivery() {
  Channel& c = channel();
  if (c.delivering == nullptr) return Held();
  return std::move(*c.delivering);
}

void set_sink(Sink sink) {
  channel().sink = std::move(sink);
  flush();
}

void set_ready(bool ready) {
  channel().ready = ready;
  flush();
}

}  // namespace qm_vaviz::events

namespace qm_vaviz {

AppHandle AppHandle::page() {
  return {[](std::string name, std::string payload) { events::emit(std::move(name), std::move(payload)); },
          [](std::string name, std::string payload, events::Held held) {
            events::emit(std::move(name), std::move(payload), std::move(held));
          }};
}

void AppHandle::emit_within(std::string name, std::string payload_json, const std::shared_ptr<events::Backlog>& backlog,
                            std::size_t stands_for) const {
  events::Held held = backlog->hold(events::Backlog::share_of(name.size(), payload_json.size()) + stands_for);
  if (emit_held) {
    emit_held(std::move(name), std::move(payload_json), std::move(held));
  } else if (emit) {
    emit(std::move(name), std::move(payload_json));
  }
}

}  // namespace qm_vaviz
