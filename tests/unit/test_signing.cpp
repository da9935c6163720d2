/*
 * Checks HTTP Digest answers, AWS Signature Version 4 and the PKCE verifier against known results.
 * A digest test passes a challenge header through parse_challenge, hands the outcome to
 * authorization, and compares the whole header or just its response field. The cnonce, the signing
 * time and the credentials are arguments, which makes the output repeatable and lets it be
 * compared with fixed strings. The PKCE verifier is drawn at random, so that one is checked for
 * length and alphabet.
 */
#include <gtest/gtest.h>

#include "platform/crypto.hpp"
#include "schemes/digest.hpp"
#include "schemes/pkce.hpp"
#include "schemes/sigv4.hpp"

using namespace qm_vaviz;

namespace {
// Cuts out the value between the quotes; 10 is the length of response=" with its opening quote.
// The header must contain that field.
std::string response_of(const std::string& header) {
  const std::size_t at = header.find("response=\"") + 10;
  return header.substr(at, header.find('"', at) - at);
}
}  // namespace

TEST(Digest, PublishedVectors) {
  // RFC 2617 section 3.5.
  auto rfc2617 = digest::parse_challenge(
      R"(Digest realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")");
  ASSERT_TRUE(rfc2617.has_value());
  // The challenge offers auth and auth-int, and auth is chosen. qop and nc stand without quotes,
  // the count is that of a first request, and opaque is returned as it came.
  EXPECT_EQ(digest::authorization(*rfc2617, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b").value(),
            R"(Digest username="Mufasa", realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
            R"(uri="/dir/index.html", response="6629fae49393a05397450978507c4ef1", qop=auth, nc=00000001, )"
            R"(cnonce="0a4f113b", opaque="5ccc069c403ebaf9f0171e9517f40e41")");

  // RFC 7616 section 3.9.1, MD5 and SHA-256.
  const std::string rest =
      R"(realm="http-auth@example.org", qop="auth, auth-int", nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")";
  const std::string cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  // The two challenges differ in the algorithm alone, so the answers below differ by the hash: 32
  // hex digits for MD5, 64 for SHA-256.
  auto md5 = digest::parse_challenge("Digest " + rest + ", algorithm=MD5");
  auto sha = digest::parse_challenge("Digest " + rest + ", algorithm=SHA-256");
  // The password has a small "of" here, unlike the "Of" of the RFC 2617 example above. The two
  // spellings cannot be swapped, as the hash depends on it.
  EXPECT_EQ(response_of(digest::authorization(*md5, "Mufasa", "Circle of Life", "GET", "/dir/index.html", cnonce).value()),
            "8ca523f5e9506fed4657c9700eebdbec");
  EXPECT_EQ(response_of(digest::authorization(*sha, "Mufasa", "Circle of Life", "GET", "/dir/index.html", cnonce).value()),
            "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
}

// The -sess variants without qop (curl's answers with qop are compared in the
// integration tests): HA1 takes the nonce and cnonce, and the cnonce is named.
TEST(Digest, SessWithoutQop) {
  auto sess = digest::parse_challenge("Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess");
  ASSERT_TRUE(sess.has_value());
  const std::string answer = digest::authorization(*sess, "u", "p", "GET", "/", "c").value();
  // The inner hash is joined as hex text, not as raw bytes.
  const std::string ha1 = digest::md5_hex(digest::md5_hex("u:r:p") + ":n:c");
  // Without qop the response covers HA1, the nonce and the hash of method and path; no count,
  // cnonce or qop stands between them.
  EXPECT_EQ(response_of(answer), digest::md5_hex(ha1 + ":n:" + digest::md5_hex("GET:/")));
  EXPECT_NE(answer.find(", algorithm=MD5-sess, cnonce=\"c\""), std::string::npos) << answer;
  EXPECT_EQ(answer.find("qop="), std::string::npos);
}

TEST(Digest, ChallengeParsing) {
  struct Case {
    const char* header;
    const char* realm;  // null: no challenge
    const char* nonce;
  };
  // A missing or empty nonce gives no challenge, while a missing realm reads as empty. Digest and
  // digest are accepted as the scheme word, and parameter names match in any case. A comma inside
  // quotes does not split a value, an unquoted value may end in "==", and of two nonces the last
  // one counts.
  const Case cases[] = {
      {"Basic realm=\"x\"", nullptr, nullptr},
      {"DIGEST nonce=\"n\"", nullptr, nullptr},
      {"Digest", nullptr, nullptr},
      {"Digest realm=\"r\", nonce=\"\"", nullptr, nullptr},
      {"  digest REALM=\"a, b\", NoNcE=abc==  ", "a, b", "abc=="},
      {"Digest nonce=\"first\", nonce=\"second\"", "", "second"},
  };
  for (const Case& c : cases) {
    auto challenge = digest::parse_challenge(c.header);
    if (c.realm == nullptr) {
      EXPECT_FALSE(challenge.has_value()) << c.header;
      continue;
    }
    ASSERT_TRUE(challenge.has_value()) << c.header;
    EXPECT_EQ(challenge->realm, c.realm);
    EXPECT_EQ(challenge->nonce, c.nonce);
  }
  // Without qop: no qop, nc or cnonce; the algorithm is echoed as received.
  auto plain = digest::parse_challenge("Digest nonce=n, algorithm=sha-256");
  const std::string answer = digest::authorization(*plain, "u", "p", "get", "/", "c").value();
  EXPECT_EQ(answer.find("qop="), std::string::npos);
  EXPECT_NE(answer.find(", algorithm=sha-256"), std::string::npos);
  // 64 digits show that the lower-case name really selected SHA-256; MD5 would give 32.
  EXPECT_EQ(response_of(answer).size(), 64u);
  // Quotes and backslashes are escaped; control characters are refused.
  EXPECT_NE(digest::authorization(*plain, "a\"b\\", "p", "GET", "/", "c").value().find(R"(username="a\"b\\")"),
            std::string::npos);
  // A line break in the user name would end the header and begin another one, here X-Injected, so
  // the call fails.
  EXPECT_FALSE(digest::authorization(*plain, "a\r\nX-Injected: 1", "p", "GET", "/", "c").ok());
}

TEST(SigV4, PublishedVectors) {
  const std::string secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  struct Case {
    const char* method;
    const char* url;
    sigv4::Headers headers;
    const char* body;
    const char* service;
    const char* authorization;
  };
  // The signed names are lower-cased and sorted, and host is among them although no row passes a
  // Host header. The credential scope is made of the day from the time stamp, the region and the
  // service, which is why the last row says iam.
  const Case cases[] = {
      {"GET", "https://example.amazonaws.com/", {}, "", "service",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, SignedHeaders=host;x-amz-date, "
       "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"POST", "https://example.amazonaws.com/", {{"Content-Type", "application/x-www-form-urlencoded"}}, "Param1=value1",
       "service",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
       "SignedHeaders=content-type;host;x-amz-date, Signature=ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"},
      {"GET", "https://iam.amazonaws.com/?Action=ListUsers&Version=2010-05-08",
       {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}}, "", "iam",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
       "SignedHeaders=content-type;host;x-amz-date, Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7"},
  };
  for (const Case& c : cases) {
    // The braces fill the request by position. Most of these values are strings, so two swapped
    // ones would still compile and show up only as a wrong signature.
    const sigv4::Headers out = sigv4::sign(
        {"AKIDEXAMPLE", secret, "us-east-1", c.service, c.method, c.url, c.headers, c.body, "20150830T123600Z"});
    // The answer holds the added headers in a fixed order: authorization, time stamp, body hash. A
    // Content-Type passed in is signed but not returned.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], std::make_pair(std::string("Authorization"), std::string(c.authorization))) << c.url;
    EXPECT_EQ(out[1].second, "20150830T123600Z");
    // An empty body is hashed too, as the empty string.
    EXPECT_EQ(out[2].second, sigv4::sha256_hex(c.body));
  }
}

