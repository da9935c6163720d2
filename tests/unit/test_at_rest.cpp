/*
 * Seals texts under a random key, checks that they open unchanged, then checks that altered,
 * truncated or wrongly keyed blobs are refused.
 */
#include <gtest/gtest.h>

#include "core/at_rest.hpp"
#include "platform/crypto.hpp"

using namespace qm_vaviz;

TEST(AtRest, SealedBlobsOpenAndRefuseEveryChange) {
  const SecretString key = crypto::random_bytes(32);
  for (const std::string& plain : {std::string(), std::string("workspace"), std::string(100000, 'x')}) {
    auto a = store::encrypt_with(key, plain);
    auto b = store::encrypt_with(key, plain);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->size(), plain.size() + 28);
    // Sealing the same text twice under one key must give different blobs.
    EXPECT_NE(a.value(), b.value());
    EXPECT_EQ(store::decrypt_with(key, a.value())->view(), plain);
  }
  const std::string sealed = store::encrypt_with(key, "secret document").value();
  std::vector<std::string> broken;
  // A step of 7 is below 8, so each of the 43 bytes gets at least one flipped bit.
  for (std::size_t bit = 0; bit < sealed.size() * 8; bit += 7) {
    std::string copy = sealed;
    copy[bit / 8] = static_cast<char>(copy[bit / 8] ^ (1 << (bit % 8)));
    broken.push_back(copy);
  }
  broken.push_back(sealed.substr(0, sealed.size() - 1));
  broken.push_back(sealed.substr(0, 12));
  // One byte short of 28, the length of a sealed empty text.
  broken.push_back(sealed.substr(0, 27));
  for (const std::string& blob : broken) {
    auto opened = store::decrypt_with(key, blob);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().display(), "store error: store decryption failed");
  }
  EXPECT_FALSE(store::decrypt_with(crypto::random_bytes(32), sealed).ok());
}
