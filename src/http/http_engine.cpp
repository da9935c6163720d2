#include "http/http_engine.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "http/cookies.hpp"
#include "http/host_rule.hpp"
#include "platform/proxy_url.hpp"
#include "platform/unicode.hpp"
#include "core/events.hpp"

namespace qm_vaviz::http_engine {
namespace {

using Clock = std::chrono::steady_clock;
// A limit beyond this is none at all for the wait for the page.
constexpr std::int64_t kYearsOfMilliseconds = std::int64_t{1} << 40;


std::string_view media_essence(std::string_view content_type) {
  return unicode::trim(content_type.substr(0, content_type.find(';')));
}

bool is_event_stream(std::string_view content_type) {
  return unicode::iequals(media_essence(content_type), "text/event-stream");
}

bool visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7e)) return false;
  }
  return true;
}

bool blank_or_absent(const std::optional<std::string>& text) { return !text || unicode::trim(*text).empty(); }

// A time-out in milliseconds as the clock's types hold it: larger values
// saturate, and the client takes the largest as no limit.
std::chrono::milliseconds timeout_of(std::uint64_t ms) {
  constexpr auto kMost = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(ms, kMost)));
}

bool read_timeout_applies(const RequestSpec& spec) {
  return spec.stream && spec.timeout_inherited && spec.timeout_ms && *spec.timeout_ms > 0;
}

bool needs_dedicated_client(const RequestSpec& spec, const ExecuteExtras& extras) {
  const bool proxy_forces =
      spec.proxy && (spec.proxy->mode == "off" || (spec.proxy->mode == "custom" && !blank_or_absent(spec.proxy->url)));
  return extras.identity_pem || !spec.follow_redirects || spec.cookie_jar || !spec.verify_tls || !spec.decompress ||
         proxy_forces || spec.max_redirects || read_timeout_applies(spec);
}

// The cookies of a client whose requests name no jar: kept in memory, in the
// order the jars keep them (longer paths first, then earlier creation first),
// through every hop of a request.
class MemoryCookies final : public http_client::CookieKeeper {
 public:
  std::optional<std::string> header_for(const std::string& url) override { return store_.header_for("", url); }
  void take(const std::string& url, const std::vector<std::string>& set_cookies) override {
    std::vector<std::string> values;
    for (const std::string& value : set_cookies) {
      if (visible_ascii(value)) values.push_back(value);
    }
    if (!values.empty()) (void)store_.ingest("", url, values);
  }

 private:
  cookies::CookieStore store_{std::nullopt};
};

VResult<std::shared_ptr<http_client::Client>> dedicated_client(const RequestSpec& spec, const ExecuteExtras& extras) {
  http_client::Settings settings;
  if (!spec.cookie_jar) settings.cookies = std::make_shared<MemoryCookies>();
  settings.user_agent = std::string(kUserAgent);
  settings.verify_tls = spec.verify_tls;
  if (!spec.follow_redirects) {
    settings.redirect_limit = std::nullopt;
  } else {
    settings.redirect_limit = spec.max_redirects && *spec.max_redirects > 0 ? *spec.max_redirects : 10;
  }
  settings.decompress = spec.decompress;
  if (extras.identity_pem) {
    auto identity = http_client::Identity::from_pem(extras.identity_pem->view());
    if (!identity) return err(VavizError::http("client certificate: " + identity.error()));
    settings.identity = std::move(identity).value();
  }
  if (spec.proxy) {
    const SecretString* password = extras.proxy_password ? &*extras.proxy_password : nullptr;
    auto applied = apply_proxy(std::move(settings), *spec.proxy, host_of(spec.url), password);
    if (!applied) return err(std::move(applied).error());
    settings = std::move(applied).value();
  }
  if (read_timeout_applies(spec)) settings.read_timeout = timeout_of(*spec.timeout_ms);
  auto client = http_client::Client::build(std::move(settings));
  if (!client) return err(VavizError::http(client.error()));
  return std::move(client).value();
}

