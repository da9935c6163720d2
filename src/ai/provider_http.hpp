#pragma once
// The HTTP exchange of one AI call. Every call gets a client of its own with
// the defaults and nothing set: no time-out, the environment's proxies (in
// upper and lower case), redirects followed between http and https. The body
// is handed over piece by piece as it arrives, and the caller may end the
// exchange at the head, at any piece, or while it waits. provider_http.cpp is
// the only file of ai/ that speaks to libcurl.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::ai {

struct ProviderHeader {
  std::string name;
  SecretString value;  // may hold the provider secret: wiped when the request goes
};

struct ProviderRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<ProviderHeader> headers;
  std::optional<std::string> body;
};

// What the caller does with the answer while it arrives; any member may be
// left empty. The callbacks run on the event loop thread that drives the exchange
// (http_client::Drive) and never wait. A callback that answers false stops the
// exchange there.
struct Reception {
  std::function<bool(std::uint16_t status)> on_head;  // the final answer's status, after any redirect
  // Asked before each piece: true holds it back, and the exchange pauses
  // (holding no thread) until `go_on` is called, from any thread, once; the
  // piece is then asked about again.
  std::function<bool(const std::function<void()>& go_on)> hold;
  std::function<bool(std::string_view piece)> on_piece;
  // Asked before each callback and, whatever arrives or not, about ten times
  // a second; true ends the exchange at once.
  std::function<bool()> abandoned;
};

enum class Ending {
  Complete,   // the body ended
  Stopped,    // a callback answered false
  Abandoned,  // `abandoned` answered true (also when a failure came after it)
};

struct ExchangeFailure {
  std::string message;        // the client's description, valid UTF-8
  bool head_arrived = false;  // the final answer's status had come
};

class Client {
 public:
  // A fresh client; the message tells why none could be made.
  static Result<Client, std::string> build();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // One request and its answer. A header value holding a control character
  // other than the tab is refused before anything is sent.
  Result<Ending, ExchangeFailure> exchange(const ProviderRequest& request, const Reception& reception);

 private:
  struct Handle;
  explicit Client(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// The code and its standard reason phrase, "401 Unauthorized", or the code
// and "<unknown status code>" when it has none.
std::string status_text(std::uint16_t status);

}  // namespace qm_vaviz::ai
