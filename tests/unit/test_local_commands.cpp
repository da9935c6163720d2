// The mock and webhook commands: their argument errors, and that a refused
// argument leaves the running server alone.

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "local/mock.hpp"
#include "local/webhook.hpp"

using namespace qm_vaviz;

namespace {

// Config and Shell are built anew for each call and die with it, so a server started by one call
// and seen by the next is held outside both of them. `args` has to be valid JSON text.
commands::Reply run(const std::string& name, const std::string& args) {
  const commands::Command* row = commands::table().find(name);
  EXPECT_NE(row, nullptr) << name;
  // EXPECT_NE records the failure but does not return, so this check keeps the null row from being
  // dereferenced below.
  if (row == nullptr) return commands::Reply::fail("no row");
  EXPECT_EQ(row->runs, commands::Runs::MainThread);
  // The lookup answers nullopt for every name, so the config gets nothing through it but the
  // default URL.
  Config config = Config::from([](const char*) { return std::nullopt; }, "https://default.example.com");
  commands::Shell shell{config};
  return commands::run_call(*row, shell, Json::parse(args));
}

}  // namespace

TEST(LocalCommands, ArgumentErrors) {
  // 70000 is past 65535 both as a port and as a status, but the two are worded differently. A
  // route may be an object or an array; the array form is refused here for holding 2 elements of
  // 5.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"routes": []})",
       "invalid args `port` for command `vaviz_mock_start`: command vaviz_mock_start missing required key port"},
      {R"({"port": 70000, "routes": []})",
       "invalid args `port` for command `vaviz_mock_start`: invalid value: 70000, expected an integer from 0 to 65535"},
      {R"({"port": 0, "routes": [{"path": "/"}]})",
       "invalid args `routes` for command `vaviz_mock_start`: missing field `method`"},
      {R"({"port": 0, "routes": [{"method": "GET", "path": "/", "status": 70000}]})",
       "invalid args `routes` for command `vaviz_mock_start`: invalid value: integer `70000`, expected u16"},
      {R"({"port": 0, "routes": [["GET", "/"]]})",
       "invalid args `routes` for command `vaviz_mock_start`: invalid length 2, expected struct MockRoute with 5 "
       "elements"},
      {R"({"port": 0, "routes": ["GET /"]})",
       "invalid args `routes` for command `vaviz_mock_start`: invalid type: string \"GET /\", expected struct MockRoute"},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(run("vaviz_mock_start", args).text, message) << args;

  // An empty trigger is reported for `path`, and one that has its path for `id`. As an array a
  // trigger takes exactly two elements, with different texts for one and for three.
  const std::pair<const char*, const char*> webhook_cases[] = {
      {R"({"port": 0, "triggers": [{}]})",
       "invalid args `triggers` for command `vaviz_webhook_start`: missing field `path`"},
      {R"({"port": 0, "triggers": [{"path": "/a"}]})",
       "invalid args `triggers` for command `vaviz_webhook_start`: missing field `id`"},
      {R"({"port": 0, "triggers": [["/a"]]})",
       "invalid args `triggers` for command `vaviz_webhook_start`: invalid length 1, expected struct WebhookTrigger "
       "with 2 elements"},
      {R"({"port": 0, "triggers": [["/a", "x", "y"]]})",
       "invalid args `triggers` for command `vaviz_webhook_start`: invalid length 3, expected fewer elements in array"},
      {R"({"port": 0, "triggers": [7]})",
       "invalid args `triggers` for command `vaviz_webhook_start`: invalid type: integer `7`, expected struct "
       "WebhookTrigger"},
  };
  for (const auto& [args, message] : webhook_cases) EXPECT_EQ(run("vaviz_webhook_start", args).text, message) << args;
}

TEST(LocalCommands, ARefusedStartLeavesTheRunningServerRunning) {
  // Port 0 lets the system pick a free port, so the test needs no fixed one.
  const commands::Reply started = run("vaviz_webhook_start", R"({"port": 0, "triggers": [["/a", "one"]]})");
  ASSERT_TRUE(started.ok) << started.text;
  EXPECT_FALSE(run("vaviz_webhook_start", R"({"port": 0, "triggers": [{"path": "/b"}]})").ok);
  // The whole status text is compared, so the port and the trigger count must both be those of the
  // first start.
  EXPECT_EQ(run("vaviz_webhook_status", "{}").text, started.text);
  EXPECT_EQ(run("vaviz_webhook_stop", "{}").text, R"({"running":false,"port":0,"triggers":0})");

  // All five elements are given here, the array form that the short route in ArgumentErrors fails
  // to meet.
  ASSERT_TRUE(run("vaviz_mock_start", R"({"port": 0, "routes": [["GET", "/", 200, [], "x"]]})").ok);
  EXPECT_FALSE(run("vaviz_mock_start", R"({"port": 0, "routes": [{"method": 1}]})").ok);
  // Asked of the mock module directly, past the command table, before the stop below clears it.
  EXPECT_TRUE(mock::status().running);
  EXPECT_EQ(run("vaviz_mock_stop", "{}").text, R"({"running":false,"port":0,"routes":0})");
  EXPECT_EQ(run("vaviz_mock_status", "{}").text, R"({"running":false,"port":0,"routes":0})");
}