std::vector<http_client::Header> request_headers(const RequestSpec& spec, const ExecuteExtras& extras) {
  std::vector<http_client::Header> out;
  for (std::size_t i = 0; i < spec.headers.size(); ++i) {
    const auto& [name, value] = spec.headers[i];
    if (unicode::trim(name).empty()) continue;
    const auto written = extras.borrowed.header_names.find(i);
    if (written == extras.borrowed.header_names.end()) {
      out.push_back({name, value, false, std::nullopt});
    } else {
      out.push_back({name, value, true, written->second});
    }
  }
  for (const auto& [name, value] : extras.extra_headers) {
    if (!unicode::trim(name).empty()) out.push_back({name, value, true, std::nullopt});
  }
  if (spec.cookie_jar) {
    const bool has_cookie = std::any_of(out.begin(), out.end(), [](const auto& h) { return unicode::iequals(h.name, "cookie"); });
    if (!has_cookie) {
      if (auto cookie = cookies::header_for(*spec.cookie_jar, spec.url)) {
        out.push_back({"cookie", *cookie, true, std::nullopt});
      }
    }
  }
  return out;
}

// A response header's name or value as the page gets it: "" when it is not visible ASCII.
std::string shown_field(const std::string& text) { return visible_ascii(text) ? text : std::string(); }

// Response headers as the page gets them: values of one name together, in
// the order in which each name first came; names and values shown as shown_field.
codec::Pairs shaped_headers(const http_client::Pairs& received) {
  std::vector<std::string> names;
  for (const auto& [name, value] : received) {
    std::string shown = shown_field(name);
    if (std::find(names.begin(), names.end(), shown) == names.end()) names.push_back(std::move(shown));
  }
  codec::Pairs out;
  out.reserve(received.size());
  for (const std::string& name : names) {
    for (const auto& [n, value] : received) {
      if (shown_field(n) == name) out.emplace_back(name, shown_field(value));
    }
  }
  return out;
}

// The host a guard refusal names for a hop to `url`: the tested host, or the
// host as the page wrote it when a borrowed value went into the host of the
// request's own URL.
std::string named_host(std::string tested, const std::string& url, const RequestSpec& spec, const ExecuteExtras& extras) {
  const std::optional<std::string>& written = extras.borrowed.written_url;
  if (!written || url != spec.url) return tested;
  const bool same_host = host_of(*written) == host_of(spec.url) &&
                         http_client::url_host(*written) == http_client::url_host(spec.url);
  return same_host ? tested : host_of(*written).value_or("");
}

// The borrowed values that the client's own error texts may not show, each with its placeholder.
std::vector<std::pair<std::string_view, std::string_view>> masks_of(const BorrowedValues& borrowed) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (const auto& [placeholder, value] : borrowed.values) out.emplace_back(value.view(), placeholder);
  return out;
}

std::string content_type_of(const codec::Pairs& headers) {
  for (const auto& [name, value] : headers) {
    if (unicode::iequals(name, "content-type")) return value;
  }
  return "";
}

