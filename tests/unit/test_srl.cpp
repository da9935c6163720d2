/*
 * Checks four small request helpers on edge inputs: the choice of an authentication header, the
 * path and query of a URL, random hex and percent-encoding.
 */
#include <gtest/gtest.h>

#include "http/srl.hpp"

using namespace qm_vaviz;

TEST(Srl, AuthHeaderRequestUriRandomHexUrlencode) {
  AuthSpec auth{"c", "f", "apikey", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(srl::build_auth_header(auth, "k"), std::make_pair(std::string("X-Api-Key"), std::string("k")));
  // An empty header name counts as given and is used; the X-Api-Key default is for an absent one.
  auth.header_name = "";
  EXPECT_EQ(srl::build_auth_header(auth, ""), std::make_pair(std::string(""), std::string("")));
  // The scheme is matched by exact case, so ApiKey gets the Bearer form like the others.
  for (const char* scheme : {"digest", "aws-sigv4", "bearer", "ApiKey"}) {
    auth.scheme = scheme;
    EXPECT_EQ(srl::build_auth_header(auth, ""), std::make_pair(std::string("Authorization"), std::string("Bearer ")));
  }
  EXPECT_EQ(srl::request_uri("https://h/a/b?x=1"), "/a/b?x=1");
  EXPECT_EQ(srl::request_uri("https://h"), "/");
  // With no slash after the host, the query is dropped as well.
  EXPECT_EQ(srl::request_uri("https://h?x"), "/");
  EXPECT_EQ(srl::request_uri("h/p/q"), "/p/q");
  EXPECT_EQ(srl::request_uri("https://h/p?q#frag"), "/p?q");
  EXPECT_EQ(srl::random_hex(0), "");
  for (int i = 0; i < 20; ++i) {
    // The argument counts bytes, and each byte gives two digits.
    const std::string hex = srl::random_hex(8);
    EXPECT_EQ(hex.size(), 16u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  }
  EXPECT_NE(srl::random_hex(8), srl::random_hex(8));
  EXPECT_EQ(srl::urlencode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(srl::urlencode("a b+c/\xc3\xa9"), "a%20b%2Bc%2F%C3%A9");
  EXPECT_EQ(srl::urlencode(std::string("\0\xff", 2)), "%00%FF");
}
