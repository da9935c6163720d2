#pragma once
// The request description the page hands to the request engine, its parts, and
// what execution answers. None of these records carries a vault-held secret: a
// secret is always named by a credential id and a field.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json_codec.hpp"
#include "schemes/oauth_records.hpp"

namespace qm_vaviz {

// Authentication with a secret from a vault credential.
struct AuthSpec {
  std::string credential_id;
  std::string field;
  std::string scheme;  // "apikey", "aws-sigv4", "digest"; anything else is a bearer token
  std::optional<std::string> header_name;
  std::optional<std::string> location;
  std::optional<std::string> region;
  std::optional<std::string> service;
  std::optional<std::string> access_key_id;
  std::optional<std::string> username;
  bool operator==(const AuthSpec&) const = default;
};

// A variable whose value lives in a vault; {{name}} is replaced by it.
struct SecretVar {
  std::string name;
  std::string credential_id;
  std::string field;
  bool operator==(const SecretVar&) const = default;
};

// One part of a multipart body: exactly "file" makes a file part.
struct FormPart {
  std::string name;
  std::string kind;
  std::optional<std::string> value;
  std::optional<std::string> file_path;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  bool operator==(const FormPart&) const = default;
};

// The egress proxy of one request.
struct ProxySpec {
  std::string mode;  // "system", "custom" or "off"; empty when absent
  std::optional<std::string> url;
  std::optional<std::string> username;
  std::optional<std::string> credential_id;
  std::optional<std::string> field;
  std::optional<std::string> bypass;

  // Whether `host` is one of the bypass entries or a name beneath one.
  bool bypasses(std::string_view host) const;
  bool operator==(const ProxySpec&) const = default;
};

// A client-certificate reference: the vault credential that holds the PEM.
struct MtlsSpec {
  std::string credential_id;
  bool operator==(const MtlsSpec&) const = default;
};

struct RequestSpec {
  std::string method;
  std::string url;
  codec::Pairs headers;
  std::optional<std::string> body;
  std::optional<AuthSpec> auth;
  std::optional<oauth::Oauth2Spec> oauth2;
  std::optional<oauth::AuthCodeSpec> authcode;
  std::vector<SecretVar> secret_vars;
  std::optional<MtlsSpec> mtls;
  bool follow_redirects = true;
  bool verify_tls = true;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::size_t> max_redirects;
  bool timeout_inherited = false;
  bool decompress = true;
  bool guard_private_hosts = false;
  std::optional<std::string> cookie_jar;
  std::optional<std::vector<FormPart>> multipart;
  std::optional<ProxySpec> proxy;
  bool stream = false;
  std::optional<std::string> stream_id;
  // The page keeps a preview's events and puts the body together itself: the
  // answer may leave out the text they carried (`HttpResponse::streamed_events`).
  bool body_after_stream = false;
  bool operator==(const RequestSpec&) const = default;
};

// The answer of one execution.
struct HttpResponse {
  std::uint16_t status = 0;
  codec::Pairs headers;
  std::string body;  // the text of a textual body, else ""
  std::uint64_t duration_ms = 0;
  std::optional<std::string> body_bytes;  // only for a body that is not textual; written as base64 (`body_base64`)
  std::uint64_t hidden_values = 0;  // how many released values were hidden in this answer; written only when some were
  // The borrows whose values are too short or common to hide in an answer
  // ("{{name}}", "credential", "token", "proxy password"); written only when there are some.
  std::vector<std::string> unhidden_values;
  // Asked for with `body_after_stream`: the body's text begins with the text of
  // the stream's first `streamed_events` events with text, exactly as they
  // carried it, and `body` holds only what follows; written only when some did.
  std::uint64_t streamed_events = 0;
  std::size_t streamed_bytes = 0;  // the bytes of the body those events carried (not written)
  bool operator==(const HttpResponse&) const = default;
};

// The payload of one "vaviz-stream" event.
struct StreamChunk {
  std::string id;
  std::uint16_t status = 0;
  std::string text;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;  // written as null when unknown
  bool sse = false;
  bool done = false;
  // On the last event of a text body: the body's bytes whose text no event
  // carried (the page fell behind a preview); 0 when the events carry it whole.
  std::uint64_t skipped = 0;
  bool operator==(const StreamChunk&) const = default;
};

}  // namespace qm_vaviz

namespace qm_vaviz::codec {

// The nine keys of a vault authentication, shared with the saved request's SavedAuth.
template <class A>
std::vector<Field<A>> auth_fields() {
  return {field::string("credential_id", &A::credential_id),
          field::string("field", &A::field),
          field::string("scheme", &A::scheme),
          field::optional_string("header_name", &A::header_name),
          field::optional_string("location", &A::location),
          field::optional_string("region", &A::region),
          field::optional_string("service", &A::service),
          field::optional_string("access_key_id", &A::access_key_id),
          field::optional_string("username", &A::username)};
}

// The six proxy keys, shared with the settings' ProxySettings (whose mode has its own default).
template <class P>
std::vector<Field<P>> proxy_fields() {
  return {field::string("mode", &P::mode, false),
          field::optional_string("url", &P::url),
          field::optional_string("username", &P::username),
          field::optional_string("credential_id", &P::credential_id),
          field::optional_string("field", &P::field),
          field::optional_string("bypass", &P::bypass)};
}

RecordSpec<AuthSpec> record_table(Tag<AuthSpec>);
RecordSpec<SecretVar> record_table(Tag<SecretVar>);
RecordSpec<FormPart> record_table(Tag<FormPart>);
RecordSpec<ProxySpec> record_table(Tag<ProxySpec>);
RecordSpec<MtlsSpec> record_table(Tag<MtlsSpec>);
RecordSpec<RequestSpec> record_table(Tag<RequestSpec>);
RecordSpec<HttpResponse> record_table(Tag<HttpResponse>);
RecordSpec<StreamChunk> record_table(Tag<StreamChunk>);
}  // namespace qm_vaviz::codec
