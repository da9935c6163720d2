// Clients and what they share, identities, the one-shot preset, HTTP tokens
// and the reason phrases of status codes.

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>

#include "platform/http_client.hpp"
#include "platform/http_client_detail.hpp"

namespace qm_vaviz::http_client {

// libcurl's global set-up is to run once before other use of the library; call_once also makes
// threads that arrive together wait until it is done.
void detail::global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- identities ------------------------------------------------------------------

Result<Identity, std::string> Identity::from_pem(std::string_view pem) {
  // Returning -1 makes an encrypted key fail to load. Without a callback OpenSSL would fall back
  // to its own, which can ask for a passphrase on the terminal.
  auto no_passphrase = [](char*, int, int, void*) { return -1; };
  BIO* cert_bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, no_passphrase, nullptr);
  BIO_free(cert_bio);
  // The key gets a fresh reader over the same text, so certificate and key may come in either
  // order; the PEM readers skip blocks of other kinds.
  BIO* key_bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, no_passphrase, nullptr);
  BIO_free(key_bio);
  std::optional<std::string> problem;
  if (cert == nullptr) {
    problem = "no certificate found in the PEM text";
  } else if (key == nullptr) {
    problem = "no usable unencrypted private key found in the PEM text";
  } else if (X509_check_private_key(cert, key) != 1) {
    problem = "the private key does not belong to the certificate";
  }
  // Both objects served only for the checks, and both free functions accept null, so every outcome
  // passes through here.
  X509_free(cert);
  EVP_PKEY_free(key);
  // Failed parsing leaves entries in this thread's OpenSSL error queue, where a later TLS call
  // could mistake them for its own.
  ERR_clear_error();
  if (problem) return err(*problem);
  // The complete text is kept, not just the two parsed blocks, so further certificates in it are
  // retained.
  return Identity(SecretString(std::string(pem)));
}

// ---- the client ------------------------------------------------------------------

Client::Client(Settings settings, std::unique_ptr<Shared> shared)
    : settings_(std::move(settings)), shared_(std::move(shared)) {}
// Defined here because destroying a unique_ptr<Shared> needs the complete type, which this file
// has.
Client::~Client() = default;

Result<std::shared_ptr<Client>, std::string> Client::build(Settings settings) {
  detail::global_init();
  auto shared = std::make_unique<Shared>();
  if (shared->share == nullptr) return err(std::string("could not create the HTTP client"));
  CURLSH* s = shared->share;
  // The lock callbacks are set before any data is shared. curl passes the user pointer back to
  // them, so Shared lives on the heap, where its address survives the move into the Client.
  curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(s, CURLSHOPT_USERDATA, shared.get());
  // DNS results, TLS sessions and open connections are shared, so a later request can reuse what
  // an earlier one set up. One refusal fails the whole build.
  for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
    if (curl_share_setopt(s, CURLSHOPT_SHARE, data) != CURLSHE_OK) return err(std::string("could not share connections"));
  }
  return std::shared_ptr<Client>(new Client(std::move(settings), std::move(shared)));
}

// ---- one-shot exchanges ------------------------------------------------------------

Settings one_shot(std::string ca_file) {
  Settings settings;
  settings.redirect_limit = std::nullopt;
  settings.decompress = false;
  settings.proxy.mode = ProxyChoice::Mode::Environment;
  settings.ca_file = std::move(ca_file);
  return settings;
}

Result<Response, Failure> send_once(const Request& request, std::string ca_file) {
  // Every call builds a client of its own, so no connection or DNS result carries over between
  // calls. Code with many requests is better served by keeping one Client.
  auto client = Client::build(one_shot(std::move(ca_file)));
  // A client that could not be built is reported as a Failure of kind Build, so callers handle one
  // error type.
  if (!client) return err(Failure{Failure::Kind::Build, std::move(client).error(), false});
  return (*client)->send(request);
}

SecretString bearer(const SecretString& token) {
  constexpr std::string_view kScheme = "Bearer ";
  std::string value;
  value.reserve(kScheme.size() + token.size());  // no copy of the token is left behind by growing
  value.append(kScheme).append(token.view());
  return SecretString(std::move(value));
}

// ---- tokens and status texts -----------------------------------------------------

bool is_token_char(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= '0' && b <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. No other byte lands in
  // the range 'a' to 'z' this way.
  if ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  // The empty text is refused explicitly because all_of is true for an empty range.
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// Gives the number followed by its phrase, as in "404 Not Found".
std::string status_text(long code) {
  static const std::pair<long, const char*> phrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [known, phrase] : phrases) {
    if (known == code) return std::to_string(code) + " " + phrase;
  }
  // Codes not in the table still keep their number: 299 gives "299 <unknown status code>".
  return std::to_string(code) + " <unknown status code>";
}

}  // namespace qm_vaviz::http_client
