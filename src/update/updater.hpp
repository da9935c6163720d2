#pragma once
// The update check: the release manifest "latest.json" of the compiled feed.
// This build only checks; it never downloads or installs anything.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/json_codec.hpp"

namespace qm_vaviz::updater {

struct UpdateManifest {
  std::optional<std::string> updater;
  std::optional<std::string> version;
  std::optional<std::string> updaterNote;
  std::string feed;
};

struct UpdateStatus {
  bool available = false;
  std::string currentVersion;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> publishedAt;
  bool installable = false;
  std::string feed;
};

// Where and how to fetch; the commands use the compiled feed and the system's
// trust store, tests a fixture and its certificate authority.
struct FeedAccess {
  std::string ca_file;
  long manifest_timeout_ms = 15000;
};

inline constexpr const char* kInstallRefusal =
    "This build cannot install updates in place: it was produced without updater signing material. "
    "Download the new version from the release page and reinstall.";

// The feed URL for a compiled base, or the sentence that explains why there is none.
VResult<std::string> feed(std::string_view compiled_base);
VResult<UpdateManifest> parse_manifest(std::string_view text, std::string_view feed_url);
VResult<UpdateManifest> read_manifest(const std::string& feed_url, const FeedAccess& access);
VResult<UpdateStatus> check(const std::string& feed_url, std::string_view running_version, const FeedAccess& access);

// "2025-03-01T12:00:00Z" → "2025-03-01 12:00:00.0 +00:00:00"; none when it is
// not an RFC 3339 date and time (digits and ranges checked), so a date that
// does not parse is left out, never reshaped.
std::optional<std::string> format_published(std::string_view rfc3339);
// True when `candidate` has higher precedence than `running` under Semantic
// Versioning 2.0.0 (build metadata ignored); false when either is not one.
// A release manifest whose version is not one is not valid.
bool is_newer(std::string_view candidate, std::string_view running);

}  // namespace qm_vaviz::updater

namespace qm_vaviz::codec {
RecordSpec<updater::UpdateManifest> record_table(Tag<updater::UpdateManifest>);
RecordSpec<updater::UpdateStatus> record_table(Tag<updater::UpdateStatus>);
}  // namespace qm_vaviz::codec
