#pragma once
// The chats: a system and a user prompt put to the model named in the AI
// settings, answered whole (`chat`) or piece by piece as "ai-chunk" events
// (`chat_stream`), which ai_cancel stops.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/dialect.hpp"
#include "core/error.hpp"
#include "http/http_engine.hpp"
#include "platform/secret_string.hpp"
#include "store/settings.hpp"

namespace qm_vaviz::ai {

inline constexpr const char* kChunkEvent = "ai-chunk";

// The request body: compact JSON, keys in ascending order; `stream` is true
// for a streamed chat, false for a one-shot Ollama-style chat and absent for a
// one-shot OpenAI-style chat.
std::string chat_body(Dialect dialect, const std::string& model, const std::string& system, const std::string& user,
                      bool streamed);

// "model returned {status} — {the body's first 200 characters}".
VavizError model_refused(std::uint16_t status, std::string_view body);

// The answer text, possibly empty. Stops do not touch it.
VResult<std::string> chat(const AiSettings& settings, const std::optional<SecretString>& secret,
                          const std::string& system, const std::string& user);

// Emits each piece of the answer as an "ai-chunk" event as soon as its line is
// complete, and ends when the answer has ended, or, as nothing, once the Stop
// count (CANCEL) is no longer `started_under`.
VResult<Unit> chat_stream(const AiSettings& settings, const std::optional<SecretString>& secret,
                          const std::string& system, const std::string& user, const AppHandle& app,
                          std::uint64_t started_under);

// ai_chat and ai_chat_stream: the saved AI settings and the stored secret,
// both read afresh. A streamed chat counts as started from this call on.
VResult<std::string> chat_with_saved_settings(const std::string& system, const std::string& user);
VResult<Unit> chat_stream_with_saved_settings(const std::string& system, const std::string& user,
                                              const AppHandle& app);

}  // namespace qm_vaviz::ai
