#include "shell/startup.hpp"

#include "http/cookies.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"
#include "shell/app_info.hpp"
#include "shell/deep_links.hpp"
#include "shell/file_scope.hpp"

namespace qm_vaviz::startup {
namespace {

void set_cookie_file() {
  auto dir = files::app_data_dir();
  if (!dir) return;  // cookies then live in memory only
  cookies::set_path(dir.value() / "vaviz-cookies.enc");
  FileScope::process().forbid_tree(dir.value());
}

void listen_for_deep_links(const std::vector<std::string>& launch_args) {
  const std::vector<std::string> urls = deep_links::scheme_urls(launch_args);
  if (!urls.empty()) deep_links::on_deep_links(Json(urls).dump());
}

}  // namespace

void run_hook(Config&, const std::vector<std::string>& launch_args) {
  set_cookie_file();
  listen_for_deep_links(launch_args);
}

std::string build_target_line() {
  return std::string("qm-vaviz build target: api=") + app_info::kDefaultApiBase + " feed=" + app_info::kUpdateFeedBase +
         " channel=" + app_info::kUpdateChannel;
}

}  // namespace qm_vaviz::startup
