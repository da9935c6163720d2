// http_engine::execute against plain libcurl on the same loopback server in
// the same run: a small GET, and a 50 MiB body streamed as events. The server
// keeps connections alive and never compresses (bench_target.hpp).

#include <curl/curl.h>

#include <atomic>
#include <cstdio>

#include "bench_target.hpp"
#include "bench_util.hpp"
#include "http/http_engine.hpp"

using namespace qm_vaviz;

namespace {

// Plain libcurl as a careful caller would use it: one handle kept, so that
// its connection is reused, and the body's buffer reserved from the announced
// length before the first byte, as the engine's client does.
struct PlainCurl {
  CURL* easy = curl_easy_init();
  curl_slist* identity = curl_slist_append(nullptr, "Accept-Encoding: identity");
  std::string body;
  bool reserved = false;
  ~PlainCurl() {
    curl_easy_cleanup(easy);
    curl_slist_free_all(identity);
  }

  static size_t keep(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<PlainCurl*>(user);
    if (!self.reserved) {
      self.reserved = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(self.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
        self.body.reserve(static_cast<std::size_t>(length));
      }
    }
    self.body.append(data, size * count);
    return size * count;
  }

  // `uncompressed`: ask for the body as it is, as the streamed runs below do.
  void get(const std::string& url, bool uncompressed = false) {
    std::string().swap(body);  // a fresh buffer, as each response gets one
    reserved = false;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &PlainCurl::keep);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, uncompressed ? identity : nullptr);
    if (curl_easy_perform(easy) != CURLE_OK) std::fprintf(stderr, "qm-vaviz bench: curl failed\n");
  }
};

void must(const VResult<HttpResponse>& r) {
  if (!r) std::fprintf(stderr, "qm-vaviz bench: %s\n", r.error().display().c_str());
}

}  // namespace

int main() {
  bench::Target server;
  const std::string small = server.url("/text?size=512");
  const std::string big = server.url("/big?kib=51200");
  const std::string big_text = server.url("/big?kib=51200&type=text/plain");

  PlainCurl plain;
  RequestSpec get;
  get.method = "GET";
  get.url = small;
  const ExecuteExtras none;

  const int rounds = 2000;
  const double curl_get = bench::seconds_per_run(rounds, [&] { plain.get(small); });
  const double engine_get = bench::seconds_per_run(rounds, [&] { must(http_engine::execute(get, none)); });
  bench::report("loopback GET, plain libcurl", curl_get, curl_get);
  bench::report("loopback GET, http_engine::execute", engine_get, curl_get);

  std::atomic<std::size_t> events{0};
  RequestSpec stream = get;
  stream.url = big;
  stream.stream = true;
  ExecuteExtras extras;
  extras.app = AppHandle{[&](std::string, std::string) { events.fetch_add(1, std::memory_order_relaxed); }};
  const int big_rounds = 5;
  for (const std::string& url : {big, big_text}) {
    const bool text = url == big_text;
    stream.url = url;
    events = 0;
    const double curl_big = bench::seconds_per_run(big_rounds, [&] { plain.get(url, true); });
    const double engine_big = bench::seconds_per_run(big_rounds, [&] { must(http_engine::execute(stream, extras)); });
    if (plain.body.size() != 50u << 20) std::fprintf(stderr, "qm-vaviz bench: plain libcurl got %zu bytes\n", plain.body.size());
    bench::report(text ? "50 MiB text, plain libcurl" : "50 MiB bytes, plain libcurl", curl_big, curl_big);
    bench::report(text ? "50 MiB text streamed, execute" : "50 MiB bytes streamed (base64), execute", engine_big,
                  curl_big);
    std::printf("%-44s %10zu\n", "  events per streamed body", events.load() / (big_rounds + 1));
  }
  return 0;
}
