// The update check against an HTTPS feed served with a test certificate authority.

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "test_ca.hpp"
#include "update/updater.hpp"

using namespace qm_vaviz;

namespace {

// Serves update manifests over HTTPS on a local port and checks how the updater reads them,
// compares versions and formats dates. A test sets manifest and status, then calls the updater
// with the feed's URL and an access value naming the test authority's certificate. The server
// thread reads those two fields without a lock, so they may change only between requests. Two
// further paths stall on purpose to provoke timeouts. The later tests need no server and call the
// version and date functions directly.
struct Feed {
  fixtures::TestCa ca;
  // Initialised from ca, so it must stay declared after it: members are built in declaration
  // order.
  httplib::SSLServer server{ca.server_cert().c_str(), ca.server_key().c_str()};
  int port = 0;
  std::thread thread;
  std::string manifest = "{}";
  int status = 200;

  Feed() {
    server.Get("/updates/vaviz/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(manifest, "application/json");
    });
    // Sends nothing for 1500 ms, so a client with a shorter timeout gives up before it has seen
    // any response header.
    server.Get("/stall-head/latest.json", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("{}", "application/json");
    });
    server.Get("/stall-body/latest.json", [](const httplib::Request&, httplib::Response& res) {
      // The provider is called repeatedly. At offset 0 it sends the 11 bytes of {"version": at
      // once, so the headers and the start of the body arrive; the next call then sleeps, and the
      // client times out in the middle of the body.
      res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("{\"version\":", 11);
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        sink.done();
        return true;
      });
    });
    // Binding happens here and not in the thread, so the port is known before any URL is built.
    // The listening call blocks and therefore gets its own thread; the loop after it waits until
    // the server runs, so that a first request finds it ready.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Feed() {
    // Stopping makes the listening call return, which lets join finish. Without the join,
    // destroying the still joinable thread would end the process.
    server.stop();
    thread.join();
  }
  std::string url(const std::string& path = "/updates/vaviz") const {
    return "https://127.0.0.1:" + std::to_string(port) + path + "/latest.json";
  }
  // The certificate path lets the client accept a server certificate that no public authority
  // signed. The stall tests pass a shorter timeout than the default.
  updater::FeedAccess access(long timeout_ms = 15000) const { return {ca.ca_cert().string(), timeout_ms}; }
};

// Turns success and failure into one string, so a table can hold either; the ERR prefix keeps an
// error from matching a manifest.
std::string read(const Feed& feed, const std::string& url, long timeout_ms = 15000) {
  auto manifest = updater::read_manifest(url, feed.access(timeout_ms));
  return manifest ? codec::write(manifest.value()) : "ERR " + manifest.error().display();
}

}  // namespace

TEST(UpdateFeed, ManifestReadingAndItsSentences) {
  Feed feed;
  ASSERT_TRUE(feed.ca.made);
  const std::string url = feed.url();
  // Absent fields come back as null, and feed is always the URL that was asked, even when the
  // manifest brings its own. In the last case {"version": takes 11 columns, so the wrong-typed 2
  // is reported at column 12.
  const std::pair<const char*, std::string> manifests[] = {
      {R"({"updater":"none","version":"2.0.0"})",
       R"({"updater":"none","version":"2.0.0","updaterNote":null,"feed":")" + url + "\"}"},
      {"{}", R"({"updater":null,"version":null,"updaterNote":null,"feed":")" + url + "\"}"},
      {R"({"version":"2.0.0","platforms":{},"feed":"ignored"})",
       R"({"updater":null,"version":"2.0.0","updaterNote":null,"feed":")" + url + "\"}"},
      {R"({"version":2})", "ERR The update feed at " + url +
                               " did not return a readable manifest: invalid type: integer `2`, expected a string at "
                               "line 1 column 12"},
  };
  for (const auto& [body, expected] : manifests) {
    feed.manifest = body;
    EXPECT_EQ(read(feed, url), expected) << body;
  }
  // The body is still the unreadable manifest from the last table row, so this also shows that the
  // status is judged before the body is parsed.
  feed.status = 500;
  EXPECT_EQ(read(feed, url), "ERR The update feed at " + url + " returned 500 Internal Server Error, not 200.");
  // Unlike the 500, a 204 is not reported by its status; the empty body then fails as a manifest.
  // Only the start of the message is compared, leaving the parser's own wording open.
  feed.status = 204;
  feed.manifest = "";
  EXPECT_EQ(read(feed, url).rfind("ERR The update feed at " + url + " did not return a readable manifest: ", 0), 0u);

  // 400 ms is well below the 1500 ms stall. The two paths must give different sentences: "reach"
  // when no header came, "read" when the body broke off.
  EXPECT_EQ(read(feed, feed.url("/stall-head"), 400).rfind("ERR Could not reach the update feed at " + feed.url("/stall-head") + ": ", 0), 0u);
  EXPECT_EQ(read(feed, feed.url("/stall-body"), 400).rfind("ERR Could not read the update feed at " + feed.url("/stall-body") + ": ", 0), 0u);
}

