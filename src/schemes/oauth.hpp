#pragma once
// OAuth 2 tokens: the in-memory token cache (each token sealed with the
// at-rest key) and the client-credentials grant.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "platform/json_codec.hpp"
#include "platform/masking.hpp"
#include "platform/secret_string.hpp"
#include "schemes/oauth_records.hpp"

namespace qm_vaviz::oauth {

using Token = SecretString;

struct OauthTokenMeta {
  bool from_cache = false;
  std::uint64_t expires_in = 0;
  std::uint16_t token_endpoint_status = 0;
};

// The caller names the signed-in user by the id the server gave it, and hands
// in the session token for the vault when a client secret must be borrowed.

// Keys bind a token to the server, the signed-in user and everything of the
// grant's settings that decides which token the endpoint hands out.
std::string cache_key(std::string_view base, std::string_view user_id, const Oauth2Spec& spec);
std::string authcode_key(std::string_view base, std::string_view user_id, const AuthCodeSpec& spec);

// Seals and stores a token; answers its lifetime (expires_in - 30, at least 1).
VResult<std::uint64_t> put_cached(const std::string& key, std::string_view token, std::uint64_t expires_in);
// The token and its remaining whole seconds, or nothing.
std::optional<std::pair<Token, std::uint64_t>> get_cached(const std::string& key);
std::optional<std::pair<Token, OauthTokenMeta>> cached_authcode_token(std::string_view base, std::string_view user_id,
                                                                      const AuthCodeSpec& spec);
// Forgets every token: the account commands empty the cache on signing in or out.
void clear_cache();

// The private-host guard of the request or connection a token is fetched for:
// each answers the refusal text, or none to let the token call go on.
// `refuses_url` is asked before the client secret is borrowed, `refuses_address`
// for each address the token call connects to directly.
struct DialGuard {
  std::function<std::optional<std::string>(std::string_view url)> refuses_url;
  std::function<std::optional<std::string>(const std::string& address, const std::string& url)> refuses_address;
};

// The token for client-credentials settings, from the cache or fetched; a
// fetch passes `guard` first when one is given.
VResult<std::pair<Token, OauthTokenMeta>> ensure_token(std::string_view base, std::string_view user_id,
                                                       const SecretString& session_token, const Oauth2Spec& spec,
                                                       const DialGuard* guard = nullptr);

struct TokenResp {
  std::string access_token;
  std::optional<std::uint64_t> expires_in;
};

// One token request: a form POST to `token_url`, answering the reply and its status.
struct FetchedToken {
  TokenResp reply;
  long status = 0;
};
// POSTs the form to the token endpoint; `basic` is the client's whole Basic
// Authorization value when it authenticates by header. An endpoint may echo
// the request in its refusal: `released` (the client secret as the request
// carried it) is hidden in the refusal's text.
VResult<FetchedToken> fetch(std::string_view token_url, std::string form, const std::optional<SecretString>& basic,
                            const DialGuard* guard, const masking::Mask& released);

// application/x-www-form-urlencoded
std::string form_encode(std::string_view text);

// The authorization-code grant: the browser, the loopback redirect, the exchange.
VResult<std::pair<Token, OauthTokenMeta>> authorize_code(std::string_view base, std::string_view user_id,
                                                         const SecretString& session_token, const AuthCodeSpec& spec,
                                                         const DialGuard* guard = nullptr);
// Waits on a listening socket (taken over) for the redirect: (code, state).
VResult<std::pair<std::string, std::string>> wait_for_callback(int listener_fd, int seconds);
void open_browser(const std::string& url);
std::string urlencode(std::string_view text);
std::string urldecode(std::string_view text);
// Tests move the clock of the callback wait.
using CallbackClock = std::function<std::chrono::steady_clock::time_point()>;
void set_callback_clock(CallbackClock clock);

}  // namespace qm_vaviz::oauth

namespace qm_vaviz::codec {
RecordSpec<oauth::OauthTokenMeta> record_table(Tag<oauth::OauthTokenMeta>);
RecordSpec<oauth::TokenResp> record_table(Tag<oauth::TokenResp>);
}  // namespace qm_vaviz::codec
