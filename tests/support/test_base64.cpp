#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/base64.h"
#include "support/digest.h"

namespace tabfinch {
namespace {

TEST(Base64, DecodesAndRejectsByThePaddingRules) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"TWFu", std::string("Man")},
      {"TWE=", std::string("Ma")},
      {"TQ==", std::string("M")},
      {"AP8A", std::string("\x00\xff\x00", 3)},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"TWFuTWE=", std::string("ManMa")},
      {"TWF", std::nullopt},        // incomplete quantum
      {"TQ=", std::nullopt},        // padding short of the quantum
      {"TWFu=", std::nullopt},      // padding after a whole quantum
      {"T===", std::nullopt},       // three padding characters
      {"====", std::nullopt},
      {"TQ==TWFu", std::nullopt},   // data after the padding
      {"TW=u", std::nullopt},       // padding inside a quantum
      {"TW u", std::nullopt},       // outside the alphabet
      {"TW-_", std::nullopt},       // the URL-safe alphabet is another encoding
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
}

TEST(Digest, KnownValuesOfTheSystemCrypto) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231 test case 2.
  const Sha256 mac = hmac_sha256("Jefe", "what do ya want for nothing?");
  EXPECT_EQ(hex_text(mac.data(), mac.size()),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  const Sha256 empty_key = hmac_sha256("", "");
  EXPECT_EQ(hex_text(empty_key.data(), empty_key.size()),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_TRUE(equal_in_constant_time("abc", "abc"));
  EXPECT_FALSE(equal_in_constant_time("abc", "abd"));
  EXPECT_FALSE(equal_in_constant_time("abc", "ab"));
}

}  // namespace
}  // namespace tabfinch
