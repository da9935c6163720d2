// The event threads that drive every transfer while its task only waits: each
// runs a curl multi handle on epoll (curl's socket interface), so a transfer
// that waits on a silent server, or on a reader that does not keep up, costs a
// socket and a parked task, no thread. What a transfer asks beyond curl's own
// driving (its looks: a per-read time-out, a caller's stop) are timers here,
// and a paused transfer goes on here when its reader has room again.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/http_client_detail.hpp"
#include "platform/process.hpp"
#include "platform/runtime.hpp"

namespace qm_vaviz::http_client {

class EventThread;
using Timers = std::multimap<detail::Clock::time_point, std::shared_ptr<Drive::Handed>>;

// A transfer handed to an event thread, which notifies `done` once, when it
// has ended. Past the hand-over, all but `done` is the event thread's.
struct Drive::Handed {
  CURL* easy = nullptr;
  CURLcode result = CURLE_OK;
  runtime::Wakeup done;
  Drive::Look look;
  std::atomic<EventThread*> thread{nullptr};  // the one driving it, for a resume from any thread
  bool running = false;  // in the multi handle
  bool paused = false;   // a write callback paused it
  std::optional<Timers::iterator> timer;  // its next look
};

namespace {
using detail::Clock;
}  // namespace

class EventThread {
 public:
  using Handed = Drive::Handed;

  EventThread() {
    multi_ = curl_multi_init();
    poller_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_;
    epoll_ctl(poller_, EPOLL_CTL_ADD, wake_, &event);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    std::thread([this] { loop(); }).detach();
  }

  bool usable() const { return multi_ != nullptr && poller_ >= 0 && wake_ >= 0; }

  void hand(std::shared_ptr<Handed> transfer) { queue(incoming_, std::move(transfer)); }
  void resume(std::shared_ptr<Handed> transfer) { queue(resumed_, std::move(transfer)); }

 private:
  void queue(std::vector<std::shared_ptr<Handed>>& list, std::shared_ptr<Handed> transfer) {
    {
      std::lock_guard guard(mutex_);
      list.push_back(std::move(transfer));
    }
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }

  static int on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    auto& me = *static_cast<EventThread*>(self);
    if (what == CURL_POLL_REMOVE) {
      epoll_ctl(me.poller_, EPOLL_CTL_DEL, socket, nullptr);
      return 0;
    }
    epoll_event event{};
    event.events = (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
    event.data.fd = socket;
    if (epoll_ctl(me.poller_, EPOLL_CTL_MOD, socket, &event) != 0) epoll_ctl(me.poller_, EPOLL_CTL_ADD, socket, &event);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* self) {
    auto& me = *static_cast<EventThread*>(self);
    if (timeout_ms < 0) {
      me.timer_.reset();
    } else {
      me.timer_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
    }
    return 0;
  }

  // Asks the transfer's look and sets its next one; false when it ends the transfer.
  bool look(Handed& transfer) {
    if (transfer.timer) {
      looks_.erase(*transfer.timer);
      transfer.timer.reset();
    }
    if (!transfer.look) return true;
    const std::optional<Clock::time_point> next = transfer.look(transfer.paused);
    if (!next) return false;
    if (*next != Clock::time_point::max()) transfer.timer = looks_.emplace(*next, nullptr);
    return true;
  }

  void schedule(const std::shared_ptr<Handed>& transfer) {
    if (!look(*transfer)) {
      end(*transfer, CURLE_ABORTED_BY_CALLBACK);
    } else if (transfer->timer) {
      (*transfer->timer)->second = transfer;
    }
  }

  // The transfer leaves the multi handle and goes back to its task; nothing
  // of it but the record is touched after the notify.
  void end(Handed& transfer, CURLcode result) {
    if (transfer.timer) {
      looks_.erase(*transfer.timer);
      transfer.timer.reset();
    }
    curl_multi_remove_handle(multi_, transfer.easy);
    transfer.running = false;
    transfer.result = result;
    transfer.done.notify();
  }

