// The cookie file under the at-rest key of the real keyring.

#include <gtest/gtest.h>

#include <fstream>

#include "../unit/temp_home.hpp"
#include "http/cookies.hpp"
#include "platform/files.hpp"
#include "store/store.hpp"

using namespace qm_vaviz;
using cookies::CookieStore;

TEST(CookieFile, JarsSurviveARestartAndTheFileHoldsNoPlaintext) {
  TempDataHome home;
  const auto file = home.app_dir() / "vaviz-cookies.enc";
  {
    CookieStore first(file);
    ASSERT_TRUE(first.ingest("Payments", "https://api.example/login", {"session=s3cr3t-cookie; Path=/", "empty="}).ok());
    ASSERT_TRUE(first.ingest("Unused", "https://api.example/", {}).ok());
  }
  const std::string sealed = files::read_all(file).value();
  EXPECT_EQ(sealed.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(sealed.find("Payments"), std::string::npos);

  CookieStore restarted(file);
  EXPECT_EQ(restarted.header_for("Payments", "https://api.example/x").value_or(""), "session=s3cr3t-cookie; empty=");
  EXPECT_EQ(restarted.snapshot().count("Unused"), 1u);
}

TEST(CookieFile, ACookieThatIsNotUtf8KeepsTheFileReadable) {
  TempDataHome home;
  const auto file = home.app_dir() / "vaviz-cookies.enc";
  {
    CookieStore first(file);
    ASSERT_TRUE(first.ingest("Kept", "https://api.example/", {"a=1"}).ok());
    ASSERT_TRUE(first.ingest("Raw", "https://api.example/", {"b=x\xff\xfey"}).ok());
  }
  CookieStore restarted(file);
  EXPECT_EQ(restarted.header_for("Kept", "https://api.example/").value_or(""), "a=1");
  EXPECT_EQ(restarted.header_for("Raw", "https://api.example/").value_or(""), "b=x\uFFFD\uFFFDy");
}

TEST(CookieFile, UnusableFilesLeaveTheJarsEmpty) {
  TempDataHome home;
  const auto file = home.app_dir() / "vaviz-cookies.enc";
  std::filesystem::create_directories(home.app_dir());
  auto key = store::store_key();
  ASSERT_TRUE(key.ok());
  const std::string contents[] = {
      std::string(11, 'x'),
      store::encrypt_with(SecretString(std::string(32, 'k')), R"({"j":[]})").value(),
      store::encrypt_with(key.value(),
                          R"({"j":[{"name":"a","value":"b","domain":"h","path":"/","host_only":true,"expires":null}]})")
          .value(),
  };
  for (const std::string& bytes : contents) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    CookieStore store(file);
    EXPECT_TRUE(store.snapshot().empty());
  }
}
