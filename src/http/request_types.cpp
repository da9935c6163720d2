/*
 * Describes the request, its parts, the answer and the stream event to the codec, one table for
 * each record, pairing every key with the member that holds its value. The overload on Tag picks
 * the table of a type, and RequestSpec nests several of the other records. The vault
 * authentication and proxy keys come from templates in the header, so saved records can share
 * them. The tables keep no state between calls. The test for a proxy's bypass list is here too.
 */
#include "http/request_types.hpp"

#include "platform/http_client.hpp"

namespace qm_vaviz {

bool ProxySpec::bypasses(std::string_view host) const {
  // Without a list no host bypasses the proxy. Entries may be parted by spaces, commas or
  // semicolons, so "a.test, b.test;c.test" holds three.
  return bypass.has_value() && http_client::host_in_list(host, *bypass, " ,;");
}

}  // namespace qm_vaviz

namespace qm_vaviz::codec {

RecordSpec<AuthSpec> record_table(Tag<AuthSpec>) {
  return {"AuthSpec", auth_fields<AuthSpec>(), nullptr, true};
}

RecordSpec<SecretVar> record_table(Tag<SecretVar>) {
  using V = SecretVar;
  return {"SecretVar",
          {field::string("name", &V::name), field::string("credential_id", &V::credential_id),
           field::string("field", &V::field)},
          nullptr,
          true};
}

// `kind` is carried as plain text and not checked here: build_multipart treats exactly "file" as a
// file part and sends anything else as its `value`.
RecordSpec<FormPart> record_table(Tag<FormPart>) {
  using F = FormPart;
  return {"FormPart",
          {field::string("name", &F::name), field::string("kind", &F::kind),
           field::optional_string("value", &F::value),
           field::optional_string("file_path", &F::file_path),
           field::optional_string("filename", &F::filename),
           field::optional_string("content_type", &F::content_type)},
          nullptr,
          true};
}

RecordSpec<ProxySpec> record_table(Tag<ProxySpec>) {
  return {"ProxySpec", proxy_fields<ProxySpec>(), nullptr, true};
}

RecordSpec<MtlsSpec> record_table(Tag<MtlsSpec>) {
  return {"MtlsSpec", {field::string("credential_id", &MtlsSpec::credential_id)}};
}

// A member reaches the page or comes from it only through an entry here, so a new one needs its
// own line as well as its declaration. The optional entries keep an absent value apart from a
// given zero or empty text.
RecordSpec<RequestSpec> record_table(Tag<RequestSpec>) {
  using R = RequestSpec;
  return {"RequestSpec",
          {field::string("method", &R::method),
           field::string("url", &R::url),
           field::pairs("headers", &R::headers),
           field::optional_string("body", &R::body),
           field::optional_record("auth", &R::auth),
           field::optional_record("oauth2", &R::oauth2),
           field::optional_record("authcode", &R::authcode),
           field::records("secret_vars", &R::secret_vars),
           field::optional_record("mtls", &R::mtls),
           field::flag("follow_redirects", &R::follow_redirects),
           field::flag("verify_tls", &R::verify_tls),
           field::optional_unsigned("timeout_ms", &R::timeout_ms, "u64"),
           field::optional_unsigned("max_redirects", &R::max_redirects, "usize"),
           field::flag("timeout_inherited", &R::timeout_inherited),
           field::flag("decompress", &R::decompress),
           field::flag("guard_private_hosts", &R::guard_private_hosts),
           field::optional_string("cookie_jar", &R::cookie_jar),
           field::optional_records("multipart", &R::multipart),
           field::optional_record("proxy", &R::proxy),
           field::flag("stream", &R::stream),
           field::optional_string("stream_id", &R::stream_id),
           field::flag("body_after_stream", &R::body_after_stream)},
          nullptr,
          true};
}

RecordSpec<HttpResponse> record_table(Tag<HttpResponse>) {
  using H = HttpResponse;
  // The key differs from the member: the raw bytes are held in memory and appear as base64 only
  // when written. The omit test looks at presence, not length, so a body that is not textual but
  // empty still gets its key.
  auto base64 = field::optional_bytes("body_base64", &H::body_bytes);
  base64.omit = [](const H& r) { return !r.body_bytes.has_value(); };
  auto hidden = field::unsigned_int("hidden_values", &H::hidden_values, "u64", false);
  // A zero count is left out of the answer, so a reader must take the missing key as 0;
  // `streamed_events` and an empty `unhidden_values` follow the same rule.
  hidden.omit = [](const H& r) { return r.hidden_values == 0; };
  auto streamed = field::unsigned_int("streamed_events", &H::streamed_events, "u64", false);
  streamed.omit = [](const H& r) { return r.streamed_events == 0; };
  auto unhidden = field::strings("unhidden_values", &H::unhidden_values);
  unhidden.omit = [](const H& r) { return r.unhidden_values.empty(); };
  return {"HttpResponse",
          {field::unsigned_int("status", &H::status, "u16"), field::pairs("headers", &H::headers),
           field::string("body", &H::body),
           field::unsigned_int("duration_ms", &H::duration_ms, "u64"), base64, hidden, streamed, unhidden}};
}

// No entry is given an omit test, unlike in HttpResponse, so `skipped` is written even when it is
// 0.
RecordSpec<StreamChunk> record_table(Tag<StreamChunk>) {
  using S = StreamChunk;
  return {"StreamChunk",
          {field::string("id", &S::id), field::unsigned_int("status", &S::status, "u16"),
           field::string("text", &S::text),
           field::unsigned_int("received", &S::received, "u64"),
           field::optional_unsigned("total", &S::total, "u64"), field::flag("sse", &S::sse),
           field::flag("done", &S::done), field::unsigned_int("skipped", &S::skipped, "u64")}};
}

}  // namespace qm_vaviz::codec
