#include "shell/bridge_host.hpp"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "core/app_info.hpp"
#include "core/events.hpp"
#include "platform/crypto.hpp"
#include "platform/memory.hpp"
#include "platform/runtime.hpp"
#include "shell/bridge_message.hpp"

namespace qm_vaviz::bridge_host {
namespace {

using commands::Reply;

std::string random_key() { return crypto::hex_encode(crypto::random_bytes(24).view()); }

void refuse(const window::Reply& reply, const bridge::Refusal& refusal) {
  if (refusal.from_outside) {
    std::fprintf(stderr, "qm-vaviz: refused a bridge message from outside the embedded page\n");
  }
  reply(false, refusal.text);
}

// Freed memory is kept while large work comes in bursts (saving the whole
// document, a big response), so that the next piece of it finds its pages
// ready; once none has come for a while, it goes back to the system.
constexpr std::size_t kLargeWork = std::size_t{1} << 20;
constexpr std::chrono::milliseconds kQuiet{10000};

struct QuietWatch {
  std::chrono::steady_clock::time_point last;  // the latest large message or answer
  bool armed = false;
};

QuietWatch& quiet_watch() {
  static QuietWatch watch;  // main thread only
  return watch;
}

void give_back_when_quiet(std::chrono::milliseconds wait) {
  runtime::post_main_after(static_cast<unsigned>(wait.count()), [] {
    QuietWatch& watch = quiet_watch();
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - watch.last);
    if (quiet < kQuiet) return give_back_when_quiet(kQuiet - quiet);
    watch.armed = false;
    memory::give_back_freed();
  });
}

void note_work(std::size_t size) {
  if (size < kLargeWork) return;
  QuietWatch& watch = quiet_watch();
  watch.last = std::chrono::steady_clock::now();
  if (watch.armed) return;
  watch.armed = true;
  give_back_when_quiet(kQuiet);
}

// WebKit takes only UTF-8 text: an error text it cannot read would reach the
// page as a success, so every answer is made deliverable first.
commands::Answer answer_through(window::Reply reply) {
  return [reply = std::move(reply)](Reply answer) {
    answer = commands::deliverable(std::move(answer));
    reply(answer.ok, answer.text);
    note_work(answer.text.size());
    // WebKit holds its own copy now; a large answer's buffer goes back to the system.
    memory::release(std::move(answer.text));
  };
}

// What hands an event to the page's listeners: its name and its payload's JSON
// text come as the arguments `name` and `payload`.
constexpr const char* kEmitBody = "window.__PLORVEX__ && window.__PLORVEX__.__emit(name, JSON.parse(payload));";

}  // namespace

bool is_page(const std::string& uri) {
  const std::string_view origin = app_info::kPageOrigin;
  return std::string_view(uri).substr(0, origin.size()) == origin;
}

Host::Host(commands::Shell& shell, shell_ops::OpTable ops, View view)
    : shell_(shell), ops_(std::move(ops)), view_(std::move(view)), key_(random_key()) {
  events::set_sink([this](const std::string& name, const std::string& payload) { deliver(name, payload); });
}

Host::~Host() { events::set_sink({}); }

void Host::prepare(window::Setup& setup, std::string page_half, std::string relay) const {
  if (const std::size_t at = relay.find(kKeyMarker); at != std::string::npos) {
    relay.replace(at, std::string_view(kKeyMarker).size(), key_);
  }
  // Both halves go into the top frame only, at document start.
  setup.scripts.push_back({std::move(page_half), ""});
  setup.scripts.push_back({std::move(relay), kWorld});
  setup.handler = kHandler;
  setup.handler_world = kWorld;
}

void Host::on_message(const window::Message& message, window::Reply reply) {
  note_work(message.text.size());
  Result<bridge::Call, bridge::Refusal> decoded = bridge::decode(message.text, key_, is_page(message.page_uri));
  if (!decoded) return refuse(reply, decoded.error());
  bridge::Call& call = decoded.value();
  commands::Answer answer = answer_through(std::move(reply));
  if (call.kind == bridge::Call::Kind::Invoke) {
    if (!commands::dispatch(commands::table(), shell_, call.name, std::move(call.args), answer)) {
      answer(Reply::fail(commands::not_found_text(call.name)));
    }
  } else if (call.name == "bridge.ready") {
    events::set_ready(true);
    answer(Reply::null());
  } else {
    shell_ops::run(ops_, call.name, call.args, answer);
  }
}

void Host::on_load_started() { events::set_ready(false); }

bool Host::page_listens(const std::string& name) const {
  return is_page(view_.shown_uri()) && shell_ops::has_listener(name);
}

void Host::deliver(const std::string& name, const std::string& payload) {
  if (!page_listens(name)) return;
  // The event counts as taken once the page has run its listeners, so a page that falls behind slows its producers.
  auto share = std::make_shared<events::Held>(events::take_delivery());
  view_.call_function(kEmitBody, {{"name", name}, {"payload", payload}}, [share] { share->release(); });
}

}  // namespace qm_vaviz::bridge_host