  void take_incoming() {
    std::uint64_t count = 0;
    (void)!read(wake_, &count, sizeof count);
    std::vector<std::shared_ptr<Handed>> taken;
    std::vector<std::shared_ptr<Handed>> resumed;
    {
      std::lock_guard guard(mutex_);
      taken.swap(incoming_);
      resumed.swap(resumed_);
    }
    for (std::shared_ptr<Handed>& transfer : taken) {
      curl_easy_setopt(transfer->easy, CURLOPT_PRIVATE, transfer.get());
      if (curl_multi_add_handle(multi_, transfer->easy) != CURLM_OK) {
        transfer->result = CURLE_OUT_OF_MEMORY;
        transfer->done.notify();
        continue;
      }
      transfer->running = true;
      schedule(transfer);
    }
    for (std::shared_ptr<Handed>& transfer : resumed) {
      if (!transfer->running || !transfer->paused) continue;
      transfer->paused = false;
      // The held piece is handed over again at once; its callback may pause anew.
      curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
      if (transfer->running) schedule(transfer);
    }
  }

  void look_when_due() {
    const auto now = Clock::now();
    while (!looks_.empty() && looks_.begin()->first <= now) {
      std::shared_ptr<Handed> transfer = std::move(looks_.begin()->second);
      looks_.erase(looks_.begin());
      transfer->timer.reset();
      schedule(transfer);
    }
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

  int wait_ms() const {
    std::optional<Clock::time_point> first = timer_;
    if (!looks_.empty() && (!first || looks_.begin()->first < *first)) first = looks_.begin()->first;
    if (!first) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*first - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  }

  void loop() {
    std::vector<epoll_event> events(512);
    int running = 0;
    for (;;) {
      const int ready = epoll_wait(poller_, events.data(), static_cast<int>(events.size()), wait_ms());
      for (int i = 0; i < ready; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == wake_) {
          take_incoming();
          continue;
        }
        const std::uint32_t what = events[static_cast<std::size_t>(i)].events;
        const int flags = (what & EPOLLIN ? CURL_CSELECT_IN : 0) | (what & EPOLLOUT ? CURL_CSELECT_OUT : 0) |
                          (what & (EPOLLERR | EPOLLHUP) ? CURL_CSELECT_ERR : 0);
        curl_multi_socket_action(multi_, fd, flags, &running);
      }
      if (timer_ && Clock::now() >= *timer_) {
        timer_.reset();
        curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
      }
      hand_back_ended();
      look_when_due();
      // curl calls the timer function only when its next moment changes, so a
      // wake-up a little before it would leave none set: its moment is asked anew.
      long next_ms = -1;
      curl_multi_timeout(multi_, &next_ms);
      if (next_ms < 0) {
        timer_.reset();
      } else {
        timer_ = Clock::now() + std::chrono::milliseconds(next_ms);
      }
    }
  }

  CURLM* multi_ = nullptr;
  int poller_ = -1;
  int wake_ = -1;
  std::optional<Clock::time_point> timer_;
  Timers looks_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Handed>> incoming_;
  std::vector<std::shared_ptr<Handed>> resumed_;
};

namespace {

// One event thread per four cores, at least one and at most four: the
// callbacks of every transfer it drives (headers, body bytes, TLS) run there.
std::vector<EventThread*>& event_threads() {
  static auto* threads = [] {
    detail::global_init();
    process::raise_descriptor_limit();  // ten thousand waiting transfers are ten thousand sockets
    const std::size_t count = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 4, 1, 4);
    auto* made = new std::vector<EventThread*>();  // never destroyed: their threads never end
    for (std::size_t i = 0; i < count; ++i) made->push_back(new EventThread());
    return made;
  }();
  return *threads;
}

}  // namespace

Drive::Drive(Look look) : handed_(std::make_shared<Handed>()) {
  handed_->look = std::move(look);
  resume_ = [weak = std::weak_ptr<Handed>(handed_)] {
    if (std::shared_ptr<Handed> transfer = weak.lock()) {
      if (EventThread* thread = transfer->thread.load()) thread->resume(std::move(transfer));
    }
  };
}

Drive::~Drive() = default;

std::optional<int> Drive::run(void* easy) {
  static std::atomic<std::size_t> turn{0};
  std::vector<EventThread*>& threads = event_threads();
  EventThread* chosen = threads[turn++ % threads.size()];
  if (!chosen->usable()) return std::nullopt;
  handed_->easy = static_cast<CURL*>(easy);
  handed_->thread = chosen;
  handed_->paused = false;
  chosen->hand(handed_);
  handed_->done.wait();
  return static_cast<int>(handed_->result);
}

void Drive::pausing() { handed_->paused = true; }

}  // namespace qm_vaviz::http_client
