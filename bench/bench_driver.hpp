#pragma once
// The headless driver qm-vaviz-call as a benchmark runs it: a child process
// fed command lines on its standard input, whose answer and event lines are
// read back, and the figures of its /proc status.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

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
    output_ = ::fdopen(out[0], "r");
  }
  ~Child() {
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

  std::string read_line() {
    char* line = nullptr;
    std::size_t capacity = 0;
    const ssize_t n = ::getline(&line, &capacity, output_);
    std::string text = n > 0 ? std::string(line, static_cast<std::size_t>(n)) : std::string();
    std::free(line);
    if (n <= 0) throw std::runtime_error("the child ended its output");
    return text;
  }

  // The answer line of command `id`, skipping events.
  std::string answer(long id) {
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (;;) {
      std::string line = read_line();
      if (line.rfind(prefix, 0) == 0) return line;
    }
  }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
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
