/*
 * Builds the feed URL from a compiled base, fetches the release manifest behind it and works out
 * whether it announces a newer version. `read_manifest` and `check` each make their own request
 * and read the reply into a different record, so neither depends on the other having run. The
 * helpers in the unnamed namespaces return plain string errors, and the public functions at the
 * end pass these through `plain_errors`. Version strings and publication dates are parsed by hand
 * here, and text that breaks their grammar gives an empty optional.
 */
#include "update/updater.hpp"

#include <glib.h>

#include <algorithm>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz {

namespace updater {
namespace {
// What the update checker reads of the same manifest.
struct Platform {
  std::string url;
  std::string signature;
};
// The record `check_text` decodes. `platforms` stays free-form JSON, so decoding does not settle
// its shape; `has_download` tests that before anything is read from it.
struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<Json> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};
// The key looked up under `platforms`, also quoted in the error when no download is found for it.
constexpr const char* kTarget = "linux-x86_64";
}  // namespace
}  // namespace updater

namespace codec {
using namespace updater;
RecordSpec<UpdateManifest> record_table(Tag<UpdateManifest>) {
  using M = UpdateManifest;
  Field<M> feed_field = field::string("feed", &M::feed, false);
  // Replacing the reader makes a "feed" key in the manifest text count for nothing: whatever it
  // holds is accepted and dropped. `parse_manifest_text` fills the member afterwards with the URL
  // it was given, so a served manifest cannot claim another origin.
  feed_field.read = [](const Node&, M&) -> Result<Unit, ReadError> { return Unit{}; };  // set by the program
  return {"UpdateManifest",
          {field::optional_string("updater", &M::updater), field::optional_string("version", &M::version),
           field::optional_string("updaterNote", &M::updaterNote), feed_field}};
}
RecordSpec<UpdateStatus> record_table(Tag<UpdateStatus>) {
  using S = UpdateStatus;
  return {"UpdateStatus",
          {field::flag("available", &S::available),
           field::string("currentVersion", &S::currentVersion),
           field::optional_string("version", &S::version),
           field::optional_string("notes", &S::notes),
           field::optional_string("publishedAt", &S::publishedAt),
           field::flag("installable", &S::installable), field::string("feed", &S::feed)}};
}
// The record sits in the unnamed namespace of `updater`; the using-directive above makes it
// nameable here.
RecordSpec<ReleaseManifest> record_table(Tag<ReleaseManifest>) {
  using R = ReleaseManifest;
  return {"ReleaseManifest",
          {field::string("version", &R::version), field::optional_string("notes", &R::notes),
           field::optional_string("pub_date", &R::pub_date),
           field::optional_free("platforms", &R::platforms),
           field::optional_string("url", &R::url),
           field::optional_string("signature", &R::signature)}};
}
}  // namespace codec

namespace updater {

namespace {
Result<std::string, std::string> feed_text(std::string_view compiled_base) {
  const std::string_view base = unicode::trim(compiled_base);
  if (base.empty()) {
    return err(std::string(
        "This build ships no update channel, so it cannot check for updates. Reinstall from the download page to "
        "move to a newer version."));
  }
  const std::string text = std::string(base) + "/latest.json";
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (uri == nullptr) {
    // The message must be copied before the GError that owns it is freed.
    std::string message = std::string("baked update feed is not a URL: ") + error->message;
    g_error_free(error);
    return err(std::move(message));
  }
  gchar* written = g_uri_to_string(uri);
  // `g_uri_to_string` hands over an allocated string; it is copied so that both it and the GUri
  // can be released before returning.
  std::string url = written;
  g_free(written);
  g_uri_unref(uri);
  return url;
}

Result<UpdateManifest, std::string> parse_manifest_text(std::string_view text, std::string_view feed_url) {
  auto manifest = codec::read_text<UpdateManifest>(text);
  if (!manifest) return err(std::move(manifest).error());
  manifest->feed = std::string(feed_url);
  return std::move(manifest).value();
}

Result<UpdateManifest, std::string> read_manifest_text(const std::string& feed_url, const FeedAccess& access) {
  http_client::Request request;
  request.url = feed_url;
  // Zero or a negative number leaves the request's own default timeout in place.
  if (access.manifest_timeout_ms > 0) request.total_timeout = std::chrono::milliseconds(access.manifest_timeout_ms);
  auto sent = http_client::send_once(request, access.ca_file);
  if (!sent) {
    const http_client::Failure& f = sent.error();
    // A request that could not be built has nothing to do with the feed, so its message stands
    // alone. The next two lines tell a reply that broke off after its headers from a server that
    // sent none.
    if (f.kind == http_client::Failure::Kind::Build) return err(f.message);
    if (f.headers_arrived) return err("Could not read the update feed at " + feed_url + ": " + f.message);
    return err("Could not reach the update feed at " + feed_url + ": " + f.message);
  }
  if (sent->status < 200 || sent->status > 299) {
    return err("The update feed at " + feed_url + " returned " + http_client::status_text(sent->status) +
               ", not 200.");
  }
  auto manifest = parse_manifest_text(sent->body, feed_url);
  if (!manifest) {
    return err("The update feed at " + feed_url + " did not return a readable manifest: " + manifest.error());
  }
  return std::move(manifest).value();
}
}  // namespace

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}
// True for empty text as well, which is why `is_numeric_identifier` tests for that separately.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_digit);
}

