// Every transfer is driven on the process's one event loop (platform/io_loop):
// curl's multi socket interface on Asio, the way curl's own Asio example does
// it. A lane is one curl multi handle on a strand of the loop; the sockets
// curl asks about are watched as Asio descriptors and its timer is a
// steady_timer, so a transfer that waits on a silent server, or on a reader
// that does not keep up, costs a socket and a parked task, no thread. What a
// transfer asks beyond curl's own driving (its looks: a per-read time-out, a
// caller's stop) are timers of its lane, and a paused transfer goes on there
// when its reader has room again.
//
// A send started on a thread of the loop itself (from inside a transfer's
// callback, which must never wait, or from any other handler) cannot park:
// waiting there for a lane would hold one of the few threads that drive every
// lane, and from inside a lane's callback its own lane could never run again.
// Such a send is driven to its end right there, on a multi handle of its own,
// with every limit of its own kept; only the lane it was started from waits
// for it.

#include <poll.h>

#include <utility>  // before Asio: its awaitable header needs it under C++20

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/http_client_detail.hpp"
#include "platform/io_loop.hpp"
#include "platform/process.hpp"
#include "platform/runtime.hpp"

namespace qm_vaviz::http_client {

namespace net = boost::asio;
using Strand = net::strand<net::io_context::executor_type>;

class Lane;

// A transfer handed to a lane, which notifies `done` once, when it has ended.
// Past the hand-over, all but `done` is the lane's (its strand's).
struct Drive::Handed {
  CURL* easy = nullptr;
  CURLcode result = CURLE_OK;
  runtime::Wakeup done;
  Drive::Look look;
  std::atomic<Lane*> lane{nullptr};  // the one driving it, for a resume from any thread
  bool running = false;              // in the lane's multi handle
  bool paused = false;               // a write callback paused it
  std::optional<net::steady_timer> look_timer;  // its next look

  // Driven on a loop thread instead (see the top of this file).
  std::mutex inline_lock;
  CURLM* inline_multi = nullptr;  // while it runs there
  std::atomic<bool> resume_asked{false};
};

namespace {

using detail::Clock;

// The readiness of a socket as curl's socket action takes it.
int readiness(short revents) {
  return (revents & POLLIN ? CURL_CSELECT_IN : 0) | (revents & POLLOUT ? CURL_CSELECT_OUT : 0) |
         (revents & (POLLERR | POLLHUP) ? CURL_CSELECT_ERR : 0);
}

// What curl wants of a socket, as poll(2) flags.
short poll_events(int wanted) {
  return static_cast<short>((wanted & CURL_POLL_IN ? POLLIN : 0) | (wanted & CURL_POLL_OUT ? POLLOUT : 0));
}

// The socket's readiness right now, without waiting.
short ready_now(curl_socket_t socket, short events) {
  pollfd one{socket, events, 0};
  if (::poll(&one, 1, 0) <= 0) return 0;
  return one.revents;
}

}  // namespace

// One curl multi handle on a strand of the loop. Every call into the multi
// handle, and so every callback of its transfers, runs on that strand.
class Lane {
 public:
  using Handed = Drive::Handed;

  Lane() : strand_(net::make_strand(io_loop::context())), timer_(strand_) {
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return;
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }

  bool usable() const { return multi_ != nullptr; }

  void hand(std::shared_ptr<Handed> transfer) {
    net::post(strand_, [this, transfer = std::move(transfer)]() mutable { add(std::move(transfer)); });
  }
  void resume(std::shared_ptr<Handed> transfer) {
    net::post(strand_, [this, transfer = std::move(transfer)] { go_on(transfer); });
  }

 private:
  // A socket curl asked about: an Asio descriptor on the socket (released,
  // never closed, when curl lets it go: curl closes its sockets itself).
  struct Watch {
    Watch(net::io_context& io, curl_socket_t fd) : socket(fd), descriptor(io) {
      boost::system::error_code ec;
      descriptor.assign(fd, ec);
      watched = !ec;
    }
    curl_socket_t socket;
    net::posix::stream_descriptor descriptor;
    bool watched = false;     // the loop's poller has it
    int wanted = 0;           // CURL_POLL_IN and CURL_POLL_OUT
    bool reading = false;     // a wait for reading is pending
    bool writing = false;     // a wait for writing is pending
    bool nudged = false;      // an action is posted because it was ready already
    bool removed = false;     // curl let it go
  };
  using WatchPtr = std::shared_ptr<Watch>;