TEST(SigV4, UrlsAndTimeStamps) {
  // In the second row the user part is dropped and the port kept. The path is encoded as it
  // stands, so its %20 becomes %2520, while the query is sorted by name and then by value. In the
  // third row the query is decoded before it is encoded: "%20 z" becomes %20%20z, not %2520%20z.
  // The empty piece between the two ampersands stays as a lone "=".
  const std::tuple<const char*, const char*, const char*, const char*> urls[] = {
      {"https://host.example", "host.example", "/", ""},
      {"https://user:pw@host.example:8443/a b/%20?b=2&a=1&a=0", "host.example:8443", "/a%20b/%2520", "a=0&a=1&b=2"},
      {"https://h/?x&&y=%20 z", "h", "/", "=&x=&y=%20%20z"},
  };
  for (const auto& [url, host, uri, query] : urls) {
    EXPECT_EQ(sigv4::parse_url(url), std::make_tuple(std::string(host), std::string(uri), std::string(query))) << url;
  }
  EXPECT_EQ(sigv4::amz_date_from_unix(0), "19700101T000000Z");
  // A leap day in a century year, which exists because 2000 is divisible by 400. The next value is
  // the last second of 1999.
  EXPECT_EQ(sigv4::amz_date_from_unix(951782400), "20000229T000000Z");
  EXPECT_EQ(sigv4::amz_date_from_unix(946684799), "19991231T235959Z");
  // The URL's host wins over a given Host header; values are trimmed.
  const auto signed_headers = sigv4::sign({"A", "s", "r", "s", "get", "https://h.example/", {{"HOST", "evil"}, {"Content-Type", "  text/plain "}}, "", "20150830T123600Z"});
  // host is listed once although both the URL and the HOST header supply one.
  EXPECT_NE(signed_headers[0].second.find("SignedHeaders=content-type;host;x-amz-date,"), std::string::npos);
}

TEST(Pkce, Rfc7636AppendixB) {
  const unsigned char octets[] = {116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186,
                                  22, 212, 37, 77, 105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141, 121};
  // The length is passed because the octets are raw data without a closing zero. 32 octets are 256
  // bits, which at 6 bits a character make 43 characters without padding.
  const std::string verifier = crypto::base64url(std::string(reinterpret_cast<const char*>(octets), sizeof octets));
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  // The challenge hashes the verifier's text, not the octets behind it, and encodes the raw
  // digest, not its hex form.
  EXPECT_EQ(crypto::base64url(crypto::sha256(verifier)), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const SecretString drawn = pkce::generate_verifier();
  // 64 lies within the 43 to 128 characters that RFC 7636 allows.
  EXPECT_EQ(drawn.size(), 64u);
  EXPECT_EQ(std::string(drawn.view()).find_first_not_of(pkce::kUnreserved), std::string::npos);
}
