#include "commands/shell_commands.hpp"

#include "account/auth.hpp"
#include "account/server.hpp"
#include "commands/rows.hpp"
#include "core/app_info.hpp"
#include "platform/unicode.hpp"
#include "store/settings.hpp"
#include "update/updater.hpp"

namespace qm_vaviz::commands {

OrderedJson VavizStatus::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["name"] = name;
  out["version"] = version;
  out["enabled"] = enabled;
  out["signed_in_as"] = signed_in_as ? OrderedJson(*signed_in_as) : OrderedJson(nullptr);
  out["api_base"] = api_base;
  out["api_base_locked"] = api_base_locked;
  return out;
}

VavizStatus vaviz_status(const Config& config) {
  VavizStatus status{app_info::kPackageName, app_info::kVersion, config.enabled(), std::nullopt, "", false};
  auto session = auth::load_session(config.base());
  if (session && session->has_value()) status.signed_in_as = (*session)->email;
  status.api_base = config.base();
  status.api_base_locked = config.api_base_locked();
  return status;
}

Result<std::string, std::string> vaviz_set_api_base(Config& config, std::string_view base) {
  if (config.api_base_locked()) {
    return err(std::string("The server address is fixed by VAVIZ_VAULT_API_BASE on this machine."));
  }
  const std::string normalized = config::normalize_base(base);
  if (normalized.empty()) return err(std::string("Enter the address of your Plorvex server."));
  if (!auth::is_safe_base(normalized)) {
    return err(std::string(
        "The server address must start with https:// (plain http is allowed only for a server on this machine)."));
  }
  config.set_base(normalized);
  VResult<Settings> loaded = settings::read_file();
  if (!loaded) return err(loaded.error().display());
  loaded->vault_api_base = normalized;
  if (VResult<Unit> saved = settings::save(loaded.value()); !saved) return err(saved.error().display());
  return normalized;
}

namespace {

template <class T>
Reply sentence_or(const Result<T, std::string>& result) {
  if (!result) return Reply::fail(result.error());
  return Reply{true, codec::write(result.value())};
}

Reply read_update_manifest(Shell&, Args&) {
  auto url = updater::feed(app_info::kUpdateFeedBase);
  if (!url) return Reply::fail(url.error());
  return sentence_or(updater::read_manifest(url.value(), {}));
}

Reply check_for_update(Shell&, Args&) {
  auto url = updater::feed(app_info::kUpdateFeedBase);
  if (!url) return Reply::fail(url.error());
  return sentence_or(updater::check(url.value(), app_info::kVersion, {}));
}

}  // namespace

std::vector<Command> shell_rows() {
  return {
      {"vaviz_status", Runs::Handler, {},
       [](Shell& shell, Args&) { return Reply::json(vaviz_status(shell.config).to_json()); }},
      {"vaviz_set_api_base", Runs::MainThread, {arg::string("base")},
       [](Shell& shell, Args& a) {
         auto base = vaviz_set_api_base(shell.config, a.at<std::string>(0));
         return base ? Reply::json(base.value()) : Reply::fail(base.error());
       }},
      {"check_for_update", Runs::Task, {}, check_for_update},
      {"install_update", Runs::Task, {}, [](Shell&, Args&) { return Reply::fail(updater::kInstallRefusal); }},
      {"read_update_manifest", Runs::Task, {}, read_update_manifest},
  };
}

}  // namespace qm_vaviz::commands