// The streaming rules: which bytes of the growing body become the next event.
//
// Every event holds a share of the stream's backlog: all it holds while it
// waits for the page (events::Backlog::share_of), so a stream of many small
// events is bounded by what it really keeps, not only by its text.
//
// An event stream is the answer as it happens, so while the page has not
// taken enough of its events (the stream's backlog is full) the next piece is
// held back: the transfer pauses (holding no thread), no more is read and TCP
// slows the server, until the page has taken enough; the exchange's time
// running out ends the wait. A body that is not text reports only its progress,
// under the same rule. Each of these events also counts the body bytes it
// reports: the body grows only as fast as the page takes its events, however
// small they are (a binary piece's progress is some 120 bytes of JSON for 16
// KiB of body).
//
// Other text is a preview of a body the answer carries whole: the transfer
// never waits for the page (a server on loopback sends 20 MB in a few tens of
// milliseconds, which the page would take a second to be handed as events);
// the preview goes on from where it stands whenever the backlog has room
// (kPreviewBacklog), in events of at most kPreviewPiece bytes. Once the body
// is complete, the rest of the preview follows in the same pieces for as long
// as the page keeps taking them (kPreviewPatience without a taken event ends
// it), so a page that keeps up is handed the whole body; what a page that fell
// behind was not handed comes with the answer alone, and the last event's
// `skipped` says how many bytes that is. A page that puts the body together
// itself (`body_after_stream`) is handed no more events once the body is
// complete: the answer then leaves out what the events carried, when that is
// the body's own bytes (`handed_verbatim`), so each byte reaches it once.
//
// Text is decoded as it comes: only a character whose last bytes have not come
// yet waits for the next piece; bytes that no later piece can make valid go
// out at once as U+FFFD, so a stray byte holds back nothing after it.
class StreamReporter {
 public:
  // `give_up`: when the exchange's time is up, none when it has no limit.
  StreamReporter(const RequestSpec& spec, const AppHandle* app, std::optional<Clock::time_point> give_up,
                 const masking::Mask& released)
      : id_(spec.stream_id.value_or("")),
        app_(app),
        give_up_(give_up),
        released_(released),
        after_stream_(spec.body_after_stream) {}

  void start(const http_client::Head& head) {
    const std::string type = content_type_of(shaped_headers(head.headers));
    status_ = head.status;
    total_ = head.length;
    sse_ = is_event_stream(type);
    textual_ = is_textual(type);
    // What waits when the answer comes goes to the page before it: a preview needs little.
    if (previewed()) backlog_ = events::Backlog::make(kPreviewBacklog);
  }

  void piece(const std::string& body) {
    if (app_ == nullptr || !due(body.size())) return;
    if (previewed()) {
      if (!backlog_->full()) emit(next_text(body, kPreviewPiece, false), body.size(), false);
      return;
    }
    const std::size_t reported = body.size() - reported_;
    reported_ = body.size();
    emit(textual_ ? next_text(body, body.size(), false) : std::string(), body.size(), false, 0, reported);
  }

  // Whether the next piece waits for the page: an event stream's or a binary
  // body's while the page has not taken enough of the events, until the
  // exchange's time is up; `go_on` is called once there is room.
  bool hold(const std::function<void()>& go_on) {
    if (app_ == nullptr || previewed() || (give_up_ && Clock::now() >= *give_up_)) return false;
    return backlog_->full_then(go_on);
  }

  void finish(const std::string& body) {
    if (app_ == nullptr) return;
    // A page that puts the body together itself is handed the rest with the answer, at once.
    if (textual_ && !(after_stream_ && previewed())) send_rest(body);
    // Only text the page was handed counts as sent; a body that is not text has none to skip.
    const std::uint64_t skipped = textual_ ? body.size() - sent_ : 0;
    emit("", body.size(), true, skipped);
  }

  // How many events carried text, and how many of the body's first bytes that
  // text is, byte for byte; none when some piece's text was not its bytes (a
  // released value hidden, bytes that are not UTF-8) or no preview was asked for.
  std::pair<std::uint64_t, std::size_t> handed_verbatim() const {
    if (app_ == nullptr || !after_stream_ || !previewed() || !verbatim_) return {0, 0};
    return {text_events_, sent_};
  }

 private:
  // An event stream and a body that is not text report every piece (the
  // latter only its progress); other text goes out in batches of more than
  // kStreamBatch bytes.
  bool due(std::size_t received) const {
    if (sse_ || !textual_) return true;
    return received - sent_ > kStreamBatch;
  }

  bool previewed() const { return textual_ && !sse_; }