TEST(UpdateFeed, CheckerComparesVersionsAndNeedsHttps) {
  Feed feed;
  ASSERT_TRUE(feed.ca.made);
  feed.manifest = R"({"version":"1.2.0","notes":"Faster sends.","pub_date":"2025-03-01T12:00:00Z",)"
                  R"("platforms":{"linux-x86_64":{"url":"https://dl.example/x","signature":"sig"}}})";
  // The release is newer, so its details are passed on and the date is rewritten, yet installable
  // stays false although the manifest has a URL and a signature.
  auto newer = updater::check(feed.url(), "1.1.6", feed.access());
  ASSERT_TRUE(newer.ok()) << newer.error().display();
  EXPECT_EQ(codec::write(newer.value()),
            R"({"available":true,"currentVersion":"1.1.6","version":"1.2.0","notes":"Faster sends.",)"
            R"("publishedAt":"2025-03-01 12:00:00.0 +00:00:00","installable":false,"feed":")" + feed.url() + "\"}");

  // The same version as the running one, with URL and signature at the top level instead of under
  // platforms. When nothing is newer, version, notes and date are null even though the manifest
  // names a version.
  feed.manifest = R"({"version":"1.1.6","url":"https://dl.example/x","signature":"sig"})";
  EXPECT_EQ(codec::write(updater::check(feed.url(), "1.1.6", feed.access()).value()),
            R"({"available":false,"currentVersion":"1.1.6","version":null,"notes":null,"publishedAt":null,)"
            R"("installable":false,"feed":")" + feed.url() + "\"}");

  // A date that does not parse is left out; a version that is not semantic is refused.
  feed.manifest = R"({"version":"1.2.0","pub_date":"abcd-ef-ghTij:kl:mnZ","url":"https://dl.example/x","signature":"s"})";
  auto undated = updater::check(feed.url(), "1.1.6", feed.access());
  ASSERT_TRUE(undated.ok()) << undated.error().display();
  EXPECT_TRUE(undated->available);
  EXPECT_EQ(undated->publishedAt, std::nullopt);
  // A leading zero, a leading space and a missing patch number. The message quotes the text
  // untouched, so the space stays visible in it.
  for (const char* version : {"01.2.4", " 1.2.4", "1.2"}) {
    feed.manifest = std::string(R"({"version":")") + version + R"(","url":"https://dl.example/x","signature":"s"})";
    auto refused = updater::check(feed.url(), "1.1.6", feed.access());
    ASSERT_FALSE(refused.ok()) << version;
    EXPECT_EQ(refused.error().display(),
              std::string("the release manifest is not valid: version \"") + version + "\" is not a semantic version");
  }

  // The version alone would count as newer, but without a URL and signature the check fails
  // instead of offering it.
  feed.manifest = R"({"version":"9.0.0"})";
  EXPECT_FALSE(updater::check(feed.url(), "1.1.6", feed.access()).ok());
  EXPECT_FALSE(updater::check("http://127.0.0.1:1/latest.json", "1.1.6", feed.access()).ok());
}

TEST(UpdateFeed, CompiledBaseAndFormats) {
  // Surrounding blanks and the line break are removed before /latest.json is added; a base that is
  // blank after that means there is no channel.
  EXPECT_EQ(updater::feed(" https://updates.example/vaviz \n").value(), "https://updates.example/vaviz/latest.json");
  EXPECT_EQ(updater::feed("  ").error().display(),
            "This build ships no update channel, so it cannot check for updates. Reinstall from the download page to "
            "move to a newer version.");
  // The hour loses its leading zero, the fraction its trailing zeros but keeps at least one digit,
  // and the offset gains seconds. So 09:05:07.250+02:00 becomes 9:05:07.25 +02:00:00; the time is
  // not converted to UTC.
  const std::pair<const char*, const char*> times[] = {
      {"2025-03-01T12:00:00Z", "2025-03-01 12:00:00.0 +00:00:00"},
      {"2025-03-01T09:05:07.250+02:00", "2025-03-01 9:05:07.25 +02:00:00"},
      {"2025-03-01T00:00:00.123456789-05:30", "2025-03-01 0:00:00.123456789 -05:30:00"},
  };
  for (const auto& [in, out] : times) EXPECT_EQ(updater::format_published(in).value_or("none"), out);
  EXPECT_TRUE(updater::is_newer("1.1.7", "1.1.6"));
  // Minor is compared before patch, so 1.2.0 wins although 60 is greater than 0.
  EXPECT_TRUE(updater::is_newer("1.2.0", "1.1.60"));
  EXPECT_FALSE(updater::is_newer("1.1.6", "1.1.6"));
  EXPECT_FALSE(updater::is_newer("1.1.6-beta", "1.1.6"));
}

