/*
 * Pins the JSON form of requests, responses and stream chunks, plus the matching of proxy bypass
 * entries. Request tests parse JSON into a spec and compare defaults or exact error texts, so a
 * reworded message fails here. Response tests compare whole output strings, which fixes key order
 * as well as values, and read some of them back.
 */
#include <gtest/gtest.h>

#include "http/request_types.hpp"

using namespace qm_vaviz;

namespace {

// Folds both results into one string, so a table can list "OK" beside error texts.
std::string read_spec(const std::string& text) {
  auto spec = codec::read_value<RequestSpec>(Json::parse(text));
  return spec ? "OK" : spec.error();
}

}  // namespace

// Only method and url are given; the unknown key "extra" is ignored rather than refused. The three
// switches that default to true are checked apart from those that default to false, and optional
// fields must stay unset.
TEST(RequestSpecCodec, DefaultsOfAMinimalRequest) {
  auto spec = codec::read_value<RequestSpec>(Json::parse(R"({"method":"GET","url":"http://a","extra":1})"));
  ASSERT_TRUE(spec.ok()) << spec.error();
  EXPECT_TRUE(spec->follow_redirects);
  EXPECT_TRUE(spec->verify_tls);
  EXPECT_TRUE(spec->decompress);
  EXPECT_FALSE(spec->timeout_inherited);
  EXPECT_FALSE(spec->guard_private_hosts);
  EXPECT_FALSE(spec->stream);
  EXPECT_TRUE(spec->headers.empty());
  EXPECT_TRUE(spec->secret_vars.empty());
  EXPECT_FALSE(spec->body || spec->auth || spec->oauth2 || spec->authcode || spec->mtls || spec->timeout_ms ||
               spec->max_redirects || spec->cookie_jar || spec->multipart || spec->proxy || spec->stream_id);
}

// Null and absent differ by field: an optional such as oauth2 or body takes null as unset, while a
// field with a plain default, such as follow_redirects or secret_vars, may be left out but not set
// to null. With several required keys missing, method is the one named. The timeout
// 18446744073709551615 is the largest u64 and is accepted, while -1 and 1.5 are not.
TEST(RequestSpecCodec, NullsMissingKeysAndTypes) {
  struct Case {
    const char* json;
    const char* outcome;
  };
  const Case cases[] = {
      {R"({"url":"u"})", "missing field `method`"},
      {R"({})", "missing field `method`"},
      {R"({"method":"GET","url":"u","follow_redirects":null})", "invalid type: null, expected a boolean"},
      {R"({"method":"GET","url":"u","secret_vars":null})", "invalid type: null, expected a sequence"},
      {R"({"method":"GET","url":"u","oauth2":null,"mtls":null,"proxy":null,"multipart":null,"body":null})", "OK"},
      {R"({"method":"GET","url":"u","headers":[["a"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"method":"GET","url":"u","headers":[["a","b","c"]]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"method":"GET","url":"u","headers":[["a",1]]})", "invalid type: integer `1`, expected a string"},
      {R"({"method":"GET","url":"u","timeout_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"method":"GET","url":"u","timeout_ms":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"method":"GET","url":"u","max_redirects":3,"timeout_ms":18446744073709551615})", "OK"},
      {R"({"method":"GET","url":"u","proxy":{}})", "OK"},
      {R"({"method":"GET","url":"u","proxy":{"mode":null}})", "invalid type: null, expected a string"},
      {R"({"method":"GET","url":"u","proxy":"x"})", "invalid type: string \"x\", expected struct ProxySpec"},
      {R"({"method":"GET","url":"u","auth":{"scheme":"x"}})", "missing field `credential_id`"},
      {R"({"method":"GET","url":"u","secret_vars":[{}]})", "missing field `name`"},
      {R"({"method":"GET","url":"u","multipart":[{"name":"n"}]})", "missing field `kind`"},
      {R"({"method":"GET","url":"u","mtls":{"credential_id":"m","x":1}})", "OK"},
      {R"({"method":"GET","url":"u","mtls":{}})", "missing field `credential_id`"},
      {R"("GET")", "invalid type: string \"GET\", expected struct RequestSpec"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_spec(c.json), c.outcome) << c.json;
}

// An empty multipart list is kept apart from an absent one, so code testing only for presence will
// see it as set. A proxy object without a mode is valid and leaves the mode as an empty string.
TEST(RequestSpecCodec, EmptyMultipartIsPresentAndProxyModeDefaultsEmpty) {
  auto spec = codec::read_value<RequestSpec>(
      Json::parse(R"({"method":"GET","url":"u","multipart":[],"proxy":{"url":"p"},"auth":{"credential_id":"c",)"
                  R"("field":"f","scheme":"Digest","location":"Query"}})"));
  ASSERT_TRUE(spec.ok());
  ASSERT_TRUE(spec->multipart.has_value());
  EXPECT_TRUE(spec->multipart->empty());
  EXPECT_EQ(spec->proxy->mode, "");
  EXPECT_EQ(spec->auth->scheme, "Digest");
}

TEST(ResponseCodec, BodyBase64OnlyWhenPresentAndTotalAlwaysWritten) {
  HttpResponse text{200, {{"content-type", "text/plain"}}, "hi", 5, std::nullopt};
  EXPECT_EQ(codec::write(text), R"({"status":200,"headers":[["content-type","text/plain"]],"body":"hi","duration_ms":5})");
  // The explicit length 2 is needed because the first byte is zero, and a plain C string would end
  // there. The bytes 00 01 encode as "AAE=".
  HttpResponse bytes{201, {}, "", 0, std::string("\0\1", 2)};
  EXPECT_EQ(codec::write(bytes), R"({"status":201,"headers":[],"body":"","duration_ms":0,"body_base64":"AAE="})");
  // The initializer stops before skipped, which is still written as 0. An unset total is written
  // as null, unlike body_base64, whose key is left out when unset.
  StreamChunk chunk{"s", 200, "t", 3, std::nullopt, true, false};
  EXPECT_EQ(codec::write(chunk), R"({"id":"s","status":200,"text":"t","received":3,"total":null,"sse":true,"done":false,"skipped":0})");
  chunk.total = 10;
  EXPECT_EQ(codec::write(chunk), R"({"id":"s","status":200,"text":"t","received":3,"total":10,"sse":true,"done":false,"skipped":0})");
  chunk.done = true;
  chunk.skipped = 7;
  EXPECT_EQ(codec::write(chunk), R"({"id":"s","status":200,"text":"t","received":3,"total":10,"sse":true,"done":true,"skipped":7})");
}

// The bytes of a body that is not text are written as base64 inside the
// answer and read back from it, at every length of a base64 group and beyond.
TEST(ResponseCodec, BodyBytesRoundTripThroughBase64) {
  std::string large_base64;
  // Three bytes of 0xa5 encode as "paWl", so 2^20 repeats stand for the 3 MiB body below; its
  // extra "+" adds the padded group "Kw==".
  for (int i = 0; i < (1 << 20); ++i) large_base64 += "paWl";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {std::string(1, '\0'), "AA=="}, {"\xff\xfe", "//4="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
      {std::string(3u << 20, '\xa5') + "+", large_base64 + "Kw=="},
  };
  for (const auto& [body, base64] : cases) {
    const HttpResponse response{200, {{"content-type", "image/png"}}, "", 7, body};
    const std::string written = codec::write(response);
    const std::string expected = R"({"status":200,"headers":[["content-type","image/png"]],"body":"","duration_ms":7,)"
                                 R"("body_base64":")" + base64 + "\"}";
    // Compared as a boolean so that a failure prints the body size instead of megabytes of base64.
    EXPECT_TRUE(written == expected) << body.size();
    auto read = codec::read_text<HttpResponse>(written);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), response) << body.size();
  }
  // Three ways to be refused: a group of three characters instead of four, a character outside the
  // base64 alphabet, and a number where a string belongs.
  for (const char* refused : {R"("AA=")", R"("A?==")", "7"}) {
    auto read = codec::read_text<HttpResponse>(R"({"status":200,"headers":[],"body":"","duration_ms":1,"body_base64":)" +
                                               std::string(refused) + "}");
    EXPECT_FALSE(read.ok()) << refused;
  }
}

