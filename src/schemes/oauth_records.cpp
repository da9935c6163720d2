#include "schemes/oauth_records.hpp"

namespace qm_vaviz::codec {
using namespace oauth;

template <>
const RecordSpec<SecretRef>& spec_of<SecretRef>() {
  static const RecordSpec<SecretRef> spec{"SecretRef",
                                          {field::string("credential_id", &SecretRef::credential_id),
                                           field::string("field", &SecretRef::field)},
                                          nullptr,
                                          true};
  return spec;
}

template <>
const RecordSpec<Oauth2Spec>& spec_of<Oauth2Spec>() {
  static const RecordSpec<Oauth2Spec> spec{"Oauth2Spec",
                                           {field::string("token_url", &Oauth2Spec::token_url),
                                            field::string("client_id", &Oauth2Spec::client_id),
                                            field::record("client_secret", &Oauth2Spec::client_secret),
                                            field::optional_string("scope", &Oauth2Spec::scope),
                                            field::optional_string("client_auth", &Oauth2Spec::client_auth)},
                                           nullptr,
                                           true};
  return spec;
}

template <>
const RecordSpec<AuthCodeSpec>& spec_of<AuthCodeSpec>() {
  static const RecordSpec<AuthCodeSpec> spec{"AuthCodeSpec",
                                             {field::string("auth_url", &AuthCodeSpec::auth_url),
                                              field::string("token_url", &AuthCodeSpec::token_url),
                                              field::string("client_id", &AuthCodeSpec::client_id),
                                              field::optional_string("scope", &AuthCodeSpec::scope),
                                              field::optional_record("client_secret", &AuthCodeSpec::client_secret)},
                                             nullptr,
                                             true};
  return spec;
}

}  // namespace qm_vaviz::codec
