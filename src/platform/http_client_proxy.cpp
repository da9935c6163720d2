// The environment's proxies, chosen by us so that curl never reads the
// environment itself: the scheme's own variable in lower or upper case, then
// ALL_PROXY; NO_PROXY ("*" or a host list) exempts hosts.

#include <cstdlib>

#include "platform/http_client.hpp"
#include "platform/http_client_detail.hpp"
#include "platform/proxy_url.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::http_client::detail {
namespace {

const char* env_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool no_proxy_matches(const std::string& host) {
  const char* list = env_value("no_proxy");
  if (list == nullptr) list = env_value("NO_PROXY");
  if (list == nullptr) return false;
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[') bare = bare.substr(1, bare.size() - 2);
  std::string_view rest = list;
  while (!rest.empty()) {
    const std::size_t cut = rest.find(',');
    if (trim_ows(rest.substr(0, cut)) == "*") return true;
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  return host_in_list(bare, list, ",");
}

// The proxy URL the environment names for this URL, trimmed, as written.
std::optional<std::string> environment_value_for(const std::string& url) {
  auto parts = parse_url(url);
  if (!parts) return std::nullopt;
  if (no_proxy_matches(unicode::ascii_lower(parts->host))) return std::nullopt;
  const bool secure = parts->scheme == "https";
  for (const char* name : {secure ? "https_proxy" : "http_proxy", secure ? "HTTPS_PROXY" : "HTTP_PROXY", "all_proxy",
                           "ALL_PROXY"}) {
    if (const char* value = env_value(name)) return std::string(unicode::trim(value));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> environment_proxy(const std::string& url) {
  std::optional<std::string> proxy = environment_value_for(url);
  if (proxy && !split_proxy_url(*proxy).scheme) *proxy = "http://" + *proxy;  // read as the WebSocket dial reads it
  return proxy;
}

std::optional<std::string> environment_proxy_refusal(const std::string& url) {
  const std::optional<std::string> proxy = environment_value_for(url);
  if (!proxy) return std::nullopt;
  const std::optional<std::string> ambiguity = proxy_url_ambiguity(*proxy);
  if (!ambiguity) return std::nullopt;
  return "proxy \"" + without_proxy_url_userinfo(*proxy) + "\" is not a usable proxy URL: " + *ambiguity;
}

}  // namespace qm_vaviz::http_client::detail

namespace qm_vaviz::http_client {

std::vector<std::string> environment_proxy_urls() {
  std::vector<std::string> out;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (const char* value = detail::env_value(name)) out.emplace_back(value);
  }
  return out;
}

}  // namespace qm_vaviz::http_client
