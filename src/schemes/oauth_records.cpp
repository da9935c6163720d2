/*
 * Gives the JSON codec a field table for each OAuth record, pairing the key in the text with the
 * member that holds it. The Tag argument carries no data; its type alone picks the overload.
 */
#include "schemes/oauth_records.hpp"

namespace qm_vaviz::codec {
using namespace oauth;

RecordSpec<SecretRef> record_table(Tag<SecretRef>) {
  return {"SecretRef",
          {field::string("credential_id", &SecretRef::credential_id),
           field::string("field", &SecretRef::field)},
          nullptr,
          true};
}

RecordSpec<Oauth2Spec> record_table(Tag<Oauth2Spec>) {
  return {"Oauth2Spec",
          {field::string("token_url", &Oauth2Spec::token_url),
           field::string("client_id", &Oauth2Spec::client_id),
           field::record("client_secret", &Oauth2Spec::client_secret),
           field::optional_string("scope", &Oauth2Spec::scope),
           field::optional_string("client_auth", &Oauth2Spec::client_auth)},
          nullptr,
          true};
}

// Unlike in Oauth2Spec, the client secret is optional here, so its entry has to be optional_record
// to match the std::optional member.
RecordSpec<AuthCodeSpec> record_table(Tag<AuthCodeSpec>) {
  return {"AuthCodeSpec",
          {field::string("auth_url", &AuthCodeSpec::auth_url),
           field::string("token_url", &AuthCodeSpec::token_url),
           field::string("client_id", &AuthCodeSpec::client_id),
           field::optional_string("scope", &AuthCodeSpec::scope),
           field::optional_record("client_secret", &AuthCodeSpec::client_secret)},
          nullptr,
          true};
}

}  // namespace qm_vaviz::codec
