#pragma once
// The two dialects a model server may speak, and where each keeps its model
// list and its chat.

#include <string_view>

#include "store/settings.hpp"

namespace qm_vaviz::ai {

enum class Dialect {
  Ollama,  // NDJSON streams, /api/tags and /api/chat
  OpenAi,  // server-sent events, /v1/models and /v1/chat/completions
};

// Exactly "openai" (case counts, nothing trimmed) selects the OpenAI-style
// dialect; every other kind, the empty one included, the Ollama-style one.
inline Dialect dialect_of(const AiSettings& settings) {
  return settings.kind == "openai" ? Dialect::OpenAi : Dialect::Ollama;
}

inline std::string_view models_path(Dialect dialect) {
  return dialect == Dialect::OpenAi ? "/v1/models" : "/api/tags";
}

inline std::string_view chat_path(Dialect dialect) {
  return dialect == Dialect::OpenAi ? "/v1/chat/completions" : "/api/chat";
}

}  // namespace qm_vaviz::ai
