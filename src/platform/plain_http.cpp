/*
 * Runs one blocking HTTP exchange per call through libcurl and returns either the answer or a
 * classified failure. send() makes a fresh easy handle each time, and while the transfer runs
 * libcurl calls on_body and on_header, which fill the Exchange on send()'s stack. Any status the
 * server answers with, 404 or 500 included, counts as a response; a failure means that the handle
 * could not be made or the transfer did not complete.
 */
#include "platform/plain_http.hpp"

#include <curl/curl.h>

#include <mutex>

namespace qm_vaviz::plain_http {
namespace {

// curl_global_init has to finish before any handle is used, and call_once makes threads that
// arrive together wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
  Response response;
  // Copied into the Failure, so a caller can tell a transfer that broke before a header block
  // ended from one that broke after.
  bool headers_done = false;
};

// May run many times for one body, hence the append. Returning any other count than the one
// received makes libcurl abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->headers_done = true;
  exchange->response.body.append(data, size * count);
  return size * count;
}

// libcurl passes one whole header line per call, without a terminating zero, so the length is
// tested before the bytes.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  // The empty line that ends the header block.
  if (size * count == 2 && data[0] == '\r' && data[1] == '\n') exchange->headers_done = true;
  return size * count;
}

// A timeout is one kind whether it struck while connecting or while reading; TLS errors, among
// others, end up as Other.
Failure::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Failure::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT: return Failure::Kind::Timeout;
    default: return Failure::Kind::Other;
  }
}

// Frees the list and the handle on every return path of send(); libcurl does not take ownership of
// the list, and freeing a null one does nothing.
struct Handle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Handle() {
    curl_slist_free_all(headers);
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

}  // namespace

Result<Response, Failure> send(const Request& request) {
  global_init();
  Handle h;
  if (h.curl == nullptr) return err(Failure{Failure::Kind::Build, "cannot create an HTTP client", false});
  Exchange exchange;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h.curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.curl, CURLOPT_ERRORBUFFER, error);
  // A 3xx answer is returned as it is, with its own status.
  curl_easy_setopt(h.curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h.curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h.curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h.curl, CURLOPT_HEADERDATA, &exchange);
  // With zero or less no limit is set, and libcurl by default lets a transfer take as long as it
  // needs.
  if (request.timeout_ms > 0) curl_easy_setopt(h.curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  if (!request.ca_file.empty()) curl_easy_setopt(h.curl, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.method == "GET") {
    curl_easy_setopt(h.curl, CURLOPT_HTTPGET, 1L);
  } else {
    // Replaces only the verb in the request line; whether a body is sent depends on the options
    // below.
    curl_easy_setopt(h.curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body != nullptr) {
    // libcurl keeps this pointer without copying, so the body must stay unchanged until the
    // transfer ends. The explicit size lets it contain zero bytes.
    curl_easy_setopt(h.curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  // A name with nothing after the colon removes libcurl's own header; otherwise a larger upload
  // could wait for a "100 Continue" first.
  h.headers = curl_slist_append(h.headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    h.headers = curl_slist_append(h.headers, (name + ": " + value).c_str());
  }
  SecretString authorization;
  // A full authorization value, scheme included, wins over a bearer token when both are given.
  if (request.authorization != nullptr) {
    authorization = SecretString("Authorization: " + std::string(request.authorization->view()));
    h.headers = curl_slist_append(h.headers, authorization.data());
  } else if (request.bearer != nullptr) {
    authorization = SecretString("Authorization: Bearer " + std::string(request.bearer->view()));
    h.headers = curl_slist_append(h.headers, authorization.data());
  }
  curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);

  const CURLcode code = curl_easy_perform(h.curl);
  // The header list held a copy of the token: wipe it before it is freed.
  for (curl_slist* item = h.headers; item != nullptr; item = item->next) {
    OPENSSL_cleanse(item->data, std::char_traits<char>::length(item->data));
  }
  if (code != CURLE_OK) {
    std::string message = curl_easy_strerror(code);
    // The buffer stays empty when libcurl has no detail beyond the general text.
    if (error[0] != '\0') message += std::string(": ") + error;
    return err(Failure{kind_of(code), message, exchange.headers_done});
  }
  curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &exchange.response.status);
  // A member is not moved implicitly on return, so without std::move the whole body would be
  // copied.
  return std::move(exchange.response);
}

// Looks the code up in a fixed table: 404 gives "404 Not Found", while an unlisted 299 gives "299
// <unknown status code>".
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
  return std::to_string(code) + " <unknown status code>";
}

}  // namespace qm_vaviz::plain_http
