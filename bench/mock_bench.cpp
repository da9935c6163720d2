// Mock-server requests per second under wrk on loopback, against lighttpd
// serving the same body bytes in the same run. The mock answers one request
// per connection, so lighttpd is set to do the same (no keep-alive): both pay
// for a connection per request, and what differs is the server. Measured
// idle, then at load: beside a busy process per core (bench::Busy). Goal: at
// least 0.8x lighttpd in both.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "bench_util.hpp"
#include "fixtures/command_output.hpp"
#include "fixtures/lighttpd.hpp"
#include "local/mock.hpp"

using namespace qm_vaviz;

namespace {

const std::string kBody = R"({"id":42,"name":"Ada Lovelace","roles":["admin","editor"]})";
constexpr const char* kWrkArgs = "-t2 -c32 -d4s";

struct WrkRun {
  double requests_per_second = 0;
  std::string problems;  // socket errors and non-2xx answers, as wrk reports them
};

WrkRun run_wrk(const std::string& url) {
  const std::string out = fixtures::output_of(std::string("wrk ") + kWrkArgs + " '" + url + "' 2>&1");
  WrkRun run;
  std::smatch found;
  if (std::regex_search(out, found, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    run.requests_per_second = std::stod(found[1]);
  }
  for (const char* marker : {"Socket errors", "Non-2xx"}) {
    const std::size_t at = out.find(marker);
    if (at != std::string::npos) run.problems += out.substr(at, out.find('\n', at) - at) + "; ";
  }
  return run;
}

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool open = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

int free_port() {
  auto listener = net::listen_loopback(0, 1);
  return listener ? net::local_port(listener->fd()).value() : 0;
}

// lighttpd serving kBody at /hello with the mock's content type and CORS
// line, one request per connection.
struct Peer {
  fixtures::Lighttpd server{free_port()};
  Peer() {
    std::ofstream(server.www() / "hello", std::ios::binary) << kBody;
    server.start("server.errorlog = \"" + (server.dir / "error.log").string() + "\"\n" +
                 "server.max-keep-alive-requests = 0\n" + "server.modules = (\"mod_setenv\")\n" +
                 "setenv.add-response-header = (\"Access-Control-Allow-Origin\" => \"*\")\n" +
                 "mimetype.assign = (\"\" => \"application/json\")\n");
    for (int i = 0; i < 200 && !accepts_connections(server.port); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  std::string url() const { return server.url("/hello"); }
};

void report(const char* name, const WrkRun& run, double baseline) {
  std::printf("%-44s %10.0f req/s   x%.2f of lighttpd   load %.2f%s%s\n", name, run.requests_per_second,
              baseline > 0 ? run.requests_per_second / baseline : 0.0, bench::machine_load(),
              run.problems.empty() ? "" : "   ", run.problems.c_str());
}

// The two, alternately, best of two rounds each, so that a burst of other
// load on the machine does not favour one of them.
void compare(const std::string& ours, const Peer& peer) {
  WrkRun best_ours, best_peer;
  for (int round = 0; round < 2; ++round) {
    WrkRun a = run_wrk(ours);
    if (a.requests_per_second > best_ours.requests_per_second) best_ours = a;
    WrkRun b = run_wrk(peer.url());
    if (b.requests_per_second > best_peer.requests_per_second) best_peer = b;
  }
  report("lighttpd, keep-alive off (baseline)", best_peer, best_peer.requests_per_second);
  report("mock server (goal: x0.80 or more)", best_ours, best_peer.requests_per_second);
}

}  // namespace

int main() {
  if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "qm-vaviz bench: wrk is not installed (./dev bench installs it)\n");
    return 1;
  }
  VResult<mock::MockStatus> started = mock::start(0, {{"GET", "/hello", 200, {}, kBody}});
  if (!started) {
    std::fprintf(stderr, "qm-vaviz bench: %s\n", started.error().display().c_str());
    return 1;
  }
  const std::string ours = "http://127.0.0.1:" + std::to_string(started->port) + "/hello";
  Peer peer;

  std::printf("wrk %s, one request per connection\n", kWrkArgs);
  std::printf("idle\n");
  compare(ours, peer);
  {
    const bench::Busy busy(std::max(1u, std::thread::hardware_concurrency()));
    std::printf("at load: beside %zu busy processes, one per core\n", busy.size());
    compare(ours, peer);
  }
  mock::stop();
  return 0;
}
