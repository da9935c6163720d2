/*
 * Answers the web view's requests from resources compiled into the program. A request must begin
 * with the page's origin; its path is then appended to the resource root and looked up. An asset
 * that is found leaves with a content type and the content security policy, and anything else
 * yields no asset.
 */
#include "shell/page_assets.hpp"

#include <gio/gio.h>

#include "core/app_context.hpp"
#include "core/app_info.hpp"

namespace qm_vaviz::page_assets {

std::optional<std::string> bundled(const char* resource_path) {
  GBytes* bytes = g_resources_lookup_data(resource_path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The lookup returned a reference that must be released, so the bytes are copied before the
  // unref ends the right to read them.
  std::string copy(data, size);
  g_bytes_unref(bytes);
  return copy;
}

const char* content_type_for(std::string_view path) {
  auto ends = [&](std::string_view suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a path shorter
    // than the suffix.
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

std::optional<window::Asset> serve(const window::AssetRequest& request) {
  const std::string_view origin = app_info::kPageOrigin;
  if (std::string_view(request.uri).substr(0, origin.size()) != origin) return std::nullopt;
  std::string path = request.path;
  // The main page is substituted before both the lookup and the content type, so "/" is served
  // with the type of the page's own file name.
  if (path.empty() || path == "/") path = std::string("/") + app_context::kMainWindow.page;
  std::optional<std::string> bytes = bundled((std::string(app_context::kPageResourceRoot) + path).c_str());
  if (!bytes) return std::nullopt;
  return window::Asset{std::move(*bytes), content_type_for(path),
                       {{"Content-Security-Policy", app_info::kContentSecurityPolicy}}};
}

}  // namespace qm_vaviz::page_assets
