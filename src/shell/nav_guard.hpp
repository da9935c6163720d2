#pragma once
// The navigation guard: the web view only ever shows the embedded page.

#include <optional>
#include <string>
#include <string_view>

namespace qm_vaviz::nav_guard {

// The parts of a serialised URL the rule looks at.
struct Target {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // present when the URL has an authority
  std::optional<std::string> port;  // as written, when present
  std::string path;                 // without query and fragment
};

Target parse(std::string_view url);
bool allowed(const Target& target);
// The ASCII serialisation of the URL's origin ("null" when it is opaque).
std::string origin_of(std::string_view url);

// The hook the window asks before every navigation: true lets it happen; a
// refusal writes "qm-vaviz: refused navigation to <origin>" to standard error.
bool check_navigation(std::string_view url);

// The lines for what the window refuses by itself: a document that would replace
// the page it shows ("qm-vaviz: refused navigation to <origin>", as above) and
// a download ("qm-vaviz: refused download of <origin>").
void report_refused_navigation(std::string_view url);
void report_refused_download(std::string_view url);

}  // namespace qm_vaviz::nav_guard
