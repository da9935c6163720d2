// One hop of a request on libcurl. Every curl option the client uses is set in
// this file: the settings every hop shares when the transfer is made, the
// method, body, headers, proxy and time-out of each hop when it runs. The
// transfer is driven on the event loop (http_client_events.cpp); its per-read
// time-out is a look there, and a piece the observer holds back pauses it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/crypto.hpp"
#include "platform/http_client.hpp"
#include "platform/http_client_detail.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/proxy_url.hpp"
#include "platform/memory.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::http_client::detail {
namespace {

// A header name for a message: printable ASCII as is, other bytes as \xNN.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f) {
      out += c;
    } else {
      out += "\\x" + crypto::hex_encode(std::string_view(&c, 1));
    }
  }
  return out;
}

// An error text of the transport as messages may show it: valid UTF-8, and
// each masked text replaced by its stand-in, longer texts first so that no
// part of one is left beside a shorter one's stand-in.
std::string transport_message(std::string_view text, const Request& request) {
  std::string out = unicode::utf8_lossy(text);
  auto masks = request.masked;
  std::stable_sort(masks.begin(), masks.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [hidden, stand_in] : masks) {
    if (hidden.empty()) continue;
    const std::string wanted = unicode::ascii_lower(hidden);
    std::string lower = unicode::ascii_lower(out);
    for (std::size_t at = lower.find(wanted); at != std::string::npos; at = lower.find(wanted, at + stand_in.size())) {
      out.replace(at, hidden.size(), stand_in);
      lower.replace(at, hidden.size(), stand_in);
    }
  }
  return out;
}

Failure::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Failure::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT: return Failure::Kind::Timeout;
    default: return Failure::Kind::Other;
  }
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return unicode::iequals(h.name, name); });
}

// A header list for curl. Its lines may hold secrets: they are wiped before
// they are freed.
struct Slist {
  curl_slist* list = nullptr;
  ~Slist() {
    for (curl_slist* item = list; item != nullptr; item = item->next) {
      OPENSSL_cleanse(item->data, std::char_traits<char>::length(item->data));
    }
    curl_slist_free_all(list);
  }
  void add(const char* line) { list = curl_slist_append(list, line); }
  void add(const std::string& line) { add(line.c_str()); }
};

// What one hop has seen so far.
struct Hop {
  std::string url;
  bool direct = true;  // no proxy carries this hop
  std::string proxy;   // the proxy URL handed to curl for it, when one does
  HeadLines lines;
  Pairs headers;
  bool head_done = false;
  std::optional<std::string> redirect_to;  // set when this response is a redirect to follow
  Head head;
  std::string body;
  std::optional<Failure> failure;  // our own reason to stop
  std::size_t body_cap = kMaxBody;  // the most of this body that is read
  bool cut_at_cap = false;          // at the cap the body ends (else the request fails)
  bool cut = false;                 // the body was cut there: the transfer stopped on purpose
  Clock::time_point last_activity = Clock::now();
  bool held = false;  // a piece is held back for the observer: no silence of the server's
};

}  // namespace

struct Transfer::State {
  State(const Settings& s, const Request& r, const Observer& o) : settings(s), request(r), observer(o) {}
  ~State() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  const Settings& settings;
  const Request& request;
  const Observer& observer;
  CURL* easy = curl_easy_init();
  char error[CURL_ERROR_SIZE] = {};
  Hop hop;
  const std::function<void()>* go_on = nullptr;  // lets the held piece come, while a hop runs
  Drive* drive = nullptr;
};

