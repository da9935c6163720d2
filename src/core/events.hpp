#pragma once
// Events to the page. emit() may be called from any thread; the events reach
// the sink on the main loop in the order of the calls.

#include <functional>
#include <string>

namespace qm_vaviz::events {

// Receives one event on the main loop: its name and its payload as JSON text.
using Sink = std::function<void(const std::string& name, const std::string& payload_json)>;

void emit(std::string name, std::string payload_json);

// Installs the receiver. Events emitted before a sink is ready wait in a queue;
// set_ready(true) delivers them in order.
void set_sink(Sink sink);
void set_ready(bool ready);

}  // namespace qm_vaviz::events

namespace qm_vaviz {

// The application as the code that reports to it sees it: where its events go.
struct AppHandle {
  std::function<void(std::string name, std::string payload_json)> emit;
  // The running app: events reach the page through events::emit.
  static AppHandle page();
};

}  // namespace qm_vaviz
