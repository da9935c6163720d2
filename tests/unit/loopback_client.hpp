#pragma once
// A raw client for the loopback servers: exact bytes out, exact bytes back,
// and the process's own threads and descriptors counted for leak checks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <atomic>

namespace loopback {

// A connected client socket; reads give up after 20 s so that a test never hangs.
inline int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

inline void send_text(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Everything the server sends until it closes the connection.
inline std::string read_all(int fd) {
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// Sends `request`, ends the sending side, and answers what came back.
inline std::string exchange(std::uint16_t port, std::string_view request) {
  const int fd = connect_to(port);
  if (fd < 0) return "<no connection>";
  send_text(fd, request);
  ::shutdown(fd, SHUT_WR);
  std::string answer = read_all(fd);
  ::close(fd);
  return answer;
}

inline std::size_t entries_in(const char* dir) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
  return count;
}
inline std::size_t thread_count() { return entries_in("/proc/self/task"); }
// The thread count once the threads of earlier work have ended: unchanged for 300 ms (at most 10 s).
inline std::size_t settled_thread_count() {
  std::size_t count = thread_count();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (auto since = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::size_t now = thread_count();
    if (now != count) {
      count = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(300)) {
      break;
    }
  }
  return count;
}
inline std::size_t descriptor_count() { return entries_in("/proc/self/fd"); }

// Waits (at most 20 s) until `done` holds; answers whether it did.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}


// Hostile clients for the loopback servers: `count` connections that each
// send `opening` and then keep their connection open. With `trickle`, one
// byte goes to every connection every `every` (300 ms unless told), so that
// no read ever waits long enough for a per-read limit; `never_read`: their
// receive buffers are kept small, so that an answer of any size stalls the
// server's write.
class HeldOpen {
 public:
  HeldOpen(std::uint16_t port, int count, const std::function<std::string(int)>& opening, bool trickle = false,
           bool never_read = false, std::chrono::milliseconds every = std::chrono::milliseconds(300)) {
    for (int i = 0; i < count; ++i) {
      const int fd = connect_to(port);
      if (fd < 0) continue;
      if (never_read) {
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      }
      send_text(fd, opening(i));
      fds_.push_back(fd);
    }
    if (trickle) {
      ticker_ = std::thread([this, every] {
        while (!stop_.load()) {
          for (const int fd : fds_) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          for (auto waited = std::chrono::milliseconds(0); waited < every && !stop_.load();
               waited += std::chrono::milliseconds(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }
      });
    }
  }
  ~HeldOpen() {
    stop_ = true;
    if (ticker_.joinable()) ticker_.join();
    for (const int fd : fds_) ::close(fd);
  }
  std::size_t size() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread ticker_;
};

}  // namespace loopback
