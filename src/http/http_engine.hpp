#pragma once
// HTTP execution: one prepared request through the shared or a dedicated
// client, under the private-host guard, answered as an HttpResponse, its body
// streamed to the page as "vaviz-stream" events when asked.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/hosts.hpp"
#include "http/request_types.hpp"
#include "platform/http_client.hpp"
#include "platform/masking.hpp"
#include "platform/secret_string.hpp"
#include "core/error.hpp"
#include "core/events.hpp"

namespace qm_vaviz {

// Where borrowed (vault-held) values went into the request. A header that
// received one is a credential; no message shows a borrowed value, messages
// quote what the page wrote instead.
struct BorrowedValues {
  std::vector<std::pair<std::string, SecretString>> values;  // each value with the placeholder it replaced
  std::optional<std::string> written_url;  // the URL before substitution, when a value went into it
  std::map<std::size_t, std::string> header_names;  // position in the request's headers -> the name before substitution
  bool in_body = false;  // a value went into the body or a form part
};

// What request preparation hands to execution beside the prepared request.
struct ExecuteExtras {
  codec::Pairs extra_headers;                 // authentication headers, sent after the request's own
  std::optional<SecretString> identity_pem;   // client certificate and key
  std::optional<SecretString> proxy_password;
  std::optional<AppHandle> app;
  BorrowedValues borrowed;
  // Every value released for this send and the forms a scheme made of them:
  // hidden in all that execution answers (body, headers, errors, stream events).
  masking::Mask released;
  // Whether a streamed text body's preview goes on, once the body is complete,
  // for as long as the page takes it (false: it stops there and the rest comes
  // with the answer alone, the last event's `skipped` counting it).
  bool preview_rest = true;
};

}  // namespace qm_vaviz

namespace qm_vaviz::http_engine {

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36 PlorvexAPI/0.0.1";
inline constexpr std::size_t kStreamBatch = 16383;  // textual bytes held back before an event is due
// The most text one event of a body's preview carries, and the most the preview
// has waiting for the page (see StreamReporter).
inline constexpr std::size_t kPreviewPiece = std::size_t{512} << 10;
inline constexpr std::size_t kPreviewBacklog = std::size_t{1} << 20;
// How long the rest of a complete body's preview waits for a page that takes nothing.
inline constexpr std::chrono::milliseconds kPreviewPatience{2000};
inline constexpr std::size_t kMaxFilePart = std::size_t{256} << 20;

VResult<HttpResponse> execute(const RequestSpec& spec, const ExecuteExtras& extras);

// An error whose text may quote what a peer sent, with every released value hidden.
VavizError without_released(VavizError error, const masking::Mask& released);

// Whether a body of this media type is returned as text.
bool is_textual(std::string_view content_type);

// The process-wide client, built at first use.
VResult<std::shared_ptr<http_client::Client>> shared_client();

// The builder with the request's egress proxy applied.
VResult<http_client::Settings> apply_proxy(http_client::Settings builder, const ProxySpec& proxy,
                                           const std::optional<std::string>& host, const SecretString* password);

// The multipart form of a request; none when no part has a name. A guarded
// request may send only files picked in a dialog during this run.
VResult<std::optional<http_client::Form>> build_multipart(const std::vector<FormPart>& parts, bool guarded);

}  // namespace qm_vaviz::http_engine
