#pragma once
// The two roads by which a plorvex-api:// URL reaches the sign-in flows: the
// deep-link notification of a running instance and the arguments of a second
// launch. The single sign-on and step-up modules plug their handlers in.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm_vaviz::deep_links {

struct Handler {
  std::function<bool(std::string_view url)> parse_callback;  // is it one of mine?
  std::function<void(std::string url)> deliver;               // ignores what is not
};

void set_handlers(Handler sso, Handler stepup);

// The deep-link listener: `urls_json` is a JSON array of URL texts. Every URL is
// offered to the single sign-on handler and then to the step-up handler.
void on_deep_links(std::string_view urls_json);

// The delivery part of the second-launch handler: at most one argument is
// delivered, a single sign-on callback before a step-up callback.
void on_second_launch(const std::vector<std::string>& args);

// URLs with the program's scheme among a launch's arguments.
std::vector<std::string> scheme_urls(const std::vector<std::string>& args);

}  // namespace qm_vaviz::deep_links
