// The authorization-code grant with PKCE: the system browser, a one-shot
// listener on the loopback interface, the code exchange.

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "account/server.hpp"
#include "platform/runtime.hpp"
#include "platform/crypto.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/process.hpp"
#include "schemes/oauth.hpp"
#include "schemes/pkce.hpp"
#include "vault/broker.hpp"

namespace qm_vaviz::oauth {
namespace {

std::mutex clock_lock;
CallbackClock clock_override;

std::chrono::steady_clock::time_point now() {
  std::lock_guard guard(clock_lock);
  return clock_override ? clock_override() : std::chrono::steady_clock::now();
}

std::string system_text() { return std::strerror(errno); }

struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

constexpr std::size_t kMaxRequestLine = 8192;
constexpr const char* kAuthorizedPage =
    "<!doctype html><meta charset=utf-8><body style=\"font-family:system-ui;padding:40px\"><h2>Authorized</h2>"
    "<p>You can close this tab and return to Plorvex API.</p></body>";
constexpr const char* kFailedPage =
    "<!doctype html><meta charset=utf-8><body style=\"font-family:system-ui;padding:40px\"><h2>Not authorized</h2>"
    "<p>No authorization code came back. Return to Plorvex API and try again.</p></body>";

// Reads up to the first line feed, within the deadline and 8 KiB.
std::optional<std::string> read_request_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char buffer[1024];
  while (line.size() < kMaxRequestLine) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 200)));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return line;
    line.append(buffer, static_cast<std::size_t>(n));
    if (const std::size_t lf = line.find('\n'); lf != std::string::npos) return line.substr(0, lf + 1);
  }
  return line.substr(0, kMaxRequestLine);
}

