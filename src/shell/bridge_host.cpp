#include "shell/bridge_host.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <string_view>
#include <utility>

#include "core/app_info.hpp"
#include "core/events.hpp"
#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/json_text.hpp"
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

}  // namespace

std::vector<std::size_t> piece_ends(std::string_view text, std::size_t most) {
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.size(), at + most);
    // A piece never ends inside a character: its continuation bytes go with it.
    while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    ends.push_back(end);
    at = end;
  }
  return ends;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view t, std::size_t at) {
  while (at < t.size() && is_space(t[at])) ++at;
  return at;
}

// Where the string literal at `at` ends (past its closing quote), or npos.
std::size_t skip_string(std::string_view t, std::size_t at) {
  for (std::size_t i = at + 1; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Where the value at `at` ends, or npos; nested values are stepped over, not read.
std::size_t skip_value(std::string_view t, std::size_t at) {
  if (at >= t.size()) return std::string_view::npos;
  if (t[at] == '"') return skip_string(t, at);
  if (t[at] != '{' && t[at] != '[') {
    while (at < t.size() && t[at] != ',' && t[at] != '}' && t[at] != ']' && !is_space(t[at])) ++at;
    return at;
  }
  int depth = 0;
  for (std::size_t i = at; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      i = skip_string(t, i);
      if (i == std::string_view::npos) return i;
      --i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

namespace {

// The JSON text [answer, keys] that leads a lifted answer.
std::string lifted_head(std::string_view answer, std::string_view keys) {
  std::string head;
  head.reserve(answer.size() + keys.size() + 5);
  head.append("[").append(answer).append(",[").append(keys).append("]]");
  return head;
}

}  // namespace

std::optional<Lifted> lift_long_strings(std::string_view t, std::size_t longer_than) {
  std::size_t at = skip_space(t, 0);
  if (at >= t.size() || t[at] != '{') return std::nullopt;
  Lifted lifted;
  std::string keys;
  std::size_t copied = 0;  // what of `t` is in the head already
  for (at = skip_space(t, at + 1); at < t.size() && t[at] != '}';) {
    if (t[at] != '"') return std::nullopt;
    const std::size_t key_end = skip_string(t, at);
    if (key_end == std::string_view::npos) return std::nullopt;
    const std::string_view key = t.substr(at, key_end - at);
    at = skip_space(t, key_end);
    if (at >= t.size() || t[at] != ':') return std::nullopt;
    const std::size_t value = skip_space(t, at + 1);
    const std::size_t end = skip_value(t, value);
    if (end == std::string_view::npos) return std::nullopt;
    if (t[value] == '"' && end - value > longer_than) {
      // The codec's reader appends unescaped runs whole.
      codec::Read<codec::Node> text = codec::parse_text(t.substr(value, end - value));
      if (!text || text.value().kind != codec::Node::Kind::String) return std::nullopt;
      lifted.head.append(t.substr(copied, value - copied)).append("null");
      copied = end;
      lifted.values.push_back(std::move(text.value().text));
      keys.append(keys.empty() ? "" : ",").append(key);
    }
    at = skip_space(t, end);
    if (at < t.size() && t[at] == ',') at = skip_space(t, at + 1);
  }
  if (at >= t.size() || lifted.values.empty()) return std::nullopt;
  lifted.head = lifted_head(lifted.head.append(t.substr(copied)), keys);
  return lifted;
}

Lifted lifted_answer(commands::Reply&& answer) {
  Lifted lifted;
  std::string keys;
  for (codec::LiftedMember& member : answer.lifted) {
    keys.append(keys.empty() ? "" : ",").append(member.key);
    lifted.values.push_back(std::move(member.text));
  }
  lifted.head = lifted_head(answer.text, keys);
  return lifted;
}

std::size_t written_length(const commands::Reply& answer) {
  std::size_t length = answer.text.size();
  for (const codec::LiftedMember& member : answer.lifted) length += member.written - 4;  // its null gives way
  return length;
}

std::string HeldAnswers::hold(std::vector<std::string> texts) {
  const std::string token = crypto::hex_encode(crypto::random_bytes(16).view());
  Held held{std::move(texts), {}, 0};
  std::string counts;
  for (std::size_t i = 0; i < held.texts.size(); ++i) {
    std::size_t from = 0;
    const std::vector<std::size_t> ends = piece_ends(held.texts[i], kPieceBytes);
    for (const std::size_t end : ends) {
      held.pieces.push_back({i, from, end});
      from = end;
    }
    counts.append(i == 0 ? "" : ",").append(std::to_string(ends.size()));
  }
  held_.insert_or_assign(token, std::move(held));
  return std::string(1, kHeldMark) + token + ":" + counts;
}

std::optional<std::string> HeldAnswers::take(const std::string& token, std::size_t piece) {
  const auto it = held_.find(token);
  // Pieces are taken one after another, each once.
  if (it == held_.end() || piece != it->second.taken) return std::nullopt;
  Held& held = it->second;
  const Piece& p = held.pieces[piece];
  std::string out = held.texts[p.text].substr(p.from, p.to - p.from);
  if (++held.taken == held.pieces.size()) {
    for (std::string& text : held.texts) memory::release(std::move(text));
    held_.erase(it);
  }
  return out;
}

void HeldAnswers::drop_all() { held_.clear(); }

namespace {

// WebKit takes only UTF-8 text: an error text it cannot read would reach the
// page as a success, so every answer is made deliverable first. A large
// answer is held and the page is told how to fetch it in pieces.
commands::Answer answer_through(window::Reply reply, std::shared_ptr<HeldAnswers> held, std::function<void()> events_first) {
  return [reply = std::move(reply), held = std::move(held), events_first = std::move(events_first)](Reply answer) {
    events_first();
    answer = commands::deliverable(std::move(answer));
    if (!answer.lifted.empty()) {
      // Lifted as it was written: held as lift_long_strings would have left the whole text.
      const std::size_t length = written_length(answer);
      note_work(length);
      if (length > kPieceBytes) {
        Lifted lifted = lifted_answer(std::move(answer));
        lifted.values.insert(lifted.values.begin(), std::move(lifted.head));
        return reply(true, held->hold(std::move(lifted.values)));
      }
      answer = commands::joined(std::move(answer));
    }
    note_work(answer.text.size());
    if (answer.ok && answer.text.size() > kPieceBytes) {
      std::optional<Lifted> lifted = lift_long_strings(answer.text, kLiftBytes);
      if (!lifted) return reply(true, held->hold({std::move(answer.text)}));
      memory::release(std::move(answer.text));
      lifted->values.insert(lifted->values.begin(), std::move(lifted->head));
      return reply(true, held->hold(std::move(lifted->values)));
    }
    reply(answer.ok, answer.text);
    // WebKit holds its own copy now; a large answer's buffer goes back to the system.
    memory::release(std::move(answer.text));
  };
}

// What hands events to the page's listeners: their names and their payloads
// come as the arguments `names` and `payloads`, each the JSON text of a list.
constexpr const char* kEmitBody =
    "const n = JSON.parse(names), p = JSON.parse(payloads);"
    " for (let i = 0; i < n.length; i++) window.__PLORVEX__ && window.__PLORVEX__.__emit(n[i], p[i]);";

}  // namespace

bool is_page(const std::string& uri) {
  const std::string_view origin = app_info::kPageOrigin;
  return std::string_view(uri).substr(0, origin.size()) == origin;
}

// One call into the page at a time: the events that come meanwhile wait and go
// together in the next, since each call costs the page far more than the
// payload it carries (a streamed body brings some 800 events a second). A call
// carries at most kDeliveryBytes of payloads (and always at least one event):
// a body served at full speed would otherwise reach the page as one call of
// many megabytes, held in one task.
struct Host::Delivery {
  // The events of one call into the page, each list as JSON text without its closing bracket.
  struct Batch {
    std::string names;
    std::string payloads;
    // The events count as taken once the page has run their listeners, so a page that falls behind slows its producers.
    std::vector<events::Held> shares;
  };

  std::function<void(const std::string&, const window::Arguments&, std::function<void()>)> call;
  int calling = 0;  // calls the page has not finished
  std::deque<Batch> waiting;

  void add(const std::string& name, const std::string& payload, events::Held share) {
    if (waiting.empty() || waiting.back().payloads.size() + payload.size() > kDeliveryBytes) waiting.emplace_back();
    Batch& batch = waiting.back();
    batch.names.append(batch.names.empty() ? "[" : ",").append(json_text(Json(name)));
    batch.payloads.append(batch.payloads.empty() ? "[" : ",").append(payload);
    batch.shares.push_back(std::move(share));
  }

  void drop() { waiting.clear(); }

  // Hands the page the first batch that waits; the next goes once the page has run its listeners.
  static void send_next(const std::shared_ptr<Delivery>& self) {
    if (self->waiting.empty()) return;
    ++self->calling;
    Batch batch = std::move(self->waiting.front());
    self->waiting.pop_front();
    auto taken = std::make_shared<std::vector<events::Held>>(std::move(batch.shares));
    window::Arguments args{{"names", std::move(batch.names) + "]"}, {"payloads", std::move(batch.payloads) + "]"}};
    self->call(kEmitBody, args, [self, taken] {
      taken->clear();
      if (--self->calling == 0) send_next(self);
    });
  }

  // Sends everything that waits, whether or not a call is still in the page:
  // an answer must not overtake the events that came before it. The page runs
  // the calls in the order they were made, each a task of its own.
  static void send_all(const std::shared_ptr<Delivery>& self) {
    while (!self->waiting.empty()) send_next(self);
  }
};

Host::Host(commands::Shell& shell, shell_ops::OpTable ops, View view)
    : shell_(shell),
      ops_(std::move(ops)),
      view_(std::move(view)),
      key_(random_key()),
      held_(std::make_shared<HeldAnswers>()),
      delivery_(std::make_shared<Delivery>()) {
  delivery_->call = view_.call_function;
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

// Every message is answered once, even when the code that reads or serves it throws.
void Host::on_message(const window::Message& message, window::Reply reply) {
  auto replied = std::make_shared<bool>(false);
  window::Reply once = [reply = std::move(reply), replied](bool ok, const std::string& text) {
    if (std::exchange(*replied, true)) return;
    reply(ok, text);
  };
  try {
    serve_message(message, once);
  } catch (...) {
    once(false, commands::internal_failure(std::current_exception()).text);
  }
}

void Host::serve_message(const window::Message& message, const window::Reply& reply) {
  note_work(message.text.size());
  Result<bridge::Call, bridge::Refusal> decoded = bridge::decode(message.text, key_, is_page(message.page_uri));
  if (!decoded) return refuse(reply, decoded.error());
  bridge::Call& call = decoded.value();
  if (call.kind == bridge::Call::Kind::Op && call.name == kPieceOp) return answer_piece(call.args, reply);
  commands::Answer answer = answer_through(reply, held_, [delivery = delivery_] { Delivery::send_all(delivery); });
  if (call.kind == bridge::Call::Kind::Invoke) {
    if (!commands::dispatch(commands::table(), shell_, call.name, std::move(call.args), answer)) {
      answer(Reply::fail(commands::not_found_text(call.name)));
    }
  } else if (call.name == "bridge.ready") {
    events::set_ready(true);
    answer(Reply::null());
  } else {
    // The shell operations take a few small arguments, as a parsed value.
    shell_ops::run(ops_, call.name, codec::to_value(std::move(call.args)), answer);
  }
}

// A piece goes out as it stands: it is part of an answer already made deliverable.
void Host::answer_piece(codec::Node& args, const window::Reply& reply) {
  const bool object = args.kind == codec::Node::Kind::Object;
  const codec::Node* of = object ? codec::find_member(args, "of") : nullptr;
  const codec::Node* at = object ? codec::find_member(args, "at") : nullptr;
  std::optional<std::string> piece;
  if (of != nullptr && of->kind == codec::Node::Kind::String && at != nullptr && at->kind == codec::Node::Kind::Uint) {
    piece = held_->take(of->text, at->unsigned_integer);
  }
  if (!piece) return reply(false, kNoPieceText);
  if (piece->find('\0') != std::string::npos) return reply(true, *piece);
  reply(false, std::string(1, kPieceTextMark).append(*piece));
}

void Host::on_load_started() {
  events::set_ready(false);
  // The page that listened, had events to come and was to fetch these answers is gone.
  shell_ops::drop_listeners();
  delivery_->drop();
  held_->drop_all();
}

bool Host::page_listens(const std::string& name) const {
  return is_page(view_.shown_uri()) && shell_ops::has_listener(name);
}

void Host::deliver(const std::string& name, const std::string& payload) {
  if (!page_listens(name)) return;
  delivery_->add(name, payload, events::take_delivery());
  if (delivery_->calling == 0) Delivery::send_next(delivery_);
}

}  // namespace qm_vaviz::bridge_host
