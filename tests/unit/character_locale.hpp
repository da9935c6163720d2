#pragma once
// The character encoding of this thread's locale for one scope. libcurl reads
// international host names in that encoding (the window's GTK start-up takes
// it from the environment; the test programs start in "C", which is ASCII).

#include <clocale>
#include <locale.h>

#include <string>

class ScopedCharacterLocale {
 public:
  explicit ScopedCharacterLocale(const char* name) : mine_(newlocale(LC_CTYPE_MASK, name, nullptr)) {
    if (mine_ != nullptr) before_ = uselocale(mine_);
  }
  ~ScopedCharacterLocale() {
    if (mine_ == nullptr) return;
    uselocale(before_);
    freelocale(mine_);
  }
  bool ok() const { return mine_ != nullptr; }
  ScopedCharacterLocale(const ScopedCharacterLocale&) = delete;
  ScopedCharacterLocale& operator=(const ScopedCharacterLocale&) = delete;

 private:
  locale_t mine_;
  locale_t before_ = LC_GLOBAL_LOCALE;
};

// The same for the whole process, for code that runs on other threads too (a
// transfer runs on an event thread of the client, not on the thread that asked
// for it). Only one such scope at a time, and no test beside it reads the locale.
class ScopedProcessCharacterLocale {
 public:
  explicit ScopedProcessCharacterLocale(const char* name) {
    if (const char* now = std::setlocale(LC_CTYPE, nullptr)) before_ = now;
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  ~ScopedProcessCharacterLocale() {
    if (ok_) std::setlocale(LC_CTYPE, before_.c_str());
  }
  bool ok() const { return ok_; }
  ScopedProcessCharacterLocale(const ScopedProcessCharacterLocale&) = delete;
  ScopedProcessCharacterLocale& operator=(const ScopedProcessCharacterLocale&) = delete;

 private:
  std::string before_ = "C";
  bool ok_ = false;
};
