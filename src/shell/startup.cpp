#include "shell/startup.hpp"

#include <cstdio>

#include "account/sso.hpp"
#include "account/stepup_handoff.hpp"
#include "core/app_info.hpp"
#include "core/data_dir.hpp"
#include "core/file_scope.hpp"
#include "http/cookies.hpp"
#include "platform/json.hpp"
#include "platform/unicode.hpp"
#include "shell/deep_links.hpp"
#include "store/settings.hpp"

namespace qm_vaviz::startup {
namespace {

void set_cookie_file() {
  auto dir = data_dir::path();
  if (!dir) return;  // cookies then live in memory only
  cookies::set_path(dir.value() / data_dir::kCookieFile);
  FileScope::process().forbid_tree(dir.value());
}

// A server base saved by the page's server field, unless the environment fixed one.
void reapply_saved_base(Config& config) {
  VResult<Settings> stored = settings::read_file();
  if (!stored || !stored->vault_api_base || unicode::trim(*stored->vault_api_base).empty()) return;
  config.set_base(*stored->vault_api_base);
}

// The sign-in flows take the deep links that complete them.
void listen_for_deep_links(const Config& config, const std::vector<std::string>& launch_args) {
  deep_links::set_handlers(
      {[](std::string_view url) { return sso::parse_callback(url).has_value(); },
       [&config](std::string url) { sso::deliver(config, std::move(url)); }},
      {[](std::string_view url) { return stepup_handoff::parse_callback(url).has_value(); },
       [](std::string url) { stepup_handoff::deliver(std::move(url)); }});
  // A link that starts the program finds nothing pending: a fresh process has
  // no sign-on or step-up under way.
  if (!deep_links::scheme_urls(launch_args).empty()) {
    std::fputs("qm-vaviz: ignored a plorvex-api link given at start: no sign-in is under way\n", stderr);
  }
}

}  // namespace

void run_hook(Config& config, const std::vector<std::string>& launch_args) {
  data_dir::remove_stale_temporaries();
  set_cookie_file();
  reapply_saved_base(config);
  listen_for_deep_links(config, launch_args);
}

std::string build_target_line() {
  return std::string("qm-vaviz build target: api=") + app_info::kDefaultApiBase + " feed=" + app_info::kUpdateFeedBase +
         " channel=" + app_info::kUpdateChannel;
}

}  // namespace qm_vaviz::startup
