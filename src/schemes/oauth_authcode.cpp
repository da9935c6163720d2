// The authorization-code grant with PKCE: the system browser, a one-shot
// listener on the loopback interface, the code exchange.

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>  // before Asio: its awaitable header needs it under C++20

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "account/server.hpp"
#include "platform/io_loop.hpp"
#include "platform/runtime.hpp"
#include "platform/crypto.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/process.hpp"
#include "schemes/oauth.hpp"
#include "schemes/pkce.hpp"
#include "vault/broker.hpp"

namespace qm_vaviz::oauth {
namespace {

// Guards clock_override, which is set by one thread and may be read on the event loop.
std::mutex clock_lock;
CallbackClock clock_override;

// The replacement clock runs with clock_lock held, so it must not call set_callback_clock or this
// function: the mutex is not recursive.
std::chrono::steady_clock::time_point now() {
  std::lock_guard guard(clock_lock);
  return clock_override ? clock_override() : std::chrono::steady_clock::now();
}

// Reads errno, so call it before anything that may change errno, such as close.
std::string system_text() { return std::strerror(errno); }

constexpr std::size_t kMaxRequestLine = 8192;
constexpr const char* kAuthorizedPage =
    "<!doctype html><meta charset=utf-8><body style=\"font-family:system-ui;padding:40px\"><h2>Authorized</h2>"
    "<p>You can close this tab and return to Plorvex API.</p></body>";
constexpr const char* kFailedPage =
    "<!doctype html><meta charset=utf-8><body style=\"font-family:system-ui;padding:40px\"><h2>Not authorized</h2>"
    "<p>No authorization code came back. Return to Plorvex API and try again.</p></body>";

// The page the browser gets: "Authorized" for the redirect with a code, else an error page.
std::string answer_text(bool authorized) {
  const std::string page = authorized ? kAuthorizedPage : kFailedPage;
  const std::string head = std::string(authorized ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request") +
                           "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                           "\r\nConnection: close\r\n\r\n";
  return head + page;
}

// An empty field means the parameter was missing or had no value.
struct Callback {
  std::string code;
  std::string state;
};

// "GET /callback?..." → its code and state; anything else is not the redirect.
std::optional<Callback> parse_request_line(const std::string& line) {
  // For "GET /callback?code=a%2Fb&state=xy HTTP/1.1" the first space is at 3, the target runs up
  // to the next space, and the result is code "a/b" and state "xy". A line without a version is
  // accepted, its target then running to the end.
  const std::size_t space = line.find(' ');
  if (space == std::string::npos || line.substr(0, space) != "GET") return std::nullopt;
  const std::size_t end = line.find_first_of(" \r\n", space + 1);
  const std::string target = line.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
  const std::size_t question = target.find('?');
  // The path must match exactly, so "/callbacks" is not the redirect. A bare "/callback" is, with
  // both fields empty, and that ends the wait with an error.
  if (target.substr(0, question) != "/callback") return std::nullopt;
  Callback found;
  std::string_view query = question == std::string::npos ? std::string_view() : std::string_view(target).substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    // Values are decoded after the split at '&', so an encoded %26 stays inside its value. If a
    // name is repeated, the last one wins; other parameters, such as error, are skipped.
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
  // An address that already has a query, such as one ending in "?a=b", is extended with '&'
  // instead of a second '?'.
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

// An empty function brings back the steady clock.
void set_callback_clock(CallbackClock clock) {
  std::lock_guard guard(clock_lock);
  clock_override = std::move(clock);
}

std::string urlencode(std::string_view text) { return percent::encode(text); }

// Turns '+' into a space and %XX into its byte, so "a+b%20c" gives "a b c". A '%' without two hex
// digits after it, as in "%zz" or a final "%4", is kept as it stands. Bytes are collected first
// and made valid UTF-8 at the end, because one character may span several escapes.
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

// The result is dropped: if no browser starts, the caller still waits for the redirect until its
// time is up.
void open_browser(const std::string& url) { (void)process::launch({"xdg-open", url}); }

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using CodeAndState = std::pair<std::string, std::string>;

// The wait for the redirect, on the event loop: connections are taken one at
// a time, each read up to its first line feed (at most 8 KiB) and answered;
// the first that is the redirect ends the wait. The calling task parks
// meanwhile. A clock on the loop looks at the deadline every second (and on
// every connection), so a test's moved clock is seen as the real one is.
class CallbackWait : public std::enable_shared_from_this<CallbackWait> {
 public:
  // Takes over the listener at once: the acceptor owns it, or it is closed here when the acceptor
  // cannot take it. The acceptor, connection and timer share one strand, so their handlers never
  // overlap and the members need no lock.
  CallbackWait(int listener, std::chrono::steady_clock::time_point deadline)
      : strand_(asio::make_strand(io_loop::context())), acceptor_(strand_), connection_(strand_), clock_(strand_),
        deadline_(deadline) {
    boost::system::error_code ec;
    acceptor_.assign(tcp::v4(), listener, ec);
    if (ec) {
      ::close(listener);
      // A constructor cannot answer an error, so the text is kept for wait to report.
      refused_ = ec.message();
    }
  }

  // Call it once, on an object held by a shared_ptr, since the handlers keep the object alive
  // through shared_from_this. The first steps are posted to the strand so they cannot race with
  // the handlers.
  VResult<CodeAndState> wait() {
    if (refused_) return err(VavizError::oauth2(*refused_));
    asio::post(strand_, [self = shared_from_this()] {
      self->look_at_clock();
      self->accept_next();
    });
    done_.wait();  // notified once, after the outcome is set
    return std::move(*outcome_);
  }

 private:
  bool expired() const { return now() >= deadline_; }

  // Past the deadline it cancels the pending operations instead of finishing: their handlers lead
  // back to accept_next, which reports the timeout. As it looks once a second, the wait may end up
  // to about a second late.
  void look_at_clock() {
    // Once there is an outcome the timer is not armed again, which lets the object go.
    if (outcome_) return;
    if (expired()) {
      boost::system::error_code ignored;
      acceptor_.cancel(ignored);
      connection_.cancel(ignored);
      return;
    }
    clock_.expires_after(std::chrono::seconds(1));
    clock_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->look_at_clock();
    });
  }

  void accept_next() {
    if (expired()) return finish(err(VavizError::oauth2("timed out waiting for authorization (3 min)")));
    // Each connection gets a fresh socket, since the last one was closed after its answer.
    connection_ = tcp::socket(strand_);
    acceptor_.async_accept(connection_, [self = shared_from_this()](const boost::system::error_code& ec) {
      // A cancelled accept goes through accept_next, so the timeout is reported in one place; if
      // the deadline has not passed, it simply accepts again.
      if (ec == asio::error::operation_aborted || (ec && self->expired())) return self->accept_next();
      if (ec) return self->finish(err(VavizError::oauth2(ec.message())));
      // Without this the text of the previous connection would come before the new request line.
      self->line_.clear();
      self->read_line();
    });
  }

  void read_line() {
    connection_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](const boost::system::error_code& ec,
                                                                                  std::size_t n) {
      // End of file is let through: a peer may close after sending a line without a line feed, and
      // that line is still parsed.
      if (ec == asio::error::operation_aborted || (ec && ec != asio::error::eof)) {
        return self->answer(std::nullopt);  // cut by the deadline or failed: not the redirect
      }
      self->line_.append(self->buffer_.data(), n);
      const std::size_t lf = self->line_.find('\n');
      // Only the request line matters, so the headers after it are ignored.
      if (lf != std::string::npos) return self->answer(self->line_.substr(0, lf + 1));
      if (ec == asio::error::eof) return self->answer(self->line_);
      // The size is tested after each read of up to 1024 bytes, so line_ can run a little past
      // 8192; the cut brings the parsed text back to the limit.
      if (self->line_.size() >= kMaxRequestLine) return self->answer(self->line_.substr(0, kMaxRequestLine));
      self->read_line();
    });
  }

