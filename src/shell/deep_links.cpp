/*
 * Routes callback URLs to one of two replaceable handlers, which sit behind a mutex in a single
 * static object. Both delivery paths first copy the pair under the lock and then call the copies
 * without it. The notification path offers every URL to both handlers, while the second-launch
 * path stops at the first argument a handler recognises.
 */
#include "shell/deep_links.hpp"

#include <cstdio>
#include <mutex>

#include "core/app_info.hpp"
#include "platform/json.hpp"

namespace qm_vaviz::deep_links {
namespace {

bool has_prefix(std::string_view url, std::string_view prefix) { return url.substr(0, prefix.size()) == prefix; }

// Until the sign-in flows plug in, a callback is recognised and dropped.
Handler dropping_handler(std::string prefix) {
  // The prefix is captured by value, so both closures own their copy. The delivering one tests it
  // again because on_deep_links hands over URLs without asking parse_callback first.
  return {[prefix](std::string_view url) { return has_prefix(url, prefix); },
          [prefix](std::string url) {
            if (has_prefix(url, prefix)) std::fprintf(stderr, "qm-vaviz: dropped %s callback: nothing is pending\n", prefix.c_str());
          }};
}

struct Handlers {
  std::mutex lock;
  Handler sso = dropping_handler("plorvex-api://sso/callback");
  Handler stepup = dropping_handler("plorvex-api://stepup/callback");
};

Handlers& handlers() {
  static Handlers instance;
  return instance;
}

// Returns copies so that no handler runs while the lock is held; a handler may therefore call
// set_handlers without deadlock. A delivery already under way keeps the handlers it started with.
std::pair<Handler, Handler> current() {
  Handlers& h = handlers();
  std::lock_guard guard(h.lock);
  return {h.sso, h.stepup};
}

}  // namespace

void set_handlers(Handler sso, Handler stepup) {
  Handlers& h = handlers();
  std::lock_guard guard(h.lock);
  h.sso = std::move(sso);
  h.stepup = std::move(stepup);
}

void on_deep_links(std::string_view urls_json) {
  const Result<Json, JsonFault> parsed = parse_json(urls_json);
  if (!parsed || !parsed->is_array()) return;
  const Json& urls = parsed.value();
  // All elements are checked before any is delivered, so one non-string entry drops the whole
  // list.
  for (const Json& url : urls) {
    if (!url.is_string()) return;
  }
  auto [sso, stepup] = current();
  for (const Json& url : urls) {
    sso.deliver(url.get<std::string>());
    stepup.deliver(url.get<std::string>());
  }
}

void on_second_launch(const std::vector<std::string>& args) {
  auto [sso, stepup] = current();
  // The whole argument list is searched for a single sign-on callback before the step-up search
  // starts, so position does not matter: a step-up URL in front of a single sign-on one is not
  // delivered.
  for (const std::string& arg : args) {
    if (sso.parse_callback(arg)) {
      sso.deliver(arg);
      return;
    }
  }
  for (const std::string& arg : args) {
    if (stepup.parse_callback(arg)) {
      stepup.deliver(arg);
      return;
    }
  }
}

std::vector<std::string> scheme_urls(const std::vector<std::string>& args) {
  // The colon ends the scheme, so a longer scheme that merely starts with the same letters does
  // not match. The comparison is case-sensitive.
  const std::string prefix = std::string(app_info::kDeepLinkScheme) + ":";
  std::vector<std::string> urls;
  for (const std::string& arg : args) {
    if (has_prefix(arg, prefix)) urls.push_back(arg);
  }
  return urls;
}

}  // namespace qm_vaviz::deep_links
