// The event threads that drive transfers whose task only waits: each runs a
// curl multi handle on epoll (curl's socket interface), so a transfer that
// waits on a silent server costs a socket and a parked task, no thread.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/http_client_detail.hpp"
#include "platform/process.hpp"
#include "platform/runtime.hpp"

namespace qm_vaviz::http_client::detail {
namespace {

// A transfer handed to an event thread, which notifies `done` once, when it has ended.
struct Handed {
  CURL* easy = nullptr;
  CURLcode result = CURLE_OK;
  runtime::Wakeup done;
};

class EventThread {
 public:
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

  void hand(Handed& transfer) {
    {
      std::lock_guard guard(mutex_);
      incoming_.push_back(&transfer);
    }
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }

 private:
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

  void take_incoming() {
    std::uint64_t count = 0;
    (void)!read(wake_, &count, sizeof count);
    std::vector<Handed*> taken;
    {
      std::lock_guard guard(mutex_);
      taken.swap(incoming_);
    }
    for (Handed* transfer : taken) {
      curl_easy_setopt(transfer->easy, CURLOPT_PRIVATE, transfer);
      const CURLMcode added = curl_multi_add_handle(multi_, transfer->easy);
      if (added != CURLM_OK) {
        transfer->result = CURLE_OUT_OF_MEMORY;
        transfer->done.notify();
      }
    }
  }

  // Each ended transfer goes back to its task; nothing of it is touched after the notify.
  void hand_back_ended() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode result = message->data.result;
      char* slot = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &slot);
      curl_multi_remove_handle(multi_, easy);
      auto* transfer = reinterpret_cast<Handed*>(slot);
      transfer->result = result;
      transfer->done.notify();
    }
  }

  int wait_ms() const {
    if (!timer_) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*timer_ - Clock::now()).count();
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
  std::mutex mutex_;
  std::vector<Handed*> incoming_;
};

// One event thread per four cores, at least one and at most four: the
// callbacks of every transfer it drives (headers, body bytes, TLS) run there.
std::vector<EventThread*>& event_threads() {
  static auto* threads = [] {
    global_init();
    process::raise_descriptor_limit();  // ten thousand waiting transfers are ten thousand sockets
    const std::size_t count = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 4, 1, 4);
    auto* made = new std::vector<EventThread*>();  // never destroyed: their threads never end
    for (std::size_t i = 0; i < count; ++i) made->push_back(new EventThread());
    return made;
  }();
  return *threads;
}

}  // namespace

std::optional<CURLcode> run_on_event_thread(CURL* easy) {
  static std::atomic<std::size_t> turn{0};
  std::vector<EventThread*>& threads = event_threads();
  EventThread* chosen = threads[turn++ % threads.size()];
  if (!chosen->usable()) return std::nullopt;
  Handed transfer;
  transfer.easy = easy;
  chosen->hand(transfer);
  transfer.done.wait();
  return transfer.result;
}

}  // namespace qm_vaviz::http_client::detail
