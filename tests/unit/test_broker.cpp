/*
 * Checks two text functions of the broker by calling them directly: one words the purpose of an
 * action with the host it goes to, the other recognises a body that asks for step-up. The tests
 * share no state.
 */
#include <gtest/gtest.h>

#include "vault/broker.hpp"

using namespace qm_vaviz;

TEST(BrokerPurpose, Table) {
  // Only ASCII letters are lowercased, so `ÄPI` becomes `Äpi`; user info is dropped and a port is
  // kept. Without a host, the action stands alone, with no dangling " to ".
  const std::pair<std::string, std::string> cases[] = {
      {"https://API.Example.COM:8443/v1?x=1", "vaviz request send to api.example.com:8443"},
      {"{{base}}/v1", "vaviz request send to a templated host"},
      {"https://{{host}}.example/v1", "vaviz request send to a templated host"},
      {"https://user:pw@api.example/", "vaviz request send to api.example"},
      {"", "vaviz request send"},
      {"https:///path", "vaviz request send"},
      {"api.example/v1", "vaviz request send to api.example"},
      {"https://ÄPI.example/", "vaviz request send to Äpi.example"},
  };
  for (const auto& [url, text] : cases) EXPECT_EQ(broker::purpose("vaviz request send", url), text) << url;

  // Cut to 200 UTF-16 units at a character boundary; a two-unit character that
  // would end at unit 201 is left out whole.
  const std::string action(180, 'a');
  const std::string long_host = "https://" + std::string(30, 'h') + "/";
  // 180 + 4 for " to " + 30 makes 214 units, so the last 14 are cut.
  EXPECT_EQ(broker::purpose(action, long_host).size(), 200u);
  const std::string emoji_host = "https://" + std::string(11, 'h') + "\xF0\x9F\x98\x80/";  // units 200 and 201
  // 184 + 4 + 11 makes 199 units: one is free, but the emoji needs two.
  const std::string cut = broker::purpose(std::string(184, 'a'), emoji_host);
  EXPECT_EQ(cut, std::string(184, 'a') + " to " + std::string(11, 'h'));
}

TEST(BrokerFrame, StepUpMarker) {
  EXPECT_TRUE(broker::is_step_up_required(R"({"error":"step_up_required","hint":"x"})"));
  EXPECT_TRUE(broker::is_step_up_required(" {\"error\":\"step_up_required\"} \n"));
  for (const char* body : {"", "not json", R"(["step_up_required"])", R"({"error":"Step_Up_Required"})",
                           R"({"error":"step_up_required"} x)"}) {
    EXPECT_FALSE(broker::is_step_up_required(body)) << body;
  }
}
