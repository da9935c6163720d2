/*
 * Keeps cookies in named jars, picks those that go with a request and stores the jars in a sealed
 * file. ingest parses Set-Cookie values, updates a jar under lock_, then passes a numbered copy to
 * save, which writes under save_lock_. header_for selects from the same jars by expiry, scheme,
 * domain and path. The file is loaded once, on first use. set_path has to come before the first
 * call of jars(), which reads the path a single time; without a path the cookies live in memory
 * only.
 */
#include "http/cookies.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/files.hpp"
#include "platform/unicode.hpp"
#include "core/at_rest.hpp"

namespace qm_vaviz {

namespace codec {
RecordSpec<cookies::Cookie> record_table(Tag<cookies::Cookie>) {
  using C = cookies::Cookie;
  // A cookie without an expiry is written as null, and reading null leaves the field unset. A
  // number may arrive as signed or unsigned; an unsigned one is accepted only up to the signed
  // 64-bit maximum, so the cast cannot change its value.
  Field<C> expires{"expires", false,
                   [](const Node& n, C& c) -> Result<Unit, ReadError> {
                     if (n.kind == Node::Kind::Null) return Unit{};
                     if (n.kind == Node::Kind::Int) {
                       c.expires = n.integer;
                       return Unit{};
                     }
                     if (n.kind == Node::Kind::Uint && n.unsigned_integer <= std::numeric_limits<std::int64_t>::max()) {
                       c.expires = static_cast<std::int64_t>(n.unsigned_integer);
                       return Unit{};
                     }
                     return err(invalid_type(n, "i64"));
                   },
                   [](const C& c, Writer& out) {
                     if (c.expires) {
                       out.comma_if_needed();
                       out.raw(std::to_string(*c.expires));
                     } else {
                       out.null();
                     }
                   },
                   nullptr};
  return {"Cookie",
          {field::string("name", &C::name), field::string("value", &C::value),
           field::string("domain", &C::domain), field::string("path", &C::path),
           field::flag("secure", &C::secure, true), field::flag("host_only", &C::host_only, true), expires}};
}
}  // namespace codec

namespace cookies {
namespace {

std::mutex path_lock;
std::optional<std::filesystem::path> cookie_path;

constexpr std::size_t kNonceSize = 12;

std::int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();

// A sum can overflow only when both operands have the same sign, so the sign of b tells which end
// was passed. A huge Max-Age thus becomes the latest time instead of wrapping into the past.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kLatest : kEarliest;
  return out;
}

// Date arithmetic is done in 128 bits, where no 64-bit input can overflow it,
// and brought back into 64 bits at the end.
using Wide = __int128;

std::int64_t saturate(Wide value) {
  if (value > kLatest) return kLatest;
  if (value < kEarliest) return kEarliest;
  return static_cast<std::int64_t>(value);
}

// An optional sign and one or more digits, nothing else, within 64 bits.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
    // Negative numbers are built downwards ("-12" goes 0, -1, -12), so the lowest 64-bit value
    // parses although its positive counterpart would not fit.
    if (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value)) {
      return std::nullopt;
    }
  }
  return value;
}

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar, exact.
Wide wide_days_from_civil(Wide y, Wide m, Wide d) {
  // The year is counted from March, which puts a leap day at its very end; January and February
  // belong to the year before. For 1970-01-01, year is 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 4 * 146097 + 135080 - 719468 is 0.
  const Wide year = m <= 2 ? y - 1 : y;
  // Division truncates towards zero, so negative years are shifted to round down: year -1 gives
  // era -1 and yoe 399, which keeps yoe within 0 to 399.
  const Wide era = (year >= 0 ? year : year - 399) / 400;
  const Wide yoe = year - era * 400;
  // With n months since March, (153 * n + 2) / 5 is the number of days before that month: 0 for
  // March, 31 for April, 61 for May.
  const Wide doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// A cookie path /app covers /app and /app/x but not /apple. The last index is in range: request
// starts with cookie and differs from it, so it is longer.
bool path_matches(std::string_view request, std::string_view cookie) {
  if (request == cookie) return true;
  if (request.substr(0, cookie.size()) != cookie) return false;
  return (!cookie.empty() && cookie.back() == '/') || request[cookie.size()] == '/';
}

// The domain shop.example covers a.shop.example but not myshop.example, since a dot must stand
// before the suffix. A host-only cookie goes back to its exact host alone.
bool domain_matches(const Cookie& c, std::string_view host) {
  if (host == c.domain) return true;
  if (c.host_only) return false;
  return host.size() > c.domain.size() && host.substr(host.size() - c.domain.size()) == c.domain &&
         host[host.size() - c.domain.size() - 1] == '.';
}

// Keeps what stands before the last slash: /a/b gives /a, while /a gives the root.
std::string default_path(std::string_view request_path) {
  const std::size_t slash = request_path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(request_path.substr(0, slash));
}

std::string write_jars(const Jars& all) {
  codec::Writer out;
  out.begin_object();
  for (const auto& [name, list] : all) {
    out.key(name);
    out.begin_array();
    for (const Cookie& c : list) codec::write_into(c, out);
    out.end_array();
  }
  out.end_object();
  return out.take();
}

// One malformed jar fails the whole text, so load_from reports the file as unreadable instead of
// keeping a part that the next save would make permanent.
std::optional<Jars> read_jars(std::string_view text) {
  auto node = codec::parse_text(text);
  if (!node || node->kind != codec::Node::Kind::Object) return std::nullopt;
  Jars all;
  for (const auto& [name, value] : node->members) {
    auto list = codec::kind::list<Cookie>(value, codec::read_node<Cookie>);
    if (!list) return std::nullopt;
    for (Cookie& c : list.value()) {
      if (c.path.empty()) c.path = "/";  // a path covers at least the root
    }
    all[name] = std::move(list).value();
  }
  return all;
}

// The jars in the file (none when it does not exist), or why the file cannot be used.
Result<Jars, std::string> load_from(const std::filesystem::path& file) {
  auto bytes = files::read_if_exists(file);
  if (!bytes) return err(std::move(bytes).error());
  if (!bytes->has_value()) return Jars{};
  // An empty file ends here too: a file that exists but is too short is an error, while a missing
  // one just means no cookies yet.
  if ((*bytes)->size() < kNonceSize) return err(std::string("too short to be sealed"));
  // Reading never creates the key: a file sealed under a key we lack is unreadable.
  auto plain = store::unseal(**bytes);
  if (!plain) return err(plain.error().display());
  auto all = read_jars(plain->view());
  if (!all) return err(std::string("not a set of cookie jars"));
  return std::move(all).value();
}

// Keeps the file's bytes under a sibling name that is not taken yet
// (<name>.unreadable, then <name>.unreadable-2, ...), as a second hard link,
// so that the next write replaces only the original name. False when no
// such name could be made.
bool keep_aside(const std::filesystem::path& file) {
  constexpr int kAttempts = 100;
  for (int n = 1; n <= kAttempts; ++n) {
    std::filesystem::path aside = file;
    aside += n == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(n);
    // link() fails with EEXIST instead of replacing, so a copy kept earlier is not overwritten and
    // the loop tries the next number.
    if (::link(file.c_str(), aside.c_str()) == 0) {
      std::fprintf(stderr, "qm-vaviz: kept the unreadable cookie file as %s\n", aside.c_str());
      return true;
    }
    if (errno == ENOENT) return true;  // nothing left to keep
    if (errno != EEXIST) break;
  }
  std::fprintf(stderr, "qm-vaviz: could not keep the unreadable cookie file %s aside (%s); cookies are not saved\n",
               file.c_str(), std::strerror(errno));
  return false;
}

// What one Set-Cookie value says before it is tied to a host. Max-Age and Expires are kept apart
// because ingest lets Max-Age win, whichever comes first in the text.
struct ParsedCookie {
  std::string name;
  std::string value;
  std::optional<std::string> path;
  std::optional<std::string> domain;
  std::optional<std::int64_t> max_age;
  std::optional<std::int64_t> expiry;
  bool secure = false;
};

// Splits the pair at its first '=' only: "sid=a=b; Path=/app" gives the name sid, the value a=b
// and the path /app. Without a '=' or a name there is no cookie. Unknown attributes are skipped.
std::optional<ParsedCookie> parse_set_cookie(std::string_view text) {
  const std::size_t semi = text.find(';');
  const std::string_view pair = unicode::trim(text.substr(0, semi));
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  ParsedCookie parsed;
  parsed.name = std::string(unicode::trim(pair.substr(0, eq)));
  if (parsed.name.empty()) return std::nullopt;
  parsed.value = std::string(unicode::trim(pair.substr(eq + 1)));
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
  while (semi != std::string_view::npos) {
    const std::size_t next = rest.find(';');
    const std::string_view piece = unicode::trim(rest.substr(0, next));
    const std::size_t peq = piece.find('=');
    const std::string key = unicode::ascii_lower(unicode::trim(piece.substr(0, peq)));
    const std::string_view arg = peq == std::string_view::npos ? std::string_view() : unicode::trim(piece.substr(peq + 1));
    if (key == "path") {
      if (!arg.empty() && arg[0] == '/') parsed.path = std::string(arg);
    } else if (key == "max-age") {
      parsed.max_age = parse_i64(arg);
    } else if (key == "expires") {
      parsed.expiry = parse_expires(arg);
    } else if (key == "domain") {
      std::string_view d = arg;
      while (!d.empty() && d.front() == '.') d.remove_prefix(1);
      if (!d.empty()) parsed.domain = unicode::ascii_lower(d);
    } else if (key == "secure") {
      parsed.secure = true;
    }
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return parsed;
}

}  // namespace

bool set_path(std::filesystem::path value) {
  std::lock_guard guard(path_lock);
  if (cookie_path) return false;
  cookie_path = std::move(value);
  return true;
}

std::optional<std::filesystem::path> path() {
  std::lock_guard guard(path_lock);
  return cookie_path;
}

std::optional<UrlParts> parse_url(std::string_view url) {
  UrlParts parts;
  parts.secure = url.substr(0, 8) == "https://";
  std::string_view rest = url;
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest = rest.substr(scheme + 3);
    rest = rest.substr(0, rest.find("://"));
  }
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  const std::string_view tail = end == std::string_view::npos ? std::string_view("/") : rest.substr(end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  // An IPv6 address has colons of its own, so it is taken from between its brackets instead of
  // being cut at the first colon.
  if (!authority.empty() && authority[0] == '[') {
    host = authority.substr(1, authority.find(']') - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  host = unicode::trim(host);
  if (host.empty()) return std::nullopt;
  parts.host = unicode::ascii_lower(host);
  const std::string_view path = tail.substr(0, tail.find_first_of("?#"));
  parts.path = path.empty() ? "/" : std::string(path);
  return parts;
}

std::int64_t days_from_civil(std::int64_t y, std::uint64_t m, std::uint64_t d) {
  return saturate(wide_days_from_civil(y, m, d));
}

// Expects day, month name, year and time in this order, taken as UTC; words after the time are
// ignored. "Wed, 21 Oct 2015 07:28:00 GMT" loses its weekday and gives 16729 days, and 16729 *
// 86400 + 7 * 3600 + 28 * 60 + 0 is 1445412480.
std::optional<std::int64_t> parse_expires(std::string_view text) {
  if (const std::size_t comma = text.find(','); comma != std::string_view::npos) {
    text = unicode::trim(text.substr(comma + 1));
  }
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && unicode::is_white_space(static_cast<unsigned char>(text[at]))) ++at;
    const std::size_t start = at;
    while (at < text.size() && !unicode::is_white_space(static_cast<unsigned char>(text[at]))) ++at;
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  if (words.size() < 4) return std::nullopt;
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto day = parse_i64(words[0]);
  const auto* month = std::find(std::begin(months), std::end(months), words[1]);
  const auto year = parse_i64(words[2]);
  if (!day || month == std::end(months) || !year) return std::nullopt;
  std::vector<std::int64_t> clock;
  std::string_view time = words[3];
  for (;;) {
    const std::size_t colon = time.find(':');
    const auto part = parse_i64(time.substr(0, colon));
    if (!part) break;
    clock.push_back(*part);
    if (colon == std::string_view::npos) break;
    time.remove_prefix(colon + 1);
  }
  // The loop above stops at the first part that is not a number, so "07:28" leaves two parts and
  // yields no time.
  if (clock.size() < 3) return std::nullopt;
  const Wide month_number = month - std::begin(months) + 1;
  // The day is used as written; no range is checked.
  const Wide days = wide_days_from_civil(*year, month_number, *day);
  return saturate(days * 86400 + Wide{clock[0]} * 3600 + Wide{clock[1]} * 60 + clock[2]);
}

CookieStore::CookieStore(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

// The caller holds lock_. loaded_ is set before the attempt, so a failed load is not repeated: the
// jars start empty, and unreadable_file_ makes save keep the old bytes first.
void CookieStore::ensure_loaded() {
  if (loaded_) return;
  loaded_ = true;
  if (!file_) return;
  auto loaded = load_from(*file_);
  if (loaded) {
    jars_ = std::move(loaded).value();
    return;
  }
  std::fprintf(stderr, "qm-vaviz: the cookie file %s cannot be read (%s); the jars start empty\n", file_->c_str(),
               loaded.error().c_str());
  unreadable_file_ = true;
}

std::optional<std::string> CookieStore::header_for(std::string_view jar, std::string_view url) {
  const std::optional<UrlParts> parts = parse_url(url);
  if (!parts) return std::nullopt;
  const std::int64_t now = now_seconds();
  std::vector<const Cookie*> chosen;
  std::lock_guard guard(lock_);
  ensure_loaded();
  auto it = jars_.find(std::string(jar));
  if (it == jars_.end()) return std::nullopt;
  for (const Cookie& c : it->second) {
    // An expiry equal to the current second already counts as past, as in the `lives` test of
    // ingest.
    if (c.expires && *c.expires <= now) continue;
    if (c.secure && !parts->secure) continue;
    if (!domain_matches(c, parts->host) || !path_matches(parts->path, c.path)) continue;
    // These pointers lead into jars_, so lock_ has to stay held until the header text is built.
    chosen.push_back(&c);
  }
  if (chosen.empty()) return std::nullopt;
  // Longer paths come first. The sort must be stable, or cookies with paths of equal length would
  // lose their creation order.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Cookie* a, const Cookie* b) { return a->path.size() > b->path.size(); });
  std::string header;
  for (const Cookie* c : chosen) {
    if (!header.empty()) header += "; ";
    header += c->name + "=" + c->value;
  }
  return header;
}

VResult<Unit> CookieStore::ingest(std::string_view jar, std::string_view url, const std::vector<std::string>& values) {
  const std::optional<UrlParts> parts = parse_url(url);
  if (!parts) return Unit{};
  const std::int64_t now = now_seconds();
  Jars copy;
  std::uint64_t sequence = 0;
  {
    std::lock_guard guard(lock_);
    ensure_loaded();
    std::vector<Cookie>& list = jars_[std::string(jar)];
    for (const std::string& text : values) {
      std::optional<ParsedCookie> parsed = parse_set_cookie(text);
      if (!parsed) continue;
      std::optional<std::int64_t> expiry = parsed->expiry;
      if (parsed->max_age) expiry = saturating_add(now_seconds(), *parsed->max_age);
      Cookie cookie{parsed->name, parsed->value, parts->host, parsed->path.value_or(default_path(parts->path)),
                    parsed->secure, true, expiry};
      if (parsed->domain) {
        const std::string& d = *parsed->domain;
        // A response may name its own host or a parent of it: from a.shop.example,
        // Domain=shop.example is accepted, while Domain=b.shop.example drops the whole cookie.
        const bool covers = parts->host == d || (parts->host.size() > d.size() &&
                                                 parts->host.substr(parts->host.size() - d.size()) == d &&
                                                 parts->host[parts->host.size() - d.size() - 1] == '.');
        if (!covers) continue;
        cookie.domain = d;
        cookie.host_only = false;
      }
      // A cookie that replaces its namesake takes its place, so it keeps the
      // creation time of the one it replaces (RFC 6265 5.3 step 11.3): the
      // list stays in creation order, the order the Cookie header follows
      // among paths of equal length.
      const auto same = std::find_if(list.begin(), list.end(), [&](const Cookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
      });
      // An expiry in the past is how a server deletes a cookie: the namesake is erased, and
      // without one nothing is stored.
      const bool lives = !cookie.expires || now < *cookie.expires;
      if (same == list.end()) {
        if (lives) list.push_back(std::move(cookie));
      } else if (lives) {
        *same = std::move(cookie);
      } else {
        list.erase(same);
      }
    }
    // Copy and number are taken under the same lock, so a higher number means a later state. The
    // write follows after lock_ is released, so header_for does not wait for the disk.
    copy = jars_;
    sequence = ++copies_taken_;
  }
  save(std::move(copy), sequence);
  return Unit{};
}

void CookieStore::save(Jars copy, std::uint64_t sequence) {
  if (!file_) return;
  // Copies are numbered as they are taken; one taken earlier is never written
  // after one taken later.
  std::lock_guard guard(save_lock_);
  // If copy 5 was written while copy 4 waited for the lock, copy 4 is dropped here; copy 5 was
  // taken later and already reflects its changes.
  if (sequence <= copies_written_) return;
  const std::string text = write_jars(copy);
  auto key = store::store_key();
  if (!key) return;
  auto sealed = store::encrypt_with(key.value(), text);
  if (!sealed) return;
  // An unreadable file is never written over before its bytes are kept.
  if (unreadable_file_) {
    // When the old bytes cannot be kept, nothing is written and the flag stays set, so the next
    // save tries again.
    if (!keep_aside(*file_)) return;
    unreadable_file_ = false;
  }
  (void)files::create_dirs(file_->parent_path(), 0700);
  // The number advances only after a successful write. If copy 5 fails, a waiting copy 4 may still
  // be written, as it is newer than what the file holds.
  if (files::write_atomic(*file_, sealed.value(), 0600)) copies_written_ = sequence;
}

Jars CookieStore::snapshot() {
  std::lock_guard guard(lock_);
  ensure_loaded();
  return jars_;
}

// Built on first use and never destroyed, so code that runs during process exit can still use it.
CookieStore& jars() {
  static CookieStore* instance = new CookieStore(path());
  return *instance;
}

std::optional<std::string> header_for(std::string_view jar, std::string_view url) { return jars().header_for(jar, url); }

VResult<Unit> ingest(std::string_view jar, std::string_view url, const std::vector<std::string>& values) {
  return jars().ingest(jar, url, values);
}

}  // namespace cookies
}  // namespace qm_vaviz
