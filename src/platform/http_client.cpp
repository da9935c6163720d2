#include "platform/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <glib.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "platform/crypto.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::http_client {
namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return g_ascii_tolower(x) == g_ascii_tolower(y);
         });
}

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(c); });
}

// A header name for a message: printable ASCII as is, other bytes as \xNN.
std::string printable(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
  }
  return out;
}

std::optional<std::string> check_header(const Header& h) {
  const std::string& shown = h.shown_name ? *h.shown_name : h.name;
  if (!is_token(h.name)) return "invalid header name \"" + printable(shown) + "\"";
  if (h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return "invalid value for header \"" + printable(shown) + "\": it holds a line break or a NUL byte";
  }
  return std::nullopt;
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

// The instant `limit` from now; none when the clock cannot count that far,
// which is no practical limit.
std::optional<Clock::time_point> deadline_after(std::chrono::milliseconds limit) {
  const auto now = Clock::now();
  if (limit >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)) return std::nullopt;
  return now + limit;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

const char* env_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool no_proxy_matches(const std::string& host) {
  const char* list = env_value("no_proxy");
  if (list == nullptr) list = env_value("NO_PROXY");
  if (list == nullptr) return false;
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[') bare = bare.substr(1, bare.size() - 2);
  std::string_view rest = list;
  while (!rest.empty()) {
    const std::size_t cut = rest.find(',');
    if (trim_ows(rest.substr(0, cut)) == "*") return true;
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  return host_in_list(bare, list, ",");
}

// The proxy the environment names for this URL: the scheme's own variable in
// lower or upper case, then ALL_PROXY; NO_PROXY exempts hosts.
std::optional<std::string> environment_proxy(const std::string& url) {
  auto parts = parse_url(url);
  if (!parts) return std::nullopt;
  if (no_proxy_matches(unicode::ascii_lower(parts->host))) return std::nullopt;
  const bool secure = parts->scheme == "https";
  for (const char* name : {secure ? "https_proxy" : "http_proxy", secure ? "HTTPS_PROXY" : "HTTP_PROXY", "all_proxy",
                           "ALL_PROXY"}) {
    if (const char* value = env_value(name)) {
      std::string proxy = value;
      if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
      return proxy;
    }
  }
  return std::nullopt;
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

Origin origin_of(const std::string& url) {
  UrlHandle u;
  if (curl_url_set(u.handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
  return {u.part(CURLUPART_SCHEME).value_or(""), unicode::ascii_lower(u.part(CURLUPART_HOST).value_or("")),
          u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("")};
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_credential_header(const Header& h) {
  return h.credential || iequals(h.name, "authorization") || iequals(h.name, "cookie") ||
         iequals(h.name, "proxy-authorization");
}

struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

struct Easy {
  CURL* handle = curl_easy_init();
  ~Easy() { curl_easy_cleanup(handle); }
};

// One multi handle per thread: its wake-up pipe is made once, not per request.
CURLM* thread_multi() {
  struct Holder {
    CURLM* multi = curl_multi_init();
    ~Holder() { curl_multi_cleanup(multi); }
  };
  thread_local Holder holder;
  return holder.multi;
}

// What one hop of a transfer has seen so far.
struct Hop {
  CURL* easy = nullptr;
  const Observer* observer = nullptr;
  bool follow = false;       // the client follows redirects
  bool direct = true;        // no proxy carries this hop
  const Request* request = nullptr;
  std::string url;  // the URL of this hop
  Pairs headers;
  bool head_done = false;
  std::optional<std::string> redirect_to;  // set when this response is a redirect to follow
  Head head;
  std::string body;
  std::optional<std::string> failure;  // our own reason to stop
  Clock::time_point last_activity = Clock::now();
  bool decoding = false;
};

// A Location value resolved against the URL it came from.
std::optional<std::string> resolve_reference(const std::string& base, const std::string& reference) {
  UrlHandle u;
  if (curl_url_set(u.handle, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.handle, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK) {
    return std::nullopt;
  }
  return u.part(CURLUPART_URL);
}

void finish_head(Hop& hop, long status) {
  hop.head_done = true;
  const auto location = std::find_if(hop.headers.begin(), hop.headers.end(),
                                     [](const auto& h) { return h.first == "location"; });
  if (hop.follow && is_redirect_status(status) && location != hop.headers.end()) {
    if (auto next = resolve_reference(hop.url, location->second)) {
      const std::string target = *next;
      const std::string scheme = origin_of(target).scheme;
      if (scheme != "http" && scheme != "https") {
        hop.failure = "redirect to a URL that is not http or https";
        return;
      }
      hop.redirect_to = target;
      return;
    }
  }
  hop.head.status = static_cast<std::uint16_t>(status);
  hop.head.headers = hop.headers;
  hop.head.arrived = Clock::now();
  char* effective = nullptr;
  if (curl_easy_getinfo(hop.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    hop.head.final_url = effective;
  }
  const bool encoded = hop.decoding && std::any_of(hop.headers.begin(), hop.headers.end(), [](const auto& h) {
                         return h.first == "content-encoding" && !iequals(trim_ows(h.second), "identity");
                       });
  curl_off_t length = -1;
  if (!encoded && curl_easy_getinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    hop.head.length = static_cast<std::uint64_t>(length);
    hop.body.reserve(static_cast<std::size_t>(std::min<curl_off_t>(length, kMaxBody)));
  }
  if (hop.observer->on_head) hop.observer->on_head(hop.head);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  hop.last_activity = Clock::now();
  if (hop.head_done) return length;  // trailers
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    hop.headers.clear();
    return length;
  }
  const std::string_view content = trim_ows(line);
  if (content.empty()) {
    long status = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {
      hop.headers.clear();
      return length;
    }
    finish_head(hop, status);
    return hop.failure ? 0 : length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !hop.headers.empty()) {
    hop.headers.back().second += " " + std::string(content);  // an obsolete folded line
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  hop.headers.emplace_back(unicode::ascii_lower(trim_ows(line.substr(0, colon))),
                           std::string(trim_ows(line.substr(colon + 1))));
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  hop.last_activity = Clock::now();
  if (hop.redirect_to) return length;  // the body of a redirect that is followed
  if (hop.body.size() + length > kMaxBody) {
    hop.failure = "response body is larger than " + std::to_string(kMaxBody >> 20) + " MiB";
    return 0;
  }
  hop.body.append(data, length);
  if (hop.observer->on_data) hop.observer->on_data(hop.body);
  return length;
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& hop = *static_cast<Hop*>(user);
  if (hop.direct && hop.request->connect_check) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address->addr)->sin_addr, text, sizeof text);
    } else if (address->family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address->addr)->sin6_addr, text, sizeof text);
    }
    if (auto refusal = hop.request->connect_check(text, hop.url)) {
      hop.failure = std::move(refusal);
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// A reused connection never passed through on_open_socket: check its address
// before the request is written.
int on_connection_ready(void* user, char* primary_ip, char*, int, int) {
  auto& hop = *static_cast<Hop*>(user);
  if (!hop.direct || !hop.request->connect_check || hop.failure) return CURL_PREREQFUNC_OK;
  if (auto refusal = hop.request->connect_check(primary_ip, hop.url)) {
    hop.failure = std::move(refusal);
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// Runs the configured transfer to its end on this thread's multi handle.
CURLcode run_transfer(Hop& hop, const std::optional<std::chrono::milliseconds>& read_timeout) {
  CURLM* multi = thread_multi();
  curl_multi_add_handle(multi, hop.easy);
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    const CURLMcode step = curl_multi_perform(multi, &running);
    if (step != CURLM_OK) {
      hop.failure = curl_multi_strerror(step);
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == hop.easy) {
        result = message->data.result;
        finished = true;
      }
    }
    if (finished) break;
    int wait_ms = 1000;
    if (read_timeout) {
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hop.last_activity);
      if (idle >= *read_timeout) {
        hop.failure = "operation timed out: nothing received for " + std::to_string(read_timeout->count()) + " ms";
        break;
      }
      const auto left = *read_timeout - idle;
      if (left < std::chrono::milliseconds(wait_ms)) wait_ms = static_cast<int>(left.count()) + 1;
    }
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }
  curl_multi_remove_handle(multi, hop.easy);
  return result;
}

}  // namespace

// ---- URLs and host lists ---------------------------------------------------------

Result<UrlParts, UrlError> parse_url(std::string_view url) {
  global_init();
  UrlHandle u;
  const std::string text(url);
  const CURLUcode rc = curl_url_set(u.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    const bool not_absolute = rc == CURLUE_BAD_SCHEME || rc == CURLUE_BAD_SLASHES || rc == CURLUE_NO_HOST ||
                              rc == CURLUE_NO_SCHEME;
    return err(UrlError{not_absolute, curl_url_strerror(rc)});
  }
  UrlParts parts{u.part(CURLUPART_SCHEME).value_or(""), u.part(CURLUPART_HOST).value_or(""), std::nullopt};
  if (auto port = u.part(CURLUPART_PORT)) parts.port = static_cast<std::uint16_t>(std::stoul(*port));
  if (parts.host.empty()) return err(UrlError{true, curl_url_strerror(CURLUE_NO_HOST)});
  return parts;
}

std::optional<std::string> url_host(std::string_view url) {
  global_init();
  UrlHandle u;
  const std::string text(url);
  if (curl_url_set(u.handle, CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  return u.part(CURLUPART_HOST);
}

std::optional<std::string> idn_to_ascii(std::string_view name) {
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(name);
  }
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  global_init();
  UrlHandle u;
  const std::string text(name);
  if (curl_url_set(u.handle, CURLUPART_URL, "http://localhost/", 0) != CURLUE_OK ||
      curl_url_set(u.handle, CURLUPART_HOST, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return u.part(CURLUPART_HOST, CURLU_PUNYCODE);
}

std::string with_port(std::string_view url, std::uint16_t port) {
  UrlHandle u;
  const std::string text(url);
  curl_url_set(u.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  curl_url_set(u.handle, CURLUPART_PORT, std::to_string(port).c_str(), 0);
  return u.part(CURLUPART_URL).value_or(text);
}

std::string without_userinfo(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
}

bool host_in_list(std::string_view host, std::string_view list, std::string_view separators) {
  const std::string wanted = unicode::ascii_lower(host);
  while (!list.empty()) {
    const std::size_t cut = list.find_first_of(separators);
    std::string_view piece = unicode::trim(list.substr(0, cut));
    list = cut == std::string_view::npos ? std::string_view() : list.substr(cut + 1);
    while (!piece.empty() && piece.front() == '*') piece.remove_prefix(1);
    while (!piece.empty() && piece.front() == '.') piece.remove_prefix(1);
    if (piece.empty()) continue;
    const std::string entry = unicode::ascii_lower(piece);
    if (wanted == entry) return true;
    if (wanted.size() > entry.size() && wanted.ends_with(entry) && wanted[wanted.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// ---- identities ------------------------------------------------------------------

Result<Identity, std::string> Identity::from_pem(std::string_view pem) {
  auto no_passphrase = [](char*, int, int, void*) { return -1; };
  BIO* cert_bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, no_passphrase, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, no_passphrase, nullptr);
  BIO_free(key_bio);
  std::optional<std::string> problem;
  if (cert == nullptr) {
    problem = "no certificate found in the PEM text";
  } else if (key == nullptr) {
    problem = "no usable unencrypted private key found in the PEM text";
  } else if (X509_check_private_key(cert, key) != 1) {
    problem = "the private key does not belong to the certificate";
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  ERR_clear_error();
  if (problem) return err(*problem);
  return Identity(SecretString(std::string(pem)));
}

// ---- the client ------------------------------------------------------------------

struct Client::Shared {
  CURLSH* share = curl_share_init();
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  ~Shared() { curl_share_cleanup(share); }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Shared*>(self)->locks[data].unlock(); }
};

Client::Client(Settings settings, std::unique_ptr<Shared> shared)
    : settings_(std::move(settings)), shared_(std::move(shared)) {}
Client::~Client() = default;

Result<std::shared_ptr<Client>, std::string> Client::build(Settings settings) {
  global_init();
  auto shared = std::make_unique<Shared>();
  if (shared->share == nullptr) return err(std::string("could not create the HTTP client"));
  CURLSH* s = shared->share;
  curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(s, CURLSHOPT_USERDATA, shared.get());
  for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
    if (curl_share_setopt(s, CURLSHOPT_SHARE, data) != CURLSHE_OK) return err(std::string("could not share connections"));
  }
  if (settings.cookie_store) curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  return std::shared_ptr<Client>(new Client(std::move(settings), std::move(shared)));
}

namespace {

void apply_settings(CURL* easy, const Settings& s, CURLSH* share, Hop& hop, char* error_buffer) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, s.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, s.verify_tls ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, s.verify_tls ? 2L : 0L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, s.verify_tls ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, s.verify_tls ? 2L : 0L);
  if (s.decompress) {
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  if (s.cookie_store) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  if (s.identity) {
    curl_blob blob{const_cast<char*>(s.identity->pem().data()), s.identity->pem().size(), CURL_BLOB_NOCOPY};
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
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_connection_ready);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &hop);
}

// The proxy of one hop; answers whether the connection goes direct.
bool apply_hop_proxy(CURL* easy, const ProxyChoice& proxy, const std::string& url) {
  std::optional<std::string> chosen;
  if (proxy.mode == ProxyChoice::Mode::Fixed) {
    chosen = proxy.url;
  } else if (proxy.mode == ProxyChoice::Mode::Environment) {
    chosen = environment_proxy(url);
  }
  curl_easy_setopt(easy, CURLOPT_PROXY, chosen ? chosen->c_str() : "");
  if (chosen && proxy.mode == ProxyChoice::Mode::Fixed && proxy.username) {
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.username->c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.data());
  }
  return !chosen.has_value();
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

// A name or file name inside a quoted Content-Disposition parameter.
std::string disposition_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string random_boundary() {
  // 32 random bytes as four dash-separated groups of 16 hexadecimal digits.
  const std::string digits = crypto::hex_encode(crypto::random_bytes(32).view());
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 16) {
    if (i > 0) out += '-';
    out.append(digits, i, 16);
  }
  return out;
}

// The multipart/form-data body of a form (RFC 7578) and its boundary.
std::pair<std::string, std::string> encode_form(const Form& form) {
  const std::string boundary = random_boundary();
  std::string body;
  for (const FilePart& part : form) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + disposition_text(part.name) + "\"";
    if (part.filename) body += "; filename=\"" + disposition_text(*part.filename) + "\"";
    body += "\r\n";
    if (part.content_type) body += "Content-Type: " + *part.content_type + "\r\n";
    body += "\r\n";
    body += part.data;
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return {std::move(body), boundary};
}

}  // namespace

Result<Response, std::string> Client::send(const Request& request, const Observer& observer) const {
  Easy easy;
  if (easy.handle == nullptr) return err(std::string("could not create an HTTP transfer"));
  char error_buffer[CURL_ERROR_SIZE] = {};
  Hop hop;
  apply_settings(easy.handle, settings_, shared_->share, hop, error_buffer);

  std::string method = request.method;
  std::string url = request.url;
  std::vector<Header> headers = request.headers;
  const std::string* body = request.body ? &*request.body : nullptr;
  const Form* form = request.form ? &*request.form : nullptr;
  const std::pair<std::string, std::string> encoded_form = form != nullptr ? encode_form(*form) : std::pair<std::string, std::string>();
  for (const Header& h : headers) {
    if (auto problem = check_header(h)) return err(*problem);
  }
  std::optional<Clock::time_point> deadline;
  if (request.total_timeout) deadline = deadline_after(*request.total_timeout);

  for (std::size_t followed = 0;; ++followed) {
    hop = Hop{};
    hop.easy = easy.handle;
    hop.observer = &observer;
    hop.request = &request;
    hop.follow = settings_.redirect_limit.has_value();
    hop.decoding = settings_.decompress;
    hop.url = url;
    error_buffer[0] = '\0';

    curl_easy_setopt(easy.handle, CURLOPT_URL, url.c_str());
    hop.direct = apply_hop_proxy(easy.handle, settings_.proxy, url);

    curl_easy_setopt(easy.handle, CURLOPT_HTTPGET, 1L);
    const std::string* payload = form != nullptr ? &encoded_form.first : body;
    static const std::string kEmpty;
    const bool posts = payload != nullptr || method == "POST" || method == "PUT" || method == "PATCH";
    if (posts) {
      const std::string& bytes = payload != nullptr ? *payload : kEmpty;
      curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
      curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDS, bytes.data());
    }
    const bool head_only = method == "HEAD";
    curl_easy_setopt(easy.handle, CURLOPT_NOBODY, head_only ? 1L : 0L);
    const bool plain = (method == "GET" && !posts) || (method == "POST" && posts) || head_only;
    curl_easy_setopt(easy.handle, CURLOPT_CUSTOMREQUEST, plain ? nullptr : method.c_str());

    Slist list;
    for (const Header& h : headers) list.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    if (form != nullptr) list.add("Content-Type: multipart/form-data; boundary=" + encoded_form.second);
    if (!has_header(headers, "accept")) list.add("Accept:");
    if (!has_header(headers, "expect")) list.add("Expect:");
    if (posts && form == nullptr && !has_header(headers, "content-type")) list.add("Content-Type:");
    curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, list.list);

    long timeout_ms = 0;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return err("operation timed out after " + std::to_string(request.total_timeout->count()) + " ms");
      timeout_ms = static_cast<long>(left);
    }
    curl_easy_setopt(easy.handle, CURLOPT_TIMEOUT_MS, timeout_ms);

    const CURLcode result = run_transfer(hop, settings_.read_timeout);
    if (hop.failure) return err(*hop.failure);
    if (result != CURLE_OK) return err(transport_message(error_buffer[0] ? error_buffer : curl_easy_strerror(result), request));

    if (!hop.redirect_to) return Response{std::move(hop.head), std::move(hop.body)};

    if (followed == *settings_.redirect_limit) {
      return err("too many redirects: more than " + std::to_string(*settings_.redirect_limit) + " followed");
    }
    const std::string next = *hop.redirect_to;
    if (request.redirect_check) {
      if (auto refusal = request.redirect_check(next)) return err(*refusal);
    }
    long status = 0;
    curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status == 301 || status == 302 || status == 303) {
      body = nullptr;
      form = nullptr;
      std::erase_if(headers, [](const Header& h) {
        return iequals(h.name, "content-type") || iequals(h.name, "content-length") ||
               iequals(h.name, "content-encoding") || iequals(h.name, "transfer-encoding");
      });
      if (method != "GET" && method != "HEAD") method = "GET";
    }
    if (!(origin_of(next) == origin_of(url))) std::erase_if(headers, is_credential_header);
    url = next;
  }
}

}  // namespace qm_vaviz::http_client
