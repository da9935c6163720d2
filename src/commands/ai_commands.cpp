// The assistant's commands: model lists, the provider secret, chats and Stop.

#include "ai/ai.hpp"
#include "ai/chat.hpp"
#include "ai/provider.hpp"
#include "commands/rows.hpp"

namespace qm_vaviz::commands {
namespace {

template <class T>
Reply answer(const VResult<T>& result) {
  if (!result) return Reply::fail(result.error().display());
  return Reply::json(OrderedJson(result.value()));
}

Reply answer(const VResult<Unit>& result) { return result ? Reply::null() : Reply::fail(result.error().display()); }

}  // namespace

std::vector<Command> ai_rows() {
  return {
      {"ai_list_models", Runs::Task,
       {arg::record<AiSettings>("config", codec::read_value<AiSettings>), arg::optional_string("secret")},
       [](Shell&, Args& a) {
         return answer(ai::list_models_with(a.at<AiSettings>(0), a.at<std::optional<std::string>>(1)));
       }},
      {"ai_set_secret", Runs::MainThread, {arg::string("secret")},
       [](Shell&, Args& a) { return answer(ai::set_secret(a.at<std::string>(0))); }},
      {"ai_chat", Runs::Task, {arg::string("system"), arg::string("user")},
       [](Shell&, Args& a) {
         return answer(ai::chat_with_saved_settings(a.at<std::string>(0), a.at<std::string>(1)));
       }},
      {"ai_chat_stream", Runs::Task, {arg::string("system"), arg::string("user")},
       [](Shell&, Args& a) {
         return answer(
             ai::chat_stream_with_saved_settings(a.at<std::string>(0), a.at<std::string>(1), AppHandle::page()));
       }},
      {"ai_cancel", Runs::Handler, {},
       [](Shell&, Args&) {
         ai::cancel_streams();
         return Reply::null();
       }},
  };
}

}  // namespace qm_vaviz::commands
