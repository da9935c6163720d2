#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/crypto.hpp"

using namespace qm_vaviz;

TEST(Crypto, HexEncodesEveryByteAsTwoLowerCaseDigits) {
  EXPECT_EQ(crypto::hex_encode(std::string("\x00\x7f\xff\x10", 4)), "007fff10");
  EXPECT_EQ(crypto::hex_encode(""), "");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(crypto::hex_decode(crypto::hex_encode(all)).value().view(), all);
}

TEST(Crypto, HexDecodeTable) {
  struct Case {
    std::string text;
    std::string bytes;  // when it decodes
    std::string error;  // when it does not
  };
  const Case cases[] = {
      {"", "", ""},
      {"ABcd01", "\xab\xcd\x01", ""},
      {"00ff", std::string("\x00\xff", 2), ""},
      {"0g", "", "invalid digit found in string"},
      {"g0", "", "invalid digit found in string"},
      {"00 1", "", "invalid digit found in string"},
      {"abc", "", "odd number of digits"},
      {"a", "", "odd number of digits"},
  };
  for (const Case& c : cases) {
    auto decoded = crypto::hex_decode(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.ok()) << c.text;
      EXPECT_EQ(decoded->view(), c.bytes) << c.text;
    } else {
      ASSERT_FALSE(decoded.ok()) << c.text;
      EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
  }
}

// RFC 4648's test vectors, padded and in the URL alphabet without padding,
// and the two alphabets' last characters.
TEST(Crypto, Base64Table) {
  const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
      {"", {"", ""}},
      {"f", {"Zg==", "Zg"}},
      {"fo", {"Zm8=", "Zm8"}},
      {"foo", {"Zm9v", "Zm9v"}},
      {"foob", {"Zm9vYg==", "Zm9vYg"}},
      {"fooba", {"Zm9vYmE=", "Zm9vYmE"}},
      {"foobar", {"Zm9vYmFy", "Zm9vYmFy"}},
      {std::string("\xfb\xff\xbf", 3), {"+/+/", "-_-_"}},
  };
  for (const auto& [bytes, encoded] : cases) {
    EXPECT_EQ(crypto::base64(bytes), encoded.first) << bytes;
    EXPECT_EQ(crypto::base64url(bytes), encoded.second) << bytes;
    EXPECT_EQ(crypto::base64_length(bytes.size()), encoded.first.size()) << bytes;
    EXPECT_EQ(crypto::base64_decode(encoded.first), bytes) << encoded.first;
    std::string appended = "x";
    crypto::append_base64(appended, bytes);
    EXPECT_EQ(appended, "x" + encoded.first);
  }
}

// Only the one canonical padded form decodes: whole groups, the standard
// alphabet, '=' only at the end, no bits set beyond the last byte.
TEST(Crypto, Base64DecodingRefusesEveryOtherForm) {
  for (const char* text : {"Zg", "Zg=", "Zm9", "Zm9vY", "Zg==Zg==", "Z===", "====", "Zm=v", "-_-_", "Zm9v\n", "Zm 9",
                           "Zh==", "Zm9=", "Zg=A"}) {
    EXPECT_EQ(crypto::base64_decode(text), std::nullopt) << text;
  }
}

// Every byte value and length around the group size survive the round trip,
// and so does a body of several mebibytes.
TEST(Crypto, Base64RoundTripsEveryByteAndALargeBody) {
  std::string bytes;
  for (int i = 0; i < 256 * 3 + 2; ++i) bytes += static_cast<char>((i * 7) & 0xff);
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    const std::string part = bytes.substr(0, length);
    ASSERT_EQ(crypto::base64_decode(crypto::base64(part)), part) << length;
  }
  std::string large(5u << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  large += "\x01";
  EXPECT_EQ(crypto::base64_decode(crypto::base64(large)), large);
}

// The in-place forms make and open the same blobs as the copying forms.
TEST(Crypto, SealingAndOpeningInPlaceMatchTheCopyingForms) {
  const SecretString key = crypto::random_bytes(crypto::kAes256KeySize);
  for (const std::string& plain : {std::string(), std::string("workspace"), std::string(100000, 'x')}) {
    std::string buffer = std::string(crypto::kGcmNonceSize, '\0') + plain;
    ASSERT_TRUE(crypto::aes256gcm_seal_in_place(key.view(), buffer).ok());
    EXPECT_EQ(buffer.size(), plain.size() + 28);
    EXPECT_EQ(crypto::aes256gcm_open(key.view(), buffer)->view(), plain);
    EXPECT_EQ(crypto::aes256gcm_open_in_place(key.view(), std::string(buffer))->view(), plain);
    const std::string copied = crypto::aes256gcm_seal(key.view(), plain).value();
    EXPECT_EQ(crypto::aes256gcm_open_in_place(key.view(), std::string(copied))->view(), plain);
  }
  std::string short_buffer(crypto::kGcmNonceSize - 1, '\0');
  EXPECT_FALSE(crypto::aes256gcm_seal_in_place(key.view(), short_buffer).ok());
  std::string no_key = std::string(crypto::kGcmNonceSize, '\0') + "text";
  EXPECT_FALSE(crypto::aes256gcm_seal_in_place("short key", no_key).ok());
}

TEST(Crypto, OpeningInPlaceRefusesEveryChange) {
  const SecretString key = crypto::random_bytes(crypto::kAes256KeySize);
  const std::string sealed = crypto::aes256gcm_seal(key.view(), "secret document").value();
  std::vector<std::string> broken = {sealed.substr(0, sealed.size() - 1), sealed.substr(0, 12), sealed.substr(0, 27)};
  for (std::size_t bit = 0; bit < sealed.size() * 8; bit += 5) {
    std::string copy = sealed;
    copy[bit / 8] = static_cast<char>(copy[bit / 8] ^ (1 << (bit % 8)));
    broken.push_back(copy);
  }
  for (std::string& blob : broken) EXPECT_FALSE(crypto::aes256gcm_open_in_place(key.view(), std::move(blob)).ok());
  EXPECT_FALSE(crypto::aes256gcm_open_in_place(crypto::random_bytes(32).view(), std::string(sealed)).ok());
  EXPECT_TRUE(crypto::aes256gcm_open_in_place(key.view(), std::string(sealed)).ok());
}
