// Multipart bodies, encoded by the client itself: a random boundary, and in
// names and file names `"`, CR and LF percent-escaped, so that a part without a
// content type has no Content-Type line and nothing can add a part header.

#include "platform/crypto.hpp"
#include "platform/http_client.hpp"
#include "platform/http_client_detail.hpp"

namespace qm_vaviz::http_client::detail {
namespace {

// A name or file name inside a quoted Content-Disposition parameter.
std::string disposition_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string random_boundary() {
  // 32 random bytes as four dash-separated groups of 16 hexadecimal digits.
  const std::string digits = crypto::hex_encode(crypto::random_bytes(32).view());
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 16) {
    if (i > 0) out += '-';
    out.append(digits, i, 16);
  }
  return out;
}

}  // namespace

EncodedForm encode_form(const Form& form) {
  EncodedForm out{"", random_boundary()};
  for (const FilePart& part : form) {
    out.body += "--" + out.boundary + "\r\nContent-Disposition: form-data; name=\"" + disposition_text(part.name) + "\"";
    if (part.filename) out.body += "; filename=\"" + disposition_text(*part.filename) + "\"";
    out.body += "\r\n";
    if (part.content_type) out.body += "Content-Type: " + *part.content_type + "\r\n";
    out.body += "\r\n";
    out.body += part.data;
    out.body += "\r\n";
  }
  out.body += "--" + out.boundary + "--\r\n";
  return out;
}

}  // namespace qm_vaviz::http_client::detail