namespace {

using State = Transfer::State;

// A failure of the hop, with the status of its head when that had come.
Failure hop_failure(const State& s, Failure::Kind kind, std::string message) {
  return Failure{kind, std::move(message), s.hop.head_done, s.hop.head_done ? s.hop.head.status : std::uint16_t{0}};
}

void fail_hop(State& s, Failure::Kind kind, std::string message) { s.hop.failure = hop_failure(s, kind, std::move(message)); }

void finish_head(State& s, long status) {
  Hop& hop = s.hop;
  hop.head_done = true;
  const auto location = std::find_if(hop.headers.begin(), hop.headers.end(),
                                     [](const auto& h) { return h.first == "location"; });
  if (s.settings.redirect_limit && is_redirect_status(status) && location != hop.headers.end()) {
    if (auto next = resolve_reference(hop.url, location->second)) {
      const std::string target = *next;
      const std::string scheme = origin_of(target).scheme;
      if (scheme != "http" && scheme != "https") {
        fail_hop(s, Failure::Kind::Other, "redirect to a URL that is not http or https");
        return;
      }
      hop.redirect_to = target;
      return;
    }
  }
  hop.head.status = static_cast<std::uint16_t>(status);
  if (s.request.body_limit) {
    if (const std::optional<BodyLimit> limit = s.request.body_limit(hop.head.status)) {
      hop.body_cap = std::min(limit->bytes, kMaxBody);
      hop.cut_at_cap = limit->cut;
    }
  }
  hop.head.headers = hop.headers;
  hop.head.arrived = Clock::now();
  char* effective = nullptr;
  if (curl_easy_getinfo(s.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    hop.head.final_url = effective;
  }
  const bool encoded = s.settings.decompress && std::any_of(hop.headers.begin(), hop.headers.end(), [](const auto& h) {
                         return h.first == "content-encoding" && !unicode::iequals(trim_ows(h.second), "identity");
                       });
  curl_off_t length = -1;
  if (!encoded && curl_easy_getinfo(s.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    hop.head.length = static_cast<std::uint64_t>(length);
    // A third more and a little beyond: the room in which the answer that
    // holds the body, escaped or as base64, can be written where the body
    // stands (codec::Writer::string_taking). Room never written is never
    // faulted in.
    const auto size = static_cast<std::size_t>(std::min<curl_off_t>(length, static_cast<curl_off_t>(hop.body_cap)));
    memory::reserve(hop.body, size + size / 3 + kAnswerRoom);
  }
  if (s.observer.on_head) s.observer.on_head(hop.head);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& s = *static_cast<State*>(user);
  Hop& hop = s.hop;
  const size_t length = size * count;
  hop.last_activity = Clock::now();
  if (hop.head_done) return length;  // trailers
  const HeadLines::Line line = hop.lines.read(std::string_view(data, length));
  switch (line.kind) {
    case HeadLines::Kind::Status: hop.headers.clear(); break;
    case HeadLines::Kind::Field:
      hop.headers.emplace_back(unicode::ascii_lower(line.name), std::string(line.value));
      break;
    case HeadLines::Kind::Folded:  // an obsolete folded line
      if (!hop.headers.empty() && !line.value.empty()) hop.headers.back().second += " " + std::string(line.value);
      break;
    case HeadLines::Kind::End: {
      long status = 0;
      curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 100 && status < 200) break;  // an interim head: the next one's status line clears it
      finish_head(s, status);
      return hop.failure ? 0 : length;
    }
    case HeadLines::Kind::Other: break;
  }
  return length;
}

// A size as limits are named: "64 MiB", "4096 bytes".
std::string size_text(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& s = *static_cast<State*>(user);
  Hop& hop = s.hop;
  const size_t length = size * count;
  hop.last_activity = Clock::now();
  if (hop.redirect_to) return length;  // the body of a redirect that is followed
  if (s.observer.hold && s.observer.hold(*s.go_on)) {
    s.drive->pausing();
    hop.held = true;
    return CURL_WRITEFUNC_PAUSE;  // the piece comes again when the observer lets it
  }
  if (hop.body.size() + length > hop.body_cap) {
    if (hop.cut_at_cap) {
      hop.body.append(data, hop.body_cap - hop.body.size());
      hop.cut = true;
      if (s.observer.on_data) s.observer.on_data(hop.body);
      return 0;  // ends the transfer: the rest is never read
    }
    fail_hop(s, Failure::Kind::Other, "response body is larger than " + size_text(hop.body_cap));
    return 0;
  }
  memory::reserve_more(hop.body, length);
  hop.body.append(data, length);
  if (s.observer.on_data) s.observer.on_data(hop.body);
  return length;
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& s = *static_cast<State*>(user);
  if (s.hop.direct && s.request.connect_check) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address->addr)->sin_addr, text, sizeof text);
    } else if (address->family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address->addr)->sin6_addr, text, sizeof text);
    }
    if (auto refusal = s.request.connect_check(text, s.hop.url)) {
      fail_hop(s, Failure::Kind::Other, std::move(*refusal));
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// A reused connection never passed through on_open_socket: check its address
// before the request is written.
int on_connection_ready(void* user, char* primary_ip, char*, int, int) {
  auto& s = *static_cast<State*>(user);
  if (!s.hop.direct || !s.request.connect_check || s.hop.failure) return CURL_PREREQFUNC_OK;
  if (auto refusal = s.request.connect_check(primary_ip, s.hop.url)) {
    fail_hop(s, Failure::Kind::Other, std::move(*refusal));
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// The per-read time-out as a look of the transfer's lane: the hop ends when
// nothing has come for that long, a wait for the observer aside.
Drive::Look read_timeout_look(State& s) {
  const std::optional<std::chrono::milliseconds>& limit = s.settings.read_timeout;
  if (!limit) return {};
  return [&s, limit = *limit](bool paused) -> std::optional<Clock::time_point> {
    Hop& hop = s.hop;
    if (paused) return Clock::time_point::max();  // asked again when it goes on
    const auto now = Clock::now();
    if (hop.held) {
      hop.held = false;
      hop.last_activity = now;
    }
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - hop.last_activity);
    if (since < limit) {
      // A limit beyond what the clock can count is none.
      const auto countable = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
      if (limit - since >= countable) return Clock::time_point::max();
      return now + (limit - since);
    }
    fail_hop(s, Failure::Kind::Timeout, "operation timed out: nothing received for " + std::to_string(limit.count()) + " ms");
    return std::nullopt;
  };
}

// The hops running right now to each place a connection goes (the proxy, or
// the URL's scheme, host and port). Before a new connection is made, libcurl
// walks every connection it holds to that place, under the shared cache's
// lock: with thousands of transfers hung on one server, each new one walked
// all the others, and a burst of them kept every later send waiting for
// seconds. A hop to a place with this many running beside it asks for a
// fresh connection instead: any connection it could reuse is busy anyway.
class RunningHops {
 public:
  static constexpr std::size_t kReuseScanLimit = 64;

  RunningHops(const std::string& url, const std::string& proxy) : place_(proxy.empty() ? place_of(url) : proxy) {
    std::lock_guard guard(lock());
    beside_ = counts()[place_]++;
  }
  ~RunningHops() {
    std::lock_guard guard(lock());
    auto it = counts().find(place_);
    if (--it->second == 0) counts().erase(it);
  }
  RunningHops(const RunningHops&) = delete;
  RunningHops& operator=(const RunningHops&) = delete;

  bool crowded() const { return beside_ >= kReuseScanLimit; }

 private:
  static std::string place_of(const std::string& url) {
    auto parts = parse_url(url);
    if (!parts) return url;
    return parts->scheme + "://" + parts->host + ":" + (parts->port ? std::to_string(*parts->port) : "");
  }
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::map<std::string, std::size_t>& counts() {
    static std::map<std::string, std::size_t> c;
    return c;
  }

  std::string place_;
  std::size_t beside_ = 0;
};

// Runs the configured hop to its end on the event loop while the task waits without a thread.
CURLcode run_to_end(State& s) {
  Drive drive(read_timeout_look(s));
  s.drive = &drive;
  s.go_on = &drive.resumer();
  const std::optional<int> result = drive.run(s.easy);
  s.drive = nullptr;
  s.go_on = nullptr;
  if (!result) {
    fail_hop(s, Failure::Kind::Build, "could not start an HTTP transfer");
    return CURLE_FAILED_INIT;
  }
  return static_cast<CURLcode>(*result);
}

// The options every hop of the transfer shares.
void apply_settings(State& s, CURLSH* share) {
  CURL* easy = s.easy;
  const Settings& settings = s.settings;
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, s.error);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, settings.user_agent.empty() ? nullptr : settings.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, settings.verify_tls ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, settings.verify_tls ? 2L : 0L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, settings.verify_tls ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, settings.verify_tls ? 2L : 0L);
  if (!settings.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings.ca_file.c_str());
  if (settings.decompress) {
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  if (settings.identity) {
    const SecretString& pem = settings.identity->pem();
    curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(easy, CURLOPT_SSLKEY_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
  }
  // Our headers go to the server only, never into a proxy's CONNECT request.
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &s);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_connection_ready);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &s);
}

