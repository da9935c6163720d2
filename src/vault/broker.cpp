#include "vault/broker.hpp"

#include <glib.h>

#include "platform/json_codec.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz {

namespace broker {
namespace {
struct ResolveResponse {
  std::string value;
};
constexpr std::size_t kMaxPurposeUnits = 200;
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
  std::string_view host = unicode::trim(rest.substr(0, rest.find_first_of("#/?")));
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  host = unicode::trim(host);
  if (host.empty()) return std::string(action);
  const std::string shown = host.find("{{") != std::string_view::npos ? "a templated host" : unicode::ascii_lower(host);
  const std::string text = std::string(action) + " to " + shown;
  // Cut at a character boundary so that the text fits 200 UTF-16 units.
  std::size_t units = 0;
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char(p);
    const std::size_t width = c > 0xFFFF ? 2 : 1;
    if (units + width > kMaxPurposeUnits) return std::string(text.c_str(), static_cast<std::size_t>(p - text.c_str()));
    units += width;
    p = g_utf8_next_char(p);
  }
  return text;
}

bool is_step_up_required(std::string_view body) {
  const Result<Json, JsonFault> parsed = parse_json(body);
  if (!parsed) return false;
  const Json& value = parsed.value();
  return value.is_object() && value.contains("error") && value["error"].is_string() &&
         value["error"].get<std::string>() == "step_up_required";
}

VavizError refusal(const auth::Reply& reply, std::string_view activity, VavizError own) {
  if (reply.status == 403 && is_step_up_required(reply.body)) {
    return VavizError::step_up_required("verify a second factor before " + std::string(activity));
  }
  return own;
}

VavizError sending_failed(std::string_view url) {
  return VavizError::http("error sending request for url (" + std::string(url) + ")");
}

VResult<SecretString> resolve(std::string_view base, const SecretString& token, std::string_view credential_id,
                              std::string_view field, std::string_view purpose_text) {
  constexpr std::string_view kActivity = "borrowing a credential";
  const Json body{{"credential_id", std::string(credential_id)}, {"field", std::string(field)},
                  {"purpose", std::string(purpose_text)}};
  auth::Transport sent = auth::call(base, "POST", "/vault/resolve", &body, &token);
  if (!sent) {
    if (sent.error().kind == auth::Failure::Kind::Build) return err(auth::client_error(sent.error()));
    return err(sending_failed(auth::url_for(base, "/vault/resolve")));
  }
  SecretString reply_body(std::move(sent->body));
  if (sent->status == 401) return err(auth::session_expired(kActivity));
  if (!auth::is_success(sent->status)) {
    auth::Reply reply = std::move(sent).value();
    reply.body = std::string(reply_body.view());
    return err(refusal(reply, kActivity,
                       VavizError::secret_resolution("borrow denied (" + http_client::status_text(reply.status) + ")")));
  }
  auto decoded = codec::read_text<ResolveResponse>(reply_body.view());
  if (!decoded) return err(VavizError::secret_resolution(auth::kUndecodableBody));
  SecretString value(std::move(decoded->value));
  return value;
}

}  // namespace broker
}  // namespace qm_vaviz
