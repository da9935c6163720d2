/*
 * Gets OAuth access tokens with the client-credentials grant and keeps tokens sealed in one
 * process-wide map that the authorization-code grant also uses. A call to ensure_token looks in
 * the map first; on a miss it checks the endpoint, borrows the client secret from the vault,
 * builds the form, posts it through fetch and stores the reply with put_cached. The order matters:
 * refusals of the endpoint come before the secret is borrowed, and the mask is filled before the
 * secret is wiped. A mutex guards the map, and expiry is counted on the steady clock, so changes
 * to the wall clock do not affect it.
 */
#include "schemes/oauth.hpp"

#include <glib.h>

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "account/server.hpp"
#include "core/at_rest.hpp"
#include "platform/crypto.hpp"
#include "platform/http_client.hpp"
#include "vault/broker.hpp"

namespace qm_vaviz {

namespace codec {
RecordSpec<oauth::OauthTokenMeta> record_table(Tag<oauth::OauthTokenMeta>) {
  using M = oauth::OauthTokenMeta;
  return {"OauthTokenMeta",
          {field::flag("from_cache", &M::from_cache),
           field::unsigned_int("expires_in", &M::expires_in, "u64"),
           field::unsigned_int("token_endpoint_status", &M::token_endpoint_status, "u16")}};
}
RecordSpec<oauth::TokenResp> record_table(Tag<oauth::TokenResp>) {
  using T = oauth::TokenResp;
  Field<T> expires{"expires_in", false,
                   [](const Node& n, T& t) -> Result<Unit, ReadError> {
                     // An explicit null leaves expires_in unset, which ensure_token takes as 3600
                     // seconds. A value that is not an unsigned integer fails the whole reply.
                     if (n.kind == Node::Kind::Null) return Unit{};
                     auto v = kind::unsigned_int<std::uint64_t>(n, "u64");
                     if (!v) return err(std::move(v).error());
                     t.expires_in = v.value();
                     return Unit{};
                   },
                   [](const T&, Writer& out) { out.null(); }, nullptr};
  return {"TokenResp", {field::string("access_token", &T::access_token), expires}};
}
}  // namespace codec

namespace oauth {
namespace {

using Clock = std::chrono::steady_clock;

// The token is held only in sealed form here; get_cached unseals it for each hit.
struct Cached {
  std::string sealed;
  Clock::time_point expiry;
};

// Hold lock for every access to entries, including the erase on an expired lookup.
struct Cache {
  std::mutex lock;
  std::unordered_map<std::string, Cached> entries;
};

Cache& cache() {
  static Cache* instance = new Cache();  // never destroyed: a send may still be under way at exit
  return *instance;
}

// Renews 30 seconds early so a token does not run out on its way: 3600 gives 3570, 32 gives 2. The
// comparison comes before the subtraction because the type is unsigned: 10 would wrap to a huge
// number, and gives 1 instead.
std::uint64_t lifetime_of(std::uint64_t expires_in) { return expires_in > 31 ? expires_in - 30 : 1; }

// Loopback token endpoints may use plain http; elsewhere a secret goes only over https.
bool may_receive_secret(std::string_view url) { return auth::is_safe_base(url); }

// The guard's refusal of the token endpoint itself, before anything is borrowed or sent.
std::optional<VavizError> guard_refusal(const DialGuard* guard, std::string_view token_url) {
  // No guard, or a guard without this function, refuses nothing. The second test is needed because
  // calling an empty std::function throws.
  if (guard == nullptr || !guard->refuses_url) return std::nullopt;
  if (auto refused = guard->refuses_url(token_url)) return VavizError::http(std::move(*refused));
  return std::nullopt;
}

// Cuts at 180 characters, not bytes, so a multi-byte character is never split. The text is made
// valid UTF-8 first because the GLib counting functions require it.
std::string excerpt(std::string_view body) {
  gchar* valid = g_utf8_make_valid(body.data(), static_cast<gssize>(body.size()));
  std::string text = valid;
  g_free(valid);
  if (g_utf8_strlen(text.c_str(), -1) <= 180) return text;
  const char* end = g_utf8_offset_to_pointer(text.c_str(), 180);
  return std::string(text.c_str(), static_cast<std::size_t>(end - text.c_str()));
}

}  // namespace

// A JSON array keeps the parts apart whatever they contain: "a","bc" and "ab","c" give different
// keys, which plain joining would not. The key holds the reference to the secret, not the secret.
// An absent scope and an empty one share a key.
std::string cache_key(std::string_view base, std::string_view user_id, const Oauth2Spec& spec) {
  return Json::array({"client_credentials", std::string(base), std::string(user_id), spec.token_url, spec.client_id,
                      spec.scope.value_or(""), spec.client_secret.credential_id, spec.client_secret.field})
      .dump();
}

// The first element differs from the one in cache_key, so the two grants cannot hit each other's
// entries. A client without a secret gets null in the last place.
std::string authcode_key(std::string_view base, std::string_view user_id, const AuthCodeSpec& spec) {
  return Json::array({"authorization_code", std::string(base), std::string(user_id), spec.auth_url, spec.token_url,
                      spec.client_id, spec.scope.value_or(""),
                      spec.client_secret ? Json::array({spec.client_secret->credential_id, spec.client_secret->field})
                                         : Json(nullptr)})
      .dump();
}

// Seals before taking the lock, so other callers do not wait on the encryption. An entry already
// under the key is replaced, and if sealing fails the map stays as it was.
VResult<std::uint64_t> put_cached(const std::string& key, std::string_view token, std::uint64_t expires_in) {
  const std::uint64_t lifetime = lifetime_of(expires_in);
  VResult<std::string> sealed = store::seal(token);
  if (!sealed) return err(std::move(sealed).error());
  // Bounded so that now + lifetime stays representable.
  constexpr std::uint64_t kMaxSeconds = 100ULL * 365 * 24 * 3600;
  const auto span = std::chrono::seconds(std::min(lifetime, kMaxSeconds));
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  c.entries[key] = Cached{std::move(sealed).value(), Clock::now() + span};
  return lifetime;
}

std::optional<std::pair<Token, std::uint64_t>> get_cached(const std::string& key) {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  auto it = c.entries.find(key);
  if (it == c.entries.end()) return std::nullopt;
  const Clock::time_point now = Clock::now();
  // A token is already expired at the exact instant of expiry. Expired entries go only when their
  // own key is looked up, or when the whole cache is cleared.
  if (!(now < it->second.expiry)) {
    c.entries.erase(it);
    return std::nullopt;
  }
  // Whole seconds, rounded down: with 0.9 seconds left this is still a hit, reported as 0.
  const auto remaining =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(it->second.expiry - now).count());
  // An entry that is too short or cannot be unsealed counts as a miss, not an error, so
  // ensure_token fetches a new token and overwrites it.
  if (it->second.sealed.size() < 12) return std::nullopt;
  VResult<SecretString> token = store::unseal(it->second.sealed);
  if (!token) return std::nullopt;
  return std::make_pair(std::move(token).value(), remaining);
}

// Only looks in the cache and never opens the browser. Status 0 in the result means no endpoint
// was asked.
std::optional<std::pair<Token, OauthTokenMeta>> cached_authcode_token(std::string_view base, std::string_view user_id,
                                                                      const AuthCodeSpec& spec) {
  auto hit = get_cached(authcode_key(base, user_id, spec));
  if (!hit) return std::nullopt;
  return std::make_pair(std::move(hit->first), OauthTokenMeta{true, hit->second, 0});
}

void clear_cache() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  c.entries.clear();
}

