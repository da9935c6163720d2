#include "core/events.hpp"

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/runtime.hpp"

namespace qm_vaviz::events {
namespace {

// Touched only on the main loop, so no lock is needed.
struct Channel {
  Sink sink;
  bool ready = false;
  std::deque<std::pair<std::string, std::string>> waiting;
};

Channel& channel() {
  static Channel instance;
  return instance;
}

void flush() {
  Channel& c = channel();
  while (c.sink && c.ready && !c.waiting.empty()) {
    auto [name, payload] = std::move(c.waiting.front());
    c.waiting.pop_front();
    c.sink(name, payload);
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
  std::vector<std::pair<std::string, std::string>> queued;
  bool drain_posted = false;
};

Mailbox& mailbox() {
  static Mailbox* instance = new Mailbox();  // never destroyed: a worker may still emit at exit
  return *instance;
}

void drain() {
  Mailbox& m = mailbox();
  std::vector<std::pair<std::string, std::string>> arrived;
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

void emit(std::string name, std::string payload_json) {
  Mailbox& m = mailbox();
  const std::lock_guard<std::mutex> held(m.lock);
  m.queued.emplace_back(std::move(name), std::move(payload_json));
  if (m.drain_posted) return;
  m.drain_posted = true;
  runtime::post_main(drain);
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
  return {[](std::string name, std::string payload) { events::emit(std::move(name), std::move(payload)); }};
}

}  // namespace qm_vaviz
