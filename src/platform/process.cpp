/*
 * Spawns programs through GLib, turning its error into a returned string, and separately lifts the
 * descriptor limit on a best-effort basis.
 */
#include "platform/process.hpp"

#include <glib.h>
#include <sys/resource.h>

namespace qm_vaviz::process {

Result<Unit, std::string> launch(const std::vector<std::string>& argv) {
  std::vector<gchar*> args;
  // Borrowed pointers: argv must stay unchanged until the spawn call returns.
  for (const std::string& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
  args.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    // Copied first, since g_error_free releases the text.
    std::string message = error->message;
    g_error_free(error);
    return err(std::move(message));
  }
  return Unit{};
}

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace qm_vaviz::process
