#pragma once
// The fake Quillmarn server, a Config pointing at it, the real command table
// and the events the commands emit, for the account tests.

#include <gtest/gtest.h>

#include <map>

#include "../unit/main_loop.hpp"
#include "../unit/temp_home.hpp"
#include "commands/command_table.hpp"
#include "core/events.hpp"
#include "fake_quillmarn.hpp"
#include "shell/startup.hpp"
#include "store/settings.hpp"

struct AccountHarness {
  fixtures::FakeQuillmarn server;
  int port = server.start();
  qm_vaviz::Config config = qm_vaviz::Config::from(
      [this](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "VAVIZ_VAULT_API_BASE") return server.base();
        return std::nullopt;
      },
      "https://unused.example");
  qm_vaviz::commands::Shell shell{config};
  std::vector<std::pair<std::string, qm_vaviz::Json>> events;

  AccountHarness() {
    qm_vaviz::events::set_sink([this](const std::string& name, const std::string& payload) {
      events.emplace_back(name, qm_vaviz::Json::parse(payload));
    });
    qm_vaviz::events::set_ready(true);
    qm_vaviz::startup::run_hook(config, {});
  }
  ~AccountHarness() { call("vaviz_logout"); }

  // Calls a command through the table and waits for its answer: "ok <json>" or "err <text>".
  std::string call(const std::string& name, const std::string& args = "{}") {
    std::optional<qm_vaviz::commands::Reply> reply;
    const bool known = qm_vaviz::commands::dispatch(qm_vaviz::commands::table(), shell, name,
                                                    qm_vaviz::Json::parse(args),
                                                    [&](qm_vaviz::commands::Reply r) { reply = std::move(r); });
    if (!known) return "unknown";
    if (!pump_until([&] { return reply.has_value(); }, std::chrono::seconds(20))) return "no answer";
    return (reply->ok ? "ok " : "err ") + reply->text;
  }

  std::string sign_in() {
    return call("vaviz_login", R"({"email":"ada@example.com","password":"correct horse battery"})");
  }

  // Waits for the next event of that name.
  qm_vaviz::Json next_event(const std::string& name) {
    std::size_t seen = 0;
    for (const auto& e : events) seen += e.first == name;
    pump_until(
        [&] {
          std::size_t now = 0;
          for (const auto& e : events) now += e.first == name;
          return now > seen;
        },
        std::chrono::seconds(10));
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return nullptr;
  }
};
