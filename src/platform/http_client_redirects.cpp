// The redirect loop: redirects are never curl's. Each 3xx with a Location is
// resolved by the transfer and followed here: the hop limit counted, the
// caller's check asked, the method and body changed for 301/302/303 and kept for
// 307/308, and the credentials dropped when the origin changes.

#include <algorithm>

#include "platform/http_client.hpp"
#include "platform/http_client_detail.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::http_client {
namespace {

using detail::Clock;

// The instant `limit` from now; none when the clock cannot count that far,
// which is no practical limit.
std::optional<Clock::time_point> deadline_after(std::chrono::milliseconds limit) {
  const auto now = Clock::now();
  // Compared as a distance to the clock's maximum, because computing now + limit first could
  // overflow for a huge limit.
  if (limit >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)) return std::nullopt;
  return now + limit;
}

bool is_credential_header(const Header& h) {
  return h.credential || unicode::iequals(h.name, "authorization") || unicode::iequals(h.name, "cookie") ||
         unicode::iequals(h.name, "proxy-authorization");
}

// Headers that describe a body. They have to go when a redirect drops the body, or the GET would
// announce content it does not carry.
bool is_content_header(const Header& h) {
  return unicode::iequals(h.name, "content-type") || unicode::iequals(h.name, "content-length") ||
         unicode::iequals(h.name, "content-encoding") || unicode::iequals(h.name, "transfer-encoding");
}

// The closing false says that no response head goes with the failure.
Failure failure(Failure::Kind kind, std::string message) { return Failure{kind, std::move(message), false}; }

}  // namespace

// The request stays untouched: method, URL, headers, body and authorization are copied or pointed
// to in locals, which each followed redirect rewrites for the next hop.
Result<Response, Failure> Client::send(const Request& request, const Observer& observer) const {
  detail::Transfer transfer(settings_, shared_->share, request, observer);
  if (!transfer.ready()) return err(failure(Failure::Kind::Build, "could not create an HTTP transfer"));
  for (const Header& h : request.headers) {
    if (auto problem = detail::check_header(h)) return err(failure(Failure::Kind::Build, *problem));
  }

  std::string method = request.method;
  std::string url = request.url;
  std::vector<Header> headers = request.headers;
  // Null means no body. These pointers refer to the request or to encoded_form, which outlive the
  // loop, so a kept body is sent again without a copy.
  const std::string* body = request.body ? &*request.body : nullptr;
  const detail::EncodedForm encoded_form = request.form ? detail::encode_form(*request.form) : detail::EncodedForm();
  const detail::EncodedForm* form = request.form ? &encoded_form : nullptr;
  const SecretString* authorization = request.authorization.empty() ? nullptr : &request.authorization;
  std::optional<Clock::time_point> deadline;
  // One deadline covers the whole chain: with 30000 ms in total and 12000 ms spent on the first
  // hop, the second gets at most 18000 ms.
  if (request.total_timeout) deadline = deadline_after(*request.total_timeout);
  // A hop's headers with the kept cookies for its URL, unless the request carries a Cookie header of its own.
  std::vector<Header> hop_headers;
  // The cookie goes into the scratch list, never into the caller's own headers, so one chosen for
  // this URL is not carried on to the next.
  const auto with_cookies = [this](const std::vector<Header>& own, const std::string& target,
                                   std::vector<Header>& out) -> const std::vector<Header>& {
    if (!settings_.cookies) return own;
    if (std::any_of(own.begin(), own.end(), [](const Header& h) { return unicode::iequals(h.name, "cookie"); })) return own;
    const std::optional<std::string> cookie = settings_.cookies->header_for(target);
    if (!cookie) return own;
    out = own;
    out.push_back({"Cookie", *cookie, true, std::nullopt});
    return out;
  };

  for (std::size_t followed = 0;; ++followed) {
    long timeout_ms = 0;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // Must end here: a time-out of 0 handed to curl would mean no limit at all.
      if (left <= 0) {
        return err(failure(Failure::Kind::Timeout,
                           "operation timed out after " + std::to_string(request.total_timeout->count()) + " ms"));
      }
      timeout_ms = static_cast<long>(left);
    }
    const std::vector<Header>& sent = with_cookies(headers, url, hop_headers);
    auto hop = transfer.run({method, url, sent, body, form, authorization, timeout_ms});
    if (!hop) return err(std::move(hop).error());
    // The filter runs before the store, and both run for redirect responses too, under the URL
    // that set the cookies.
    if (request.keeps_cookie) std::erase_if(hop->set_cookies, [&](const std::string& v) { return !request.keeps_cookie(v); });
    if (settings_.cookies && !hop->set_cookies.empty()) settings_.cookies->take(url, hop->set_cookies);
    if (hop->response) return std::move(*hop->response);

    // Counts redirects already followed: with a limit of 5 the sixth fails, with 0 the first does.
    // A redirect is reported only when a limit is set, so the dereference holds.
    if (followed == *settings_.redirect_limit) {
      return err(failure(Failure::Kind::Other,
                         "too many redirects: more than " + std::to_string(*settings_.redirect_limit) + " followed"));
    }
    const std::string next = *hop->redirect_to;
    if (request.redirect_check) {
      if (auto refusal = request.redirect_check(next)) return err(failure(Failure::Kind::Other, *refusal));
    }
    const bool keeps_body = !(hop->status == 301 || hop->status == 302 || hop->status == 303);
    // Measured against the hop just made, not the first URL.
    const bool leaves_origin = !(detail::origin_of(next) == detail::origin_of(url));
    if (keeps_body && leaves_origin && request.body_holds_secret && (body != nullptr || form != nullptr)) {
      return err(failure(Failure::Kind::Other, "the " + std::to_string(hop->status) + " redirect to " +
                                                   without_userinfo(next) +
                                                   " is not followed: it would send the request body, which holds a "
                                                   "vault value, to another origin"));
    }
    if (!keeps_body) {
      body = nullptr;
      form = nullptr;
      std::erase_if(headers, is_content_header);
      // A PUT answered with 303 goes on as GET, while HEAD stays HEAD.
      if (method != "GET" && method != "HEAD") method = "GET";
    }
    // Removed for the rest of the chain: a later redirect back to the first origin does not
    // restore them.
    if (leaves_origin) {
      std::erase_if(headers, is_credential_header);
      authorization = nullptr;
    }
    // Changed last, since the cookie store and the origin comparison above need the old URL.
    url = next;
  }
}

}  // namespace qm_vaviz::http_client