  static int on_socket(CURL*, curl_socket_t socket, int what, void* self, void* assigned) {
    auto& me = *static_cast<Lane*>(self);
    auto* held = static_cast<WatchPtr*>(assigned);
    if (what == CURL_POLL_REMOVE) {
      if (held != nullptr) {
        Watch& watch = **held;
        watch.removed = true;
        if (watch.watched) (void)watch.descriptor.release();  // its waits end as aborted
        curl_multi_assign(me.multi_, socket, nullptr);
        delete held;
      }
      return 0;
    }
    if (held == nullptr) {
      held = new WatchPtr(std::make_shared<Watch>(io_loop::context(), socket));
      curl_multi_assign(me.multi_, socket, held);
    }
    (*held)->wanted = what;
    me.arm(*held);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* self) {
    static_cast<Lane*>(self)->set_timer(timeout_ms);
    return 0;
  }

  void set_timer(long timeout_ms) {
    if (timeout_ms < 0) {
      timer_.cancel();
      return;
    }
    timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    timer_.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  // One direction's wait on the poller, unless one is set already: when the
  // socket is ready that way and curl still wants it, curl hears of it.
  void wait_for(const WatchPtr& watch, bool Watch::*waiting, net::posix::descriptor_base::wait_type direction,
                int wanted, int action) {
    if ((*watch).*waiting) return;
    (*watch).*waiting = true;
    watch->descriptor.async_wait(direction, net::bind_executor(strand_, [this, watch, waiting, wanted, action](
                                                                            const boost::system::error_code& ec) {
      (*watch).*waiting = false;
      if (ec || watch->removed) return;
      if (watch->wanted & wanted) act(watch->socket, action);
      arm(watch);
    }));
  }

  // Waits for what curl wants of the socket. The poller reports edges, and
  // curl wants to hear of a socket as long as it is ready: a socket that is
  // ready already when its wait is set gets its action posted at once.
  void arm(const WatchPtr& watch) {
    if (watch->removed || watch->wanted == 0) return;
    const bool in = (watch->wanted & CURL_POLL_IN) != 0;
    const bool out = (watch->wanted & CURL_POLL_OUT) != 0;
    if (watch->watched) {
      if (in) wait_for(watch, &Watch::reading, net::posix::descriptor_base::wait_read, CURL_POLL_IN, CURL_CSELECT_IN);
      if (out) wait_for(watch, &Watch::writing, net::posix::descriptor_base::wait_write, CURL_POLL_OUT, CURL_CSELECT_OUT);
    }
    if (watch->nudged) return;
    const short ready = ready_now(watch->socket, poll_events(watch->wanted));
    if (ready == 0) {
      // A socket the poller cannot take is looked at again shortly.
      if (!watch->watched) nudge_later(watch);
      return;
    }
    watch->nudged = true;
    net::post(strand_, [this, watch, flags = readiness(ready)] {
      watch->nudged = false;
      if (watch->removed) return;
      act(watch->socket, flags);
      arm(watch);
    });
  }

  void nudge_later(const WatchPtr& watch) {
    watch->nudged = true;
    auto later = std::make_shared<net::steady_timer>(strand_, std::chrono::milliseconds(5));
    later->async_wait([this, watch, later](const boost::system::error_code&) {
      watch->nudged = false;
      arm(watch);
    });
  }

  // curl's action on a socket (or on its timer), then what it has ended.
  void act(curl_socket_t socket, int flags) {
    int running = 0;
    curl_multi_socket_action(multi_, socket, flags, &running);
    settle();
  }

  // Hands back the transfers that have ended, and sets the timer to curl's
  // next moment: curl calls its timer function only when that moment
  // changes, so a wake-up a little before it would leave none set.
  void settle() {
    hand_back_ended();
    long next_ms = -1;
    curl_multi_timeout(multi_, &next_ms);
    set_timer(next_ms);
  }

  void add(std::shared_ptr<Handed> transfer) {
    curl_easy_setopt(transfer->easy, CURLOPT_PRIVATE, transfer.get());
    if (curl_multi_add_handle(multi_, transfer->easy) != CURLM_OK) {
      transfer->result = CURLE_OUT_OF_MEMORY;
      transfer->done.notify();
      return;
    }
    transfer->running = true;
    transfer->look_timer.emplace(strand_);
    schedule(transfer);
    settle();
  }

  void go_on(const std::shared_ptr<Handed>& transfer) {
    if (!transfer->running || !transfer->paused) return;
    transfer->paused = false;
    // The held piece is handed over again at once; its callback may pause anew.
    curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
    if (transfer->running) schedule(transfer);
    settle();
  }

  // Asks the transfer's look and sets its next one; ends the transfer when the look says so.
  void schedule(const std::shared_ptr<Handed>& transfer) {
    if (!transfer->look) return;
    const std::optional<Clock::time_point> next = transfer->look(transfer->paused);
    if (!next) {
      end(*transfer, CURLE_ABORTED_BY_CALLBACK);
      return;
    }
    if (*next == Clock::time_point::max()) {
      transfer->look_timer->cancel();
      return;
    }
    transfer->look_timer->expires_at(*next);
    transfer->look_timer->async_wait([this, transfer](const boost::system::error_code& ec) {
      if (ec || !transfer->running) return;
      schedule(transfer);
      settle();
    });
  }

  // The transfer leaves the multi handle and goes back to its task; nothing
  // of it but the record is touched after the notify.
  void end(Handed& transfer, CURLcode result) {
    if (transfer.look_timer) transfer.look_timer->cancel();
    curl_multi_remove_handle(multi_, transfer.easy);
    transfer.running = false;
    transfer.result = result;
    transfer.done.notify();
  }

  void hand_back_ended() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      char* slot = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
      end(*reinterpret_cast<Handed*>(slot), message->data.result);
    }
  }

