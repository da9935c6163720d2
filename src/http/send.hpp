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

namespace qm_vaviz::srl {

using Replacements = std::vector<std::pair<std::string, SecretString>>;  // (placeholder, value)

// Each (placeholder, value) in order replaces every occurrence of its placeholder.
std::string apply_placeholders(const Replacements& replacements, std::string text);

VResult<HttpResponse> send(RequestSpec spec, std::string_view base, const auth::Session& session, AppHandle app);

}  // namespace qm_vaviz::srl
