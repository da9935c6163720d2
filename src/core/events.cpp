#include "core/events.hpp"

#include <deque>
#include <utility>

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

}  // namespace

void emit(std::string name, std::string payload_json) {
  runtime::post_main([name = std::move(name), payload = std::move(payload_json)]() mutable {
    channel().waiting.emplace_back(std::move(name), std::move(payload));
    flush();
  });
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
