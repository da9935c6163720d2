#pragma once
// The frame of every account call to the Quillmarn server: a fresh client per
// call with no time-out, the base without its trailing slashes followed by the
// path, a sensitive bearer token, JSON bodies with their keys in ascending
// order, and the shared texts for failures.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/json.hpp"
#include "platform/json_codec.hpp"
#include "platform/http_client.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::auth {

using Reply = http_client::Response;
using Failure = http_client::Failure;
using Transport = Result<Reply, Failure>;

inline constexpr const char* kUndecodableBody = "error decoding response body";

// Credentials never travel in clear: a base whose scheme is not https is
// refused unless its host is a loopback address.
bool is_safe_base(std::string_view base);

std::string url_for(std::string_view base, std::string_view path);

// One exchange. An unsafe base fails as a client that cannot be built, before
// anything is sent. `body` (an object) is written with its keys sorted.
Transport call(std::string_view base, const char* method, std::string_view path, const Json* body = nullptr,
               const SecretString* bearer = nullptr);

// The answer of the handle exchanges: the token they issue.
struct TokenReply {
  std::optional<std::string> token;
};

// The shared failure texts.
VavizError unreachable(std::string_view base, const Failure& failure);  // connect or time-out
VavizError client_error(const Failure& failure);                        // the client's own text
VavizError session_expired(std::string_view activity);
VavizError unexpected_status(long status, std::string_view subject);

// Decodes a reply body strictly (repeated keys and wrong types refuse it).
template <class T>
std::optional<T> decode(const std::string& body) {
  auto read = codec::read_text<T>(body);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

inline bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace qm_vaviz::auth

namespace qm_vaviz::codec {
RecordSpec<auth::TokenReply> record_table(Tag<auth::TokenReply>);
}
