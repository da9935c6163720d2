#include "update/updater.hpp"

#include <glib.h>

#include <cstdio>
#include <tuple>

#include "platform/plain_http.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz {

namespace updater {
namespace {
// What the update checker reads of the same manifest.
struct Platform {
  std::string url;
  std::string signature;
};
struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<Json> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};
constexpr const char* kTarget = "linux-x86_64";
}  // namespace
}  // namespace updater

namespace codec {
using namespace updater;
template <>
const RecordSpec<UpdateManifest>& spec_of<UpdateManifest>() {
  using M = UpdateManifest;
  static const RecordSpec<M> spec = [] {
    Field<M> feed_field = field::string("feed", &M::feed, false);
    feed_field.read = [](const Node&, M&) -> Result<Unit, ReadError> { return Unit{}; };  // set by the program
    return RecordSpec<M>{"UpdateManifest",
                         {field::optional_string("updater", &M::updater), field::optional_string("version", &M::version),
                          field::optional_string("updaterNote", &M::updaterNote), feed_field}};
  }();
  return spec;
}
template <>
const RecordSpec<UpdateStatus>& spec_of<UpdateStatus>() {
  using S = UpdateStatus;
  static const RecordSpec<S> spec{"UpdateStatus",
                                  {field::flag("available", &S::available),
                                   field::string("currentVersion", &S::currentVersion),
                                   field::optional_string("version", &S::version),
                                   field::optional_string("notes", &S::notes),
                                   field::optional_string("publishedAt", &S::publishedAt),
                                   field::flag("installable", &S::installable), field::string("feed", &S::feed)}};
  return spec;
}
template <>
const RecordSpec<ReleaseManifest>& spec_of<ReleaseManifest>() {
  using R = ReleaseManifest;
  static const RecordSpec<R> spec{"ReleaseManifest",
                                  {field::string("version", &R::version), field::optional_string("notes", &R::notes),
                                   field::optional_string("pub_date", &R::pub_date),
                                   field::optional_free("platforms", &R::platforms),
                                   field::optional_string("url", &R::url),
                                   field::optional_string("signature", &R::signature)}};
  return spec;
}
}  // namespace codec

namespace updater {

Result<std::string, std::string> feed(std::string_view compiled_base) {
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
    std::string message = std::string("baked update feed is not a URL: ") + error->message;
    g_error_free(error);
    return err(std::move(message));
  }
  gchar* written = g_uri_to_string(uri);
  std::string url = written;
  g_free(written);
  g_uri_unref(uri);
  return url;
}

Result<UpdateManifest, std::string> parse_manifest(std::string_view text, std::string_view feed_url) {
  auto manifest = codec::read_text<UpdateManifest>(text);
  if (!manifest) return err(std::move(manifest).error());
  manifest->feed = std::string(feed_url);
  return std::move(manifest).value();
}

Result<UpdateManifest, std::string> read_manifest(const std::string& feed_url, const FeedAccess& access) {
  plain_http::Request request;
  request.url = feed_url;
  request.timeout_ms = access.manifest_timeout_ms;
  request.ca_file = access.ca_file;
  auto sent = plain_http::send(request);
  if (!sent) {
    const plain_http::Failure& f = sent.error();
    if (f.kind == plain_http::Failure::Kind::Build) return err(f.message);
    if (f.headers_arrived) return err("Could not read the update feed at " + feed_url + ": " + f.message);
    return err("Could not reach the update feed at " + feed_url + ": " + f.message);
  }
  if (sent->status < 200 || sent->status > 299) {
    return err("The update feed at " + feed_url + " returned " + plain_http::status_text(sent->status) +
               ", not 200.");
  }
  auto manifest = parse_manifest(sent->body, feed_url);
  if (!manifest) {
    return err("The update feed at " + feed_url + " did not return a readable manifest: " + manifest.error());
  }
  return std::move(manifest).value();
}

namespace {

using Version = std::tuple<unsigned long, unsigned long, unsigned long>;

std::optional<std::pair<Version, std::string>> parse_version(std::string_view text) {
  std::string core(text.substr(0, text.find_first_of("+")));
  std::string pre;
  if (const std::size_t dash = core.find('-'); dash != std::string::npos) {
    pre = core.substr(dash + 1);
    core.resize(dash);
  }
  unsigned long major = 0, minor = 0, patch = 0;
  char tail = 0;
  if (std::sscanf(core.c_str(), "%lu.%lu.%lu%c", &major, &minor, &patch, &tail) != 3) return std::nullopt;
  return std::make_pair(Version{major, minor, patch}, pre);
}

}  // namespace

bool is_newer(std::string_view candidate, std::string_view running) {
  auto a = parse_version(candidate);
  auto b = parse_version(running);
  if (!a || !b) return false;
  if (a->first != b->first) return a->first > b->first;
  // A release without a pre-release tag is newer than one with it.
  if (a->second.empty() != b->second.empty()) return a->second.empty();
  return a->second > b->second;
}

std::optional<std::string> format_published(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') ||
      t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::string fraction;
  if (at < t.size() && t[at] == '.') {
    ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') fraction += t[at++];
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  std::string offset;
  const std::string_view zone = t.substr(at);
  if (zone == "Z" || zone == "z") {
    offset = "+00:00:00";
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    offset = std::string(zone) + ":00";
  } else {
    return std::nullopt;
  }
  const int hour = std::atoi(std::string(t.substr(11, 2)).c_str());
  return std::string(t.substr(0, 10)) + " " + std::to_string(hour) + std::string(t.substr(13, 6)) + "." + fraction +
         " " + offset;
}

namespace {
bool has_download(const ReleaseManifest& release) {
  if (release.url && release.signature) return true;
  if (!release.platforms || !release.platforms->is_object() || !release.platforms->contains(kTarget)) return false;
  const Json& target = (*release.platforms)[kTarget];
  return target.is_object() && target.contains("url") && target["url"].is_string() && target.contains("signature") &&
         target["signature"].is_string();
}
}  // namespace

Result<UpdateStatus, std::string> check(const std::string& feed_url, std::string_view running_version,
                                        const FeedAccess& access) {
  if (feed_url.rfind("https://", 0) != 0) return err("update endpoints must use https: " + feed_url);
  plain_http::Request request;
  request.url = feed_url;
  request.ca_file = access.ca_file;
  request.timeout_ms = 30000;  // the checker's own limit
  auto sent = plain_http::send(request);
  if (!sent) return err("could not fetch the release manifest: " + sent.error().message);
  if (sent->status < 200 || sent->status > 299) {
    return err("the release manifest could not be fetched: " + plain_http::status_text(sent->status));
  }
  auto release = codec::read_text<ReleaseManifest>(sent->body);
  if (!release) return err("the release manifest is not valid: " + release.error());
  if (!has_download(*release)) return err(std::string("the release manifest has no download for ") + kTarget);

  UpdateStatus status;
  status.currentVersion = std::string(running_version);
  status.feed = feed_url;
  if (!is_newer(release->version, running_version)) return status;
  status.available = true;
  status.version = release->version;
  status.notes = release->notes;
  if (release->pub_date) status.publishedAt = format_published(*release->pub_date);
  return status;
}

}  // namespace updater
}  // namespace qm_vaviz