std::string form_encode(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Through unsigned char, bytes from 0x80 up index the digit table correctly; a negative char
    // would read outside it. The two bytes C3 A9 become %C3%A9.
    const auto b = static_cast<unsigned char>(ch);
    if (g_ascii_isalnum(ch) || b == '*' || b == '-' || b == '.' || b == '_') {
      out += ch;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

VResult<FetchedToken> fetch(std::string_view token_url, std::string form, const std::optional<SecretString>& basic,
                            const DialGuard* guard, const masking::Mask& released) {
  SecretString body(std::move(form));
  if (auto refused = guard_refusal(guard, token_url)) return err(std::move(*refused));
  http_client::Request request;
  request.method = "POST";
  request.url = std::string(token_url);
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = std::string(body.view());
  if (basic) request.authorization = basic->copy();
  // Keeps the guard's own words, since send_once reports its failure in its own type. The callback
  // holds a reference to this local, which works because the request is used only within this
  // call.
  std::optional<std::string> refused_address;
  if (guard != nullptr && guard->refuses_address) {
    request.connect_check = [guard, &refused_address](const std::string& address, const std::string& url) {
      refused_address = guard->refuses_address(address, url);
      return refused_address;
    };
  }
  // Bounded like every call to someone else's server, and within the send's or connect's own limit.
  if (std::optional<http_client::Failure> late = auth::bound_call(request)) {
    // request.body is a plain string holding a copy of the form, perhaps with the secret, so it is
    // wiped on this early exit as well as after the send.
    OPENSSL_cleanse(request.body->data(), request.body->size());
    return err(VavizError::oauth2(late->message));
  }
  auto sent = http_client::send_once(request);
  OPENSSL_cleanse(request.body->data(), request.body->size());
  // Tested before the send's result, so the caller sees the guard's refusal instead of a general
  // connection failure.
  if (refused_address) return err(VavizError::http(std::move(*refused_address)));
  if (!sent) {
    const http_client::Failure& failure = sent.error();
    // A success status followed by a failure means the reply itself broke off or was unusable;
    // otherwise the failure text is passed on alone.
    if (failure.headers_arrived && auth::is_success(failure.status)) {
      return err(VavizError::oauth2("bad token response: " + failure.message));
    }
    return err(VavizError::oauth2(failure.message));
  }
  SecretString reply_body(std::move(sent->body));
  if (!auth::is_success(sent->status)) {
    std::size_t hidden = 0;
    // Masking comes before the cut to 180 characters: a secret split by the cut would no longer
    // match and its first part would show.
    const SecretString shown(released.hidden(reply_body.view(), hidden));
    return err(VavizError::oauth2("token endpoint returned " + std::to_string(sent->status) + " \u2014 " +
                                  excerpt(shown.view())));
  }
  auto reply = codec::read_text<TokenResp>(reply_body.view());
  // The error carries a fixed text and not the body, which may contain the token.
  if (!reply) return err(VavizError::oauth2(std::string("bad token response: ") + auth::kUndecodableBody));
  return FetchedToken{std::move(reply).value(), sent->status};
}

VResult<std::pair<Token, OauthTokenMeta>> ensure_token(std::string_view base, std::string_view user_id,
                                                       const SecretString& session_token, const Oauth2Spec& spec,
                                                       const DialGuard* guard) {
  const std::string key = cache_key(base, user_id, spec);
  if (auto hit = get_cached(key)) return std::make_pair(std::move(hit->first), OauthTokenMeta{true, hit->second, 0});
  if (auto refused = guard_refusal(guard, spec.token_url)) return err(std::move(*refused));
  if (!may_receive_secret(spec.token_url)) {
    return err(VavizError::oauth2("the token endpoint " + spec.token_url +
                                  " must use https (plain http only on this machine): the client secret is not sent"));
  }
  VResult<SecretString> secret =
      broker::resolve(base, session_token, spec.client_secret.credential_id, spec.client_secret.field,
                      broker::purpose("vaviz oauth2 client_credentials", spec.token_url));
  if (!secret) return err(std::move(secret).error());

  std::string form = "grant_type=client_credentials";
  // A scope of nothing but white space is left out of the form, like an absent one.
  if (spec.scope && spec.scope->find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
    form += "&scope=" + form_encode(*spec.scope);
  }
  std::optional<SecretString> basic;
  // Only "body" puts the client's id and secret in the form; any other value sends them in a Basic
  // header.
  if (spec.client_auth == "body") {
    form += "&client_id=" + form_encode(spec.client_id) + "&client_secret=" + form_encode(secret->view());
  } else {
    basic = crypto::basic_authorization(spec.client_id, secret->view());
  }
  masking::Mask released;
  released.add_basic(spec.client_id, secret->view());
  secret->wipe();
  VResult<FetchedToken> fetched = fetch(spec.token_url, std::move(form), basic, guard, released);
  if (!fetched) return err(std::move(fetched).error());
  Token token(std::move(fetched->reply.access_token));
  // Without expires_in an hour is assumed, reported as 3570 seconds. If the token cannot be sealed
  // the whole call fails, although the endpoint did issue one.
  VResult<std::uint64_t> lifetime = put_cached(key, token.view(), fetched->reply.expires_in.value_or(3600));
  if (!lifetime) return err(std::move(lifetime).error());
  return std::make_pair(std::move(token),
                        OauthTokenMeta{false, lifetime.value(), static_cast<std::uint16_t>(fetched->status)});
}

}  // namespace oauth
}  // namespace qm_vaviz
