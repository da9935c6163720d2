#pragma once
// What every AI call shares: the provider base, a client of its own, the
// Authorization header, the provider secret and the reading of a whole
// answer; and the model list. No AI call needs or touches a Quillmarn session.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/dialect.hpp"
#include "ai/provider_http.hpp"
#include "core/error.hpp"
#include "platform/secret_string.hpp"
#include "store/settings.hpp"

namespace qm_vaviz::ai {

inline constexpr std::size_t kMaxAnswer = std::size_t{16} << 20;     // a model list or a one-shot answer
inline constexpr std::size_t kMaxErrorBody = std::size_t{64} << 10;  // what is read of a refusal's body

inline bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// base_url with every trailing "/" removed and nothing else changed; the Http
// error "no provider URL configured" when nothing is left.
VResult<std::string> provider_base(const AiSettings& settings);

// The client of one call.
VResult<Client> client();

// The request with the Authorization header that auth_kind asks for (compared
// byte for byte): "basic" always adds one (user name or "", a colon, the
// secret or ""), "bearer" adds one when there is a secret of at least one
// character, anything else adds none.
ProviderRequest with_auth(ProviderRequest request, const AiSettings& settings,
                          const std::optional<SecretString>& secret);

// An answer read whole: a 2xx body up to kMaxAnswer, any other body up to
// `error_cap` (what lies beyond is not read).
struct WholeAnswer {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> unread;  // why a 2xx body could not be read whole
};
// Fails with the client's text when no answer head came.
Result<WholeAnswer, std::string> fetch_whole(Client& client, const ProviderRequest& request, std::size_t error_cap);

// The provider secret in the secret store; none when nothing is stored.
VResult<std::optional<SecretString>> stored_secret();

// The model names in the provider's order.
VResult<std::vector<std::string>> list_models(const AiSettings& settings, const std::optional<SecretString>& secret);

// ai_list_models: the secret typed into the dialog when it holds a character,
// otherwise the stored one (asked for before anything else is looked at).
VResult<std::vector<std::string>> list_models_with(const AiSettings& config,
                                                   const std::optional<std::string>& typed_secret);

// ai_set_secret: stores the secret unchanged, or removes the stored one when
// it is empty. Nothing else is touched.
VResult<Unit> set_secret(std::string_view secret);

}  // namespace qm_vaviz::ai
