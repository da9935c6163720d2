#pragma once
// Named cookie jars: the cookies that responses set, kept per jar name,
// supplying the Cookie header of later requests that name the same jar. All
// jars live in one map behind a lock and in the encrypted file
// vaviz-cookies.enc, read at first use and replaced after every change. A
// file that exists but cannot be read is reported on stderr and the jars
// start empty; before the first write its bytes are kept as
// vaviz-cookies.enc.unreadable (or .unreadable-2, ...), never written over.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_codec.hpp"
#include "core/error.hpp"

namespace qm_vaviz::cookies {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  bool secure = false;
  bool host_only = true;
  std::optional<std::int64_t> expires;
  bool operator==(const Cookie&) const = default;
};

using Jars = std::map<std::string, std::vector<Cookie>>;

struct UrlParts {
  std::string host;
  std::string path;
  bool secure = false;
};

// The process-wide path of the cookie file. It can be set once; a second
// setting is ignored and answers false. Unset: jars live in memory only.
bool set_path(std::filesystem::path path);
std::optional<std::filesystem::path> path();

std::optional<UrlParts> parse_url(std::string_view url);
// Days from 1970-01-01 to the date of the proleptic Gregorian calendar,
// saturated at the limits of 64 bits.
std::int64_t days_from_civil(std::int64_t year, std::uint64_t month, std::uint64_t day);
// An Expires date in Unix seconds, saturated at the limits of 64 bits; none
// when it does not read (a number that does not fit in 64 bits does not read).
std::optional<std::int64_t> parse_expires(std::string_view text);

// A set of jars with its file. The process has one (`jars()`); tests make their own.
class CookieStore {
 public:
  explicit CookieStore(std::optional<std::filesystem::path> file);

  std::optional<std::string> header_for(std::string_view jar, std::string_view url);
  VResult<Unit> ingest(std::string_view jar, std::string_view url, const std::vector<std::string>& values);
  Jars snapshot();

 private:
  void ensure_loaded();  // with lock_ held
  void save(Jars copy, std::uint64_t sequence);

  std::optional<std::filesystem::path> file_;
  std::mutex lock_;
  bool loaded_ = false;
  Jars jars_;
  std::mutex save_lock_;
  std::uint64_t copies_taken_ = 0;   // under lock_
  std::uint64_t copies_written_ = 0;  // under save_lock_
  // Set by the load when the file exists but cannot be used; cleared (under
  // save_lock_) once its bytes are kept aside before the first write.
  std::atomic<bool> unreadable_file_ = false;
};

// The process's jars, stored at `path()` (or in memory when it is unset).
CookieStore& jars();

std::optional<std::string> header_for(std::string_view jar, std::string_view url);
VResult<Unit> ingest(std::string_view jar, std::string_view url, const std::vector<std::string>& values);

}  // namespace qm_vaviz::cookies

namespace qm_vaviz::codec {
RecordSpec<cookies::Cookie> record_table(Tag<cookies::Cookie>);
}