  // The text after what was sent, about `most` bytes, released values hidden;
  // a character whose bytes have not all come yet, or what could begin a
  // released value, waits for the next piece unless `whole` (the body is
  // complete). A complete body's text always moves on.
  std::string next_text(const std::string& body, std::size_t most, bool whole) {
    std::string_view rest = std::string_view(body).substr(sent_);
    if (!whole) rest.remove_suffix(unicode::unfinished_tail(rest));
    masking::Mask::Shown shown = released_.settle(rest, most, whole);
    sent_ += shown.used;
    const bool valid = unicode::valid_utf8_prefix(shown.text) == shown.text.size();
    if (shown.hidden > 0 || !valid) verbatim_ = false;
    return valid ? std::move(shown.text) : unicode::utf8_lossy(shown.text);
  }

  // The text not yet sent once the body is complete: an event stream's few
  // held bytes at once, a preview's rest piece by piece while the page takes them.
  void send_rest(const std::string& body) {
    while (sent_ < body.size()) {
      if (previewed() && !backlog_->wait_for_room_while_taken(kPreviewPatience, give_up_)) return;
      emit(next_text(body, previewed() ? kPreviewPiece : body.size(), true), body.size(), false);
    }
  }

  // `reported`: the body bytes read since the previous event that waited for the page.
  void emit(std::string text, std::size_t received, bool done, std::uint64_t skipped = 0, std::size_t reported = 0) {
    if (!text.empty()) ++text_events_;
    const StreamChunk chunk{id_, status_, std::move(text), received, total_, sse_, done, skipped};
    app_->emit_within("vaviz-stream", codec::write(chunk), backlog_, reported);
  }

  std::string id_;
  const AppHandle* app_;
  std::optional<Clock::time_point> give_up_;
  const masking::Mask& released_;
  std::shared_ptr<events::Backlog> backlog_ = events::Backlog::make();
  std::uint16_t status_ = 0;
  std::optional<std::uint64_t> total_;
  bool sse_ = false;
  bool textual_ = true;
  bool after_stream_ = false;      // the page puts the body together itself (`body_after_stream`)
  std::size_t sent_ = 0;           // body bytes whose text was sent so far
  std::uint64_t text_events_ = 0;  // events sent with text
  bool verbatim_ = true;           // every text sent is its bytes as they came
  std::size_t reported_ = 0;       // body bytes that events waiting for the page have counted
};

}  // namespace

bool is_textual(std::string_view content_type) {
  const std::string essence = unicode::ascii_lower(media_essence(content_type));
  if (essence.empty() || essence.starts_with("text/")) return true;
  for (std::string_view mark : {"json", "xml", "javascript", "x-www-form-urlencoded", "csv"}) {
    if (essence.find(mark) != std::string::npos) return true;
  }
  return essence == "application/graphql";
}

VResult<std::shared_ptr<http_client::Client>> shared_client() {
  static std::atomic<std::shared_ptr<http_client::Client>*> slot{nullptr};
  if (auto* held = slot.load(std::memory_order_acquire)) return *held;
  http_client::Settings settings;
  settings.cookies = std::make_shared<MemoryCookies>();
  settings.user_agent = std::string(kUserAgent);
  auto built = http_client::Client::build(std::move(settings));
  if (!built) return err(VavizError::http(built.error()));
  auto* mine = new std::shared_ptr<http_client::Client>(std::move(built).value());
  std::shared_ptr<http_client::Client>* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
    delete mine;  // another caller stored its client first
    return *expected;
  }
  return *mine;
}

