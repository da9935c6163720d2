// The local servers' answer time to one ordinary request beside a crowd, each
// against the same server with no crowd in the same run:
//   - 300 clients that ask the mock for a 4 MB answer and never read it;
//   - 2,000 clients that announce a 100 MB body and send a byte a second
//     (goal: the mock answers within 1 s, its threads at most twice the cores plus 8);
//   - 10,000 idle connections that never send a byte (mock and webhook);
// with the process's thread count while the crowd stands. Each row is the
// worst and the median of ten requests.

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "local/mock.hpp"
#include "local/webhook.hpp"
#include "platform/process.hpp"
#include "unit/loopback_client.hpp"

using namespace qm_vaviz;

namespace {

constexpr int kRequests = 10;

struct Times {
  double worst = 0;
  double median = 0;
};

Times answer_times(std::uint16_t port, const std::string& request, const std::string& expected_start) {
  std::vector<double> times;
  for (int i = 0; i < kRequests; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    const std::string answer = loopback::exchange(port, request);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    if (answer.rfind(expected_start, 0) != 0) std::fprintf(stderr, "qm-vaviz bench: unexpected answer %s\n", answer.substr(0, 40).c_str());
  }
  std::sort(times.begin(), times.end());
  return {times.back(), times[times.size() / 2]};
}

// Connections to `port`, each sent `opening` (possibly nothing), then held
// by a child process (so that its sockets and the server's fit under the
// descriptor limit) until the crowd is dropped; with `trickle`, a byte goes
// to each of them every second.
class Crowd {
 public:
  Crowd(std::uint16_t port, int count, const std::string& opening, bool never_read, bool trickle = false) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      std::vector<int> opened;
      while (static_cast<int>(opened.size()) < count) {
        const int fd = loopback::connect_to(port);
        if (fd < 0) break;
        if (never_read) {
          const int small = 4096;
          ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        loopback::send_text(fd, opening);
        opened.push_back(fd);
      }
      const int size = static_cast<int>(opened.size());
      (void)!::write(ready[1], &size, sizeof size);
      // Until the parent closes its end.
      pollfd released{release[0], POLLIN, 0};
      while (::poll(&released, 1, 1000) == 0) {
        if (trickle) {
          for (const int fd : opened) (void)!::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    (void)!::read(ready[0], &size_, sizeof size_);
    ::close(ready[0]);
  }
  ~Crowd() {
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
  }
  int size() const { return size_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  int size_ = 0;
};

void row(const char* name, const Times& t, const Times& alone, std::size_t threads, std::size_t crowd_size) {
  std::printf("%-52s worst %8.1f ms  median %7.1f ms  (alone: worst %6.1f ms)  %5zu conns  %4zu threads  load %.2f\n",
              name, t.worst * 1e3, t.median * 1e3, alone.worst * 1e3, crowd_size, threads, bench::machine_load());
}

void beside(const char* name, std::uint16_t port, const std::string& request, const std::string& expected,
            const Times& alone, int count, const std::string& opening, bool never_read, bool trickle = false) {
  {
    const Crowd standing(port, count, opening, never_read, trickle);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the server has taken them all in
    const std::size_t threads = loopback::thread_count();
    const Times t = answer_times(port, request, expected);
    row(name, t, alone, threads, static_cast<std::size_t>(standing.size()));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

}  // namespace

int main() {
  process::raise_descriptor_limit();  // the server's side of 10,000 connections
  const std::string big(4 << 20, 'z');
  VResult<mock::MockStatus> started =
      mock::start(0, {{"GET", "/big", 200, {}, big}, {"GET", "/hello", 200, {}, R"({"hello":"world"})"}});
  if (!started) {
    std::fprintf(stderr, "qm-vaviz bench: %s\n", started.error().display().c_str());
    return 1;
  }
  const std::uint16_t mock_port = started->port;
  const std::string hello = "GET /hello HTTP/1.1\r\n\r\n";
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const Times mock_alone = answer_times(mock_port, hello, ok);
  row("mock, alone", mock_alone, mock_alone, loopback::thread_count(), 0);
  beside("mock beside 300 clients never reading 4 MB", mock_port, hello, ok, mock_alone, 300,
         "GET /big HTTP/1.1\r\n\r\n", true);
  beside("mock beside 2,000 slow bodies (goal: within 1 s)", mock_port, hello, ok, mock_alone, 2000,
         "POST /hello HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n", false, true);
  std::printf("%-52s %zu threads at most (twice the cores plus 8)\n", "",
              2 * std::max(1u, std::thread::hardware_concurrency()) + 8);
  beside("mock beside 10,000 idle connections", mock_port, hello, ok, mock_alone, 10000, "", false);
  mock::stop();

  VResult<webhook::WebhookStatus> hook = webhook::start(AppHandle{}, 0, {{"/hook", "t1"}});
  if (!hook) {
    std::fprintf(stderr, "qm-vaviz bench: %s\n", hook.error().display().c_str());
    return 1;
  }
  const std::string fire = "POST /hook HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(hook->port) +
                           "\r\nContent-Length: 2\r\n\r\n{}";
  const std::string accepted = "HTTP/1.1 202 Accepted\r\n";
  const Times hook_alone = answer_times(hook->port, fire, accepted);
  row("webhook, alone", hook_alone, hook_alone, loopback::thread_count(), 0);
  beside("webhook beside 10,000 idle connections", hook->port, fire, accepted, hook_alone, 10000, "", false);
  webhook::stop();
  return 0;
}