  Strand strand_;
  net::steady_timer timer_;
  CURLM* multi_ = nullptr;
};

namespace {

// One lane per thread of the loop: the callbacks of the transfers of one lane
// (headers, body bytes, TLS) run one at a time, those of different lanes side by side.
std::vector<Lane*>& lanes() {
  static auto* made = [] {
    detail::global_init();
    process::raise_descriptor_limit();  // ten thousand waiting transfers are ten thousand sockets
    auto* list = new std::vector<Lane*>();  // never destroyed: the loop serves them to the end
    for (std::size_t i = 0; i < io_loop::thread_count(); ++i) list->push_back(new Lane());
    return list;
  }();
  return *made;
}

// Drives a transfer to its end on the calling thread, on a multi handle of its
// own, asking its look as a lane would.
std::optional<int> run_here(Drive::Handed& t) {
  detail::global_init();
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return std::nullopt;
  if (curl_multi_add_handle(multi, t.easy) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return static_cast<int>(CURLE_OUT_OF_MEMORY);
  }
  {
    std::lock_guard guard(t.inline_lock);
    t.inline_multi = multi;
  }
  std::optional<CURLcode> result;
  std::optional<Clock::time_point> next_look = Clock::time_point::max();
  auto ask_look = [&] {
    if (!t.look) return;
    next_look = t.look(t.paused);
    if (!next_look) result = CURLE_ABORTED_BY_CALLBACK;
  };
  ask_look();
  while (!result) {
    if (t.resume_asked.exchange(false) && t.paused) {
      t.paused = false;
      curl_easy_pause(t.easy, CURLPAUSE_CONT);
      ask_look();
      if (result) break;
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    if (result) break;
    if (Clock::now() >= *next_look) {
      ask_look();
      if (result) break;
    }
    long wait_ms = 1000;
    long curl_ms = -1;
    curl_multi_timeout(multi, &curl_ms);
    if (curl_ms >= 0) wait_ms = std::min(wait_ms, curl_ms);
    if (*next_look != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next_look - Clock::now()).count();
      wait_ms = std::clamp<long>(static_cast<long>(std::min<long long>(left, wait_ms)), 0, wait_ms);
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
  {
    std::lock_guard guard(t.inline_lock);
    t.inline_multi = nullptr;
  }
  curl_multi_remove_handle(multi, t.easy);
  curl_multi_cleanup(multi);
  return static_cast<int>(*result);
}

}  // namespace

Drive::Drive(Look look) : handed_(std::make_shared<Handed>()) {
  handed_->look = std::move(look);
  resume_ = [weak = std::weak_ptr<Handed>(handed_)] {
    std::shared_ptr<Handed> transfer = weak.lock();
    if (!transfer) return;
    if (Lane* lane = transfer->lane.load()) {
      lane->resume(std::move(transfer));
      return;
    }
    transfer->resume_asked = true;
    std::lock_guard guard(transfer->inline_lock);
    if (transfer->inline_multi != nullptr) curl_multi_wakeup(transfer->inline_multi);
  };
}

Drive::~Drive() = default;

std::optional<int> Drive::run(void* easy) {
  handed_->easy = static_cast<CURL*>(easy);
  handed_->paused = false;
  if (io_loop::on_loop_thread()) return run_here(*handed_);
  static std::atomic<std::size_t> turn{0};
  std::vector<Lane*>& all = lanes();
  Lane* chosen = all[turn++ % all.size()];
  if (!chosen->usable()) return std::nullopt;
  handed_->lane = chosen;
  chosen->hand(handed_);
  handed_->done.wait();
  return static_cast<int>(handed_->result);
}

void Drive::pausing() { handed_->paused = true; }

}  // namespace qm_vaviz::http_client
