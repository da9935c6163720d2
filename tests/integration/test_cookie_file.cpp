// The cookie file under the at-rest key of the real keyring.

#include <gtest/gtest.h>

#include <fstream>

#include "../unit/temp_home.hpp"
#include "core/at_rest.hpp"
#include "http/cookies.hpp"
#include "platform/files.hpp"

using namespace qm_vaviz;
using cookies::CookieStore;

// Two stores on one path stand for two runs of the program. The first is gone when its block ends,
// so whatever the second returns must have come from the file.
TEST(CookieFile, JarsSurviveARestartAndTheFileHoldsNoPlaintext) {
  TempDataHome home;
  const auto file = home.app_dir() / "vaviz-cookies.enc";
  {
    CookieStore first(file);
    // The second cookie names no path, so it takes the default for /login, which is "/". That is
    // why both cookies go back to /x below.
    ASSERT_TRUE(first.ingest("Payments", "https://api.example/login", {"session=s3cr3t-cookie; Path=/", "empty="}).ok());
    // A response without cookies still creates its jar, and the last check counts on that jar
    // surviving the restart.
    ASSERT_TRUE(first.ingest("Unused", "https://api.example/", {}).ok());
  }
  // These are the bytes as they lie on disk, not decrypted. Neither a cookie's value nor a jar's
  // name may show in them.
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
    // The escape \xfe ends before the y, because y is no hex digit. The value is therefore x, two
    // bytes that UTF-8 does not allow, and y.
    ASSERT_TRUE(first.ingest("Raw", "https://api.example/", {"b=x\xff\xfey"}).ok());
  }
  CookieStore restarted(file);
  EXPECT_EQ(restarted.header_for("Kept", "https://api.example/").value_or(""), "a=1");
  // Each bad byte comes back as one U+FFFD, and the other jar is untouched by the replacement.
  EXPECT_EQ(restarted.header_for("Raw", "https://api.example/").value_or(""), "b=x\uFFFD\uFFFDy");
}

TEST(CookieFile, UnusableFilesLeaveTheJarsEmpty) {
  TempDataHome home;
  const auto file = home.app_dir() / "vaviz-cookies.enc";
  std::filesystem::create_directories(home.app_dir());
  auto key = store::store_key();
  ASSERT_TRUE(key.ok());
  // The three contents fail at different stages: bytes that were not encrypted, a file sealed with
  // another key, and one sealed with the right key whose cookie lacks the "secure" field.
  const std::string contents[] = {
      std::string(11, 'x'),
      store::encrypt_with(SecretString(std::string(32, 'k')), R"({"j":[]})").value(),
      store::encrypt_with(key.value(),
                          R"({"j":[{"name":"a","value":"b","domain":"h","path":"/","host_only":true,"expires":null}]})")
          .value(),
  };
  for (const std::string& bytes : contents) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the store opens the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    CookieStore store(file);
    EXPECT_TRUE(store.snapshot().empty());
  }
}

namespace {
void write_file(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}
}  // namespace

TEST(CookieFile, AStoredEmptyPathReadsAsTheRoot) {
  TempDataHome home;
  const auto file = home.app_dir() / "vaviz-cookies.enc";
  auto key = store::store_key();
  ASSERT_TRUE(key.ok());
  write_file(file, store::encrypt_with(key.value(), R"({"j":[{"name":"a","value":"b","domain":"h.example","path":"",)"
                                                    R"("secure":false,"host_only":true,"expires":null}]})")
                       .value());
  CookieStore store(file);
  EXPECT_EQ(store.header_for("j", "https://h.example/x/y").value_or("<none>"), "a=b");
  ASSERT_EQ(store.snapshot()["j"].size(), 1u);
  EXPECT_EQ(store.snapshot()["j"][0].path, "/");
}

TEST(CookieFile, AnUnreadableFileIsReportedAndKeptBeforeTheFirstWrite) {
  TempDataHome home;
  const auto file = home.app_dir() / "vaviz-cookies.enc";
  const auto first_aside = std::filesystem::path(file.string() + ".unreadable");
  const auto second_aside = std::filesystem::path(file.string() + ".unreadable-2");

  // No file yet: nothing to report.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(CookieStore(file).snapshot().empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  const std::string foreign = store::encrypt_with(SecretString(std::string(32, 'k')), R"({"j":[]})").value();
  write_file(file, foreign);
  {
    // The store is built before the capture begins, so the report expected below has to come from
    // the first read, not from the constructor.
    CookieStore store(file);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(store.snapshot().empty());
    const std::string said = testing::internal::GetCapturedStderr();
    // A find at position 0 tests the beginning of the message; the reason in the parentheses is
    // left open.
    EXPECT_EQ(said.rfind("qm-vaviz: the cookie file " + file.string() + " cannot be read (", 0), 0u) << said;
    EXPECT_EQ(files::read_all(file).value(), foreign);  // reading alone changes nothing
    EXPECT_FALSE(std::filesystem::exists(first_aside));

    testing::internal::CaptureStderr();
    ASSERT_TRUE(store.ingest("j", "https://h.example/", {"a=1"}).ok());
    ASSERT_TRUE(store.ingest("j", "https://h.example/", {"b=2"}).ok());
    // Equality over both writes shows that the file is set aside once and that the read failure is
    // not reported again.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "qm-vaviz: kept the unreadable cookie file as " + first_aside.string() + "\n");
  }
  EXPECT_EQ(files::read_all(first_aside).value(), foreign);
  EXPECT_EQ(CookieStore(file).header_for("j", "https://h.example/").value_or("<none>"), "a=1; b=2");

  // A second unreadable file never replaces the one kept before.
  write_file(file, "short");
  {
    CookieStore store(file);
    testing::internal::CaptureStderr();
    // Here the write is the store's first use, so the capture may hold the read report too. The
    // check searches for the line instead of comparing everything.
    ASSERT_TRUE(store.ingest("j", "https://h.example/", {"c=3"}).ok());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("kept the unreadable cookie file as " + second_aside.string() + "\n"), std::string::npos)
        << said;
  }
  EXPECT_EQ(files::read_all(first_aside).value(), foreign);
  EXPECT_EQ(files::read_all(second_aside).value(), "short");
  // The cookies a and b were in the file that "short" replaced, so the new file starts with c
  // alone.
  EXPECT_EQ(CookieStore(file).header_for("j", "https://h.example/").value_or("<none>"), "c=3");
}
