/*
 * Signs the user in through an identity provider in the browser. `start` creates a secret
 * verifier, keeps it in the single pending slot and returns a URL that carries only its hash. When
 * the browser hands back the callback URL, `deliver` takes the pending entry out and starts a
 * background task, which exchanges the handle and verifier for a token, looks up the user, stores
 * the session and reports the result as an "sso-result" event. `discover` and `signup_mode` are
 * separate questions to the server that do not touch the slot.
 */
#include "account/sso.hpp"

#include <glib.h>

#include <memory>
#include <mutex>

#include "account/auth.hpp"
#include "account/pending_slot.hpp"
#include "account/server.hpp"
#include "core/events.hpp"
#include "platform/crypto.hpp"
#include "platform/runtime.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz {

namespace sso {
namespace {
struct ProviderList {
  std::optional<std::string> signup_mode;
};
struct MeIdentity {
  std::optional<auth::UserDto> user;
};
// The "sso-result" event.
struct SsoOutcome {
  std::string status;
  std::optional<std::string> email;
  std::optional<std::string> code;
};
}  // namespace
}  // namespace sso

namespace codec {
using namespace sso;
template <>
const RecordSpec<SsoOutcome>& spec_of<SsoOutcome>() {
  using O = SsoOutcome;
  // Allocated once and not destroyed, so the returned reference stays valid for a task that still
  // writes an event while the program exits.
  static const RecordSpec<O>& spec = *new RecordSpec<O>{"SsoOutcome",
                                  {field::string("status", &O::status), field::optional_string("email", &O::email),
                                   field::optional_string("code", &O::code)}};
  return spec;
}
RecordSpec<SsoProvider> record_table(Tag<SsoProvider>) {
  using P = SsoProvider;
  return {"SsoProvider",
          {field::string("id", &P::id), field::optional_string("slug", &P::slug),
           field::optional_string("display_name", &P::display_name),
           field::optional_string("protocol", &P::protocol)}};
}
RecordSpec<SsoDiscovery> record_table(Tag<SsoDiscovery>) {
  return {"SsoDiscovery",
          {field::optional_string("org_slug", &SsoDiscovery::org_slug),
           field::records("providers", &SsoDiscovery::providers)}};
}
RecordSpec<ProviderList> record_table(Tag<ProviderList>) {
  return {"ProviderList", {field::optional_string("signup_mode", &ProviderList::signup_mode)}};
}
RecordSpec<MeIdentity> record_table(Tag<MeIdentity>) {
  return {"MeIdentity", {field::optional_record("user", &MeIdentity::user)}};
}
}  // namespace codec

