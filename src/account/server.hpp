#pragma once
// The frame of every account call to the Quillmarn server: a fresh client per
// call with a connect and an overall time-out and a cap on what it reads, the base without its trailing slashes followed by the
// path, a sensitive bearer token, JSON bodies with their keys in ascending
// order, and the shared texts for failures.

#include <chrono>
#include <cstddef>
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

// The bounds of every call: connecting may take kConnectLimit, the whole
// exchange kCallLimit (a hung server fails the call as unreachable); a 2xx or
// 409 answer (a record) may hold kRecordCap bytes, beyond which the call
// fails; of any other answer only the first kRefusalRead bytes are read, all
// that its refusal text and excerpt need.
inline constexpr std::chrono::milliseconds kConnectLimit{10'000};
inline constexpr std::chrono::milliseconds kCallLimit{60'000};
inline constexpr std::size_t kRecordCap = std::size_t{64} << 20;
inline constexpr std::size_t kRefusalRead = std::size_t{16} << 10;

// A moment by which every call made on this thread must have ended, for as
// long as the scope lives: a send or connect with a time limit of its own
// counts its borrowing inside it. Scopes nest; the earlier moment holds.
class DeadlineScope {
 public:
  explicit DeadlineScope(std::optional<std::chrono::steady_clock::time_point> by);
  ~DeadlineScope();
  DeadlineScope(const DeadlineScope&) = delete;
  DeadlineScope& operator=(const DeadlineScope&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> previous_;
};

// Gives a request to a server of someone else's (the Quillmarn server, a token
// endpoint) the bounds of every such call: kConnectLimit, kCallLimit, the body
// limits above, and no more than what is left before the running task's
// deadline (DeadlineScope). A timed-out failure when that moment has passed.
std::optional<Failure> bound_call(http_client::Request& request);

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
