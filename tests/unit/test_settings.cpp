/*
 * Checks how vaviz-settings.json is read, completed with defaults and written back. Each test gets
 * its own TempDataHome, puts raw text into the app directory where it needs some, and then calls
 * settings::read_file or settings::save on it. The result_json text is compared as one exact
 * string, so key order and null entries count as much as the values do. VAVIZ_AI_BASE_URL belongs
 * to the whole process, so the tests whose result depends on it set or clear it themselves.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/files.hpp"
#include "store/settings.hpp"
#include "temp_home.hpp"

using namespace qm_vaviz;

namespace {
// The directory comes first because an ofstream does not create missing parents. Opening
// truncates, so a later call in the same test replaces the earlier text, and the temporary stream
// closes at the end of its statement, before read_file looks at the file.
void write_settings_file(const TempDataHome& home, const std::string& text) {
  std::filesystem::create_directories(home.app_dir());
  std::ofstream(home.app_dir() / "vaviz-settings.json") << text;
}

// Unset values are spelled out as null, while request_defaults is absent altogether. The base_url
// shown holds only while VAVIZ_AI_BASE_URL is not set.
const char* kDefaults =
    R"({"theme":null,"loader":null,"quillmarn_url":null,"vault_api_base":null,)"
    R"("proxy":{"mode":"system","url":null,"username":null,"credential_id":null,"field":null,"bypass":null},)"
    R"("ai":{"provider":"default","kind":"ollama","base_url":"http://127.0.0.1:11434","auth_kind":"none",)"
    R"("username":null,"model":null},"ai_secret_set":false})";
}  // namespace

TEST(Settings, DefaultsForMissingOrUnusableFiles) {
  ::unsetenv("VAVIZ_AI_BASE_URL");
  TempDataHome home;
  auto missing = settings::read_file();
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(settings::result_json(missing.value()), kDefaults);
  // Reading must not create the directory as a side effect.
  EXPECT_FALSE(std::filesystem::exists(home.app_dir()));

  // One bad part discards the whole file without an error: a null or wrongly typed value, a
  // repeated key at the top or inside "ai", or more text after a complete object. The last row
  // shows that a stored ai_secret_set is not believed: true comes out as false.
  const char* unusable[] = {
      "{}", "", "null", "not json", R"({"proxy":null})", R"({"ai":null})", R"({"theme":7})",
      R"({"theme":"a","theme":"b"})", R"({"ai":{"kind":"a","kind":"b"}})", "{} {}", R"({"ai_secret_set":true})",
  };
  for (const char* text : unusable) {
    write_settings_file(home, text);
    auto loaded = settings::read_file();
    ASSERT_TRUE(loaded.ok()) << text;
    EXPECT_EQ(settings::result_json(loaded.value()), kDefaults) << text;
  }
}

TEST(Settings, ReadsKnownKeysFillsDefaultsAndDropsTheRest) {
  TempDataHome home;
  ::setenv("VAVIZ_AI_BASE_URL", "", 1);
  // The variable set above is empty but present, so base_url becomes "" and not the built-in
  // address. The unknown keys "extra" and "zzz" vanish, while the content of request_defaults is
  // kept with its keys sorted, "a" before "b".
  write_settings_file(home, R"({"ai":{"kind":"openai","extra":1},"request_defaults":{"b":[1],"a":{}},"zzz":true,)"
                            R"("proxy":{"mode":"custom","bypass":"localhost"},"vault_api_base":"vault.example"})");
  auto loaded = settings::read_file();
  ::unsetenv("VAVIZ_AI_BASE_URL");
  // The variable is cleared before this line because a failing ASSERT leaves the test at once and
  // would leave it set for later tests.
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(settings::result_json(loaded.value()),
            R"({"theme":null,"loader":null,"quillmarn_url":null,"vault_api_base":"vault.example",)"
            R"("proxy":{"mode":"custom","url":null,"username":null,"credential_id":null,"field":null,"bypass":"localhost"},)"
            R"("ai":{"provider":"default","kind":"openai","base_url":"","auth_kind":"none","username":null,"model":null},)"
            R"("request_defaults":{"a":{},"b":[1]},"ai_secret_set":false})");

  // The file form: two-space pretty, no ai_secret_set, no final newline.
  ASSERT_TRUE(settings::save(loaded.value()).ok());
  const std::string text = files::read_all(home.app_dir() / "vaviz-settings.json").value();
  // 20 characters: the brace, a line break, two spaces, the 14 of the theme entry, a line break
  // and one space of the next indent.
  EXPECT_EQ(text.substr(0, 20), "{\n  \"theme\": null,\n ");
  EXPECT_NE(text.find("\n  \"proxy\": {\n    \"mode\": \"custom\",\n"), std::string::npos);
  EXPECT_NE(text.find("\"request_defaults\": {\n    \"a\": {},\n    \"b\": [\n      1\n    ]\n  }\n}"), std::string::npos);
  EXPECT_EQ(text.find("ai_secret_set"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

TEST(Settings, SaveCreatesAPrivateDirectory) {
  TempDataHome home;
  ASSERT_TRUE(settings::save(Settings{}).ok());
  // The mask drops the setuid, setgid and sticky bits, so the comparison is with exactly 0700 here
  // and 0600 for the file below.
  EXPECT_EQ(std::filesystem::status(home.app_dir()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(home.app_dir() / "vaviz-settings.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(Settings, NullRequestDefaultsIsLeftOutOfTheNextSave) {
  TempDataHome home;
  write_settings_file(home, R"({"request_defaults":null,"theme":"dark"})");
  auto loaded = settings::read_file();
  ASSERT_TRUE(loaded.ok());
  // An explicit null loads like a missing key. Unlike "theme", which is written as null when
  // unset, this key then disappears from the file.
  EXPECT_FALSE(loaded->request_defaults.has_value());
  ASSERT_TRUE(settings::save(loaded.value()).ok());
  EXPECT_EQ(files::read_all(home.app_dir() / "vaviz-settings.json")->find("request_defaults"), std::string::npos);
}

TEST(Settings, AnUnreadableFileIsAnErrorNotTheDefaults) {
  TempDataHome home;
  // A directory under the file's name exists but cannot be read as a file. Unlike removed
  // permission bits, this also fails for a test run as root.
  std::filesystem::create_directories(home.app_dir() / "vaviz-settings.json");
  auto loaded = settings::read_file();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().display().substr(0, 13), "store error: ");
}