  // Three ways on: no redirect leads to the next connection, a redirect without a code ends the
  // wait with an error, and a redirect with a code ends it with success.
  void answer(const std::optional<std::string>& line) {
    std::optional<Callback> callback = line ? parse_request_line(*line) : std::nullopt;
    // Not the redirect (another path, a probe, a silent peer): it gets the error page and the wait goes on.
    const bool has_code = callback && !callback->code.empty();
    // Kept in a member because the asynchronous write only refers to the bytes, which must outlive
    // this function.
    reply_ = answer_text(has_code);
    asio::async_write(connection_, asio::buffer(reply_),
                      [self = shared_from_this(), callback = std::move(callback)](const boost::system::error_code&,
                                                                                   std::size_t) mutable {
                        // Write errors are ignored: a browser that has gone away does not cost the
                        // user the code already received.
                        boost::system::error_code ignored;
                        self->connection_.close(ignored);
                        if (!callback) return self->accept_next();
                        if (callback->code.empty()) {
                          return self->finish(err(VavizError::oauth2("no authorization code in the callback")));
                        }
                        // The state is handed on unchecked; authorize_code compares it.
                        self->finish(std::make_pair(std::move(callback->code), std::move(callback->state)));
                      });
  }

  // Closes the listener and the connection, then stores the outcome and only then notifies,
  // because wait moves the outcome out as soon as it wakes.
  void finish(VResult<CodeAndState> outcome) {
    boost::system::error_code ignored;
    clock_.cancel();
    acceptor_.close(ignored);
    connection_.close(ignored);
    outcome_ = std::move(outcome);
    done_.notify();
  }