// A proxy's user name or password as libcurl must be handed it for the wire to
// carry it byte for byte: libcurl before 8.8.0 percent-decodes what
// CURLOPT_PROXYUSERNAME and CURLOPT_PROXYPASSWORD are set to, so it is handed
// every byte but the unreserved ones percent-encoded; later ones take it as it is.
SecretString proxy_credential(std::string_view value) {
  static const bool decodes = curl_version_info(CURLVERSION_NOW)->version_num < 0x080800;
  return SecretString(decodes ? percent::encode(value) : std::string(value));
}

// The proxy of one hop, none when the connection goes direct.
std::optional<std::string> apply_proxy(CURL* easy, const ProxyChoice& proxy, const std::string& url) {
  std::optional<std::string> chosen;
  if (proxy.mode == ProxyChoice::Mode::Fixed) {
    chosen = proxy.url;
  } else if (proxy.mode == ProxyChoice::Mode::Environment) {
    chosen = environment_proxy(url);
  }
  curl_easy_setopt(easy, CURLOPT_PROXY, chosen ? chosen->c_str() : "");
  if (chosen && proxy.mode == ProxyChoice::Mode::Fixed && proxy.username) {
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    const SecretString user = proxy_credential(*proxy.username);
    const SecretString password = proxy_credential(proxy.password.view());
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, user.data());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, password.data());
  }
  return chosen;
}

