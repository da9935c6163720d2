/*
 * Points XDG_DATA_HOME at a new, empty directory while the object lives. The environment belongs
 * to the whole process, so objects must end in reverse order of creation.
 */
#pragma once
// A private XDG_DATA_HOME for one test, removed afterwards.

#include <stdlib.h>

#include <filesystem>
#include <string>

struct TempDataHome {
  std::filesystem::path root;
  std::string previous;
  // Tells a variable set to an empty string, which is put back, from one that was unset.
  bool had_previous = false;

  TempDataHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-vaviz-home-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    if (const char* old = ::getenv("XDG_DATA_HOME")) {
      previous = old;
      had_previous = true;
    }
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  }
  ~TempDataHome() {
    if (had_previous) {
      ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    std::filesystem::remove_all(root);
  }
  std::filesystem::path app_dir() const { return root / "com.quillmarn.PlorvexApi"; }
};
