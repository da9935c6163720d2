#include "ai/provider_http.hpp"

#include <curl/curl.h>

#include <chrono>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/proxy_url.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::ai {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const char* environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// libcurl reads the proxy variables itself, in either case, with one
// exception: for plain http it honours only the lower-case http_proxy. The
// upper-case HTTP_PROXY is named for it when the lower-case one is unset;
// NO_PROXY still applies, since libcurl reads it for a proxy it is given too.
std::optional<std::string> upper_case_http_proxy(const http_client::UrlParts& url) {
  if (unicode::ascii_lower(url.scheme) != "http" || environment_value("http_proxy") != nullptr) return std::nullopt;
  const char* upper = environment_value("HTTP_PROXY");
  if (upper == nullptr) return std::nullopt;
  return std::string(upper);
}

// Tab, visible ASCII and the bytes above it; no other control character.
bool is_header_value(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b == 0x7f)) return false;
  }
  return true;
}

// What one exchange has seen so far.
struct Transfer {
  const Reception* reception = nullptr;
  CURL* easy = nullptr;
  std::string url;                               // the hop being sent
  bool head_reported = false;
  http_client::HeadLines lines;                  // the head lines of the hop being sent
  std::vector<std::string> locations;            // the Location values of the head being read, empty ones too
  std::optional<std::string> next_url;           // a redirect on the same origin, to follow
  std::optional<std::string> refused_redirect;   // why a redirect was not followed
  std::optional<Ending> ended;                   // set when the caller ended the exchange
  http_client::Drive* drive = nullptr;           // the loop's drive of the hop being sent
};

bool caller_abandoned(Transfer& t) {
  if (!t.reception->abandoned || !t.reception->abandoned()) return false;
  t.ended = Ending::Abandoned;
  return true;
}

// A head that names a place to go next rather than answering: a 3xx with
// more than one Location line (followed nowhere) or with one that is not
// empty (an empty one names nothing, as libcurl reads it).
bool is_redirect(long status, const std::vector<std::string>& locations) {
  if (status < 300 || status >= 400 || status == 304) return false;
  return locations.size() > 1 || (locations.size() == 1 && !locations.front().empty());
}

// libcurl follows no redirect here: each one is judged and followed by the
// exchange itself, and only on the origin it came from, so the prompt and the
// provider's settings go to no other server whatever the head says. A head
// with more than one Location is followed nowhere. False ends this hop.
bool judge_redirect(Transfer& t, long status) {
  if (t.locations.size() > 1) {
    t.refused_redirect = "the provider answered " + std::to_string(status) + " with " +
                         std::to_string(t.locations.size()) + " Location headers: the redirect is not followed";
    return false;
  }
  const std::optional<std::string> to = http_client::resolve_url(t.url, t.locations.front());
  if (to && http_client::same_origin(t.url, *to)) {
    t.next_url = *to;
    return false;
  }
  const std::string target = unicode::utf8_lossy(http_client::without_userinfo(to.value_or(t.locations.front())));
  t.refused_redirect = "the provider redirected to " + target + ", another origin: the redirect is not followed";
  return false;
}

// The final answer's head is complete: tell the caller. False ends the exchange.
bool report_head(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  t.head_reported = true;
  if (caller_abandoned(t)) return false;
  if (t.reception->on_head && !t.reception->on_head(static_cast<std::uint16_t>(status))) {
    t.ended = Ending::Stopped;
    return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t.head_reported) return length;  // trailers
  // Only libcurl's own status lines begin a head: a header line that looks
  // like one does not clear the Location lines counted before it.
  const http_client::HeadLines::Line line = t.lines.read(std::string_view(data, length));
  if (line.kind == http_client::HeadLines::Kind::Status) t.locations.clear();
  if (line.kind == http_client::HeadLines::Kind::Field && unicode::iequals(line.name, "location")) {
    t.locations.emplace_back(line.value);
  }
  if (line.kind != http_client::HeadLines::Kind::End) return length;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;
  if (is_redirect(status, t.locations)) return judge_redirect(t, status) ? length : 0;
  return report_head(t) ? length : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!t.head_reported) return length;  // the body of a redirect being followed
  if (caller_abandoned(t)) return 0;
  if (t.reception->hold && t.reception->hold(t.drive->resumer())) {
    t.drive->pausing();
    return CURL_WRITEFUNC_PAUSE;  // the piece comes again when the caller lets it
  }
  if (t.reception->on_piece && !t.reception->on_piece(std::string_view(data, length))) {
    t.ended = Ending::Stopped;
    return 0;
  }
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return caller_abandoned(*static_cast<Transfer*>(user)) ? 1 : 0;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    // The list held copies of the header values, the provider secret among them.
    for (curl_slist* item = list; item != nullptr; item = item->next) {
      OPENSSL_cleanse(item->data, std::char_traits<char>::length(item->data));
    }
    curl_slist_free_all(list);
  }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace

