/*
 * Prepares an HTTP request and runs it: secrets are borrowed from the vault, written into the
 * request, and the outcome goes to http_engine::execute. send() keeps a fixed order because later
 * steps read what earlier ones wrote: placeholders, then authentication, then client certificate
 * and proxy password, then the time-out. The spec is changed in place, while ExecuteExtras gathers
 * what travels beside it, such as added headers and the released values. One TimeBudget spans the
 * borrows and the exchange, so slow borrowing leaves the exchange less time. A Digest request may
 * run twice.
 */
#include "http/send.hpp"

#include <openssl/crypto.h>

#include <chrono>

#include "account/auth.hpp"
#include "http/host_rule.hpp"
#include "http/srl.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/runtime.hpp"
#include "platform/unicode.hpp"
#include "schemes/digest.hpp"
#include "schemes/oauth.hpp"
#include "schemes/sigv4.hpp"
#include "vault/broker.hpp"

namespace qm_vaviz::srl {
namespace {

// Replaces every occurrence of `placeholder`, left to right without overlap;
// answers whether there was one.
bool replace_placeholder(std::string& text, std::string_view placeholder, std::string_view value) {
  // The placeholder must not be empty: an empty one is found at every position and `from` would
  // never move on.
  std::size_t at = text.find(placeholder);
  if (at == std::string::npos) return false;
  std::string out;
  std::size_t from = 0;
  // The search goes on in the old text behind the placeholder, so an inserted value is not
  // searched again in this call. With "a{{x}}b{{x}}" and the value "1", `at` is 1 and then 7,
  // `from` is 6 and then 12, and the result is "a1b1".
  for (; at != std::string::npos; at = text.find(placeholder, from)) {
    out.append(text, from, at - from);
    out.append(value);
    from = at + placeholder.size();
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
  return true;
}

// apply_placeholders in place; answers whether the text received a value.
// `as_form_component` writes each value percent-encoded, so that a value
// holding "&", "=" or a blank stays one field of a form body.
bool substitute(const Replacements& replacements, std::string& text, bool as_form_component = false) {
  bool received = false;
  for (const auto& [placeholder, value] : replacements) {
    // Checked before encoding, so that no encoded copy of a secret is made for a text that does
    // not use it.
    if (text.find(placeholder) == std::string::npos) continue;
    if (as_form_component) {
      std::string encoded = percent::encode(value.view());
      received |= replace_placeholder(text, placeholder, encoded);
      // The encoded copy is an ordinary string that would leave the secret in freed memory, so it
      // is overwritten here.
      OPENSSL_cleanse(encoded.data(), encoded.size());
    } else {
      received |= replace_placeholder(text, placeholder, value.view());
    }
  }
  return received;
}

// Whether the request declares its body a form (application/x-www-form-urlencoded).
bool declares_form_body(const codec::Pairs& headers) {
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  for (const auto& [name, value] : headers) {
    // The first Content-Type header decides; later ones are not looked at.
    if (!unicode::iequals(name, "content-type")) continue;
    std::string_view type(value);
    // Parameters are cut off first: "application/x-www-form-urlencoded; charset=utf-8" still
    // counts as a form. Without a ";" the whole value stays.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    return unicode::iequals(type, kForm);
  }
  return false;
}

bool holds_line_break_or_nul(std::string_view text) {
  // The length 3 is given because a view built from the bare literal would end before the NUL.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Substitutes the secret variables where they belong and notes what the page
// wrote where a value went in. A value that would put a line break or a NUL
// into the URL is refused.
VResult<BorrowedValues> substitute_secret_vars(RequestSpec& spec, Replacements replacements) {
  BorrowedValues borrowed;
  // Copied before the loop, since the first replacement already changes the URL.
  const std::string written_url = spec.url;
  for (const auto& [placeholder, value] : replacements) {
    if (!replace_placeholder(spec.url, placeholder, value.view())) continue;
    // Only values that went into the URL are judged, so a multi-line secret can still be used in a
    // body. The URL has already been changed by then, so the spec must not be used after this
    // error.
    if (holds_line_break_or_nul(value.view())) {
      return err(VavizError::http("the value substituted for " + placeholder +
                                  " in the URL holds a line break or a NUL byte"));
    }
    borrowed.written_url = written_url;
  }
  // Headers first: the Content-Type the request sends decides how the body's values are written.
  for (std::size_t i = 0; i < spec.headers.size(); ++i) {
    auto& [name, value] = spec.headers[i];
    const std::string written_name = name;
    // Two separate statements, because joining the calls with || would skip the value once the
    // name had received something.
    const bool in_name = substitute(replacements, name);
    const bool in_value = substitute(replacements, value);
    // Keyed by position, since the name may have changed and several headers may share one.
    if (in_name || in_value) borrowed.header_names.emplace(i, written_name);
  }
  // Only a body declared as a form gets encoded values. With the value "a&b", the body "k={{x}}"
  // becomes "k=a%26b" in a form and "k=a&b" in anything else.
  if (spec.body && substitute(replacements, *spec.body, declares_form_body(spec.headers))) borrowed.in_body = true;
  if (spec.multipart) {
    for (FormPart& part : *spec.multipart) {
      // Each part is a field of its own, so its value goes in as it is, without percent-encoding.
      if (part.value && substitute(replacements, *part.value)) borrowed.in_body = true;
    }
  }
  // Moved last, because the URL, header and body steps above all read the replacements.
  borrowed.values = std::move(replacements);
  return borrowed;
}

std::uint64_t unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping round to a huge number.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::optional<std::string> first_header(const HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (unicode::iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Kept beyond the first exchange, since the credentials are used only once a challenge has come.
struct DigestCredentials {
  std::string username;
  SecretString password;
};

}  // namespace

TimeBudget TimeBudget::from_issue(std::optional<std::uint64_t> limit_ms) {
  // Zero means the same as no limit: the budget then has no deadline.
  if (!limit_ms || *limit_ms == 0) return {};
  // Without this cap a huge limit would overflow when added to a time point. A hundred years are
  // about 3.15e18 ns, which still fits a signed 64-bit count of nanoseconds.
  constexpr auto kLongest = std::chrono::hours(24 * 365 * 100);  // beyond it, no limit the clock can hold
  const auto limit = std::chrono::milliseconds(
      std::min<std::uint64_t>(*limit_ms, std::chrono::duration_cast<std::chrono::milliseconds>(kLongest).count()));
  return {runtime::issued_at() + limit};
}

bool TimeBudget::spent() const { return deadline && std::chrono::steady_clock::now() >= *deadline; }

bool TimeBudget::cut_off() const {
  constexpr auto kClockSlack = std::chrono::milliseconds(100);
  // With a limit of 1000 ms, a call that fails after 950 ms counts as ended by the limit, one that
  // fails after 800 ms does not.
  return deadline && std::chrono::steady_clock::now() + kClockSlack >= *deadline;
}

std::uint64_t TimeBudget::left_ms() const {
  if (!deadline) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  // Never 0 under a deadline, because a time-out of 0 stands for no limit. The 0 returned above
  // has just that meaning.
  return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 1;
}

VResult<SecretString> Borrower::operator()(std::string_view credential_id, std::string_view field,
                                           std::string_view action, std::string_view target) const {
  VResult<SecretString> value = broker::resolve(base, token, credential_id, field, broker::purpose(action, target));
  // Only a failure is reworded. A value that arrives after the deadline is still returned, and
  // send() checks the budget once more before the exchange.
  if (!value && budget != nullptr && budget->cut_off()) return err(VavizError::http(timed_out));
  return value;
}

WipeValues::~WipeValues() {
  // Wipes the values and leaves the names. The pairs are held by reference, so they must outlive
  // this guard.
  for (auto& pair : pairs) OPENSSL_cleanse(pair.second.data(), pair.second.size());
}

const oauth::DialGuard& token_guard() {
  // Built once and kept until the program exits, so a pointer to it stays valid for any call. The
  // first function judges a URL, the second an address; no text means there is no objection.
  static const oauth::DialGuard guard{
      [](std::string_view url) -> std::optional<std::string> {
        if (auto host = http_engine::private_target(url)) return http_engine::guard_message(*host);
        return std::nullopt;
      },
      [](const std::string& address, const std::string& url) -> std::optional<std::string> {
        if (!http_engine::is_private_address(address)) return std::nullopt;
        // The message names the host of the URL, and the bare address only when no host can be
        // read from it.
        return http_engine::guard_message(http_engine::host_of(url).value_or(address));
      }};
  return guard;
}

std::string apply_placeholders(const Replacements& replacements, std::string text) {
  // The values go in as they are, without form encoding, and whether anything was replaced is not
  // reported.
  substitute(replacements, text);
  return text;
}

namespace {

// The time-out that bounds the whole send, when one does (a per-read time-out does not).
std::optional<std::uint64_t> total_limit_ms(const RequestSpec& spec) {
  // A stream whose time-out was inherited has no total limit, while one with a time-out of its own
  // is bounded like any other request.
  if (!spec.timeout_ms || *spec.timeout_ms == 0 || (spec.stream && spec.timeout_inherited)) return std::nullopt;
  return spec.timeout_ms;
}

}  // namespace

CommandLimit send_limit(const RequestSpec& spec) {
  // The text is made now, from the time-out as the request gave it, because send() later
  // overwrites spec.timeout_ms with what is left.
  return {TimeBudget::from_issue(total_limit_ms(spec)),
          spec.timeout_ms ? "operation timed out after " + std::to_string(*spec.timeout_ms) + " ms" : std::string()};
}

VResult<HttpResponse> send(RequestSpec spec, std::string_view base, const auth::Session& session, AppHandle app) {
  const CommandLimit limit = send_limit(spec);
  const TimeBudget& budget = limit.budget;
  const std::string& timed_out = limit.timed_out;
  const auth::DeadlineScope within(budget.deadline);
  const Borrower borrow{base, session.token, &budget, timed_out};
  // A copy, since substitution and append_query_key rewrite spec.url below.
  const std::string target = spec.url;  // every purpose names the URL as the page sent it
  ExecuteExtras extras;
  extras.app = std::move(app);
  std::vector<std::string> unhidden;  // the borrows too short or common to hide in the answer
  // Declared after `extras`, so it is destroyed first and wipes the header values while they still
  // exist.
  const WipeValues wipe{extras.extra_headers};

  if (!spec.secret_vars.empty()) {
    Replacements replacements;
    for (const SecretVar& var : spec.secret_vars) {
      VResult<SecretString> value = borrow(var.credential_id, var.field, "vaviz environment variable", target);
      if (!value) return err(std::move(value).error());  // the values so far are wiped with `replacements`
      // A variable named "key" replaces "{{key}}", braces included.
      replacements.emplace_back("{{" + var.name + "}}", std::move(value).value());
    }
    for (const auto& [placeholder, value] : replacements) {
      // Notes the placeholder and not the value, so the list carries no secret. This has to happen
      // before the replacements are moved away below.
      if (!extras.released.add(value.view())) unhidden.push_back(placeholder);
    }
    auto borrowed = substitute_secret_vars(spec, std::move(replacements));
    if (!borrowed) return err(std::move(borrowed).error());
    extras.borrowed = std::move(borrowed).value();
  }

  std::optional<DigestCredentials> digest_credentials;
  // At most one source applies, in the order oauth2, authcode, auth; a later one is ignored when
  // an earlier one is set.
  if (spec.oauth2) {
    auto token = oauth::ensure_token(base, session.user_id, borrow.token, *spec.oauth2,
                                     spec.guard_private_hosts ? &token_guard() : nullptr);
    // An error that comes as the budget runs out is reported as the time-out, as Borrower does for
    // its borrows.
    if (!token) return err(budget.cut_off() ? VavizError::http(timed_out) : std::move(token).error());
    if (!extras.released.add(token->first.view())) unhidden.emplace_back("token");
    extras.extra_headers.emplace_back("Authorization", "Bearer " + std::string(token->first.view()));
  } else if (spec.authcode) {
    auto token = oauth::cached_authcode_token(base, session.user_id, *spec.authcode);
    if (!token) return err(VavizError::oauth2("not authorized yet \u2014 click Authorize on this request"));
    if (!extras.released.add(token->first.view())) unhidden.emplace_back("token");
    extras.extra_headers.emplace_back("Authorization", "Bearer " + std::string(token->first.view()));
  } else if (spec.auth) {
    const AuthSpec& auth = *spec.auth;
    VResult<SecretString> secret = borrow(auth.credential_id, auth.field, "vaviz request send", target);
    if (!secret) return err(std::move(secret).error());
    if (!extras.released.add(secret->view())) unhidden.emplace_back("credential");
    if (auth.scheme == "digest") {
      // Nothing is added to the first request: the Digest answer can be computed only from the
      // challenge in a 401.
      digest_credentials = DigestCredentials{auth.username.value_or(""), std::move(secret).value()};
    } else if (auth.scheme == "apikey" && auth.location == "query") {
      // Runs after substitution, so the key itself is never searched for placeholders.
      append_query_key(spec.url, auth.header_name.value_or("api_key"), secret->view());
    } else if (auth.scheme == "aws-sigv4") {
      sigv4::Headers to_sign;
      for (const auto& [name, value] : spec.headers) {
        if (unicode::iequals(name, "content-type")) {
          to_sign.emplace_back("content-type", value);
          break;
        }
      }
      // Signs the method, URL and body as they stand after substitution. Nothing below may change
      // them, or the signature would no longer match what is sent.
      const sigv4::Headers signed_headers = sigv4::sign({auth.access_key_id.value_or(""), secret->view(),
                                                         auth.region.value_or("us-east-1"),
                                                         auth.service.value_or("execute-api"), spec.method, spec.url,
                                                         to_sign, spec.body.value_or(""),
                                                         sigv4::amz_date_from_unix(unix_seconds())});
      for (const auto& header : signed_headers) extras.extra_headers.push_back(header);
    } else {
      extras.extra_headers.push_back(build_auth_header(auth, secret->view()));
    }
  }

  if (spec.mtls) {
    VResult<SecretString> certificate =
        borrow(spec.mtls->credential_id, "certificate", "vaviz mTLS client certificate", target);
    if (!certificate) return err(std::move(certificate).error());
    VResult<SecretString> key = borrow(spec.mtls->credential_id, "private_key", "vaviz mTLS client key", target);
    if (!key) return err(std::move(key).error());
    extras.released.add(unicode::trim(certificate->view()));
    extras.released.add(unicode::trim(key->view()));
    // Key first, then certificate. Both are trimmed and end in exactly one line feed, so the
    // second block starts on its own line whatever blanks were stored around them.
    extras.identity_pem = SecretString(std::string(unicode::trim(key->view())) + "\n" +
                                       std::string(unicode::trim(certificate->view())) + "\n");
  }

  if (spec.proxy && spec.proxy->credential_id) {
    VResult<SecretString> password = borrow(*spec.proxy->credential_id, spec.proxy->field.value_or("password"),
                                            "vaviz egress proxy", spec.proxy->url.value_or(""));
    if (!password) return err(std::move(password).error());
    const bool kept = spec.proxy->username ? extras.released.add_basic(*spec.proxy->username, password->view())
                                           : extras.released.add(password->view());
    if (!kept) unhidden.emplace_back("proxy password");
    extras.proxy_password = std::move(password).value();
  }

  if (budget.deadline) {
    // Catches borrows that succeeded but used up the time, so that no exchange is begun.
    if (budget.spent()) return err(VavizError::http(timed_out));
    // With a limit of 5000 ms and 1200 ms gone since the command was issued, the exchange gets
    // 3800 ms. Without a deadline the spec keeps its own time-out.
    spec.timeout_ms = budget.left_ms();  // what the borrowing left of the time-out
  }
  // A Digest send may stream two answers under one stream id: the page could
  // not tell which events a body begins with, so each answer holds its body whole.
  if (digest_credentials) spec.body_after_stream = false;
  const auto told = [&unhidden](VResult<HttpResponse> answer) {
    if (answer) answer->unhidden_values = unhidden;
    return answer;
  };
  // Neither argument is moved, because a Digest send needs both again for its second run.
  VResult<HttpResponse> first = told(http_engine::execute(spec, extras));
  if (!digest_credentials || !first || first->status != 401) return first;
  const std::optional<std::string> header = first_header(*first, "www-authenticate");
  // A 401 without a challenge that can be read is itself the answer, handed back as it came.
  if (!header) return first;
  const std::optional<digest::Challenge> challenge = digest::parse_challenge(*header);
  if (!challenge) return first;
  // The method and request target must be those of the request that follows, since the Digest
  // response is computed over them. random_hex(8) gives 16 fresh digits.
  auto value = digest::authorization(*challenge, digest_credentials->username, digest_credentials->password.view(),
                                     spec.method, request_uri(spec.url), random_hex(8));
  if (!value) return err(std::move(value).error());
  extras.extra_headers.emplace_back("Authorization", std::move(value).value());
  // There is one retry only: a second 401 goes back to the caller.
  return told(http_engine::execute(spec, extras));
}

}  // namespace qm_vaviz::srl
