#pragma once
// The headless driver qm-vaviz-call as a benchmark runs it: a child process
// fed command lines on its standard input, whose answer and event lines are
// read back, and the figures of its /proc status.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// How much of a long answer crosses the pipe at once.
constexpr int kPipeBytes = 1 << 20;

// Memory a long answer is read into, made once: backed with huge pages where
// the kernel offers them and faulted in whole before any timed read. On this
// kind of machine the kernel copies out of a pipe into 4 KiB pages several
// times slower than into huge ones, and a fault per fresh page costs more
// than the copy, so a reader with ordinary memory would time its own reading.
class Room {
 public:
  explicit Room(std::size_t size) : size_(size) {
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::runtime_error("no room for the answer");
    data_ = static_cast<char*>(at);
    (void)::madvise(data_, size, MADV_HUGEPAGE);
    (void)::madvise(data_, size, MADV_POPULATE_WRITE);
    (void)::madvise(data_, size, MADV_DONTFORK);  // a child started meanwhile shares none of it
  }
  ~Room() { ::munmap(data_, size_); }
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  char* data() { return data_; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_;
};

// A child process with its standard input (and output, unless sent to /dev/null) on pipes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, bool output_to_null) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      if (output_to_null) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
      } else {
        ::dup2(out[1], 1);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    // A long answer crosses the pipe in large pieces, not in a switch between the processes every 64 KiB.
    (void)::fcntl(out[0], F_SETPIPE_SZ, kPipeBytes);
    output_ = ::fdopen(out[0], "r");
    std::setvbuf(output_, nullptr, _IOFBF, kPipeBytes);
  }
  ~Child() {
    std::free(line_);
    close_input();
    if (output_ != nullptr) std::fclose(output_);
    if (pid_ > 0) wait();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  void write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("the child stopped reading");
      done += static_cast<std::size_t>(n);
    }
  }

  // The line's buffer is kept for the next line, so a long answer read again finds its room made.
  std::string read_line() {
    const ssize_t n = ::getline(&line_, &capacity_, output_);
    if (n <= 0) throw std::runtime_error("the child ended its output");
    return std::string(line_, static_cast<std::size_t>(n));
  }

  // The answer line of command `id`, skipping events.
  std::string answer(long id) {
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (;;) {
      std::string line = read_line();
      if (line.rfind(prefix, 0) == 0) return line;
    }
  }

  // The next line, read straight from the pipe into `room`, when nothing was
  // read ahead of it through read_line: a long answer is then read as fast as
  // the child writes it.
  std::string_view read_line_into(Room& room) {
    std::size_t length = 0;
    for (;;) {
      if (length == room.size()) throw std::runtime_error("a line longer than the bench's room");
      const ssize_t n = ::read(::fileno(output_), room.data() + length, room.size() - length);
      if (n <= 0) throw std::runtime_error("the child ended its output");
      length += static_cast<std::size_t>(n);
      if (room.data()[length - 1] == '\n') return {room.data(), length};
    }
  }

  // What the child has written so far, at most `size` bytes, read straight from the pipe.
  ssize_t read_some(char* into, std::size_t size) { return ::read(::fileno(output_), into, size); }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  int wait() {
    int status = 0;
    struct rusage usage {};
    ::wait4(pid_, &status, 0, &usage);
    pid_ = -1;
    cpu_seconds_ = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The processor time the child used, user and system, once it has ended.
  double cpu_seconds() const { return cpu_seconds_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
  char* line_ = nullptr;
  std::size_t capacity_ = 0;
  double cpu_seconds_ = 0;

  static double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
};

// A field of /proc/<pid>/status ("VmRSS:", "Threads:"), 0 when missing.
inline long status_field(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return 0;
}

}  // namespace bench