VResult<http_client::Settings> apply_proxy(http_client::Settings builder, const ProxySpec& proxy,
                                           const std::optional<std::string>& host, const SecretString* password) {
  using Mode = http_client::ProxyChoice::Mode;
  if (proxy.mode == "off") {
    builder.proxy = {Mode::Off, "", std::nullopt, SecretString()};
    return builder;
  }
  if (proxy.mode != "custom" || blank_or_absent(proxy.url)) return builder;
  if (host && proxy.bypasses(*host)) {
    builder.proxy = {Mode::Off, "", std::nullopt, SecretString()};
    return builder;
  }
  const std::string url(unicode::trim(*proxy.url));
  const std::string quoted = http_client::without_proxy_url_userinfo(url);
  auto reading = http_client::read_proxy_url(url);
  if (!reading) {
    return err(VavizError::http("proxy \"" + quoted + "\" is not a usable proxy URL: " + reading.error().reason));
  }
  const std::string& scheme = reading->scheme;
  const bool socks = scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h";
  if (!socks && scheme != "http" && scheme != "https") {
    return err(VavizError::http("proxy \"" + quoted + "\" is not a usable proxy URL: unsupported proxy scheme " +
                                scheme));
  }
  // The client is handed the proxy without its user information, which the
  // reading has decoded once: the credentials go out as themselves.
  const std::uint16_t port = reading->port.value_or(socks ? 1080 : scheme == "https" ? 443 : 80);
  const std::string usable = scheme + "://" + reading->host + ":" + std::to_string(port);
  if (auto parsed = http_client::parse_url(usable); !parsed) {
    return err(VavizError::http("proxy \"" + quoted + "\" is not a usable proxy URL: " + parsed.error().message));
  }
  http_client::ProxyChoice choice{Mode::Fixed, usable, std::nullopt, SecretString()};
  if (!blank_or_absent(proxy.username)) {
    choice.username = *proxy.username;
    choice.password = SecretString(password ? std::string(password->view()) : std::string());
  } else if (reading->user) {
    choice.username = *reading->user;
    choice.password = SecretString(reading->password.value_or(""));
  }
  builder.proxy = std::move(choice);
  return builder;
}

namespace {

VResult<HttpResponse> exchange(const RequestSpec& spec, const ExecuteExtras& extras) {
  if (spec.guard_private_hosts) {
    if (auto host = private_target(spec.url)) {
      return err(VavizError::http(guard_message(named_host(*host, spec.url, spec, extras))));
    }
  }
  // The host rule of every connection (the WebSocket dial's too): a host that
  // decodes to a delimiter, a blank or a control character is never named to a
  // resolver or a proxy.
  if (auto host = unusable_target(spec.url)) {
    return err(VavizError::http(unusable_host_message(named_host(*host, spec.url, spec, extras))));
  }
  const std::string method = unicode::upper(spec.method);
  if (!http_client::is_token(method)) return err(VavizError::http("invalid method: " + spec.method));

  auto client = needs_dedicated_client(spec, extras) ? dedicated_client(spec, extras) : shared_client();
  if (!client) return err(std::move(client).error());

  http_client::Request request;
  request.method = method;
  request.url = spec.url;
  request.headers = request_headers(spec, extras);
  request.masked = masks_of(extras.borrowed);
  if (spec.timeout_ms && *spec.timeout_ms > 0 && !read_timeout_applies(spec)) {
    request.total_timeout = timeout_of(*spec.timeout_ms);
  }
  if (spec.multipart) {
    auto form = build_multipart(*spec.multipart, spec.guard_private_hosts);
    if (!form) return err(std::move(form).error());
    request.form = std::move(form).value();
  }
  if (!request.form && spec.body && !spec.body->empty()) request.body = *spec.body;
  request.body_holds_secret = extras.borrowed.in_body;
  // A cookie that carries a released value back (a server's echo) is kept
  // nowhere: no jar, no client's store, so no later send hands it out.
  if (!extras.released.empty()) {
    request.keeps_cookie = [&released = extras.released](const std::string& v) { return !released.holds(v); };
  }
  request.redirect_check = [guarded = spec.guard_private_hosts](const std::string& target) -> std::optional<std::string> {
    if (guarded) {
      if (auto host = private_target(target)) return guard_message(*host);
    }
    if (auto host = unusable_target(target)) return unusable_host_message(*host);
    return std::nullopt;
  };
  if (spec.guard_private_hosts) {
    request.connect_check = [&spec, &extras](const std::string& address,
                                             const std::string& url) -> std::optional<std::string> {
      if (!is_private_address(address)) return std::nullopt;
      return guard_message(named_host(host_of(url).value_or(address), url, spec, extras));
    };
  }

  const AppHandle* app = extras.app ? &*extras.app : nullptr;
  // A total time-out also ends a wait for the page; curl then reports it.
  std::optional<Clock::time_point> give_up;
  if (request.total_timeout && request.total_timeout->count() < kYearsOfMilliseconds) {
    give_up = Clock::now() + std::chrono::duration_cast<Clock::duration>(*request.total_timeout);
  }
  StreamReporter reporter(spec, app, give_up, extras.released);
  http_client::Observer observer;
  if (spec.stream) {
    observer.on_head = [&](const http_client::Head& head) { reporter.start(head); };
    observer.hold = [&](const std::function<void()>& go_on) { return reporter.hold(go_on); };
    observer.on_data = [&](const std::string& body) { reporter.piece(body); };
  }

  const auto started = Clock::now();
  auto sent = (*client)->send(request, observer);
  if (!sent) return err(VavizError::http(sent.error().message));
  http_client::Response& response = sent.value();
  if (spec.stream) reporter.finish(response.body);

  if (spec.cookie_jar) {
    std::vector<std::string> set_cookies;
    for (const auto& [name, value] : response.headers) {
      if (name == "set-cookie" && visible_ascii(value) && !extras.released.holds(value)) set_cookies.push_back(value);
    }
    if (!set_cookies.empty()) (void)cookies::ingest(*spec.cookie_jar, response.final_url, set_cookies);
  }

  HttpResponse out;
  out.status = response.status;
  out.headers = shaped_headers(response.headers);
  out.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(response.arrived - started).count());
  if (is_textual(content_type_of(out.headers))) {
    const bool valid = unicode::valid_utf8_prefix(response.body) == response.body.size();
    out.body = valid ? std::move(response.body) : unicode::utf8_lossy(response.body);
    // The events' text is then the body's own first bytes.
    if (valid) std::tie(out.streamed_events, out.streamed_bytes) = reporter.handed_verbatim();
  } else {
    out.body_bytes = std::move(response.body);
  }
  return out;
}

