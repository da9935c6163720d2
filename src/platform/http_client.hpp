#pragma once
// Our one layer over libcurl. A Client is a set of settings plus what its
// requests share (cookies, DNS, TLS sessions, connections); send() carries one
// request through it, following redirects in our own loop so that a caller's
// check sees every hop, and hands the body over piece by piece as it arrives.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::http_client {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// ---- URLs and host lists ---------------------------------------------------------

struct UrlParts {
  std::string scheme;
  std::string host;  // as the parser gives it (IPv6 in brackets)
  std::optional<std::uint16_t> port;
};

struct UrlError {
  bool not_absolute = false;  // no scheme, or what reads as one leaves no host
  std::string message;
};

// The URL as the client reads it; any scheme is accepted.
Result<UrlParts, UrlError> parse_url(std::string_view url);
// The host the client would connect to for this URL, none when it does not parse.
std::optional<std::string> url_host(std::string_view url);
// An international host name as libcurl converts it before it resolves it or
// names it to a proxy (IDNA, reading the name in the encoding of the thread's
// locale); none when libcurl cannot convert it. An ASCII name comes back as it is.
std::optional<std::string> idn_to_ascii(std::string_view name);
// `url` with its port set.
std::string with_port(std::string_view url, std::uint16_t port);
// `url` without user information, for messages.
std::string without_userinfo(std::string_view url);

// Whether `host` is an entry of `list` (split at any of `separators`) or a
// name beneath one; leading '*' and '.' of an entry are ignored.
bool host_in_list(std::string_view host, std::string_view list, std::string_view separators);

// ---- client settings -------------------------------------------------------------

// A client certificate and its key, checked when it is made.
class Identity {
 public:
  static Result<Identity, std::string> from_pem(std::string_view pem);
  const SecretString& pem() const { return pem_; }

 private:
  explicit Identity(SecretString pem) : pem_(std::move(pem)) {}
  SecretString pem_;
};

struct ProxyChoice {
  enum class Mode { Environment, Off, Fixed };
  Mode mode = Mode::Environment;
  std::string url;  // Fixed: the proxy for every scheme
  std::optional<std::string> username;
  SecretString password;
};

struct Settings {
  bool cookie_store = false;
  std::string user_agent;
  bool verify_tls = true;
  std::optional<std::size_t> redirect_limit = 10;  // none: redirects are not followed
  bool decompress = true;
  std::optional<Identity> identity;
  ProxyChoice proxy;
  std::optional<std::chrono::milliseconds> read_timeout;  // the longest wait for each next piece
};

// ---- requests --------------------------------------------------------------------

struct Header {
  std::string name;
  std::string value;
  bool credential = false;  // dropped when a redirect leaves the origin
  std::optional<std::string> shown_name;  // the name that messages quote, when not the name itself
};

struct FilePart {  // one part of a form: a text value or the bytes of a file
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};
using Form = std::vector<FilePart>;

struct Request {
  std::string method;  // a token, upper case
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  std::optional<Form> form;
  std::optional<std::chrono::milliseconds> total_timeout;  // one beyond the clock's range is no limit
  // Texts that the transport's own error messages may not show, each with what
  // they show instead (ASCII case ignored). The texts must outlive send().
  std::vector<std::pair<std::string_view, std::string_view>> masked;
  // Refusal text for a redirect target, or none to follow it.
  std::function<std::optional<std::string>(const std::string& url)> redirect_check;
  // Refusal text for an address that a hop to `url` connects to directly (not through a proxy).
  std::function<std::optional<std::string>(const std::string& address, const std::string& url)> connect_check;
};

struct Head {
  std::uint16_t status = 0;
  Pairs headers;                        // names in lower case, in arrival order
  std::optional<std::uint64_t> length;  // the announced length of the body as delivered
  std::string final_url;
  std::chrono::steady_clock::time_point arrived;
};

struct Response {
  Head head;
  std::string body;
};

struct Observer {
  std::function<void(const Head&)> on_head;
  // Called after each piece is appended; `body` is everything received so far.
  std::function<void(const std::string& body)> on_data;
};

inline constexpr std::size_t kMaxBody = std::size_t{1} << 30;

class Client {
 public:
  static Result<std::shared_ptr<Client>, std::string> build(Settings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Settings& settings() const { return settings_; }
  Result<Response, std::string> send(const Request& request, const Observer& observer = {}) const;

  struct Shared;

 private:
  Client(Settings settings, std::unique_ptr<Shared> shared);
  Settings settings_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace qm_vaviz::http_client
