#pragma once
// Our one layer over libcurl. A Client is a set of settings plus what its
// requests share (cookies, DNS, TLS sessions, connections); send() carries one
// request through it, following redirects in our own loop so that a caller's
// check sees every hop, and hands the body over piece by piece as it arrives.
// send_once() is the preset for single exchanges (the account calls, the update
// feed, token endpoints): a client of its own for one call.
//
// The module's files: http_client.cpp (clients, identities, the one-shot
// preset, tokens, status texts), http_client_url.cpp (URLs and host names),
// http_client_proxy.cpp (the environment's proxies), http_client_form.cpp
// (multipart bodies), http_client_transfer.cpp (one hop on libcurl: every curl
// option is set there; the head reader that the AI client shares), http_client_redirects.cpp (the redirect loop)
// and http_client_events.cpp (the lanes on the event loop that drive every transfer: Drive).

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
// A reference (a Location value) resolved against the URL it came from; none when it does not resolve.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);
// Whether two URLs have one origin (scheme, host and port, default ports filled in).
bool same_origin(std::string_view a, std::string_view b);
// `url` with its port set.
std::string with_port(std::string_view url, std::uint16_t port);
// `url` without user information, for messages: what stands before the last
// '@' of the authority, which begins after "scheme:" and its slashes (from the
// very start when there is none) and ends at the first '/', '?' or '#' after
// it, as a URL parser reads it. For texts that quote a proxy URL:
// without_proxy_url_userinfo (platform/proxy_url.hpp).
std::string without_userinfo(std::string_view url);

// A character of an HTTP token (RFC 9110 tchar), and a token: a method, a header
// name, a media type's type, subtype or parameter name.
bool is_token_char(char c);
bool is_token(std::string_view text);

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

// The cookies a client keeps: asked for the Cookie header before every hop
// (redirects included) and handed the Set-Cookie values each hop's response
// brought. The client keeps none when it has no keeper.
class CookieKeeper {
 public:
  virtual ~CookieKeeper() = default;
  virtual std::optional<std::string> header_for(const std::string& url) = 0;
  virtual void take(const std::string& url, const std::vector<std::string>& set_cookies) = 0;
};

struct Settings {
  std::shared_ptr<CookieKeeper> cookies;  // none: no cookies are kept
  std::string user_agent;  // empty: no User-Agent header
  bool verify_tls = true;
  std::string ca_file;  // trust anchors in place of the system's (tests); empty: the system's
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
  std::optional<std::string> shown_name = {};  // the name that messages quote, when not the name itself
};

struct FilePart {  // one part of a form: a text value or the bytes of a file
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};
using Form = std::vector<FilePart>;

struct BodyLimit {
  std::size_t bytes = 0;
  bool cut = false;  // keep the first `bytes` and stop reading, instead of failing
};

struct Request {
  std::string method = "GET";  // a token, upper case
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  std::optional<Form> form;
  // A whole Authorization value that is a secret (a bearer token, Basic
  // credentials): sent as a credential header, its copies wiped after the call.
  // Empty: none.
  SecretString authorization;
  std::optional<std::chrono::milliseconds> total_timeout;  // one beyond the clock's range is no limit
  std::optional<std::chrono::milliseconds> connect_timeout;  // the longest wait for each connection; none: curl's own
  // How much of a body with this status is read (none: up to kMaxBody). A body
  // beyond the limit fails the request, unless the limit cuts it: then its
  // first bytes are the body and the rest is never read.
  std::function<std::optional<BodyLimit>(std::uint16_t status)> body_limit;
  // Texts that the transport's own error messages may not show, each with what
  // they show instead (ASCII case ignored). The texts must outlive send().
  std::vector<std::pair<std::string_view, std::string_view>> masked;
  // The body (or form) holds a secret: a redirect that would re-send it to
  // another origin (307, 308) ends the request instead of being followed.
  bool body_holds_secret = false;
  // Refusal text for a redirect target, or none to follow it.
  std::function<std::optional<std::string>(const std::string& url)> redirect_check;
  // Whether the client's cookie keeper may take a Set-Cookie value (none: every value).
  std::function<bool(const std::string& set_cookie)> keeps_cookie;
  // Refusal text for an address that a hop to `url` connects to directly (not through a proxy).
  std::function<std::optional<std::string>(const std::string& address, const std::string& url)> connect_check;
};

// The lines libcurl hands a header callback, read in order as heads. A head
// begins with its status line: the first line of a transfer, or the first
// after the empty line that ended the head before it (an interim 1xx head).
// No other line is a status line, whatever it begins with: "HTTP/x: y" or
// "HTTP/1.1 200 OK" inside a head is a header line, as libcurl reads it. A
// head ends at a line that begins with CR or LF, as libcurl ends it; a line of
// blanks is a folded line.
class HeadLines {
 public:
  enum class Kind {
    Status,  // the first line of a head
    Field,   // a header line: name, colon, value
    Folded,  // a line that begins with a blank or a tab: more of the line before
    End,     // the empty line that ends a head
    Other,   // a line without a colon
  };
  struct Line {
    Kind kind = Kind::Other;
    std::string_view name;   // Field: the name, white space around it removed
    std::string_view value;  // Field and Folded: the text, white space around it and the line end removed
  };
  Line read(std::string_view line);

