/*
 * Decides which URLs the web view may go to and writes a line for those refused. A URL is split
 * into parts once, and the decision compares those parts rather than the raw text. The log lines
 * go through origin_of, so they carry no path, query or user information.
 */
#include "shell/nav_guard.hpp"

#include <cstdio>

#include "core/app_info.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::nav_guard {

Target parse(std::string_view url) {
  Target target;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return target;
  target.scheme = unicode::ascii_lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // User information is cut off before the port is looked for, since a colon in "u:p@" would
    // otherwise be taken as the port's.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::size_t port_colon = std::string_view::npos;
    // A bracketed IPv6 host contains colons itself, so only one right after the bracket starts a
    // port: in "[::1]:8080" the bracket closes at 4 and the port colon is at 5.
    if (!authority.empty() && authority.front() == '[') {
      const std::size_t close = authority.find(']');
      if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':') {
        port_colon = close + 1;
      }
    } else {
      port_colon = authority.find(':');
    }
    target.host = std::string(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) target.port = std::string(authority.substr(port_colon + 1));
  }
  target.path = std::string(rest.substr(0, rest.find_first_of("?#")));
  return target;
}

bool allowed(const Target& target) {
  if (target.scheme == "about") return target.path == "blank" || target.path == "srcdoc";
  // A port that is present but empty, as in "localhost:", is refused as well.
  if (target.scheme == app_info::kAssetScheme) return target.host == "localhost" && !target.port.has_value();
  return false;
}

namespace {
const char* default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return nullptr;
}
}  // namespace

std::string origin_of(std::string_view url) {
  const Target target = parse(url);
  // A blob URL takes the origin of the URL inside it. The colon is sure to be found, because a
  // scheme was parsed.
  if (target.scheme == "blob") return origin_of(url.substr(url.find(':') + 1));
  const char* port = default_port(target.scheme);
  if (port == nullptr || !target.host || target.host->empty()) return "null";
  std::string origin = target.scheme + "://" + *target.host;
  if (target.port && !target.port->empty() && *target.port != port) origin += ":" + *target.port;
  return origin;
}

void report_refused_navigation(std::string_view url) {
  std::fprintf(stderr, "qm-vaviz: refused navigation to %s\n", origin_of(url).c_str());
}

void report_refused_download(std::string_view url) {
  std::fprintf(stderr, "qm-vaviz: refused download of %s\n", origin_of(url).c_str());
}

bool check_navigation(std::string_view url) {
  if (allowed(parse(url))) return true;
  report_refused_navigation(url);
  return false;
}

}  // namespace qm_vaviz::nav_guard
