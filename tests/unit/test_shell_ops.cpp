/*
 * Checks the path scope, the atomic file write, the rule for addresses to open and the routing of
 * deep links. The path and address tests run tables of inputs with the expected verdict, using
 * real directories and a symbolic link where the file system matters. The deep link test registers
 * its two handlers once with set_handlers, and the calls after it deliver to those same handlers,
 * so registration has to come first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/file_scope.hpp"
#include "platform/files.hpp"
#include "shell/deep_links.hpp"
#include "shell/shell_ops.hpp"
#include "temp_dir.hpp"

using namespace qm_vaviz;
namespace fs = std::filesystem;

TEST(FileScope, OnlyPickedPathsAndNeverTheDataDirectory) {
  TempDir tmp;
  fs::create_directories(tmp.path / "export" / "deep");
  fs::create_directories(tmp.path / "data");
  FileScope scope;
  scope.allow_file(tmp.path / "picked.json");
  scope.allow_tree(tmp.path / "export");
  // Allowed and then forbidden on purpose: the refusal of data/vaviz-store.enc below shows that
  // the ban wins over a matching permission.
  scope.allow_tree(tmp.path / "data");
  scope.forbid_tree(tmp.path / "data");
  // The link sits inside an allowed tree but leads back to its parent, so
  // export/escape/neighbour.json is really neighbour.json. The check has to judge where a path
  // leads, not how it is spelled.
  fs::create_symlink(tmp.path, tmp.path / "export" / "escape");

  // A path need not exist to be allowed: nothing has created deep/new. "exported" begins with the
  // letters of "export" but is not below it, so comparing plain string prefixes would give the
  // wrong answer.
  const std::pair<fs::path, bool> cases[] = {
      {tmp.path / "picked.json", true},
      {tmp.path / "neighbour.json", false},
      {tmp.path / "export" / "deep" / "new" / "file.txt", true},
      {tmp.path / "export" / ".." / "neighbour.json", false},
      {tmp.path / "export" / "escape" / "neighbour.json", false},
      {tmp.path / "exported", false},
      {tmp.path / "data" / "vaviz-store.enc", false},
  };
  for (const auto& [path, allowed] : cases) EXPECT_EQ(scope.check(path.string()).ok(), allowed) << path;
  // What a relative path names depends on the working directory, so it is refused.
  EXPECT_FALSE(scope.check("relative/path").ok());
}

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir tmp;
  const fs::path target = tmp.path / "out.txt";
  ASSERT_TRUE(files::write_atomic(target, "first", 0600).ok());
  ASSERT_TRUE(files::write_atomic(target, "second", 0600).ok());
  EXPECT_EQ(files::read_all(target).value(), "second");
  EXPECT_EQ((fs::status(target).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  // Two writes must leave one entry, out.txt itself; a leftover temporary file beside it would
  // raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), fs::directory_iterator()), 1);
  // A missing parent directory is not created; the write fails instead.
  EXPECT_FALSE(files::write_atomic(tmp.path / "missing" / "x", "y", 0600).ok());
}

TEST(OpenerRule, HttpsWithoutUserOnly) {
  // A null second member means the address is accepted, otherwise it is the exact refusal. The
  // scheme is matched in either case, and a user name is refused with or without a password.
  const std::pair<const char*, const char*> cases[] = {
      {"https://a.example/p?q#f", nullptr},
      {"HTTPS://a.example", nullptr},
      {"http://127.0.0.1/", "Only https addresses are opened."},
      {"mailto:x@a.example", "Only https addresses are opened."},
      {"file:///etc/passwd", "Only https addresses are opened."},
      {"https://user@a.example/", "An address carrying a user name is not opened."},
      {"https://user:pw@a.example/", "An address carrying a user name is not opened."},
      {"not a url", "The address to open is not a valid URL."},
  };
  for (const auto& [url, refusal] : cases) {
    auto checked = shell_ops::check_opener_url(url);
    if (refusal == nullptr) {
      EXPECT_TRUE(checked.ok()) << url;
    } else {
      // Stops on an unexpected success, because the next line reads the error.
      ASSERT_FALSE(checked.ok()) << url;
      EXPECT_EQ(checked.error(), refusal) << url;
    }
  }
}

TEST(DeepLinks, SecondLaunchDeliversOneCallbackSsoFirst) {
  std::vector<std::string> seen;
  // The first function matches on the start of the URL, the second records the tag with the URL,
  // so "seen" shows who was called and in what order. substr shortens its length at the end of the
  // text, so a URL shorter than the prefix simply does not match.
  auto handler = [&](std::string tag, std::string prefix) {
    return deep_links::Handler{[prefix](std::string_view url) { return url.substr(0, prefix.size()) == prefix; },
                               [&seen, tag](std::string url) { seen.push_back(tag + " " + url); }};
  };
  deep_links::set_handlers(handler("sso", "plorvex-api://sso/callback"),
                           handler("stepup", "plorvex-api://stepup/callback"));

  // Both URLs have a matching handler, yet one callback runs: sso wins although its URL stands
  // second.
  deep_links::on_second_launch({"/usr/bin/qm-vaviz", "plorvex-api://stepup/callback?s=1", "plorvex-api://sso/callback#c"});
  EXPECT_EQ(seen, (std::vector<std::string>{"sso plorvex-api://sso/callback#c"}));

  seen.clear();
  // The program path and the flag match neither prefix and are passed over.
  deep_links::on_second_launch({"/usr/bin/qm-vaviz", "--flag", "plorvex-api://stepup/callback?s=1"});
  EXPECT_EQ(seen, (std::vector<std::string>{"stepup plorvex-api://stepup/callback?s=1"}));

  seen.clear();
  // The prefixes play no part on this route: neither URL matches one, yet both handlers get each
  // URL, sso first. Two URLs therefore make four entries.
  deep_links::on_deep_links(R"(["plorvex-api://a","plorvex-api://b"])");
  EXPECT_EQ(seen, (std::vector<std::string>{"sso plorvex-api://a", "stepup plorvex-api://a", "sso plorvex-api://b",
                                            "stepup plorvex-api://b"}));

  seen.clear();
  deep_links::on_deep_links(R"({"not":"a list"})");
  // One element that is not a string voids the whole list, including the good URL before it.
  deep_links::on_deep_links(R"(["plorvex-api://a", 3])");
  EXPECT_TRUE(seen.empty());
}
