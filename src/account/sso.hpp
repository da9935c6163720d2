#pragma once
// Single sign-on through the system browser, with a proof key (S256): the
// verifier stays in memory, the browser carries only its challenge, and a
// deep link brings back a one-time handle that a task redeems.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/config.hpp"
#include "core/error.hpp"
#include "platform/json_codec.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::sso {

using Clock = std::function<std::chrono::steady_clock::time_point()>;
// Tests move time; everything else uses the steady clock.
void set_clock(Clock clock);
std::chrono::steady_clock::time_point now();

inline constexpr auto kMaxAge = std::chrono::seconds(300);

struct Verifier {
  SecretString verifier;  // 43 characters
  std::string challenge;  // base64url SHA-256 of the verifier
};
Verifier new_verifier();

struct Handle {
  std::string handle;
};
struct Error {
  std::string code;
};
using SsoCallback = std::variant<Handle, Error>;

std::optional<SsoCallback> parse_callback(std::string_view url);

struct SsoProvider {
  std::string id;
  std::optional<std::string> slug;
  std::optional<std::string> display_name;
  std::optional<std::string> protocol;
};
struct SsoDiscovery {
  std::optional<std::string> org_slug;
  std::vector<SsoProvider> providers;
};

// Runs on the redeem task once the session of a completed sign-on is stored.
using SignedIn = std::function<void()>;

// Opens a sign-on (replacing one that is pending) and answers the browser URL.
VResult<std::string> start(std::string_view base, std::string_view provider, SignedIn signed_in);
void cancel();
bool is_pending();
// Offers a deep-link URL: a sign-on callback for a pending sign-on younger
// than 300 s starts the redeem task, which ends in the event "sso-result".
void deliver(const Config& config, std::string url);

VResult<SsoDiscovery> discover(std::string_view base, std::string_view email);
std::optional<std::string> signup_mode(std::string_view base);

}  // namespace qm_vaviz::sso

namespace qm_vaviz::codec {
RecordSpec<sso::SsoProvider> record_table(Tag<sso::SsoProvider>);
RecordSpec<sso::SsoDiscovery> record_table(Tag<sso::SsoDiscovery>);
}  // namespace qm_vaviz::codec
