// The start-up hook's sweep of the data directory: temporary files that a
// killed atomic write left behind go, everything else stays.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "core/config.hpp"
#include "shell/startup.hpp"
#include "temp_home.hpp"

using namespace qm_vaviz;
namespace fs = std::filesystem;

namespace {
void run_start_up_hook() {
  Config config = Config::from([](const char*) { return std::optional<std::string>(); }, "https://unused.example");
  startup::run_hook(config, {});
}
}  // namespace

TEST(StartupHook, RemovesTemporaryFilesOfKilledWritesAndNothingElse) {
  TempDataHome home;
  const fs::path dir = home.app_dir();
  fs::create_directories(dir);
  const std::pair<std::string, bool> files[] = {  // name, removed by the sweep
      {".vaviz-store.enc.a1B2c3", true},
      {".vaviz-store.enc.XXXXXX", true},
      {".vaviz-settings.json.Qw3rty", true},
      {".vaviz-cookies.enc.Zz9900", true},
      {"vaviz-store.enc", false},
      {"vaviz-settings.json", false},
      {".vaviz-store.enc", false},
      {".vaviz-store.enc.a1B2c", false},    // not the six characters of mkstemp
      {".vaviz-store.enc.a1B2c3d", false},
      {".vaviz-store.enc.a1-2c3", false},
      {"vaviz-store.enc.a1B2c3", false},    // no leading dot
      {".vaviz-store.encXa1B2c3", false},
      {".notes.txt.a1B2c3", false},         // not a file this program keeps
  };
  for (const auto& [name, removed] : files) std::ofstream(dir / name) << "bytes";
  // A folder and a link of a temporary's name are not files a write left.
  fs::create_directories(dir / ".vaviz-store.enc.Dir123" / "inside");
  const fs::path outside = home.root / "elsewhere.txt";
  std::ofstream(outside) << "kept";
  fs::create_symlink(outside, dir / ".vaviz-cookies.enc.Link12");
  // A write still under way holds its temporary file's lock.
  const fs::path held = dir / ".vaviz-store.enc.Held12";
  std::ofstream(held) << "half";
  const int writer = ::open(held.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);

  run_start_up_hook();

  for (const auto& [name, removed] : files) EXPECT_EQ(fs::exists(dir / name), !removed) << name;
  EXPECT_TRUE(fs::exists(dir / ".vaviz-store.enc.Dir123" / "inside"));
  EXPECT_TRUE(fs::is_symlink(dir / ".vaviz-cookies.enc.Link12"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(held));
  ::close(writer);
  // Once its writer is gone, the next start takes it too.
  run_start_up_hook();
  EXPECT_FALSE(fs::exists(held));
}

TEST(StartupHook, ADataDirectoryThatDoesNotExistIsLeftUnmade) {
  TempDataHome home;
  run_start_up_hook();
  EXPECT_FALSE(fs::exists(home.app_dir()));
}
