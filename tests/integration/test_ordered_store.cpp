// The store and settings commands through the dispatch path, as the page
// issues them: back to back, without waiting for the answers. They run off
// the main thread, yet each one sees what the commands issued before it did.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../unit/main_loop.hpp"
#include "../unit/temp_home.hpp"
#include "fixtures/fake_provider.hpp"
#include "commands/rows.hpp"
#include "core/config.hpp"
#include "platform/json_codec.hpp"
#include "store/settings.hpp"
#include "store/workspace_file.hpp"

using namespace qm_vaviz;

namespace {

// A workspace of `requests` requests whose names and bodies say which save made them.
std::string doc_text(int save, int requests) {
  std::string text = R"({"collections":[{"id":"c)" + std::to_string(save) + R"(","name":"Save )" +
                     std::to_string(save) + R"(","requests":[)";
  for (int i = 0; i < requests; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":"r)" + std::to_string(i) + R"(","name":"save )" + std::to_string(save) + " request " +
            std::to_string(i) + R"(","method":"POST","url":"https://api.example/v1/items/)" + std::to_string(i) +
            R"(","body":")" + std::string(300, static_cast<char>('a' + save % 26)) + R"("})";
  }
  text += R"(]}],"history":[]})";
  return text;
}

struct Step {
  std::string command;
  Json args;
  std::function<void(const commands::Reply&)> check;
};

struct Issued {
  std::vector<Step> steps;
  std::string last_doc;  // as the codec writes it back
  std::string last_theme;
};

// Saves of small and large documents and of settings, with a load after some
// of them; each load expects what the save just before it stored.
Issued issue_plan() {
  const int sizes[] = {2000, 1, 3000, 5, 1, 2500, 40, 1, 1, 3500, 2, 1500};
  Issued plan;
  for (int save = 0; save < static_cast<int>(std::size(sizes)); ++save) {
    const std::string text = doc_text(save, sizes[save]);
    plan.last_doc = codec::write(codec::read_text<StoreDoc>(text).value());
    plan.steps.push_back({"store_save", Json{{"doc", Json::parse(text)}}, [](const commands::Reply& reply) {
                            EXPECT_TRUE(reply.ok) << reply.text;
                          }});
    if (save % 3 != 1) {
      plan.steps.push_back({"store_load", Json::object(), [save, expected = plan.last_doc](const commands::Reply& reply) {
                              ASSERT_TRUE(reply.ok) << reply.text;
                              EXPECT_TRUE(reply.text == expected) << "the load after save " << save << " answered "
                                                                  << reply.text.substr(0, 120);
                            }});
    }
    plan.last_theme = "theme-" + std::to_string(save);
    plan.steps.push_back({"settings_save", Json{{"settings", Json{{"theme", plan.last_theme}}}},
                          [](const commands::Reply& reply) { EXPECT_TRUE(reply.ok) << reply.text; }});
    if (save % 2 == 0) {
      plan.steps.push_back({"settings_load", Json::object(), [theme = plan.last_theme](const commands::Reply& reply) {
                              ASSERT_TRUE(reply.ok) << reply.text;
                              EXPECT_EQ(Json::parse(reply.text)["theme"], Json(theme));
                            }});
    }
  }
  return plan;
}

}  // namespace

TEST(OrderedStoreCommands, EachLoadSeesTheSaveIssuedBeforeItAndTheLastSaveStays) {
  TempDataHome home;
  Config config = Config::from([](const char*) { return std::nullopt; }, "https://default.example.com");
  commands::Shell shell{config};
  const commands::CommandTable table(commands::store_rows());
  Issued plan = issue_plan();

  std::vector<int> answered;  // step numbers, in the order their answers came
  for (int i = 0; i < static_cast<int>(plan.steps.size()); ++i) {
    Step& step = plan.steps[i];
    ASSERT_TRUE(commands::dispatch(table, shell, step.command, std::move(step.args),
                                   [&answered, &plan, i](commands::Reply reply) {
                                     SCOPED_TRACE(plan.steps[i].command + " issued as step " + std::to_string(i));
                                     plan.steps[i].check(reply);
                                     answered.push_back(i);
                                   }));
  }
  ASSERT_TRUE(pump_until([&] { return answered.size() == plan.steps.size(); }, std::chrono::seconds(120)));

  std::vector<int> in_order(plan.steps.size());
  for (int i = 0; i < static_cast<int>(in_order.size()); ++i) in_order[i] = i;
  EXPECT_EQ(answered, in_order);
  VResult<StoreDoc> stored = workspace_file::load();
  ASSERT_TRUE(stored.ok()) << stored.error().display();
  EXPECT_TRUE(codec::write(stored.value()) == plan.last_doc);
  VResult<Settings> settings = settings::read_file();
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->theme, plan.last_theme);
}

