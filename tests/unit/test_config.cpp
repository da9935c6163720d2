/*
 * Checks how the configuration is derived from text: the cleaning of a base address, the reading
 * of the on/off switch, and the way environment values, a default and later changes combine. The
 * environment is replaced by a map, so the process's real variables play no part. The last test
 * covers the wording of errors, whose prefix tells their kind.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/config.hpp"
#include "core/error.hpp"

using namespace qm_vaviz;

TEST(NormalizeBase, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"   \t\n", ""},
      {"///", ""},
      {"vault.example.com///", "https://vault.example.com"},
      {"  https://vault.example.com/ ", "https://vault.example.com"},
      {"http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
      {"vault.example.com/api/", "https://vault.example.com/api"},
      {"ftp://x", "ftp://x"},
      {"\u00a0vault.example.com\u2003", "https://vault.example.com"},
      {"\vvault.example.com\v", "https://vault.example.com"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(config::normalize_base(input), expected) << input;
}

TEST(NormalizeBase, TrimsEveryUnicodeWhiteSpaceAndNothingElse) {
  // The White_Space property, whole.
  const char* white[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",       "\u0085", "\u00a0", "\u1680",
                         "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                         "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (const char* w : white) {
    // Padding both ends with the same character shows that trimming works from either side, also
    // for characters of two or three bytes.
    const std::string padded = std::string(w) + "vault.example.com" + w;
    EXPECT_EQ(config::normalize_base(padded), "https://vault.example.com") << testing::PrintToString(padded);
  }
  // Format characters and look-alikes that are not white space stay.
  const char* kept[] = {"\u200b", "\u180e", "\ufeff", "\u2060", "\x1c"};
  for (const char* k : kept) {
    EXPECT_EQ(config::normalize_base(std::string(k) + "v.example"), "https://" + std::string(k) + "v.example")
        << testing::PrintToString(std::string(k));
  }
}

TEST(EnabledSwitch, Table) {
  // The value is trimmed and compared without regard to case, and just the whole words `false`,
  // `0`, `no` and `off` switch off. Near misses such as `00`, `n` and `disabled` leave it on, as
  // does an unset or empty value.
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {std::nullopt, true}, {"", true},        {"false", false},     {" FaLsE \n", false},
      {"0", false},         {"00", true},      {"no", false},        {"n", true},
      {" Off ", false},     {"OFF", false},    {"disabled", true},   {"true", true},
      {"false\v", false},    {"\u0085off", false},
      {"\xff", true},  // not valid UTF-8 counts as not set
  };
  for (const auto& [value, enabled] : cases) {
    EXPECT_EQ(config::enabled_from(value), enabled) << (value ? std::string(*value) : "<unset>");
  }
}

namespace {
// The lambda holds its own copy of the map, so it does not depend on the parameter's lifetime. The
// default ends in a slash on purpose: the tests expect it without one, so it is normalized too.
Config config_with(std::map<std::string, std::string> env) {
  return Config::from(
      [env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      "https://default.example.com/");
}
}  // namespace

TEST(ConfigFromEnv, BaseAndLock) {
  Config unset = config_with({});
  EXPECT_EQ(unset.base(), "https://default.example.com");
  EXPECT_FALSE(unset.api_base_locked());
  EXPECT_TRUE(unset.enabled());

  // A variable holding only blanks counts as unset: the default applies and the base stays
  // changeable.
  Config blank = config_with({{"VAVIZ_VAULT_API_BASE", "   "}});
  EXPECT_EQ(blank.base(), "https://default.example.com");
  EXPECT_FALSE(blank.api_base_locked());

  Config host = config_with({{"VAVIZ_VAULT_API_BASE", "vault.corp.example/"}, {"VAVIZ_ENABLED", "off"}});
  EXPECT_EQ(host.base(), "https://vault.corp.example");
  EXPECT_TRUE(host.api_base_locked());
  EXPECT_FALSE(host.enabled());
}

TEST(ConfigSetBase, IgnoresEmptyAndLocked) {
  Config free = config_with({});
  // This normalizes to an empty string, which must not replace a working base.
  free.set_base("///");
  EXPECT_EQ(free.base(), "https://default.example.com");
  free.set_base(" other.example/ ");
  EXPECT_EQ(free.base(), "https://other.example");

  // A base taken from the environment is locked, so the later `set_base` has no effect, although
  // its address is valid.
  Config locked = config_with({{"VAVIZ_VAULT_API_BASE", "http://127.0.0.1:9"}});
  locked.set_base("https://elsewhere.example");
  EXPECT_EQ(locked.base(), "http://127.0.0.1:9");
}

TEST(VavizErrorDisplay, PrefixesAndSessionGone) {
  // `plain` is the one kind shown without a prefix, for messages that are already whole sentences.
  const std::pair<VavizError, const char*> cases[] = {
      {VavizError::session_expired("m"), "session_expired: m"},
      {VavizError::step_up_required("m"), "step_up_required: m"},
      {VavizError::factor_unapproved("m"), "factor_unapproved: m"},
      {VavizError::invalid_vault_ref("m"), "invalid vault ref: m"},
      {VavizError::secret_resolution("M"), "secret resolution failed: M"},
      {VavizError::http("m"), "http error: m"},
      {VavizError::store("m"), "store error: m"},
      {VavizError::oauth2("m"), "oauth2 error: m"},
      {VavizError::plain("A sentence."), "A sentence."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
  EXPECT_EQ(session_gone().display(), "session_expired: you are not signed in to Plorvex");
}