TEST(UpdateFeed, PublishedDatesThatDoNotParseAreLeftOut) {
  // The first two rows are accepted: real leap days, one with a space for the T and a small z. The
  // rest each break one rule, such as 1900, which is divisible by 100 but not by 400 and so has no
  // 29 February. A fraction needs one to nine digits, and the zone may not be missing.
  const std::pair<const char*, const char*> times[] = {
      {"2024-02-29T12:00:00Z", "2024-02-29 12:00:00.0 +00:00:00"},
      {"2000-02-29 23:59:59z", "2000-02-29 23:59:59.0 +00:00:00"},
      {"abcd-ef-ghTij:kl:mnZ", "none"},
      {"2025-0a-01T12:00:00Z", "none"},
      {"+025-03-01T12:00:00Z", "none"},
      {"2025-03-01T12:00:00+0a:00", "none"},
      {"2025-00-01T12:00:00Z", "none"},
      {"2025-13-01T12:00:00Z", "none"},
      {"2025-04-31T12:00:00Z", "none"},
      {"2025-02-29T12:00:00Z", "none"},
      {"1900-02-29T12:00:00Z", "none"},
      {"2025-03-00T12:00:00Z", "none"},
      {"2025-03-01T24:00:00Z", "none"},
      {"2025-03-01T12:60:00Z", "none"},
      {"2025-03-01T12:00:60Z", "none"},
      {"2025-03-01T12:00:00+24:00", "none"},
      {"2025-03-01T12:00:00-05:60", "none"},
      {"2025-03-01T12:00:00.Z", "none"},
      {"2025-03-01T12:00:00.1234567890Z", "none"},
      {"2025-03-01T12:00:00", "none"},
      {"2025-03-01T12:00:00ZZ", "none"},
  };
  for (const auto& [in, out] : times) EXPECT_EQ(updater::format_published(in).value_or("none"), out) << in;
}

TEST(UpdateFeed, VersionsFollowSemanticVersioningPrecedence) {
  // Each is newer than every one before it.
  const char* ascending[] = {
      "0.0.0",          "1.0.0-0.3.7",   "1.0.0-alpha",    "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",     "1.0.0-beta.2",  "1.0.0-beta.11",  "1.0.0-rc.1",    "1.0.0-x.7.z.92",
      "1.0.0-x-y-z.--", "1.0.0",         "1.2.0-rc.9",     "1.2.0-rc.10",   "1.2.0-rc.10.1",
      "1.2.0",          "1.2.10",        "1.10.0",         "2.0.0",         "18446744073709551616.0.0",
  };
  // Compares each of the 20 versions with itself and with every later one, 190 pairs, so a break
  // in the ordering shows even between distant entries. Numeric parts compare as numbers, putting
  // beta.2 before beta.11, and the last major number is 2 to the power of 64, one more than an
  // unsigned 64-bit integer holds.
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    EXPECT_FALSE(updater::is_newer(ascending[i], ascending[i])) << ascending[i];
    for (std::size_t j = i + 1; j < std::size(ascending); ++j) {
      EXPECT_TRUE(updater::is_newer(ascending[j], ascending[i])) << ascending[j] << " > " << ascending[i];
      EXPECT_FALSE(updater::is_newer(ascending[i], ascending[j])) << ascending[i] << " < " << ascending[j];
    }
  }

  // Build metadata takes no part in precedence.
  const std::pair<const char*, const char*> equal[] = {
      {"1.0.0+build.5", "1.0.0"},
      {"1.0.0-rc.1+001", "1.0.0-rc.1+exp.sha.5114f85"},
      {"1.0.0+0001.007", "1.0.0+x-y"},
  };
  // Neither being newer is how equality shows, since is_newer is the only comparison used.
  for (const auto& [a, b] : equal) {
    EXPECT_FALSE(updater::is_newer(a, b)) << a << " vs " << b;
    EXPECT_FALSE(updater::is_newer(b, a)) << b << " vs " << a;
  }
  // The suffixes alone would sort the other way round, so the patch number must have decided.
  EXPECT_TRUE(updater::is_newer("1.0.1+a", "1.0.0+b"));

  // Not semantic versions: never newer, and nothing is newer than them.
  const char* invalid[] = {
      " 1.2.4",  "1.2.4 ",  "01.2.4",    "1.02.4",      "1.2.04",    "1.2",     "1.2.3.4",
      "v1.2.3",  "1.2.3-",  "1.2.3-01",  "1.2.3-rc..1", "1.2.3-rc.", "1.2.3+",  "1.2.3+a..b",
      "1.2.3+a+b", "1.2.3-\u00e9", "1.2.3-rc_1", "",       "-1.2.3",    "+1.2.3",  "1.-2.3",
  };
  // The two bounds enclose the near misses: if " 1.2.4" were trimmed and accepted, it would be
  // newer than 0.0.0 and older than 99.0.0, and both checks would fail.
  for (const char* text : invalid) {
    EXPECT_FALSE(updater::is_newer(text, "0.0.0")) << '"' << text << '"';
    EXPECT_FALSE(updater::is_newer("99.0.0", text)) << '"' << text << '"';
  }
}
