#pragma once
// The character encoding of this thread's locale for one scope. libcurl reads
// international host names in that encoding (the window's GTK start-up takes
// it from the environment; the test programs start in "C", which is ASCII).

#include <clocale>
#include <locale.h>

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
