/*
 * Turns a credential's id and field into its secret value by asking the server, and provides the
 * shared steps for calls made with the user's token. `call_for_user` settles transport failures
 * and 401, and hands every other reply back, so the caller must still test the status. `resolve`
 * shows the usual sequence: send, turn a non-success status into an error through `refusal`, then
 * decode the body. `purpose` builds the text that tells the server what a secret is wanted for.
 */
#include "vault/broker.hpp"

#include <glib.h>

#include "platform/json_codec.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz {

namespace broker {
namespace {
struct ResolveResponse {
  std::string value;
};
constexpr std::size_t kMaxPurposeUnits = 200;
constexpr std::size_t kExcerptChars = 160;
}  // namespace
}  // namespace broker

namespace codec {
RecordSpec<broker::ResolveResponse> record_table(Tag<broker::ResolveResponse>) {
  return {"ResolveResponse", {field::string("value", &broker::ResolveResponse::value)}};
}
}  // namespace codec

namespace broker {

std::string purpose(std::string_view action, std::string_view url) {
  std::string_view rest = url;
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) rest = url.substr(scheme + 3);
  // The path is cut off before '@' is searched for, so an '@' further along the URL is not taken
  // for the end of user info.
  std::string_view host = unicode::trim(rest.substr(0, rest.find_first_of("#/?")));
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  host = unicode::trim(host);
  if (host.empty()) return std::string(action);
  // A host still containing a "{{" placeholder is not known yet, so a fixed phrase replaces it.
  const std::string shown = host.find("{{") != std::string_view::npos ? "a templated host" : unicode::ascii_lower(host);
  const std::string text = std::string(action) + " to " + shown;
  // Cut at a character boundary so that the text fits 200 UTF-16 units.
  std::size_t units = 0;
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char(p);
    // Characters above U+FFFF take two UTF-16 units. With 199 units used, such a character is left
    // out whole, and the text ends at 199.
    const std::size_t width = c > 0xFFFF ? 2 : 1;
    if (units + width > kMaxPurposeUnits) return std::string(text.c_str(), static_cast<std::size_t>(p - text.c_str()));
    units += width;
    p = g_utf8_next_char(p);
  }
  return text;
}

bool is_step_up_required(std::string_view body) {
  const Result<Json, JsonFault> parsed = parse_json(body);
  // A body that is not JSON is no step-up request, so `refusal` falls back to the caller's own
  // error.
  if (!parsed) return false;
  const Json& value = parsed.value();
  return value.is_object() && value.contains("error") && value["error"].is_string() &&
         value["error"].get<std::string>() == "step_up_required";
}

VavizError refusal(const auth::Reply& reply, std::string_view activity, VavizError own) {
  if (reply.status == 403 && is_step_up_required(unicode::utf8_lossy(reply.body))) {
    return VavizError::step_up_required("verify a second factor before " + std::string(activity));
  }
  return own;
}

std::string status_text(long status) { return http_client::status_text(status); }

std::string excerpt(const auth::Reply& reply) {
  return std::string(unicode::first_chars(unicode::utf8_lossy(reply.body), kExcerptChars));
}

VavizError sending_failed(std::string_view url) {
  return VavizError::http("error sending request for url (" + std::string(url) + ")");
}

VResult<auth::Reply> call_for_user(std::string_view base, const SecretString& token, const char* method,
                                   std::string_view path, std::string_view activity, const Json* body,
                                   VavizError (*body_broke)(const auth::Failure&)) {
  auth::Transport sent = auth::call(base, method, path, body, &token);
  if (!sent) {
    const auth::Failure& failure = sent.error();
    // A success status whose body broke off gets the caller's wording, since the server did
    // answer. This must come before the next test, which would catch it through `headers_arrived`.
    if (failure.headers_arrived && auth::is_success(failure.status)) return err(body_broke(failure));
    if (failure.kind == auth::Failure::Kind::Build || failure.headers_arrived) return err(auth::client_error(failure));
    // Only a request that was built but got no headers back reaches this line.
    return err(sending_failed(auth::url_for(base, path)));
  }
  // The 401 is handled before callers see the reply, so `refusal` never has to deal with it.
  if (sent->status == 401) return err(auth::session_expired(activity));
  return std::move(sent).value();
}

VResult<std::string> path_segment(std::string_view what, std::string_view id) {
  // Percent-encoding leaves dots as they are, so it could not neutralise these two ids.
  if (id == "." || id == "..") {
    return err(VavizError::http("the " + std::string(what) + " \"" + std::string(id) +
                                "\" cannot stand in a URL path: it would address another endpoint"));
  }
  return percent::encode(id);
}

VResult<SecretString> resolve(std::string_view base, const SecretString& token, std::string_view credential_id,
                              std::string_view field, std::string_view purpose_text) {
  constexpr std::string_view kActivity = "borrowing a credential";
  const Json body{{"credential_id", std::string(credential_id)}, {"field", std::string(field)},
                  {"purpose", std::string(purpose_text)}};
  // A value whose reply broke off is a resolution that failed, in the client's words.
  const auto unreadable = [](const auth::Failure& failure) { return VavizError::secret_resolution(failure.message); };
  VResult<auth::Reply> sent = call_for_user(base, token, "POST", "/vault/resolve", kActivity, &body, unreadable);
  if (!sent) return err(std::move(sent).error());
  // The body may hold the secret, so it moves into a SecretString before the status is even looked
  // at.
  SecretString reply_body(std::move(sent->body));
  if (!auth::is_success(sent->status)) {
    auth::Reply reply = std::move(sent).value();
    // `refusal` reads the body to detect a step-up request, so a refused reply gets its text back.
    reply.body = std::string(reply_body.view());
    // The refusal names what was asked for: a send borrows several secrets and the user has to know which one.
    return err(refusal(reply, kActivity,
                       VavizError::secret_resolution("borrow denied (" + status_text(sent->status) + ") for credential " +
                                                     std::string(credential_id) + ", field " + std::string(field))));
  }
  auto decoded = codec::read_text<ResolveResponse>(reply_body.view());
  // The error carries fixed text and nothing from the body, which might contain the secret.
  if (!decoded) return err(VavizError::secret_resolution(auth::kUndecodableBody));
  SecretString value(std::move(decoded->value));
  return value;
}

}  // namespace broker
}  // namespace qm_vaviz
