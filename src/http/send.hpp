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
#include "http/request_types.hpp"
#include "platform/secret_string.hpp"
#include "core/error.hpp"
#include "schemes/oauth.hpp"

namespace qm_vaviz::srl {

using Replacements = std::vector<std::pair<std::string, SecretString>>;  // (placeholder, value)

// One borrow from the vault for the signed-in user, with its purpose text.
struct Borrower {
  std::string_view base;
  const SecretString& token;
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

VResult<HttpResponse> send(RequestSpec spec, std::string_view base, const auth::Session& session, AppHandle app);

}  // namespace qm_vaviz::srl