TEST(OrderedStoreCommands, TheServerBaseSetWhileSettingsSavesRunIsTheOneKept) {
  TempDataHome home;
  Config config = Config::from([](const char*) { return std::nullopt; }, "https://default.example.com");
  commands::Shell shell{config};
  std::vector<commands::Command> rows = commands::store_rows();
  for (commands::Command& row : commands::shell_rows()) rows.push_back(std::move(row));
  const commands::CommandTable table(std::move(rows));

  int answers = 0;
  int issued = 0;
  auto issue = [&](const std::string& command, Json args) {
    ++issued;
    ASSERT_TRUE(commands::dispatch(table, shell, command, std::move(args), [&answers, command](commands::Reply reply) {
      EXPECT_TRUE(reply.ok) << command << ": " << reply.text;
      ++answers;
    }));
  };
  for (int i = 0; i < 60; ++i) issue("settings_save", Json{{"settings", Json{{"theme", "t" + std::to_string(i)}}}});
  // The user sets the server base again and again while the page's saves are written.
  for (int base = 0; answers < issued; ++base) {
    issue("vaviz_set_api_base", Json{{"base", "https://vault" + std::to_string(base) + ".example.org"}});
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }

  VResult<Settings> settings = settings::read_file();
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->vault_api_base, config.base());
  EXPECT_EQ(settings->theme, "t59");
}

TEST(OrderedStoreCommands, AChatIssuedRightAfterASettingsSaveUsesTheModelItSaved) {
  TempDataHome home;
  fixtures::FakeProvider provider;
  ASSERT_NE(provider.start(), 0);
  Config config = Config::from([](const char*) { return std::nullopt; }, "https://default.example.com");
  commands::Shell shell{config};
  std::vector<commands::Command> rows = commands::store_rows();
  for (commands::Command& row : commands::ai_rows()) rows.push_back(std::move(row));
  const commands::CommandTable table(std::move(rows));

  constexpr int kRounds = 4;
  std::vector<std::string> answers;
  auto issue = [&](const std::string& command, Json args) {
    ASSERT_TRUE(commands::dispatch(table, shell, command, std::move(args), [&answers, command](commands::Reply reply) {
      answers.push_back(command + " " + (reply.ok ? "ok " : "err ") + reply.text);
    }));
  };
  for (int round = 0; round < kRounds; ++round) {
    fixtures::ProviderAnswer answer;
    answer.body = R"({"message":{"role":"assistant","content":"from m)" + std::to_string(round) + R"("},"done":true})";
    provider.answer("POST", "/api/chat", answer);
    // A large document ahead keeps the save of the settings queued for a while.
    issue("store_save", Json{{"doc", Json::parse(doc_text(round, 3000))}});
    issue("settings_save", Json{{"settings", Json{{"ai", Json{{"provider", "ollama"},
                                                               {"kind", "ollama"},
                                                               {"base_url", provider.base()},
                                                               {"auth_kind", "none"},
                                                               {"model", "m" + std::to_string(round)}}}}}});
    issue("ai_chat", Json{{"system", "s"}, {"user", "u"}});
    // The next round's saves wait for this chat, which may see no later save than its own.
    ASSERT_TRUE(pump_until([&] { return answers.size() == 3 * (round + 1u); }, std::chrono::seconds(120)));
  }

  std::vector<std::string> chats;
  for (const std::string& answer : answers) {
    if (answer.starts_with("ai_chat")) chats.push_back(answer);
  }
  std::vector<std::string> expected;
  for (int round = 0; round < kRounds; ++round) expected.push_back("ai_chat ok \"from m" + std::to_string(round) + "\"");
  EXPECT_EQ(chats, expected);
  const std::vector<fixtures::SeenRequest> seen = provider.requests();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRounds));
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(Json::parse(seen[round].body)["model"], Json("m" + std::to_string(round)));
  }
}
