#include "ws/ws_connect.hpp"

#include "account/server.hpp"
#include "http/send.hpp"
#include "http/srl.hpp"
#include "schemes/oauth.hpp"
#include "ws/ws_engine.hpp"

namespace qm_vaviz::srl {
namespace {

// The refusal of a scheme that signs the request it is sent with.
std::optional<VavizError> unsigned_scheme_refusal(const AuthSpec& auth) {
  if (auth.scheme != "digest" && auth.scheme != "aws-sigv4") return std::nullopt;
  return VavizError::secret_resolution("the \"" + auth.scheme +
                                       "\" auth scheme cannot sign a WebSocket handshake. Use a bearer token or an "
                                       "API key for this connection (#538).");
}

// Puts the secret variables into the URL and the header names and values,
// noting the name the page wrote wherever one went into a name.
void substitute_secret_vars(WsSpec& spec, const Replacements& replacements, ws_engine::ConnectExtras& extras) {
  spec.url = apply_placeholders(replacements, std::move(spec.url));
  for (std::size_t i = 0; i < spec.headers.size(); ++i) {
    auto& [name, value] = spec.headers[i];
    std::string substituted = apply_placeholders(replacements, name);
    if (substituted != name) extras.shown_header_names.emplace(i, name);
    name = std::move(substituted);
    value = apply_placeholders(replacements, std::move(value));
  }
}

// The texts built from borrowed values are wiped when the connect ends.
struct WipeSpec {
  WsSpec& spec;
  ~WipeSpec() {
    OPENSSL_cleanse(spec.url.data(), spec.url.size());
    for (auto& [name, value] : spec.headers) {
      OPENSSL_cleanse(name.data(), name.size());
      OPENSSL_cleanse(value.data(), value.size());
    }
  }
};

}  // namespace

CommandLimit ws_connect_limit(const WsSpec& spec) {
  // The dial's limit counts from when the command was issued: the borrowing takes from it.
  return {TimeBudget::from_issue(ws_engine::dial_limit_ms(spec.connect_timeout_ms)),
          ws_engine::timeout_message(spec.connect_timeout_ms)};
}

VResult<Unit> ws_connect(std::string_view base, const auth::Session& session, WsSpec spec, AppHandle app) {
  const CommandLimit limit = ws_connect_limit(spec);
  const TimeBudget& budget = limit.budget;
  const std::string& timed_out = limit.timed_out;
  const auth::DeadlineScope within(budget.deadline);
  const Borrower borrow{base, session.token, &budget, timed_out};
  ws_engine::ConnectExtras extras;
  extras.shown_url = spec.url;  // every purpose and message names the URL as the page sent it
  extras.app = std::move(app);
  const WipeValues wipe_extra{extras.extra_headers};
  const WipeSpec wipe_spec{spec};

  if (!spec.secret_vars.empty()) {
    Replacements replacements;
    for (const SecretVar& var : spec.secret_vars) {
      VResult<SecretString> value =
          borrow(var.credential_id, var.field, "vaviz websocket environment variable", extras.shown_url);
      if (!value) return err(std::move(value).error());  // the values so far are wiped with `replacements`
      extras.released->add(value->view());
      replacements.emplace_back("{{" + var.name + "}}", std::move(value).value());
    }
    substitute_secret_vars(spec, replacements, extras);
  }

  if (spec.oauth2) {
    auto token = oauth::ensure_token(base, session.user_id, borrow.token, *spec.oauth2,
                                     spec.guard_private_hosts ? &token_guard() : nullptr);
    if (!token) return err(budget.cut_off() ? VavizError::http(timed_out) : std::move(token).error());
    extras.released->add(token->first.view());
    extras.extra_headers.emplace_back("Authorization", "Bearer " + std::string(token->first.view()));
  } else if (spec.auth) {
    if (auto refused = unsigned_scheme_refusal(*spec.auth)) return err(std::move(*refused));
    VResult<SecretString> secret =
        borrow(spec.auth->credential_id, spec.auth->field, "vaviz websocket connect", extras.shown_url);
    if (!secret) return err(std::move(secret).error());
    extras.released->add(secret->view());
    if (spec.auth->scheme == "apikey" && spec.auth->location == "query") {
      append_query_key(spec.url, spec.auth->header_name.value_or("api_key"), secret->view());
    } else {
      extras.extra_headers.push_back(build_auth_header(*spec.auth, secret->view()));
    }
  }

  if (spec.proxy && spec.proxy->credential_id) {
    VResult<SecretString> password = borrow(*spec.proxy->credential_id, spec.proxy->field.value_or("password"),
                                            "vaviz websocket egress proxy", spec.proxy->url.value_or(""));
    if (!password) return err(std::move(password).error());
    extras.released->add(password->view());
    extras.proxy_password = std::move(password).value();
  }

  if (budget.spent()) return err(VavizError::http(timed_out));
  extras.dial_limit_ms = budget.left_ms();
  return ws_engine::connect(spec, extras);
}

}  // namespace qm_vaviz::srl