// Method and body. curl's own request line is kept where it is the method's
// (GET without a body, POST with one, HEAD), otherwise the method is named.
// Answers whether a body is sent.
bool apply_method(CURL* easy, const HopRequest& hop) {
  static const std::string kEmpty;
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  const std::string* payload = hop.form != nullptr ? &hop.form->body : hop.body;
  const bool posts = payload != nullptr || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
  if (posts) {
    const std::string& bytes = payload != nullptr ? *payload : kEmpty;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytes.data());
  }
  const bool head_only = hop.method == "HEAD";
  curl_easy_setopt(easy, CURLOPT_NOBODY, head_only ? 1L : 0L);
  const bool plain = (hop.method == "GET" && !posts) || (hop.method == "POST" && posts) || head_only;
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, plain ? nullptr : hop.method.c_str());
  return posts;
}

// The request's headers, and none of curl's own but the framing: its Accept,
// Expect and the form Content-Type of a plain body are removed. A multipart
// body goes with its own Content-Type only, whatever type the request names.
void add_headers(Slist& list, const HopRequest& hop, bool posts) {
  for (const Header& h : hop.headers) {
    if (hop.form != nullptr && unicode::iequals(h.name, "content-type")) continue;
    list.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  if (hop.authorization != nullptr) {
    constexpr std::string_view kName = "Authorization: ";
    std::string line;
    line.reserve(kName.size() + hop.authorization->size());  // no copy of the secret is left behind by growing
    line.append(kName).append(hop.authorization->view());
    const SecretString held(std::move(line));
    list.add(held.data());
  }
  if (hop.form != nullptr) list.add("Content-Type: multipart/form-data; boundary=" + hop.form->boundary);
  if (!has_header(hop.headers, "accept")) list.add("Accept:");
  if (!has_header(hop.headers, "expect")) list.add("Expect:");
  if (posts && hop.form == nullptr && !has_header(hop.headers, "content-type")) list.add("Content-Type:");
}

}  // namespace

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> check_header(const Header& h) {
  const std::string& shown = h.shown_name ? *h.shown_name : h.name;
  if (!is_token(h.name)) return "invalid header name \"" + printable(shown) + "\"";
  if (h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return "invalid value for header \"" + printable(shown) + "\": it holds a line break or a NUL byte";
  }
  return std::nullopt;
}