// The dot-separated identifiers of `text`; none when one is empty or holds a
// character other than ASCII letters, digits and '-'.
std::optional<std::vector<std::string_view>> identifiers(std::string_view text) {
  std::vector<std::string_view> out;
  // Each round takes the text up to the next dot; the last piece is the one with no dot after it.
  // "1.2.3" gives three pieces, while "1..2" and "1." both reach an empty piece and give none.
  for (;;) {
    const std::size_t dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), is_identifier_char)) return std::nullopt;
    out.push_back(piece);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

// "0", or digits that do not begin with 0.
bool is_numeric_identifier(std::string_view text) {
  return !text.empty() && all_digits(text) && (text.size() == 1 || text[0] != '0');
}

// A version of Semantic Versioning 2.0.0, as views into the text it was read from.
struct SemanticVersion {
  std::vector<std::string_view> core;         // major, minor, patch
  std::vector<std::string_view> pre_release;  // empty for a release
};

// Splits from the right-hand parts inwards: "1.0.0-rc.1+x-9" loses "+x-9" first, then gives the
// pre-release fields "rc" and "1", then the core 1, 0, 0. A leading "v" is refused, because "v1"
// is not a number.
std::optional<SemanticVersion> parse_version(std::string_view text) {
  // The '+' has to be handled before the '-', since build metadata may contain hyphens: in
  // "1.2.3+a-b" the hyphen does not start a pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    // Build metadata: checked for its grammar, then left out of every comparison.
    if (!identifiers(text.substr(plus + 1))) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemanticVersion version;
  // The first hyphen is the separator; later ones belong to the pre-release identifiers, as in
  // "1.0.0-a-b".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1));
    if (!pre) return std::nullopt;
    for (std::string_view id : *pre) {
      // Numeric pre-release fields may not have leading zeros, so "1.0.0-01" is refused.
      // `compare_numbers` relies on this.
      if (all_digits(id) && !is_numeric_identifier(id)) return std::nullopt;
    }
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  auto core = identifiers(text);
  // Exactly three numbers are required; `compare_versions` indexes the core up to 2 without
  // checking.
  if (!core || core->size() != 3 || !std::all_of(core->begin(), core->end(), is_numeric_identifier)) {
    return std::nullopt;
  }
  version.core = std::move(*core);
  return version;
}

// Three-way comparisons: negative, zero or positive.

// Numbers without leading zeros, of any length: the longer is greater.
int compare_numbers(std::string_view a, std::string_view b) {
  // Digit strings of equal length sort as text in the same order as their values, so nothing is
  // converted and no size can overflow: "10" beats "9" by length alone.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

// Numeric identifiers compare as numbers and below alphanumeric ones, which
// compare in ASCII order.
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) return compare_numbers(a, b);
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return a.compare(b);
}

// The core decides first, then the pre-release fields from left to right. For "1.0.0-rc.2" against
// "1.0.0-rc.10" the cores and "rc" are equal, and 2 ranks below 10 because it is shorter.
// "1.0.0-rc" ranks below "1.0.0-rc.2", having fewer fields.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (const int c = compare_numbers(a.core[i], b.core[i]); c != 0) return c;
  }
  // A release ranks above any pre-release of the same version.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // All shared fields equal: more fields rank higher.
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace

bool is_newer(std::string_view candidate, std::string_view running) {
  auto a = parse_version(candidate);
  auto b = parse_version(running);
  if (!a || !b) return false;
  return compare_versions(*a, *b) > 0;
}

namespace {

// The number written by `count` digits at `at`; none when any is not a digit.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t count) {
  // Guards the indexing below. Callers ask for at most four digits, so the sum stays far within an
  // int.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// `month` must be 1 to 12, as it indexes the table. February has 29 days in 2024 and 2000, but 28
// in 1900.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The UTC offset of an RFC 3339 time ("Z" or ±HH:MM) as ±HH:MM:SS; none otherwise.
std::optional<std::string> offset_of(std::string_view zone) {
  // The caller passes all that remains after the seconds and fraction, so trailing text makes the
  // whole date fail. "+02:00" becomes "+02:00:00".
  if (zone == "Z" || zone == "z") return std::string("+00:00:00");
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  const auto hours = digits_at(zone, 1, 2);
  const auto minutes = digits_at(zone, 4, 2);
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return std::string(zone) + ":00";
}

}  // namespace

