/*
 * Answers an HTTP Digest login challenge with MD5 or SHA-256 hashes computed through OpenSSL. The
 * header text is first cut into parameters and gathered into a Challenge; that value, together
 * with the login and the request's method and address, then yields the text of the Authorization
 * header. No state is kept between calls, so the caller carries the Challenge from one step to the
 * next and supplies the cnonce itself.
 */
#include "schemes/digest.hpp"

#include <openssl/evp.h>

#include <vector>

#include "platform/crypto.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::digest {
namespace {

std::string hash_hex(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
  // Only the first `length` bytes of the buffer are filled: 16 for MD5, 32 for SHA-256.
  return crypto::hex_encode(std::string_view(reinterpret_cast<const char*>(out), length));
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Splits at commas outside quotes, so `realm="a, b", qop="auth,auth-int"` gives two parts, not
// four. The quotes stay in the parts. An empty part between two commas is kept, an empty last one
// is dropped.
std::vector<std::string> split_parts(std::string_view rest) {
  std::vector<std::string> parts;
  std::string current;
  bool quoted = false;
  for (char c : rest) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      parts.emplace_back(unicode::trim(current));
      current.clear();
      continue;
    }
    current += c;
  }
  const std::string_view last = unicode::trim(current);
  if (!last.empty()) parts.emplace_back(last);
  return parts;
}

std::string strip_quotes(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return std::string(value);
}

bool has_control(std::string_view text) {
  for (char c : text) {
    // Where char is signed, a UTF-8 byte from 0x80 up is negative and would pass for a control
    // character without this cast.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return true;
  }
  return false;
}

// Inside a quoted string a quote or a backslash is escaped.
std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string md5_hex(std::string_view data) { return hash_hex(EVP_md5(), data); }
std::string sha256_hex(std::string_view data) { return hash_hex(EVP_sha256(), data); }

std::optional<Challenge> parse_challenge(std::string_view header) {
  const std::string_view text = unicode::trim(header);
  if (text.size() < 6 || (text.substr(0, 6) != "Digest" && text.substr(0, 6) != "digest")) return std::nullopt;
  Challenge challenge;
  for (const std::string& part : split_parts(unicode::trim(text.substr(6)))) {
    // The first '=' ends the name, so a nonce such as "abc==" keeps its own trailing signs.
    const std::size_t eq = part.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = unicode::ascii_lower(unicode::trim(std::string_view(part).substr(0, eq)));
    const std::string value = strip_quotes(unicode::trim(std::string_view(part).substr(eq + 1)));
    // Unknown names are ignored, and a repeated name keeps its last value.
    if (name == "realm") challenge.realm = value;
    if (name == "nonce") challenge.nonce = value;
    if (name == "qop") challenge.qop = value;
    if (name == "opaque") challenge.opaque = value;
    if (name == "algorithm") challenge.algorithm = value;
  }
  if (challenge.nonce.empty()) return std::nullopt;
  return challenge;
}

VResult<std::string> authorization(const Challenge& c, std::string_view username, std::string_view password,
                                   std::string_view method, std::string_view uri, std::string_view cnonce) {
  // These are named copies because `inserted` holds only views, which would dangle on a temporary.
  const std::string opaque = c.opaque.value_or("");
  const std::string algorithm = c.algorithm.value_or("");
  const std::string_view inserted[] = {username, c.realm, c.nonce, uri, opaque, algorithm, cnonce};
  for (std::string_view value : inserted) {
    // A line break in one of these would end the header line early. The password is not checked,
    // as it enters only the hash.
    if (has_control(value)) return err(VavizError::http("the Digest user name or challenge holds a control character"));
  }
  const std::string name = ascii_upper(algorithm);
  const bool sha256 = name.rfind("SHA-256", 0) == 0;
  auto H = [sha256](const std::string& s) { return sha256 ? sha256_hex(s) : md5_hex(s); };
  // The hashes take the raw values; the escaping done by quoted() belongs to the header text
  // alone.
  const std::string secret_hash = H(std::string(username) + ":" + c.realm + ":" + std::string(password));
  // The -sess variants (RFC 7616 section 3.4.2) hash the nonce and cnonce into HA1.
  const bool session = name.size() > 5 && name.compare(name.size() - 5, 5, "-SESS") == 0;
  const std::string ha1 = session ? H(secret_hash + ":" + c.nonce + ":" + std::string(cnonce)) : secret_hash;
  const std::string ha2 = H(std::string(method) + ":" + std::string(uri));
  const bool auth_form = c.qop && c.qop->find("auth") != std::string::npos;
  // The server recomputes this hash, so the count, cnonce and qop in it must match those written
  // into the header below.
  const std::string response = auth_form ? H(ha1 + ":" + c.nonce + ":00000001:" + std::string(cnonce) + ":auth:" + ha2)
                                         : H(ha1 + ":" + c.nonce + ":" + ha2);
  std::string value = "Digest username=" + quoted(username) + ", realm=" + quoted(c.realm) +
                      ", nonce=" + quoted(c.nonce) + ", uri=" + quoted(uri) + ", response=" + quoted(response);
  // Sent back in the server's own spelling; the upper-case copy serves only the comparisons.
  if (c.algorithm) value += ", algorithm=" + *c.algorithm;
  if (auth_form) value += ", qop=auth, nc=00000001, cnonce=" + quoted(cnonce);
  // Without qop a -sess answer still names the cnonce its HA1 holds.
  if (session && !auth_form) value += ", cnonce=" + quoted(cnonce);
  if (c.opaque) value += ", opaque=" + quoted(*c.opaque);
  return value;
}

}  // namespace qm_vaviz::digest
