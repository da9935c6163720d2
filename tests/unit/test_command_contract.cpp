// The page and the native command table must agree: every row of the table has
// a typed function in the page's bridge, and the page calls no command the
// table does not serve. The page's calls are read from its sources
// (ui/src/bridge), where every command call is `call_command('<name>', …)`.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"

#ifndef QM_VAVIZ_PAGE_SOURCE_DIR
#error "QM_VAVIZ_PAGE_SOURCE_DIR must name ui/src"
#endif

namespace fs = std::filesystem;

namespace {

const fs::path kPageSources{QM_VAVIZ_PAGE_SOURCE_DIR};
const fs::path kBridge = kPageSources / "bridge";
constexpr std::string_view kCall = "call_command";

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// The page's own modules: TypeScript sources that are not vitest files.
std::vector<fs::path> page_sources(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".ts" && ext != ".tsx")) continue;
    if (name.ends_with(".test.ts") || name.ends_with(".test.tsx")) continue;
    files.push_back(entry.path());
  }
  return files;
}

std::string place(const fs::path& file, const std::string& text, std::size_t offset) {
  const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
  return fs::relative(file, kPageSources).string() + ":" + std::to_string(line);
}

std::size_t skip_blanks(const std::string& text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i;
}

// Past a type argument list `<…>` (nested lists and `=>` inside included).
std::size_t skip_type_arguments(const std::string& text, std::size_t i) {
  int depth = 0;
  for (; i < text.size(); ++i) {
    if (text.compare(i, 2, "=>") == 0) {
      ++i;
    } else if (text[i] == '<') {
      ++depth;
    } else if (text[i] == '>' && --depth == 0) {
      return i + 1;
    }
  }
  return i;
}

struct PageCalls {
  std::map<std::string, std::string> names;  // command name → where the page calls it
  std::vector<std::string> problems;         // calls whose name cannot be read, names called twice
};

// Every `call_command(…)` of one file. Mentions in comments are not calls; the
// function's own definition is skipped.
void scan_calls(const fs::path& file, PageCalls& calls) {
  const std::string text = read_text(file);
  for (std::size_t at = text.find(kCall); at != std::string::npos; at = text.find(kCall, at + 1)) {
    std::size_t i = at + kCall.size();
    if ((at > 0 && is_identifier_char(text[at - 1])) || (i < text.size() && is_identifier_char(text[i]))) continue;
    i = skip_blanks(text, i);
    if (i < text.size() && text[i] == '<') i = skip_blanks(text, skip_type_arguments(text, i));
    if (i >= text.size() || text[i] != '(') continue;
    if (at >= 9 && text.compare(at - 9, 9, "function ") == 0) continue;
    i = skip_blanks(text, i + 1);
    const char quote = i < text.size() ? text[i] : '\0';
    const std::size_t end = (quote == '\'' || quote == '"' || quote == '`') ? text.find(quote, i + 1) : std::string::npos;
    const std::string name = end == std::string::npos ? std::string() : text.substr(i + 1, end - i - 1);
    if (name.empty() || name.find("${") != std::string::npos) {
      calls.problems.push_back(place(file, text, at) + ": a command name that is not written out");
      continue;
    }
    const auto [seen, fresh] = calls.names.emplace(name, place(file, text, at));
    if (!fresh) calls.problems.push_back(place(file, text, at) + ": " + name + " is already called at " + seen->second);
  }
}

PageCalls page_calls() {
  PageCalls calls;
  for (const fs::path& file : page_sources(kBridge)) scan_calls(file, calls);
  return calls;
}

std::set<std::string> table_names() {
  std::set<std::string> names;
  for (const auto& row : qm_vaviz::commands::table().rows()) names.insert(row.name);
  return names;
}

std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += "\n  " + item;
  return out;
}

}  // namespace

TEST(CommandContract, PageAndTableNameTheSameCommands) {
  const PageCalls page = page_calls();
  const std::set<std::string> native = table_names();
  ASSERT_FALSE(native.empty());
  ASSERT_FALSE(page.names.empty()) << "no call_command found under " << kBridge;
  EXPECT_TRUE(page.problems.empty()) << listed(page.problems);

  std::vector<std::string> only_native;
  for (const std::string& name : native) {
    if (!page.names.contains(name)) only_native.push_back(name);
  }
  std::vector<std::string> only_page;
  for (const auto& [name, where] : page.names) {
    if (!native.contains(name)) only_page.push_back(name + " (" + where + ")");
  }
  EXPECT_TRUE(only_native.empty()) << "rows of the command table without a page function in ui/src/bridge:"
                                   << listed(only_native);
  EXPECT_TRUE(only_page.empty()) << "page functions for commands the native table does not serve:" << listed(only_page);
}

// Only the bridge talks to the shell: no other page module names its object or
// the command client.
TEST(CommandContract, OnlyTheBridgeReachesTheShell) {
  std::vector<std::string> found;
  for (const fs::path& file : page_sources(kPageSources)) {
    if (fs::relative(file, kBridge).native().rfind("..", 0) != 0) continue;  // inside bridge/
    const std::string text = read_text(file);
    for (std::string_view word : {std::string_view("__PLORVEX__"), kCall}) {
      const std::size_t at = text.find(word);
      if (at != std::string::npos) found.push_back(place(file, text, at) + ": " + std::string(word));
    }
  }
  EXPECT_TRUE(found.empty()) << "outside ui/src/bridge:" << listed(found);
}
