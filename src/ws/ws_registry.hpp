#pragma once
// The registry of open WebSocket connections, `ws_engine::CONNS`: the page's
// connection id -> the sender of that connection's outgoing queue, plus the
// dials still running for an id (so that a close can cancel them). One mutex
// guards it, held for one map operation at a time and never across a wait.
// The commands queue, close and ask through it; the dial registers, the
// reader removes its own entry when it ends.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"
#include "http/http_engine.hpp"
#include "ws/ws_types.hpp"

namespace qm_vaviz::ws_engine {

// What the page can put on a connection: a text message, or a close without a close frame.
struct Outgoing {
  enum class Kind { Text, Close };
  Kind kind = Kind::Text;
  std::string text;
  static Outgoing text_message(std::string text) { return {Kind::Text, std::move(text)}; }
  static Outgoing close_message() { return {Kind::Close, {}}; }
};

// What the page's text messages may hold waiting for one peer that does not
// take them: a send beyond it is refused (the queue may pass it by one message).
inline constexpr std::size_t kSendQueueLimit = std::size_t{16} << 20;

// The receiving end of a connection's queue, kept by its writer.
class Outbox {
 public:
  virtual ~Outbox() = default;
  // Appends a message; never waits. A message that arrives after the
  // receiver closed is dropped.
  virtual void put(Outgoing message) = 0;
  // The text queued and not yet written has reached kSendQueueLimit.
  virtual bool full() const = 0;
  // The writer has ended: nothing queued from now on is sent.
  virtual bool receiver_closed() const = 0;
  // The queue's only sender is gone: the writer sends what is queued, then ends.
  virtual void sender_gone() = 0;
};

// The registry's sender of one queue; dropping it finishes the queue.
class Sender {
 public:
  explicit Sender(std::shared_ptr<Outbox> outbox) : outbox_(std::move(outbox)) {}
  ~Sender() {
    if (outbox_) outbox_->sender_gone();
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      if (outbox_) outbox_->sender_gone();
      outbox_ = std::move(other.outbox_);
    }
    return *this;
  }
  Outbox& outbox() const { return *outbox_; }
  const Outbox* identity() const { return outbox_.get(); }

 private:
  std::shared_ptr<Outbox> outbox_;
};

// A dial under way for an id. close() marks it cancelled and calls `abort`,
// which must not wait.
struct PendingDial {
  std::string id;
  std::atomic<bool> cancelled{false};
  std::function<void()> abort;
};

struct Registry {
  std::mutex lock;
  bool failed = false;  // a holder of the lock failed while holding it
  std::unordered_map<std::string, Sender> open;
  std::unordered_multimap<std::string, std::shared_ptr<PendingDial>> dialing;
};

// CONNS: created empty on first use, never destroyed.
Registry& conns();

// The commands' operations.
VResult<Unit> queue(std::string_view id, Outgoing message);
VResult<Unit> close(std::string_view id);
bool is_open(std::string_view id);

// The dial's part: a running dial is known from begin_dial until end_dial;
// adopt() registers the connection unless the dial was cancelled meanwhile.
void begin_dial(const std::shared_ptr<PendingDial>& dial);
void end_dial(const std::shared_ptr<PendingDial>& dial);
VResult<Unit> adopt(const std::shared_ptr<PendingDial>& dial, Sender sender);
// The reader's removal of its own entry; an entry of a later connection stays.
void forget(std::string_view id, const Outbox* own);

// "vaviz-ws" with the event's JSON, when there is an application to tell.
void emit(const std::optional<AppHandle>& app, const WsEvent& event);
// An event of a connection's reader, holding its share of the connection's backlog.
void emit(const std::optional<AppHandle>& app, const WsEvent& event, const std::shared_ptr<events::Backlog>& backlog);

inline constexpr std::string_view kPoisoned = "connection registry poisoned";
inline constexpr std::string_view kCancelled = "WebSocket connect cancelled";

// For tests: puts the registry into its failed state, or takes it out again.
void set_registry_failed_for_tests(bool failed);

}  // namespace qm_vaviz::ws_engine