std::optional<std::string> format_published(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') ||
      t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  // The separators were checked above, and the minimum of 20 characters covers the 19 of date and
  // time plus at least a "Z".
  const auto year = digits_at(t, 0, 4);
  const auto month = digits_at(t, 5, 2);
  const auto day = digits_at(t, 8, 2);
  const auto hour = digits_at(t, 11, 2);
  const auto minute = digits_at(t, 14, 2);
  const auto second = digits_at(t, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The month test comes before `days_in_month` on purpose: short-circuiting keeps an invalid
  // month from indexing its table.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  // Index 19 is the first character after the seconds.
  std::size_t at = 19;
  std::string fraction;
  if (at < t.size() && t[at] == '.') {
    ++at;
    while (at < t.size() && is_digit(t[at])) fraction += t[at++];
    // A dot needs one to nine digits after it. Trailing zeros are then trimmed, so ".120" becomes
    // "12" and ".000" becomes "0"; a time without a fraction also shows "0".
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  const std::optional<std::string> offset = offset_of(t.substr(at));
  if (!offset) return std::nullopt;
  // The hour is written as a number and so loses a leading zero, while minutes and seconds are
  // copied as text: "2025-03-01T09:05:00.120Z" becomes "2025-03-01 9:05:00.12 +00:00:00".
  return std::string(t.substr(0, 10)) + " " + std::to_string(*hour) + std::string(t.substr(13, 6)) + "." + fraction +
         " " + *offset;
}

namespace {
// A top-level `url` and `signature` together are enough, and `platforms` is then not looked at.
// Otherwise the entry for `kTarget` must be an object holding both as strings.
bool has_download(const ReleaseManifest& release) {
  if (release.url && release.signature) return true;
  if (!release.platforms || !release.platforms->is_object() || !release.platforms->contains(kTarget)) return false;
  const Json& target = (*release.platforms)[kTarget];
  return target.is_object() && target.contains("url") && target["url"].is_string() && target.contains("signature") &&
         target["signature"].is_string();
}

Result<UpdateStatus, std::string> check_text(const std::string& feed_url, std::string_view running_version,
                                             const FeedAccess& access) {
  // Tested before any request is made. `rfind` from position 0 matches only a prefix, and the
  // comparison is case-sensitive.
  if (feed_url.rfind("https://", 0) != 0) return err("update endpoints must use https: " + feed_url);
  http_client::Request request;
  request.url = feed_url;
  // `manifest_timeout_ms` has no effect on this path; of `access`, only the CA file is used.
  request.total_timeout = std::chrono::milliseconds(30000);  // the checker's own limit
  auto sent = http_client::send_once(request, access.ca_file);
  if (!sent) return err("could not fetch the release manifest: " + sent.error().message);
  if (sent->status < 200 || sent->status > 299) {
    return err("the release manifest could not be fetched: " + http_client::status_text(sent->status));
  }
  auto release = codec::read_text<ReleaseManifest>(sent->body);
  if (!release) return err("the release manifest is not valid: " + release.error());
  // Checked here because `is_newer` answers false for an unreadable version, which would pass a
  // broken manifest off as "no update".
  if (!parse_version(release->version)) {
    return err("the release manifest is not valid: version \"" + release->version + "\" is not a semantic version");
  }
  if (!has_download(*release)) return err(std::string("the release manifest has no download for ") + kTarget);

  UpdateStatus status;
  status.currentVersion = std::string(running_version);
  status.feed = feed_url;
  // The same or an older version is a success with `available` false and no version or notes. A
  // running version that does not parse ends here too.
  if (!is_newer(release->version, running_version)) return status;
  status.available = true;
  status.version = release->version;
  status.notes = release->notes;
  // A date that cannot be read leaves `publishedAt` empty and does not stop the update from being
  // reported.
  if (release->pub_date) status.publishedAt = format_published(*release->pub_date);
  return status;
}

}  // namespace

// The public face: every failure is a sentence for the user, shown as it stands.
VResult<std::string> feed(std::string_view compiled_base) { return plain_errors(feed_text(compiled_base)); }

VResult<UpdateManifest> parse_manifest(std::string_view text, std::string_view feed_url) {
  return plain_errors(parse_manifest_text(text, feed_url));
}

VResult<UpdateManifest> read_manifest(const std::string& feed_url, const FeedAccess& access) {
  return plain_errors(read_manifest_text(feed_url, access));
}

VResult<UpdateStatus> check(const std::string& feed_url, std::string_view running_version, const FeedAccess& access) {
  return plain_errors(check_text(feed_url, running_version, access));
}

}  // namespace updater
}  // namespace qm_vaviz
