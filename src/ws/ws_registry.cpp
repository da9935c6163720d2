/*
 * Keeps one process-wide table of open connections and running dials, and changes it under a
 * single mutex. A dial is entered by begin_dial and leaves through adopt, which either stores its
 * sender under the id or refuses it, and calls end_dial in both cases. From then on queue and
 * close reach the connection's writer through the stored Outbox, until close or forget erases the
 * entry. An exception inside under_lock sets the failed flag; queue, close and adopt then return
 * the poisoned error, and is_open answers false.
 */
#include "ws/ws_registry.hpp"

#include <vector>

namespace qm_vaviz::ws_engine {
namespace {

VavizError not_connected(std::string_view id) {
  return VavizError::http("WebSocket \"" + std::string(id) + "\" is not connected");
}

VavizError queue_full(std::string_view id) {
  return VavizError::http("WebSocket \"" + std::string(id) + "\" has too much waiting to be sent (" +
                          std::to_string(kSendQueueLimit >> 20) +
                          " MiB the peer has not taken yet); the message was not sent, try again once the peer reads");
}

VavizError poisoned() { return VavizError::http(std::string(kPoisoned)); }

// Runs one change of the registry under its lock; a change that throws leaves
// the registry in its failed state, which every later operation reports.
template <class Change>
auto under_lock(Registry& r, Change&& change) -> decltype(change()) {
  // The guard sits outside the try, so the failed flag is still written with the lock held.
  std::lock_guard guard(r.lock);
  try {
    return change();
  } catch (...) {
    r.failed = true;
    return decltype(change())(err(poisoned()));
  }
}

}  // namespace

Registry& conns() {
  static auto* instance = new Registry();  // never destroyed: tasks may outlive static destruction
  return *instance;
}

VResult<Unit> queue(std::string_view id, Outgoing message) {
  Registry& r = conns();
  return under_lock(r, [&]() -> VResult<Unit> {
    if (r.failed) return err(poisoned());
    const auto entry = r.open.find(std::string(id));
    if (entry == r.open.end()) return err(not_connected(id));
    // put drops a message once the receiver has closed, so without this test the caller would be
    // told that a lost message was queued.
    if (entry->second.outbox().receiver_closed()) {
      return err(VavizError::http("WebSocket \"" + std::string(id) + "\" is closing"));
    }
    if (message.kind == Outgoing::Kind::Text && entry->second.outbox().full()) return err(queue_full(id));
    entry->second.outbox().put(std::move(message));
    return Unit{};
  });
}

VResult<Unit> close(std::string_view id) {
  Registry& r = conns();
  // The callbacks are copied under the lock and run after it is released. The mutex is not
  // recursive, so an abort that led to end_dial or adopt on this thread would deadlock inside it.
  std::vector<std::function<void()>> aborts;
  VResult<Unit> result = under_lock(r, [&]() -> VResult<Unit> {
    if (r.failed) return err(poisoned());
    const std::string key(id);
    auto [first, last] = r.dialing.equal_range(key);
    for (auto it = first; it != last; ++it) {
      // Set under the same lock in which adopt reads it: either adopt sees the flag and refuses,
      // or it came first and the open entry is found below.
      it->second->cancelled = true;
      aborts.push_back(it->second->abort);
    }
    const auto entry = r.open.find(key);
    if (entry == r.open.end()) {
      if (!aborts.empty()) return Unit{};  // the dial was what there was to close
      return err(not_connected(id));
    }
    // The entry is erased even when its writer has already ended; that case only turns the result
    // into an error.
    VResult<Unit> queued = Unit{};
    if (entry->second.outbox().receiver_closed()) {
      queued = err(VavizError::http("WebSocket \"" + key + "\" is closing"));
    } else {
      entry->second.outbox().put(Outgoing::close_message());
    }
    r.open.erase(entry);  // drops the sender: the writer ends after the close message
    return queued;
  });
  for (const auto& abort : aborts) {
    if (abort) abort();
  }
  return result;
}

bool is_open(std::string_view id) {
  Registry& r = conns();
  std::lock_guard guard(r.lock);
  return !r.failed && r.open.contains(std::string(id));
}

void begin_dial(const std::shared_ptr<PendingDial>& dial) {
  Registry& r = conns();
  (void)under_lock(r, [&]() -> VResult<Unit> {
    if (!r.failed) r.dialing.emplace(dial->id, dial);
    return Unit{};
  });
}

void end_dial(const std::shared_ptr<PendingDial>& dial) {
  Registry& r = conns();
  std::lock_guard guard(r.lock);
  auto [first, last] = r.dialing.equal_range(dial->id);
  for (auto it = first; it != last; ++it) {
    // Dials may share an id, so the pointer decides which one goes. A dial that is no longer
    // listed is ignored, which makes a second call harmless.
    if (it->second == dial) {
      r.dialing.erase(it);
      return;
    }
  }
}

VResult<Unit> adopt(const std::shared_ptr<PendingDial>& dial, Sender sender) {
  Registry& r = conns();
  // A refused sender is dropped after the lock is released.
  std::optional<Sender> refused;
  VResult<Unit> result = under_lock(r, [&]() -> VResult<Unit> {
    if (r.failed) {
      refused.emplace(std::move(sender));
      return err(poisoned());
    }
    if (dial->cancelled) {
      refused.emplace(std::move(sender));
      return err(VavizError::http(std::string(kCancelled)));
    }
    r.open.insert_or_assign(dial->id, std::move(sender));  // a replaced sender is dropped here
    return Unit{};
  });
  // end_dial takes the lock itself, so it has to run after under_lock has returned.
  end_dial(dial);
  return result;
}

void forget(std::string_view id, const Outbox* own) {
  Registry& r = conns();
  std::lock_guard guard(r.lock);
  if (r.failed) return;
  const auto entry = r.open.find(std::string(id));
  if (entry != r.open.end() && entry->second.identity() == own) r.open.erase(entry);
}

void emit(const std::optional<AppHandle>& app, const WsEvent& event) {
  if (app && app->emit) app->emit("vaviz-ws", codec::write(event));
}

void emit(const std::optional<AppHandle>& app, const WsEvent& event, const std::shared_ptr<events::Backlog>& backlog) {
  if (app) app->emit_within("vaviz-ws", codec::write(event), backlog);
}

void set_registry_failed_for_tests(bool failed) {
  Registry& r = conns();
  std::lock_guard guard(r.lock);
  r.failed = failed;
}

}  // namespace qm_vaviz::ws_engine
