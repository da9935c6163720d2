#pragma once
// The benchmarks' loopback target: keeps every connection alive (no request
// count or idle limit that a run would reach) and never compresses, so that a
// run measures the client and not the server. The server library compresses
// whole bodies of "text/..." and of exactly "application/json" for a client
// that accepts it, so whole bodies here carry a charset, and the large bodies
// go out with a fixed length, which it never compresses.
//   /text?size=N              N bytes of text (application/json; charset=utf-8, as far as any client reads it)
//   /items                    a small JSON document (the test script's subject)
//   /big?kib=N[&type=T]       N KiB sent as fixed-length pieces of 64 KiB (default application/octet-stream)
//   /slow?ms=N                512 bytes of text after N milliseconds
//   /sse-odd?mib=N            an event stream of N MiB whose first data byte is 0xff
//   POST /tiny/api/chat       a model's streamed answer of kTinyTokens tokens of 3 bytes
//   /json?mb=N                a JSON document of records of about N MB on one line, as servers
//                             send one (application/json, a fixed length, written as fast as the
//                             socket takes it)

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

namespace bench {

inline constexpr const char* kWholeType = "application/json; charset=utf-8";
inline constexpr std::size_t kTinyTokens = 8'000'000;
inline constexpr const char* kItemsJson = R"({"items":[{"id":1,"name":"a"},{"id":2,"name":"b"}],"next":3})";

class Target {
 public:
  Target() {
    server_.set_keep_alive_max_count(1u << 30);
    server_.set_keep_alive_timeout(60);
    server_.set_tcp_nodelay(true);
    // One server thread per open connection a run may hold (a burst of sends holds up to the pool's cap).
    server_.new_task_queue = [] { return new httplib::ThreadPool(96); };
    routes();
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Target() {
    server_.stop();
    thread_.join();
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // The document /json?mb=N serves: the same text for every request of that size.
  static const std::string& json_document(std::size_t mb) {
    static std::mutex made;
    static std::map<std::size_t, std::string> documents;
    const std::lock_guard lock(made);
    std::string& text = documents[mb];
    if (!text.empty()) return text;
    text = "{\"count\":0,\"items\":[";
    std::size_t count = 0;
    for (; text.size() < (mb << 20); ++count) {
      const std::string i = std::to_string(count);
      if (count > 0) text += ',';
      text += "{\"id\":" + i + ",\"name\":\"item " + i + "\",\"email\":\"user" + i +
              "@example.com\",\"tags\":[\"alpha\",\"beta\",\"t" + std::to_string(count % 97) +
              "\"],\"score\":" + std::to_string(count * 7919 % 1000 / 10) + "." + std::to_string(count % 10) +
              ",\"active\":" + (count % 3 == 0 ? "true" : "false") +
              ",\"note\":\"lorem ipsum dolor sit amet consectetur\"}";
    }
    text += "]}";
    text.replace(9, 1, std::to_string(count));
    return text;
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  static std::size_t number(const httplib::Request& req, const char* key, std::size_t fallback) {
    return req.has_param(key) ? std::stoul(req.get_param_value(key)) : fallback;
  }

  void routes() {
    server_.Get("/text", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(number(req, "size", 512), 'a'), kWholeType);
    });
    server_.Get("/items", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kItemsJson, kWholeType);
    });
    server_.Get("/slow", [](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(number(req, "ms", 10)));
      res.set_content(std::string(512, 'a'), kWholeType);
    });
    server_.Get("/json", [](const httplib::Request& req, httplib::Response& res) {
      const std::string& text = json_document(number(req, "mb", 20));
      // A provider that hands over all it is asked for at once, so the socket alone sets the pace.
      res.set_content_provider(text.size(), "application/json",
                               [&text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(text.data() + offset, std::min(length, text.size() - offset));
                               });
    });
    // An event stream of `mib` MiB whose first data byte is 0xff, sent as fast as the socket takes it.
    server_.Get("/sse-odd", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t total = number(req, "mib", 64) << 20;
      auto piece = std::make_shared<std::string>("\xff");
      while (piece->size() < 64 * 1024) *piece += "data: tick\n\n";
      res.set_chunked_content_provider("text/event-stream", [piece, total](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        return sink.write(piece->data() + (offset == 0 ? 0 : 1), piece->size() - 1);
      });
    });
    // A model (Ollama-style, base URL /tiny) answering in `kTinyTokens` tokens of three bytes.
    server_.Post("/tiny/api/chat", [](const httplib::Request&, httplib::Response& res) {
      auto batch = std::make_shared<std::string>();
      for (int i = 0; i < 4096; ++i) {
        *batch += std::string(R"({"message":{"role":"assistant","content":")") + std::string(3, 'x') +
                  R"("},"done":false})" + "\n";
      }
      res.set_chunked_content_provider("application/x-ndjson", [batch](std::size_t offset, httplib::DataSink& sink) {
        if (offset / batch->size() * 4096 >= kTinyTokens) {
          sink.done();
          return true;
        }
        return sink.write(batch->data(), batch->size());
      });
    });
    server_.Get("/big", [](const httplib::Request& req, httplib::Response& res) {
      static constexpr std::size_t kPiece = 64 * 1024;
      const std::size_t total = number(req, "kib", 1024) * 1024;
      const std::string type = req.has_param("type") ? req.get_param_value("type") : "application/octet-stream";
      auto piece = std::make_shared<std::string>(kPiece, 'b');
      res.set_content_provider(total, type, [piece, total](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        const std::size_t n = std::min(kPiece, total - offset);
        return sink.write(piece->data(), n);
      });
    });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace bench
