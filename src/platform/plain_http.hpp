#pragma once
// One-shot HTTP exchanges over libcurl for the Quillmarn server's account calls
// and the update feed: a fresh handle per call, no redirects followed, the
// environment's proxies, a time-out only when asked for.

#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "platform/secret_string.hpp"

namespace qm_vaviz::plain_http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  const std::string* body = nullptr;      // sent as is; the caller sets Content-Type
  const SecretString* bearer = nullptr;   // "Authorization: Bearer <token>"
  const SecretString* authorization = nullptr;  // a whole Authorization value (wins over bearer)
  long timeout_ms = 0;                    // 0: none
  std::string ca_file;                    // extra trust anchors (tests); empty: the system's
};

struct Response {
  long status = 0;
  std::string body;
};

struct Failure {
  enum class Kind { Build, Connect, Timeout, Other };
  Kind kind = Kind::Other;
  std::string message;
  bool headers_arrived = false;  // the status line and headers had come when it failed
};

Result<Response, Failure> send(const Request& request);

// "403 Forbidden"; a code without a standard phrase reads "599 <unknown status code>".
std::string status_text(long code);

}  // namespace qm_vaviz::plain_http
