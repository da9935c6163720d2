// The assistant's commands: model lists, the provider secret, chats and Stop.

#include "ai/ai.hpp"
#include "ai/chat.hpp"
#include "ai/provider.hpp"
#include "commands/rows.hpp"

namespace qm_vaviz::commands {

// Builds rows that differ mainly in what each call waits for. A chat starts once every ordered
// command dispatched before it has ended, so it reads settings already saved, while cancelling
// runs inside the handler and waits for no queue.
std::vector<Command> ai_rows() {
  return {
      row("ai_list_models", Runs::Task,
          [](Shell&, const AiSettings& config, const std::optional<std::string>& secret) {
            // The settings come with the call, so no wait for ordered commands is needed; an
            // absent or null secret arrives as an empty optional.
            return ai::list_models_with(config, secret);
          },
          arg::record<AiSettings>("config"), arg::optional_string("secret")),
      row("ai_set_secret", Runs::MainThread, [](Shell&, const std::string& secret) { return ai::set_secret(secret); },
          arg::string("secret")),
      row("ai_chat", Runs::AfterOrdered,
          [](Shell&, const std::string& system, const std::string& user) {
            return ai::chat_with_saved_settings(system, user);
          },
          arg::string("system"), arg::string("user")),
      row("ai_chat_stream", Runs::AfterOrdered,
          [](Shell&, const std::string& system, const std::string& user) {
            return ai::chat_stream_with_saved_settings(system, user, AppHandle::page());
          },
          arg::string("system"), arg::string("user")),
      row("ai_cancel", Runs::Handler,
          [](Shell&) {
            ai::cancel_streams();
            // Unit is written as JSON null.
            return VResult<Unit>(Unit{});
          }),
  };
}

}  // namespace qm_vaviz::commands