// The answer with every released value hidden wherever the server may have
// echoed it: the body (its bytes, when the answer carries them as base64),
// each header value (Set-Cookie among them), and an error's text
// (which may quote a redirect's target or the server's own words).
VResult<HttpResponse> hidden_released(VResult<HttpResponse> answer, const masking::Mask& released) {
  if (released.empty()) return answer;
  if (!answer) return err(without_released(std::move(answer).error(), released));
  HttpResponse& out = answer.value();
  std::size_t hidden = released.hide(out.body);
  // A body with a value hidden no longer begins with the events' text as they carried it.
  if (hidden > 0) out.streamed_events = out.streamed_bytes = 0;
  if (out.body_bytes) hidden += released.hide(*out.body_bytes);
  // Header names are the protocol's own words, never a server's echo: they stay as they came.
  for (auto& [name, value] : out.headers) hidden += released.hide(value);
  out.hidden_values = hidden;
  return answer;
}

// Leaves out of the body the text the page was handed as the stream's events.
VResult<HttpResponse> without_streamed(VResult<HttpResponse> answer) {
  if (answer && answer->streamed_events > 0) answer->body.erase(0, answer->streamed_bytes);
  return answer;
}

}  // namespace

VavizError without_released(VavizError error, const masking::Mask& released) {
  if (released.empty()) return error;
  std::size_t hidden = 0;
  return VavizError(error.kind(), released.hidden(error.message(), hidden));
}

VResult<HttpResponse> execute(const RequestSpec& spec, const ExecuteExtras& extras) {
  return without_streamed(hidden_released(exchange(spec, extras), extras.released));
}

}  // namespace qm_vaviz::http_engine