  // Declared first because the acceptor, connection and timer are built from it, and members are
  // built in the order of declaration.
  asio::strand<asio::io_context::executor_type> strand_;
  tcp::acceptor acceptor_;
  tcp::socket connection_;
  asio::steady_timer clock_;
  const std::chrono::steady_clock::time_point deadline_;
  std::optional<std::string> refused_;
  // A member because an asynchronous read fills it after read_line has returned.
  std::array<char, 1024> buffer_{};
  std::string line_;
  std::string reply_;
  // Empty until finish; look_at_clock also takes it as the sign to stop.
  std::optional<VResult<CodeAndState>> outcome_;
  runtime::Wakeup done_;
};

}  // namespace

// The deadline comes from the same replaceable clock that the wait later compares it with. With
// zero seconds the wait times out before accepting anything.
VResult<std::pair<std::string, std::string>> wait_for_callback(int listener_fd, int seconds) {
  const auto deadline = now() + std::chrono::seconds(seconds);
  return std::make_shared<CallbackWait>(listener_fd, deadline)->wait();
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
  // Asked before the browser opens, so the user does not sign in for an exchange that would be
  // refused. fetch asks again before it sends.
  if (guard != nullptr && guard->refuses_url) {
    if (auto refused = guard->refuses_url(spec.token_url)) return err(VavizError::http(std::move(*refused)));
  }
  const SecretString verifier = pkce::generate_verifier();
  // Only this hash passes through the browser; the verifier itself is sent later with the code,
  // proving that both requests come from the same client.
  const std::string challenge = crypto::base64url(crypto::sha256(verifier.view()));
  const SecretString state = pkce::random_state();

  // SOCK_CLOEXEC keeps programs started from here, such as the browser opener, from inheriting the
  // listener.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  address.sin_port = 0;
  // Listening starts before the browser does, so an early redirect waits in the queue instead of
  // being refused.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    // The error text is taken before close, which may change errno.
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
  // The same string goes into the authorization address and the exchange, since the server
  // compares the two.
  const std::string redirect = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/callback";
  open_browser(authorization_url(spec, redirect, state.view(), challenge));

  // The command runs as a task, which parks while the loop waits on the browser.
  VResult<std::pair<std::string, std::string>> callback = wait_for_callback(fd, 180);
  // The wait took over fd, so it must not be closed here on any path.
  if (!callback) return err(std::move(callback).error());
  const SecretString code(std::move(callback->first));
  // Compared before the vault is asked or the code is sent, so a callback from another flow gets
  // no further. A missing state arrives as an empty string and goes through the same comparison.
  if (callback->second != state.view()) {
    return err(VavizError::oauth2("state mismatch on the OAuth callback (possible CSRF)"));
  }

  std::optional<SecretString> secret;
  // The secret is borrowed only once a code has arrived, so a timeout or a failed sign-in never
  // touches the vault. A client without one relies on the verifier.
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
    // Added as it stands because it travels in the form here, not in a Basic header; fetch hides
    // it if the endpoint echoes it.
    released.add(secret->view());
  }
  VResult<FetchedToken> fetched = fetch(spec.token_url, std::move(form), std::nullopt, guard, released);
  if (!fetched) return err(std::move(fetched).error());
  Token token(std::move(fetched->reply.access_token));
  // Stored under the key that cached_authcode_token looks up. A reply without expires_in counts as
  // 3600 seconds, reported as 3570, and a failure to seal the token fails the call.
  VResult<std::uint64_t> lifetime =
      put_cached(authcode_key(base, user_id, spec), token.view(), fetched->reply.expires_in.value_or(3600));
  if (!lifetime) return err(std::move(lifetime).error());
  return std::make_pair(std::move(token),
                        OauthTokenMeta{false, lifetime.value(), static_cast<std::uint16_t>(fetched->status)});
}

}  // namespace qm_vaviz::oauth
