#pragma once
// Request preparation: vault-held secrets resolved with their purpose texts,
// substituted into the request, exactly one source of authentication applied,
// the client certificate and proxy password assembled, then one execution (two
// when an HTTP Digest server answers with its challenge). Every secret lives
// in a SecretString and is wiped on every path.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/auth.hpp"
#include "http/http_engine.hpp"
#include <chrono>
#include <cstdint>
#include <optional>

#include "http/request_types.hpp"
#include "platform/secret_string.hpp"
#include "core/error.hpp"
#include "schemes/oauth.hpp"

namespace qm_vaviz::srl {

using Replacements = std::vector<std::pair<std::string, SecretString>>;  // (placeholder, value)

// The time limit of a send or connect, counted from its start: its borrowing
// takes from it, and what is left goes to the exchange or dial.
struct TimeBudget {
  std::optional<std::chrono::steady_clock::time_point> deadline;  // none: no limit
  // Counted from when the command was issued (runtime::issued_at), not from when a worker took it.
  static TimeBudget from_issue(std::optional<std::uint64_t> limit_ms);
  bool spent() const;
  // Whether a call that failed now was ended by this limit (give or take the call clock's rounding).
  bool cut_off() const;
  // What is left of the limit, at least 1 ms.
  std::uint64_t left_ms() const;
};

// One borrow from the vault for the signed-in user, with its purpose text.
// Under a budget, a borrow that fails because the budget ran out fails with
// `timed_out` instead.
struct Borrower {
  std::string_view base;
  const SecretString& token;
  const TimeBudget* budget = nullptr;
  std::string timed_out = {};
  VResult<SecretString> operator()(std::string_view credential_id, std::string_view field, std::string_view action,
                                   std::string_view target) const;
};

// Header values built from secrets (bearer tokens, keys, signatures) are
// wiped when the holder of this guard ends.
struct WipeValues {
  codec::Pairs& pairs;
  ~WipeValues();
};

// The private-host guard that a guarded request's token call passes: the token
// endpoint's host in every form it can be read in, and each address the call
// connects to directly.
const oauth::DialGuard& token_guard();

// Each (placeholder, value) in order replaces every occurrence of its placeholder.
std::string apply_placeholders(const Replacements& replacements, std::string text);

// `preview_rest`: see ExecuteExtras::preview_rest.
VResult<HttpResponse> send(RequestSpec spec, std::string_view base, const auth::Session& session, AppHandle app,
                           bool preview_rest = true);

}  // namespace qm_vaviz::srl
