#pragma once
// The OAuth 2 records that travel through requests, saved requests and the two
// OAuth commands. None carries a secret: a client secret is named by a SecretRef.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json_codec.hpp"

namespace qm_vaviz::oauth {

struct SecretRef {
  std::string credential_id;
  std::string field;
  bool operator==(const SecretRef&) const = default;
};

struct Oauth2Spec {
  std::string token_url;
  std::string client_id;
  SecretRef client_secret;
  std::optional<std::string> scope;
  std::optional<std::string> client_auth;
  bool operator==(const Oauth2Spec&) const = default;
};

struct AuthCodeSpec {
  std::string auth_url;
  std::string token_url;
  std::string client_id;
  std::optional<std::string> scope;
  std::optional<SecretRef> client_secret;
  bool operator==(const AuthCodeSpec&) const = default;
};

}  // namespace qm_vaviz::oauth

namespace qm_vaviz::codec {
RecordSpec<oauth::SecretRef> record_table(Tag<oauth::SecretRef>);
RecordSpec<oauth::Oauth2Spec> record_table(Tag<oauth::Oauth2Spec>);
RecordSpec<oauth::AuthCodeSpec> record_table(Tag<oauth::AuthCodeSpec>);
}  // namespace qm_vaviz::codec
