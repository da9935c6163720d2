/*
 * Answers the shell's own commands: the status, a change of server address, and the update feed.
 * shell_rows ties each function to a command name and a place to run. The status combines the
 * shared Config with a session read held to a deadline of its own. A new address is normalised,
 * checked, put into Config and then written to the settings. The two feed commands resolve the
 * feed address first and stop at its error.
 */
#include "commands/shell_commands.hpp"

#include <chrono>
#include <optional>

#include "account/auth.hpp"
#include "account/server.hpp"
#include "commands/rows.hpp"
#include "core/app_info.hpp"
#include "core/secret_store.hpp"
#include "platform/runtime.hpp"
#include "store/settings.hpp"
#include "update/updater.hpp"

namespace qm_vaviz {

namespace codec {
template <>
const RecordSpec<commands::VavizStatus>& spec_of<commands::VavizStatus>() {
  using S = commands::VavizStatus;
  // Built once on the first call and never deleted, so the returned reference stays valid even
  // while other statics are destroyed at exit.
  static const RecordSpec<S>& spec = *new RecordSpec<S>{"VavizStatus",
                                  {field::string("name", &S::name), field::string("version", &S::version),
                                   field::flag("enabled", &S::enabled),
                                   field::optional_string("signed_in_as", &S::signed_in_as),
                                   field::string("api_base", &S::api_base),
                                   field::flag("api_base_locked", &S::api_base_locked)}};
  return spec;
}
}  // namespace codec

namespace commands {

namespace {

// The status's own deadline for its read, in place of the main thread's
// shorter one while it lives (the first look may wait longer).
class StatusDeadline {
 public:
  // The initialiser saves the old deadline before the body overwrites it; the destructor needs
  // that value.
  explicit StatusDeadline(std::chrono::steady_clock::time_point by) : previous_(runtime::call_deadline()) {
    runtime::call_deadline() = by;
  }
  // Runs on every way out of the scope, and puts back an empty deadline as readily as a set one.
  ~StatusDeadline() { runtime::call_deadline() = previous_; }
  // A copy would restore the old deadline a second time, perhaps after another scope had set its
  // own.
  StatusDeadline(const StatusDeadline&) = delete;
  StatusDeadline& operator=(const StatusDeadline&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> previous_;
};

}  // namespace

VavizStatus vaviz_status(const Config& config) {
  VavizStatus status{app_info::kPackageName, app_info::kVersion, config.enabled(), std::nullopt, "", false};
  const std::string base = config.base();
  // The window waits for nothing: a read that has not come in time leaves what is known.
  VResult<std::optional<auth::Session>> session = [&] {
    // 50 ms once this base's session has been seen, 5000 ms before that. It is asked for each
    // base, so a switch to a new server may get the long wait again.
    const auto patience = auth::session_seen(base) ? kStatusPatience : kFirstStatusPatience;
    const StatusDeadline within(std::chrono::steady_clock::now() + patience);
    return auth::load_session(base);
  }();
  // Three outcomes: a finished read gives the session's e-mail, or null when there is no session;
  // a timed-out read gives the last known e-mail; any other error leaves null.
  if (session) {
    if (session->has_value()) status.signed_in_as = (*session)->email;
  } else if (session.error().message() == secret_store::kNoAnswerInTime) {
    status.signed_in_as = auth::last_known_email(base);
  }
  status.api_base = config.base();
  status.api_base_locked = config.api_base_locked();
  return status;
}

VResult<std::string> vaviz_set_api_base(Config& config, std::string_view base) {
  if (config.api_base_locked()) {
    return err(VavizError::plain("The server address is fixed by VAVIZ_VAULT_API_BASE on this machine."));
  }
  const std::string normalized = config::normalize_base(base);
  if (normalized.empty()) return err(VavizError::plain("Enter the address of your Plorvex server."));
  if (!auth::is_safe_base(normalized)) {
    return err(VavizError::plain(
        "The server address must start with https:// (plain http is allowed only for a server on this machine)."));
  }
  // set_base reports nothing and ignores a locked or empty base, which is why both cases are
  // answered above.
  config.set_base(normalized);
  if (VResult<Unit> saved = settings::save_server_base(normalized); !saved) return err(std::move(saved).error());
  return normalized;
}

namespace {

VResult<updater::UpdateManifest> read_update_manifest(Shell&) {
  auto url = updater::feed(app_info::kUpdateFeedBase);
  if (!url) return err(std::move(url).error());
  return updater::read_manifest(url.value(), {});
}

VResult<updater::UpdateStatus> check_for_update(Shell&) {
  auto url = updater::feed(app_info::kUpdateFeedBase);
  if (!url) return err(std::move(url).error());
  return updater::check(url.value(), app_info::kVersion, {});
}

VResult<Unit> install_update(Shell&) { return err(VavizError::plain(updater::kInstallRefusal)); }

}  // namespace

std::vector<Command> shell_rows() {
  return {
      row("vaviz_status", Runs::Handler, [](Shell& shell) { return VResult<VavizStatus>(vaviz_status(shell.config)); }),
      row("vaviz_set_api_base", Runs::MainThread,
          [](Shell& shell, const std::string& base) { return vaviz_set_api_base(shell.config, base); },
          arg::string("base")),
      row("check_for_update", Runs::Task, check_for_update),
      row("install_update", Runs::Task, install_update),
      row("read_update_manifest", Runs::Task, read_update_manifest),
  };
}

}  // namespace commands
}  // namespace qm_vaviz
