#pragma once
// What the files of the HTTP client share among themselves. Only
// src/platform/http_client*.cpp include this header.

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"

namespace qm_vaviz::http_client {

// What the requests of one client share: a curl share handle (DNS, TLS
// sessions, connections, and cookies when the store is on) behind one mutex
// per kind of shared data.
struct Client::Shared {
  CURLSH* share = curl_share_init();
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  ~Shared() { curl_share_cleanup(share); }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Shared*>(self)->locks[data].unlock(); }
};

}  // namespace qm_vaviz::http_client

namespace qm_vaviz::http_client::detail {

using Clock = std::chrono::steady_clock;

// libcurl's global set-up, done once before the first handle is made.
void global_init();

// Optional white space around a header value, and the line end curl leaves on it.
std::string_view trim_ows(std::string_view s);

// ---- URLs (http_client_url.cpp) ---------------------------------------------------

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};
// Scheme, host and port (the scheme's default when none is written); empty when
// the URL does not parse.
Origin origin_of(const std::string& url);
// A Location value resolved against the URL it came from.
std::optional<std::string> resolve_reference(const std::string& base, const std::string& reference);

// ---- the environment's proxies (http_client_proxy.cpp) ----------------------------

// The proxy the environment names for this URL, none for a direct connection.
std::optional<std::string> environment_proxy(const std::string& url);
// Why that proxy cannot be used, when the egresses would not read it alike
// (proxy_url_ambiguity), as a message; none when it can or there is none.
std::optional<std::string> environment_proxy_refusal(const std::string& url);

// ---- forms (http_client_form.cpp) -------------------------------------------------

struct EncodedForm {
  std::string body;
  std::string boundary;
};
// The multipart/form-data body of a form (RFC 7578) under a fresh random boundary.
EncodedForm encode_form(const Form& form);

// ---- one hop (http_client_transfer.cpp) -------------------------------------------

// A header that cannot be sent as it stands, as a message; none when it can.
std::optional<std::string> check_header(const Header& header);

// What one hop of a request sends; the redirect loop changes it between hops.
struct HopRequest {
  const std::string& method;
  const std::string& url;
  const std::vector<Header>& headers;
  const std::string* body = nullptr;            // a plain body
  const EncodedForm* form = nullptr;            // or a form
  const SecretString* authorization = nullptr;  // the secret Authorization value, when it is sent
  long timeout_ms = 0;                          // 0: none
};

// How a hop ended: with the response, or with a redirect the client follows.
struct HopOutcome {
  std::optional<Response> response;
  std::optional<std::string> redirect_to;
  long status = 0;  // of the redirect
  std::vector<std::string> set_cookies;  // the Set-Cookie values of this hop's response, in order
};

// One easy handle carried through the hops of one request.
class Transfer {
 public:
  Transfer(const Settings& settings, CURLSH* share, const Request& request, const Observer& observer);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Whether the handle could be made.
  bool ready() const;
  Result<HopOutcome, Failure> run(const HopRequest& hop);

  struct State;  // the handle and what the running hop has seen

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qm_vaviz::http_client::detail
