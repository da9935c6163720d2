/*
 * Computes the AWS Signature Version 4 headers for one request. The URL is split and normalised,
 * then joined with the method, the headers and the body's hash into a canonical request. That
 * text's hash goes into a string to sign, which is signed with a key derived from the secret,
 * date, region and service. The caller supplies the timestamp, which amz_date_from_unix can
 * format, so the same input gives the same signature.
 */
#include "schemes/sigv4.hpp"

#include <glib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>

#include "platform/crypto.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/secret_string.hpp"
#include "platform/unicode.hpp"
#include "schemes/digest.hpp"

namespace qm_vaviz::sigv4 {
namespace {

// Decodes valid %XX escapes and copies anything else through: "%41" becomes "A", while "%4" and
// "%zz" stay as they are. A plus sign stays a plus, not a space.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = g_ascii_xdigit_value(text[i + 1]);
      const int low = g_ascii_xdigit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Decoding before encoding gives a raw character and its escaped form the same spelling, and keeps
// an existing escape from being encoded twice. A name without "=" gets an empty value, so "b=2&a"
// becomes "a=&b=2".
std::string canonical_query(std::string_view query) {
  if (query.empty()) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = query.find('&', start);
    const std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(percent::encode(percent_decode(name)), percent::encode(percent_decode(value)));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  // Sorts by encoded name, then by encoded value, so parameters that repeat a name also have a
  // fixed order.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

}  // namespace

std::tuple<std::string, std::string, std::string> parse_url(std::string_view url) {
  std::string_view rest = url;
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) rest = url.substr(scheme + 3);
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path_and_query = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  const std::size_t at = authority.rfind('@');
  const std::string host(at == std::string_view::npos ? authority : authority.substr(at + 1));
  const std::size_t question = path_and_query.find('?');
  const std::string_view path = path_and_query.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : path_and_query.substr(question + 1);
  const std::string canonical_uri = path.empty() ? "/" : percent::encode(path, true);
  return {host, canonical_uri, canonical_query(query)};
}

// Returns the 32 raw bytes of the MAC, not hex, because sign feeds each result back in as the next
// key.
std::string hmac(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &length);
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string sha256_hex(std::string_view bytes) { return digest::sha256_hex(bytes); }

// Converts a Unix time to UTC by integer arithmetic alone, with no time zone or locale involved.
// Zero gives "19700101T000000Z".
std::string amz_date_from_unix(std::uint64_t seconds) {
  const std::uint64_t days = seconds / 86400;
  const std::uint64_t of_day = seconds % 86400;
  // Days since 0000-03-01 in 400-year eras of 146,097 days.
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  // Takes the leap days out before dividing, so that the last day of a leap year doesn't spill
  // into the next. For day 0 of Unix time, doe is 135080 and this gives 369.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, which puts the leap day at the end of the year. Day 306 gives mp 10,
  // which is January, and day 1.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began in March, so they belong to the next calendar
  // year: 369 + 1600 + 1 is 1970.
  const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[32];
  std::snprintf(text, sizeof text, "%04llu%02u%02uT%02u%02u%02uZ", static_cast<unsigned long long>(year), month, day,
                static_cast<unsigned>(of_day / 3600), static_cast<unsigned>(of_day % 3600 / 60),
                static_cast<unsigned>(of_day % 60));
  return text;
}

Headers sign(const SignInput& in) {
  const auto [host, canonical_uri, query] = parse_url(in.url);
  Headers to_sign{{"host", host}, {"x-amz-date", in.amz_date}};
  for (const auto& [name, value] : in.headers) {
    to_sign.emplace_back(unicode::ascii_lower(name), std::string(unicode::trim(value)));
  }
  // host and x-amz-date were added first, and a stable sort keeps them ahead of caller headers
  // with the same name. The erase keeps the first of each name, so the values signed are those
  // from the URL and amz_date.
  std::stable_sort(to_sign.begin(), to_sign.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  to_sign.erase(std::unique(to_sign.begin(), to_sign.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                to_sign.end());
  std::string canonical_headers;
  std::string signed_headers;
  for (const auto& [name, value] : to_sign) {
    canonical_headers += name + ":" + value + "\n";
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += name;
  }
  std::string method = in.method;
  for (char& c : method) c = static_cast<char>(g_ascii_toupper(c));
  const std::string payload_hash = sha256_hex(in.body);
  // Each header line already ends in a newline, so the one added after them makes the blank line
  // that the format requires before the signed names.
  const std::string canonical_request =
      method + "\n" + canonical_uri + "\n" + query + "\n" + canonical_headers + "\n" + signed_headers + "\n" + payload_hash;
  // amz_date has to start with the day as YYYYMMDD: "20250102T030405Z" gives "20250102". The scope
  // and the first key step must use the same day.
  const std::string date = in.amz_date.substr(0, 8);
  const std::string scope = date + "/" + in.region + "/" + in.service + "/aws4_request";
  const std::string string_to_sign = "AWS4-HMAC-SHA256\n" + in.amz_date + "\n" + scope + "\n" + sha256_hex(canonical_request);
  const SecretString secret_key("AWS4" + std::string(in.secret_access_key));
  // Each MAC becomes the key of the next, in the fixed order date, region, service, terminator.
  // The final key therefore fits just this scope.
  SecretString k(hmac(secret_key.view(), date));
  k = SecretString(hmac(k.view(), in.region));
  k = SecretString(hmac(k.view(), in.service));
  k = SecretString(hmac(k.view(), "aws4_request"));
  const std::string signature = crypto::hex_encode(hmac(k.view(), string_to_sign));
  return {{"Authorization", "AWS4-HMAC-SHA256 Credential=" + in.access_key_id + "/" + scope +
                                ", SignedHeaders=" + signed_headers + ", Signature=" + signature},
          {"X-Amz-Date", in.amz_date},
          {"X-Amz-Content-Sha256", payload_hash}};
}

}  // namespace qm_vaviz::sigv4