void answer(int fd, bool authorized) {
  const std::string page = authorized ? kAuthorizedPage : kFailedPage;
  const std::string head = std::string(authorized ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request") +
                           "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                           "\r\nConnection: close\r\n\r\n";
  const std::string reply = head + page;
  (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

struct Callback {
  std::string code;
  std::string state;
};

// "GET /callback?..." → its code and state; anything else is not the redirect.
std::optional<Callback> parse_request_line(const std::string& line) {
  const std::size_t space = line.find(' ');
  if (space == std::string::npos || line.substr(0, space) != "GET") return std::nullopt;
  const std::size_t end = line.find_first_of(" \r\n", space + 1);
  const std::string target = line.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
  const std::size_t question = target.find('?');
  if (target.substr(0, question) != "/callback") return std::nullopt;
  Callback found;
  std::string_view query = question == std::string::npos ? std::string_view() : std::string_view(target).substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (part.substr(0, 5) == "code=") found.code = urldecode(part.substr(5));
    if (part.substr(0, 6) == "state=") found.state = urldecode(part.substr(6));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return found;
}

std::string authorization_url(const AuthCodeSpec& spec, const std::string& redirect, std::string_view state,
                              std::string_view challenge) {
  std::string url = spec.auth_url;
  url += spec.auth_url.find('?') != std::string::npos ? '&' : '?';
  url += "response_type=code&client_id=" + urlencode(spec.client_id);
  url += "&redirect_uri=" + urlencode(redirect);
  url += "&state=" + urlencode(state);
  url += "&code_challenge=" + urlencode(challenge);
  url += "&code_challenge_method=S256";
  if (spec.scope && spec.scope->find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
    url += "&scope=" + urlencode(*spec.scope);
  }
  return url;
}

}  // namespace

void set_callback_clock(CallbackClock clock) {
  std::lock_guard guard(clock_lock);
  clock_override = std::move(clock);
}

std::string urlencode(std::string_view text) { return percent::encode(text); }

std::string urldecode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      bytes += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) && g_ascii_isxdigit(text[i + 2])) {
      bytes += static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 + g_ascii_xdigit_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

void open_browser(const std::string& url) { (void)process::launch({"xdg-open", url}); }

VResult<std::pair<std::string, std::string>> wait_for_callback(int listener_fd, int seconds) {
  Fd listener(listener_fd);
  if (::fcntl(listener.fd, F_SETFL, ::fcntl(listener.fd, F_GETFL) | O_NONBLOCK) != 0) {
    return err(VavizError::oauth2(system_text()));
  }
  const auto deadline = now() + std::chrono::seconds(seconds);
  for (;;) {
    const int accepted = ::accept(listener.fd, nullptr, nullptr);
    if (accepted < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return err(VavizError::oauth2(system_text()));
      if (now() >= deadline) return err(VavizError::oauth2("timed out waiting for authorization (3 min)"));
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      continue;
    }
    Fd connection(accepted);
    std::optional<std::string> line = read_request_line(connection.fd, deadline);
    std::optional<Callback> callback = line ? parse_request_line(*line) : std::nullopt;
    if (!callback) {
      // Not the redirect (another path, a probe, a silent peer): keep waiting.
      answer(connection.fd, false);
      continue;
    }
    const bool has_code = !callback->code.empty();
    answer(connection.fd, has_code);
    if (!has_code) return err(VavizError::oauth2("no authorization code in the callback"));
    return std::make_pair(std::move(callback->code), std::move(callback->state));
  }
}

VResult<std::pair<Token, OauthTokenMeta>> authorize_code(std::string_view base, std::string_view user_id,
                                                         const SecretString& session_token, const AuthCodeSpec& spec,
                                                         const DialGuard* guard) {
  if (spec.auth_url.rfind("https://", 0) != 0 && spec.auth_url.rfind("http://", 0) != 0) {
    return err(VavizError::oauth2("only http and https authorization addresses are opened in the browser"));
  }
  if (!auth::is_safe_base(spec.token_url)) {
    return err(VavizError::oauth2("the token endpoint " + spec.token_url +
                                  " must use https (plain http only on this machine): the code is not sent"));
  }
  if (guard != nullptr && guard->refuses_url) {
    if (auto refused = guard->refuses_url(spec.token_url)) return err(VavizError::http(std::move(*refused)));
  }
  const SecretString verifier = pkce::generate_verifier();
  const std::string challenge = crypto::base64url(crypto::sha256(verifier.view()));
  const SecretString state = pkce::random_state();

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    std::string message = "cannot open loopback: " + system_text();
    if (fd >= 0) ::close(fd);
    return err(VavizError::oauth2(message));
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::string message = system_text();
    ::close(fd);
    return err(VavizError::oauth2(message));
  }
  const std::string redirect = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/callback";
  open_browser(authorization_url(spec, redirect, state.view(), challenge));

  // The command runs as a task, so the wait blocks only its own worker.
  VResult<std::pair<std::string, std::string>> callback = [fd] {
    const runtime::Waiting waiting;  // on the user, in the browser
    return wait_for_callback(fd, 180);
  }();
  if (!callback) return err(std::move(callback).error());
  const SecretString code(std::move(callback->first));
  if (callback->second != state.view()) {
    return err(VavizError::oauth2("state mismatch on the OAuth callback (possible CSRF)"));
  }

  std::optional<SecretString> secret;
  if (spec.client_secret) {
    VResult<SecretString> resolved =
        broker::resolve(base, session_token, spec.client_secret->credential_id, spec.client_secret->field,
                        broker::purpose("vaviz oauth2 authorization_code", spec.token_url));
    if (!resolved) return err(std::move(resolved).error());
    secret = std::move(resolved).value();
  }
  std::string form = "grant_type=authorization_code&code=" + form_encode(code.view()) +
                     "&redirect_uri=" + form_encode(redirect) + "&client_id=" + form_encode(spec.client_id) +
                     "&code_verifier=" + form_encode(verifier.view());
  masking::Mask released;
  if (secret) {
    form += "&client_secret=" + form_encode(secret->view());
    released.add(secret->view());
  }
  VResult<FetchedToken> fetched = fetch(spec.token_url, std::move(form), std::nullopt, guard, released);
  if (!fetched) return err(std::move(fetched).error());
  Token token(std::move(fetched->reply.access_token));
  VResult<std::uint64_t> lifetime =
      put_cached(authcode_key(base, user_id, spec), token.view(), fetched->reply.expires_in.value_or(3600));
  if (!lifetime) return err(std::move(lifetime).error());
  return std::make_pair(std::move(token),
                        OauthTokenMeta{false, lifetime.value(), static_cast<std::uint16_t>(fetched->status)});
}

}  // namespace qm_vaviz::oauth