namespace sso {
namespace {

// What has to survive between opening the browser and the callback: the secret behind the
// challenge, the start time for the age limit, and the function to run after a successful sign-in.
struct Pending {
  SecretString verifier;
  std::chrono::steady_clock::time_point started;
  SignedIn signed_in;
};

PendingSlot<Pending>& slot() {
  static auto* instance = new PendingSlot<Pending>();  // never destroyed: its wait may still run at exit
  return *instance;
}

// Guards `clock_override`, which may be set on one thread while another asks for the time.
std::mutex clock_lock;
Clock clock_override;

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Empty text passes, so callers check the length themselves.
bool all_of(std::string_view text, bool (*allowed)(char)) {
  for (char c : text) {
    if (!allowed(c)) return false;
  }
  return true;
}

bool is_error_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

void emit_outcome(const char* status, const std::optional<std::string>& email, const std::optional<std::string>& code) {
  events::emit("sso-result", codec::write(SsoOutcome{status, email, code}));
}

// Every failure comes back as an empty value, since the caller reports them all under the same
// code.
std::optional<std::string> redeem(std::string_view base, const std::string& handle, const SecretString& verifier) {
  // The verifier leaves the program here for the first time. The server saw only its hash at the
  // start, so it can now check that the handle is redeemed by whoever began the sign-on.
  const Json body{{"client", "api"}, {"handle", handle}, {"verifier", std::string(verifier.view())}};
  auth::Transport sent = auth::call(base, "POST", "/auth/sso/native/exchange", &body);
  if (!sent || !auth::is_success(sent->status)) return std::nullopt;
  std::optional<auth::TokenReply> reply = auth::decode<auth::TokenReply>(sent->body);
  if (!reply || !reply->token) return std::nullopt;
  return reply->token;
}

// Reads who the token belongs to and stores the session; answers the e-mail.
VResult<std::string> adopt_token(std::string_view base, const std::string& token, const SignedIn& signed_in) {
  const SecretString bearer(token);
  auth::Transport sent = auth::call(base, "GET", "/auth/me", nullptr, &bearer);
  if (!sent) return err(auth::client_error(sent.error()));
  if (!auth::is_success(sent->status)) return err(auth::unexpected_status(sent->status, "/auth/me"));
  std::optional<MeIdentity> me = auth::decode<MeIdentity>(sent->body);
  if (!me) return err(VavizError::http(auth::kUndecodableBody));
  // A session needs an e-mail and a user id, so a token whose owner is not named is not stored.
  if (!me->user) return err(VavizError::http("no user in response"));
  const auth::Session session{SecretString(token), me->user->email, me->user->id, std::string(base)};
  if (VResult<Unit> stored = auth::store_session(session); !stored) return err(std::move(stored).error());
  // Runs only once the session is in the store, so the function can count on finding it there. It
  // may be empty.
  if (signed_in) signed_in();
  return me->user->email;
}

// Each way out emits exactly one outcome, so a listener waiting for the event is not left hanging:
// the callback's own error code, "sso_exchange_failed", "sso_session_failed" or "ok" with the
// e-mail.
void run_redeem(SsoCallback callback, std::string base, SecretString verifier, const SignedIn& signed_in) {
  if (const auto* failure = std::get_if<Error>(&callback)) {
    emit_outcome("error", std::nullopt, failure->code);
    return;
  }
  std::optional<std::string> token = redeem(base, std::get<Handle>(callback).handle, verifier);
  // The exchange was the last use of the verifier, so it is wiped before the further requests
  // rather than when the task ends.
  verifier.wipe();
  if (!token) {
    emit_outcome("error", std::nullopt, "sso_exchange_failed");
    return;
  }
  VResult<std::string> email = adopt_token(base, *token, signed_in);
  // Has to come after `adopt_token`, which still reads the string this line moves from.
  SecretString discard(std::move(*token));
  if (!email) {
    emit_outcome("error", std::nullopt, "sso_session_failed");
    return;
  }
  emit_outcome("ok", email.value(), std::nullopt);
}

}  // namespace

// Passing an empty clock brings back the steady clock.
void set_clock(Clock clock) {
  std::lock_guard guard(clock_lock);
  clock_override = std::move(clock);
}

std::chrono::steady_clock::time_point now() {
  std::lock_guard guard(clock_lock);
  // The override runs while `clock_lock` is held, so it must not call `now` or `set_clock` itself,
  // or it would deadlock.
  return clock_override ? clock_override() : std::chrono::steady_clock::now();
}

Verifier new_verifier() {
  const SecretString bytes = crypto::random_bytes(32);
  SecretString verifier(crypto::base64url(bytes.view()));
  // The hash is taken over the encoded text, not the raw bytes, because the encoded text is what
  // `redeem` later sends as the verifier.
  std::string challenge = crypto::base64url(crypto::sha256(verifier.view()));
  return {std::move(verifier), std::move(challenge)};
}

// Goes through the fragment's key=value parts from left to right and answers with the first usable
// error or handle. Other keys and malformed values are skipped, but a part without "=" rejects the
// whole URL.
std::optional<SsoCallback> parse_callback(std::string_view url) {
  const std::size_t hash = url.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = url.substr(0, hash);
  // Compared whole, not as a prefix: a longer path or a query before the "#" makes the URL
  // something other than a sign-on callback.
  if (prefix != "plorvex-api://sso/callback" && prefix != "plorvex-api://sso/callback/") return std::nullopt;
  std::string_view fragment = url.substr(hash + 1);
  for (;;) {
    const std::size_t amp = fragment.find('&');
    // On the last part `amp` is npos, which makes `substr` run to the end.
    const std::string_view part = fragment.substr(0, amp);
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = part.substr(0, eq);
    const std::string_view value = part.substr(eq + 1);
    // The value ends up in the outcome event, hence the tight limits on length and characters.
    // "error=Bad" is skipped because of its capital letter, and a valid handle after it would
    // still be found.
    if (key == "error" && !value.empty() && value.size() <= 64 && all_of(value, is_error_char)) {
      return Error{std::string(value)};
    }
    if (key == "handle" && value.size() == 43 && all_of(value, is_id_char)) return Handle{std::string(value)};
    if (amp == std::string_view::npos) return std::nullopt;
    fragment.remove_prefix(amp + 1);
  }
}

VResult<std::string> start(std::string_view base, std::string_view provider, SignedIn signed_in) {
  // The id goes into the URL path without escaping. The allowed characters exclude "/", "?", "&"
  // and "%", so it cannot alter the rest of the address.
  if (provider.empty() || provider.size() > 128 || !all_of(provider, is_id_char)) {
    return err(VavizError::http("that identity provider id is not one this app can use"));
  }
  Verifier fresh = new_verifier();
  slot().put(Pending{std::move(fresh.verifier), now(), std::move(signed_in)});  // a pending sign-on is replaced and wiped
  return auth::url_for(base, "/auth/sso/" + std::string(provider) + "/start?native=1&native_challenge=" +
                                 fresh.challenge + "&native_client=api");
}

void cancel() { slot().clear(); }

bool is_pending() { return slot().has(); }

void deliver(const Config& config, std::string url) {
  // Parsed before the slot is touched, so an unrelated or malformed URL does not use up the
  // sign-on that is waiting.
  std::optional<SsoCallback> callback = parse_callback(url);
  if (!callback) return;
  // Taking the entry out makes it good for one callback: a second delivery of the same URL finds
  // the slot empty and does nothing. An entry that is too old is removed as well.
  std::optional<Pending> taken = slot().take();
  if (!taken || now() - taken->started >= kMaxAge) return;  // dropping `taken` wipes its verifier
  std::string base = config.base();
  // Held through a shared pointer, so a copy of the task would refer to the same secret instead of
  // duplicating it.
  auto verifier = std::make_shared<SecretString>(std::move(taken->verifier));
  // The task owns all it needs, including its copy of the base, because it can outlive both this
  // call and `config`. A later change of server does not redirect it.
  runtime::spawn([callback = std::move(*callback), base = std::move(base), verifier,
                  signed_in = std::move(taken->signed_in)]() mutable {
    run_redeem(std::move(callback), std::move(base), std::move(*verifier), signed_in);
  });
}

VResult<SsoDiscovery> discover(std::string_view base, std::string_view email) {
  const std::string normalized = unicode::ascii_lower(unicode::trim(email));
  gchar* escaped = g_uri_escape_string(normalized.c_str(), nullptr, FALSE);
  const std::string path = std::string("/auth/sso/discover?email=") + escaped;
  g_free(escaped);
  auth::Transport sent = auth::call(base, "GET", path);
  if (!sent) return err(auth::unreachable(base, sent.error()));
  // A refusal by the server counts as no providers found; only a failed exchange or an unreadable
  // success is an error.
  if (!auth::is_success(sent->status)) return SsoDiscovery{};
  std::optional<SsoDiscovery> found = auth::decode<SsoDiscovery>(sent->body);
  if (!found) return err(VavizError::http(auth::kUndecodableBody));
  return std::move(*found);
}

// An empty answer covers both a server that could not be asked and one that does not state its
// mode.
std::optional<std::string> signup_mode(std::string_view base) {
  auth::Transport sent = auth::call(base, "GET", "/auth/sso/providers");
  if (!sent || !auth::is_success(sent->status)) return std::nullopt;
  std::optional<ProviderList> list = auth::decode<ProviderList>(sent->body);
  if (!list) return std::nullopt;
  return list->signup_mode;
}

}  // namespace sso
}  // namespace qm_vaviz