 private:
  bool at_head_start_ = true;
};

struct Head {
  std::uint16_t status = 0;
  Pairs headers;                        // names in lower case, in arrival order
  std::optional<std::uint64_t> length;  // the announced length of the body as delivered
  std::string final_url;
  std::chrono::steady_clock::time_point arrived;
};

// A response is its head and its body.
struct Response : Head {
  std::string body;
};

struct Failure {
  enum class Kind {
    Build,    // nothing was sent: no client or transfer, a header that cannot be sent
    Connect,  // the host or proxy could not be resolved or reached
    Timeout,  // a time-out ran out, the total one or the per-read one
    Other,
  };
  Kind kind = Kind::Other;
  std::string message;
  bool headers_arrived = false;  // the status line and headers had come when it failed
  std::uint16_t status = 0;      // their status, when they had
};

// The observer's callbacks run on the event loop thread that drives the transfer
// and must never wait.
struct Observer {
  std::function<void(const Head&)> on_head;
  // Asked before each piece of the body: true holds the piece back, and the
  // transfer pauses (holding no thread) until `go_on` is called, from any
  // thread, once; the piece is then asked about again.
  std::function<bool(const std::function<void()>& go_on)> hold;
  // Called after each piece is appended; `body` is everything received so far.
  std::function<void(const std::string& body)> on_data;
};

inline constexpr std::size_t kMaxBody = std::size_t{1} << 30;
// Room a body of announced length gets beyond a third more than its length.
inline constexpr std::size_t kAnswerRoom = std::size_t{64} << 10;

class Client {
 public:
  static Result<std::shared_ptr<Client>, std::string> build(Settings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Settings& settings() const { return settings_; }
  Result<Response, Failure> send(const Request& request, const Observer& observer = {}) const;

  struct Shared;

 private:
  Client(Settings settings, std::unique_ptr<Shared> shared);
  Settings settings_;
  std::unique_ptr<Shared> shared_;
};

// ---- transfers on the event loop --------------------------------------------------

// A libcurl transfer (an easy handle whose options are set) run to its end on
// one of the lanes of the event loop (platform/io_loop), each a curl multi
// handle on an Asio strand, while the
// calling task is parked (a plain thread blocks). Every Client's transfer runs
// here, and so do the AI calls. Its callbacks run on the loop and
// never wait: a write callback whose reader cannot take more calls `pausing()`
// and answers CURL_WRITEFUNC_PAUSE, and the transfer goes on once a call of
// `resumer()` is made. The easy handle is the lane's until run() returns. Run
// from a thread of the loop itself, it drives the transfer there instead.
class Drive {
 public:
  using Clock = std::chrono::steady_clock;
  // Asked on the lane when the transfer starts, when the moment it
  // named last has come, and when a paused transfer goes on, with whether it
  // is paused: the next moment to be asked (Clock::time_point::max(): none),
  // or none to end the transfer at once (curl's result is then
  // CURLE_ABORTED_BY_CALLBACK).
  using Look = std::function<std::optional<Clock::time_point>(bool paused)>;

  explicit Drive(Look look = {});
  ~Drive();
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  // curl's result code (a CURLcode); none when no lane could take the transfer.
  std::optional<int> run(void* easy);
  // From a write callback of this transfer, before it answers CURL_WRITEFUNC_PAUSE.
  void pausing();
  // A call that lets the paused transfer go on, from any thread, at any time
  // (after the transfer ended it does nothing).
  const std::function<void()>& resumer() const { return resume_; }

  struct Handed;  // the lane's record of the transfer

 private:
  std::shared_ptr<Handed> handed_;
  std::function<void()> resume_;
};

// ---- one-shot exchanges ------------------------------------------------------------

// The preset of a single exchange: no redirects followed, no decoding, no
// User-Agent, the environment's proxies, TLS verified (against the anchors of
// `ca_file` instead of the system's when one is named). A time-out applies only when the request asks for one.
Settings one_shot(std::string ca_file = {});
// Sends `request` through a client of the one-shot preset made for this call
// alone, so nothing (connections, TLS sessions) carries over from another call.
Result<Response, Failure> send_once(const Request& request, std::string ca_file = {});

// An Authorization value "Bearer <token>".
SecretString bearer(const SecretString& token);

// "403 Forbidden"; a code without a standard phrase reads "599 <unknown status code>".
std::string status_text(long code);

}  // namespace qm_vaviz::http_client