// The client's handle, and its connections: kept in a share of its own, so
// that they go with the client and no other transfer of the lane that
// drives it takes one up.
struct Client::Handle {
  CURLSH* share = curl_share_init();
  CURL* easy = curl_easy_init();
  ~Handle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (share != nullptr) curl_share_cleanup(share);
  }
};

Client::Client(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client, std::string> Client::build() {
  global_init();
  auto handle = std::make_unique<Handle>();
  if (handle->easy == nullptr || handle->share == nullptr ||
      curl_share_setopt(handle->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
    return err(std::string("could not create the HTTP client"));
  }
  curl_easy_setopt(handle->easy, CURLOPT_SHARE, handle->share);
  return Client(std::move(handle));
}

namespace {

constexpr std::chrono::milliseconds kStopLook{100};

// While the hop runs: ends it once the caller has abandoned the exchange.
http_client::Drive::Look caller_stop_look(Transfer& t) {
  if (!t.reception->abandoned) return {};
  return [&t](bool) -> std::optional<http_client::Drive::Clock::time_point> {
    if (caller_abandoned(t)) return std::nullopt;
    return http_client::Drive::Clock::now() + kStopLook;
  };
}

// One hop of an exchange on `easy`, whose other options are set.
CURLcode send_hop(CURL* easy, Transfer& t, const std::string& method, const std::string* body) {
  curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
  if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  // On the event loop, however long the provider takes; a caller's stop is
  // looked for a few times a second.
  http_client::Drive drive(caller_stop_look(t));
  t.drive = &drive;
  const std::optional<int> code = drive.run(easy);
  t.drive = nullptr;
  return code ? static_cast<CURLcode>(*code) : CURLE_FAILED_INIT;
}

constexpr int kMaxRedirects = 10;

}  // namespace

Result<Ending, ExchangeFailure> Client::exchange(const ProviderRequest& request, const Reception& reception) {
  auto url = http_client::parse_url(request.url);
  if (!url) return err(ExchangeFailure{"the URL is not usable (" + url.error().message + ")"});
  for (const ProviderHeader& header : request.headers) {
    if (!is_header_value(header.value.view())) {
      return err(ExchangeFailure{"invalid value for header \"" + header.name + "\": it holds a control character"});
    }
  }
  CURL* easy = handle_->easy;
  char error_text[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.reception = &reception;
  t.easy = easy;
  t.url = request.url;
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  const std::optional<std::string> proxy = upper_case_http_proxy(url.value());
  if (proxy) curl_easy_setopt(easy, CURLOPT_PROXY, proxy->c_str());
  HeaderList headers;
  for (const ProviderHeader& header : request.headers) {
    headers.add(header.name + ": " + std::string(header.value.view()));
  }
  headers.add("Accept:");  // neither of libcurl's own
  headers.add("Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);

  static const std::string kNoBody;
  std::string method = request.method;
  const std::string* body = request.body ? &*request.body : &kNoBody;
  for (int followed = 0;; ++followed) {
    error_text[0] = '\0';
    const CURLcode code = send_hop(easy, t, method, body);
    if (t.ended) return *t.ended;
    if (t.refused_redirect) return err(ExchangeFailure{*t.refused_redirect, false});
    if (t.next_url) {
      if (followed == kMaxRedirects) {
        return err(ExchangeFailure{"Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed", false});
      }
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      if (status == 301 || status == 302 || status == 303) method = "GET";  // 307 and 308 keep method and body
      t.url = std::move(*t.next_url);
      t.next_url.reset();
      t.locations.clear();
      t.lines = {};
      continue;
    }
    if (code == CURLE_OK) {
      if (!t.head_reported) report_head(t);
      return t.ended.value_or(Ending::Complete);
    }
    if (caller_abandoned(t)) return Ending::Abandoned;
    // libcurl read the environment's proxy itself, and its text may quote it whole.
    const std::string text = http_client::without_proxy_userinfo(
        error_text[0] != '\0' ? error_text : curl_easy_strerror(code), http_client::environment_proxy_urls(),
        curl_easy_strerror(code));
    return err(ExchangeFailure{unicode::utf8_lossy(text), t.head_reported});
  }
}

std::string status_text(std::uint16_t status) { return http_client::status_text(status); }

}  // namespace qm_vaviz::ai