// An answer given up (its body written where it stands) is the same text as
// one written from a copy, for a body of text and one of bytes.
TEST(ResponseCodec, AnAnswerGivenUpIsWrittenAsACopiedOne) {
  std::string text(6u << 20, 'x');
  // A tab must be escaped in JSON, so the written text is longer than the body and a plain copy of
  // the bytes would not match.
  text[12345] = '\t';
  std::string bytes(6u << 20, '\xfb');
  for (HttpResponse response : {HttpResponse{200, {{"content-type", "text/plain"}}, text, 3, std::nullopt},
                                HttpResponse{200, {{"content-type", "image/png"}}, "", 4, bytes}}) {
    // Written first, because the taking call below may use up the response's body.
    const std::string copied = codec::write(response);
    // Spare capacity gives the taking writer room to grow the text inside the body's own buffer;
    // the result must not depend on that.
    response.body.reserve(response.body.size() * 2);
    if (response.body_bytes) response.body_bytes->reserve(response.body_bytes->size() * 2);
    codec::Writer out;
    codec::write_into_taking(response, out);
    EXPECT_TRUE(out.take() == copied);
  }
}

TEST(ProxySpecBypasses, EntriesMatchTheNameAndNamesBeneathIt) {
  ProxySpec spec;
  // Commas, semicolons and blanks all separate entries, and leading stars and dots are stripped:
  // "*.d" becomes "d" and ".lan" becomes "lan". A star further in, as in "a*b.c", is an ordinary
  // character, so "ab.c" doesn't match. A name beneath an entry needs a dot before it: "b.lan"
  // matches, "xlan" doesn't.
  spec.bypass = "localhost, *.d;.lan  ***..  a*b.c";
  for (const char* host : {"localhost", "LOCALHOST", "d", "a.d", "x.y.d", "b.lan", "lan", "a*b.c"}) {
    EXPECT_TRUE(spec.bypasses(host)) << host;
  }
  for (const char* host : {"ad", "example.com", "localhost:80", "xlan", "ab.c", ""}) {
    EXPECT_FALSE(spec.bypasses(host)) << host;
  }
  // An entry with a port doesn't match the bare host, and "*." strips down to nothing, which must
  // match no host rather than every host.
  spec.bypass = "localhost:8080, *.";
  EXPECT_FALSE(spec.bypasses("localhost"));
  spec.bypass.reset();
  EXPECT_FALSE(spec.bypasses("localhost"));
}
