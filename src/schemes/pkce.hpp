#pragma once
// Random texts for PKCE from the 66 unreserved characters.

#include <cstddef>

#include "platform/secret_string.hpp"

namespace qm_vaviz::pkce {

inline constexpr const char* kUnreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

SecretString random_text(std::size_t count);
inline SecretString generate_verifier() { return random_text(64); }
inline SecretString random_state() { return random_text(24); }

}  // namespace qm_vaviz::pkce
