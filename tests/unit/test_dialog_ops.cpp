// The dialog operations against dialogs that record what they were asked and
// answer as scripted: what the page's arguments become, what comes back, and
// which paths the page may use afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/file_scope.hpp"
#include "main_loop.hpp"
#include "shell/dialog_ops.hpp"
#include "temp_dir.hpp"

using namespace qm_vaviz;
namespace fs = std::filesystem;
using Kind = window::PathDialog::Kind;

namespace {

struct ScriptedDialogs {
  std::optional<window::PathDialog> path_asked;
  std::optional<window::MessageDialog> message_asked;
  std::optional<std::string> path_answer;
  std::optional<std::size_t> button_answer;

  shell_ops::OpTable ops() {
    return dialog_ops::ops({[this](const window::PathDialog& d) {
                              path_asked = d;
                              return path_answer;
                            },
                            [this](const window::MessageDialog& d) {
                              message_asked = d;
                              return button_answer;
                            }});
  }
};

// "ok <json>" or "err <text>"; the dialogs answer from the main loop.
std::string run(const shell_ops::OpTable& ops, const std::string& name, const std::string& args) {
  std::optional<std::string> answer;
  shell_ops::run(ops, name, Json::parse(args), [&](commands::Reply r) { answer = (r.ok ? "ok " : "err ") + r.text; });
  EXPECT_TRUE(pump_until([&] { return answer.has_value(); }));
  return answer.value_or("no answer");
}

bool usable(const fs::path& path) { return FileScope::process().check(path.string()).ok(); }

}  // namespace

TEST(DialogOps, ThePageArgumentsBecomeTheDialog) {
  struct Case {
    const char* op;
    const char* args;
    Kind kind;
    const char* title;
    const char* suggested;
    std::vector<window::FileFilter> filters;
  };
  const std::vector<window::FileFilter> json_filter{{"JSON", {"json"}}};
  const Case cases[] = {
      {"dialog.open", "{}", Kind::Open, "Open", "", {}},
      {"dialog.open", R"({"title":"Import","defaultPath":"x.json","filters":[{"name":"JSON","extensions":["json",3]}]})",
       Kind::Open, "Import", "", json_filter},
      {"dialog.open", R"({"directory":true,"filters":[{"name":"JSON","extensions":["json"]}]})", Kind::Folder, "Open", "",
       {}},
      {"dialog.open", R"({"directory":"yes","title":7})", Kind::Open, "Open", "", {}},
      {"dialog.save", R"({"directory":true,"defaultPath":"out.json","filters":[{"name":"JSON","extensions":["json"]}]})",
       Kind::Save, "Save", "out.json", json_filter},
      {"dialog.save", R"({"filters":[{"extensions":"json"},5]})", Kind::Save, "Save", "", {{"", {}}, {"", {}}}},
  };
  for (const Case& c : cases) {
    ScriptedDialogs dialogs;
    EXPECT_EQ(run(dialogs.ops(), c.op, c.args), "ok null") << c.args;  // cancelled
    ASSERT_TRUE(dialogs.path_asked) << c.args;
    const window::PathDialog& asked = *dialogs.path_asked;
    EXPECT_EQ(asked.kind, c.kind) << c.args;
    EXPECT_EQ(asked.title, c.title) << c.args;
    EXPECT_EQ(asked.suggested_name, c.suggested) << c.args;
    ASSERT_EQ(asked.filters.size(), c.filters.size()) << c.args;
    for (std::size_t i = 0; i < c.filters.size(); ++i) {
      EXPECT_EQ(asked.filters[i].name, c.filters[i].name) << c.args;
      EXPECT_EQ(asked.filters[i].extensions, c.filters[i].extensions) << c.args;
    }
  }
}

TEST(DialogOps, ThePageMayUseWhatTheUserPickedAndNothingElse) {
  TempDir tmp;
  fs::create_directories(tmp.path / "folder");
  const fs::path file = tmp.path / "picked.json";
  ScriptedDialogs dialogs;
  const shell_ops::OpTable ops = dialogs.ops();

  EXPECT_EQ(run(ops, "dialog.open", "{}"), "ok null");
  EXPECT_FALSE(usable(file));

  dialogs.path_answer = file.string();
  EXPECT_EQ(run(ops, "dialog.save", "{}"), "ok " + json_text(Json(file.string())));
  EXPECT_TRUE(usable(file));
  EXPECT_FALSE(usable(tmp.path / "neighbour.json"));
  EXPECT_FALSE(usable(tmp.path / "folder" / "inside.json"));

  dialogs.path_answer = (tmp.path / "folder").string();
  EXPECT_EQ(run(ops, "dialog.open", R"({"directory":true})"), "ok " + json_text(Json((tmp.path / "folder").string())));
  EXPECT_TRUE(usable(tmp.path / "folder" / "deep" / "inside.json"));
  EXPECT_FALSE(usable(tmp.path / "neighbour.json"));
}

TEST(DialogOps, AMessageAnswersTheLabelOfTheButtonChosen) {
  struct Case {
    const char* args;
    std::optional<std::size_t> chosen;
    const char* answer;
    window::MessageDialog::Kind kind;
    const char* title;
    const char* message;
    std::vector<std::string> buttons;
  };
  using MKind = window::MessageDialog::Kind;
  const Case cases[] = {
      {"{}", 0, R"(ok "Ok")", MKind::Info, "Plorvex API", "", {"Ok"}},
      {R"({"kind":"warning","title":"Delete","message":"Sure?","buttons":["Yes","No",5]})", 1, R"(ok "No")",
       MKind::Warning, "Delete", "Sure?", {"Yes", "No"}},
      {R"({"kind":"error","buttons":[]})", std::nullopt, "ok null", MKind::Error, "Plorvex API", "", {"Ok"}},
      {R"({"kind":"loud","buttons":"Yes"})", 3, "ok null", MKind::Info, "Plorvex API", "", {"Ok"}},
      {"[1]", 0, R"(ok "Ok")", MKind::Info, "Plorvex API", "", {"Ok"}},
  };
  for (const Case& c : cases) {
    ScriptedDialogs dialogs;
    dialogs.button_answer = c.chosen;
    EXPECT_EQ(run(dialogs.ops(), "dialog.message", c.args), c.answer) << c.args;
    ASSERT_TRUE(dialogs.message_asked) << c.args;
    EXPECT_EQ(dialogs.message_asked->kind, c.kind) << c.args;
    EXPECT_EQ(dialogs.message_asked->title, c.title) << c.args;
    EXPECT_EQ(dialogs.message_asked->message, c.message) << c.args;
    EXPECT_EQ(dialogs.message_asked->buttons, c.buttons) << c.args;
  }
}