Transfer::Transfer(const Settings& settings, CURLSH* share, const Request& request, const Observer& observer)
    : state_(std::make_unique<State>(settings, request, observer)) {
  if (state_->easy != nullptr) apply_settings(*state_, share);
}

Transfer::~Transfer() = default;

bool Transfer::ready() const { return state_->easy != nullptr; }

Result<HopOutcome, Failure> Transfer::run(const HopRequest& request) {
  State& s = *state_;
  s.hop = Hop{};
  s.hop.url = request.url;
  s.error[0] = '\0';

  curl_easy_setopt(s.easy, CURLOPT_URL, request.url.c_str());
  if (s.settings.proxy.mode == ProxyChoice::Mode::Environment) {
    if (auto refusal = environment_proxy_refusal(request.url)) return err(hop_failure(s, Failure::Kind::Other, *refusal));
  }
  const std::optional<std::string> proxy = apply_proxy(s.easy, s.settings.proxy, request.url);
  s.hop.direct = !proxy;
  s.hop.proxy = proxy.value_or("");
  const bool posts = apply_method(s.easy, request);
  Slist list;
  add_headers(list, request, posts);
  curl_easy_setopt(s.easy, CURLOPT_HTTPHEADER, list.list);
  curl_easy_setopt(s.easy, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  long connect_ms = 0;  // curl's own
  if (s.request.connect_timeout) connect_ms = static_cast<long>(std::max<std::int64_t>(1, s.request.connect_timeout->count()));
  curl_easy_setopt(s.easy, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);

  const RunningHops running(request.url, s.hop.proxy);
  curl_easy_setopt(s.easy, CURLOPT_FRESH_CONNECT, running.crowded() ? 1L : 0L);
  const CURLcode result = run_to_end(s);
  if (s.hop.failure) return err(std::move(*s.hop.failure));
  if (result != CURLE_OK && !(s.hop.cut && result == CURLE_WRITE_ERROR)) {
    // curl's own text may quote the proxy URL, user information and all.
    std::vector<std::string> proxies = environment_proxy_urls();
    proxies.push_back(s.hop.proxy);
    const std::string text = without_proxy_userinfo(s.error[0] != '\0' ? s.error : curl_easy_strerror(result), proxies,
                                                    curl_easy_strerror(result));
    return err(hop_failure(s, kind_of(result), transport_message(text, s.request)));
  }
  HopOutcome outcome;
  for (const auto& [name, value] : s.hop.headers) {
    if (name == "set-cookie") outcome.set_cookies.push_back(value);
  }
  if (s.hop.redirect_to) {
    outcome.redirect_to = std::move(s.hop.redirect_to);
    curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &outcome.status);
  } else {
    outcome.response = Response{std::move(s.hop.head), std::move(s.hop.body)};
  }
  return outcome;
}

}  // namespace qm_vaviz::http_client::detail

namespace qm_vaviz::http_client {

HeadLines::Line HeadLines::read(std::string_view line) {
  if (at_head_start_) {
    at_head_start_ = false;
    return {Kind::Status, {}, {}};
  }
  if (line.empty() || line.front() == '\r' || line.front() == '\n') {
    at_head_start_ = true;
    return {Kind::End, {}, {}};
  }
  if (line.front() == ' ' || line.front() == '\t') return {Kind::Folded, {}, detail::trim_ows(line)};
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {Kind::Other, {}, {}};
  return {Kind::Field, detail::trim_ows(line.substr(0, colon)), detail::trim_ows(line.substr(colon + 1))};
}

}  // namespace qm_vaviz::http_client
