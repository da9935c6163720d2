// The vault, sync and team commands through the command table against the fake
// Quillmarn server and the real keyring: what reaches the server (method, raw
// target, bearer token, exact body), how every status is answered, and how
// strictly the replies are read.

#include <gtest/gtest.h>

#include "account_harness.hpp"
#include "sync/documents.hpp"
#include "sync/teams.hpp"
#include "vault/vaults.hpp"

using namespace qm_vaviz;
using fixtures::Scripted;

namespace {

// The refusal texts of push and share put this between the status and the quoted body. It stays
// when the body is empty, so such a message ends in a dash and a blank.
const std::string kDash = " \u2014 ";
// The answer when no session exists at all. A 401 from the server gives the same error code but
// another text, "your Plorvex session expired while ...", so the two cases can be told apart.
const std::string kSessionGone = "err session_expired: you are not signed in to Plorvex";

// One command that calls the server: its arguments (ids with a blank, a slash
// and a non-ASCII letter), the request it makes, and its texts.
struct ServerCall {
  std::string command;
  std::string args;
  std::string method;
  std::string target;  // raw, as the server receives it
  // Holds no query either: vaviz_sync_delete has "?kind=..." in its target but not here.
  std::string path;    // decoded: where a scripted answer is set
  std::string activity;
  std::string refused;  // the message for another status, before the status
  std::string closing;  // after the status: ")" or nothing
  bool quotes = false;  // the refusal ends with a dash and the body's start
  // False for the commands that succeed without looking at the reply: whatever a 2xx body holds,
  // they answer "ok null".
  bool reads_body = true;
};

// Built on the first call and shared by the tests that loop over it. The entries are positional,
// so one that stops at `closing` gets quotes = false and reads_body = true, and a delete has to
// spell out both flags. In the targets "a b/é" becomes "a%20b%2F%C3%A9": the blank is %20, the
// slash is %2F so that it cannot split the segment, and é is its two UTF-8 bytes.
const std::vector<ServerCall>& server_calls() {
  static const std::vector<ServerCall> calls = {
      {"vaviz_list_vaults", "{}", "GET", "/vault", "/vault", "listing your vaults", "vault list failed (", ")"},
      {"vaviz_list_borrowable", "{}", "GET", "/vault/borrowable", "/vault/borrowable", "listing borrowable credentials",
       "borrowable list failed (", ")"},
      {"vaviz_create_credential", R"({"vaultId":"v 2/é","name":"n","value":"s3cret"})", "POST",
       "/vault/v%202%2F%C3%A9/credentials", "/vault/v 2/é/credentials", "saving a credential",
       "credential create failed (", ")"},
      {"vaviz_sync_pull", "{}", "GET", "/vaviz/documents", "/vaviz/documents", "syncing from your vault",
       "sync pull returned ", ""},
      {"vaviz_sync_push", R"({"clientId":"a b/é","kind":"collection","name":"N","doc":{}})", "PUT",
       "/vaviz/documents/a%20b%2F%C3%A9", "/vaviz/documents/a b/é", "syncing to your vault", "sync push returned ", "",
       true},
      {"vaviz_sync_delete", R"({"clientId":"a b/é","kind":"env ironment"})", "DELETE",
       "/vaviz/documents/a%20b%2F%C3%A9?kind=env%20ironment", "/vaviz/documents/a b/é", "stopping a sync",
       "sync delete returned ", "", false, false},
      {"vaviz_teams", "{}", "GET", "/teams", "/teams", "listing your teams", "teams list returned ", ""},
      {"vaviz_grants", R"({"clientId":"a b/é"})", "GET", "/vaviz/documents/a%20b%2F%C3%A9/grants",
       "/vaviz/documents/a b/é/grants", "listing shares", "grants list returned ", ""},
      {"vaviz_share", R"({"clientId":"a b/é","teamId":"t 2/é","role":"VIEWER"})", "POST",
       "/vaviz/documents/a%20b%2F%C3%A9/grants", "/vaviz/documents/a b/é/grants", "sharing a collection",
       "share returned ", "", true},
      {"vaviz_unshare", R"({"clientId":"a b/é","teamId":"t 2/é"})", "DELETE",
       "/vaviz/documents/a%20b%2F%C3%A9/grants/t%202%2F%C3%A9", "/vaviz/documents/a b/é/grants/t 2/é",
       "revoking a share", "unshare returned ", "", false, false},
  };
  return calls;
}

// The harness with a session already open. The constructor uses EXPECT because ASSERT returns from
// its function, which a constructor does not allow; after a failed sign-in the test is marked as
// failed but still runs on.
struct SignedIn : AccountHarness {
  SignedIn() { EXPECT_EQ(sign_in().substr(0, 3), "ok "); }

  // The newest request the server has recorded. With none recorded it gives an empty record, so
  // the comparison in the test fails instead of back() being called on an empty vector.
  fixtures::Recorded last() {
    const std::vector<fixtures::Recorded> all = server.requests();
    return all.empty() ? fixtures::Recorded{} : all.back();
  }
  // The answer to `command` when the server answers `path` with `answer`.
  std::string scripted(const std::string& method, const std::string& path, Scripted answer, const std::string& command,
                       const std::string& args) {
    // The answer has to be in place before the command runs, since the request goes out inside
    // call().
    server.script(method, path, std::move(answer));
    return call(command, args);
  }
};

}  // namespace

TEST(VaultSyncCommands, EveryStatusOfEveryCall) {
  SignedIn h;
  const std::string step_up_body = R"({"error":"step_up_required","detail":"totp"})";
  for (const ServerCall& c : server_calls()) {
    // Puts the expected refusal together from the table's parts. Status 500 with body "boom" gives
    // "err http error: vault list failed (500 Internal Server Error)" for the vault list, and "err
    // http error: sync push returned 500 Internal Server Error", the dash and "boom" for a push.
    auto refused = [&](const std::string& status, const std::string& body) {
      return "err http error: " + c.refused + status + c.closing + (c.quotes ? kDash + body : "");
    };
    struct Case {
      int status;
      std::string body;
      std::string expected;
    };
    // The first two cases send the same body: with 401 the status alone decides and the session
    // counts as expired, with 403 the body asks for a second factor. That demand is recognised
    // only as the exact lower-case code in the `error` member of a top-level object. In capitals,
    // inside an array or with no body, a 403 is an ordinary refusal. 499 has no reason phrase,
    // which shows the text used for an unknown status.
    std::vector<Case> cases = {
        {401, step_up_body, "err session_expired: your Plorvex session expired while " + c.activity},
        {403, step_up_body, "err step_up_required: verify a second factor before " + c.activity},
        {403, R"({"error":"STEP_UP_REQUIRED"})", refused("403 Forbidden", R"({"error":"STEP_UP_REQUIRED"})")},
        {403, R"([{"error":"step_up_required"}])", refused("403 Forbidden", R"([{"error":"step_up_required"}])")},
        {403, "", refused("403 Forbidden", "")},
        {404, R"({"error":"not_found"})", refused("404 Not Found", R"({"error":"not_found"})")},
        {422, "{\"error\":\"not_refs_only\"}", refused("422 Unprocessable Entity", "{\"error\":\"not_refs_only\"}")},
        {499, "x", refused("499 <unknown status code>", "x")},
        {500, "boom", refused("500 Internal Server Error", "boom")},
    };
    if (c.reads_body) {
      // A success status is not enough for a command that reads its reply: an object without the
      // required members and an empty 204 both end as a decoding error.
      cases.push_back({200, "{}", "err http error: error decoding response body"});
      cases.push_back({204, "", "err http error: error decoding response body"});
    } else {
      cases.push_back({202, "not json at all", "ok null"});
    }
    for (const Case& k : cases) {
      EXPECT_EQ(h.scripted(c.method, c.path, {k.status, k.body}, c.command, c.args), k.expected)
          << c.command << " " << k.status << " " << k.body;
      // Read right after the call, so it is the request of this very case and not of an earlier
      // one.
      const fixtures::Recorded sent = h.last();
      // The scripted answer is found by the decoded path, so it would be served even if the client
      // encoded the id differently. Only this comparison pins the encoding, and the query of
      // vaviz_sync_delete.
      EXPECT_EQ(sent.method + " " + sent.target, c.method + " " + c.target) << c.command;
      // rfind with position 0 is a prefix test. The rest of the token is left open, as the server
      // issues it.
      EXPECT_EQ(sent.authorization.rfind("Bearer tok-", 0), 0u) << c.command;
    }
  }
}

TEST(VaultSyncCommands, WithoutASessionNothingIsSent) {
  AccountHarness h;
  // Counted before the calls and compared afterwards, so the test does not depend on what the
  // harness itself may have sent.
  const std::size_t before = h.server.requests().size();
  for (const ServerCall& c : server_calls()) EXPECT_EQ(h.call(c.command, c.args), kSessionGone) << c.command;
  EXPECT_EQ(h.server.requests().size(), before);
}

TEST(VaultSyncCommands, DotIdsAreRefusedBeforeAnythingIsSentAndEmptyIdsAreNot) {
  SignedIn h;
  // Taken after the sign-in of SignedIn, so requests made for that do not count as sent by the
  // refused commands.
  const std::size_t before = h.server.requests().size();
  const std::pair<std::string, std::string> refused[] = {
      {"vaviz_create_credential", R"({"vaultId":"..","name":"n","value":"v"})"},
      {"vaviz_sync_push", R"({"clientId":".","kind":"collection","name":"N","doc":null})"},
      {"vaviz_sync_delete", R"({"clientId":"..","kind":"collection"})"},
      {"vaviz_grants", R"({"clientId":"."})"},
      {"vaviz_share", R"({"clientId":"..","teamId":"t-1","role":"VIEWER"})"},
      {"vaviz_unshare", R"({"clientId":"c","teamId":".."})"},
  };
  // "." and ".." are path segments that URL handling resolves away: "/vaviz/documents/../grants"
  // would turn into "/vaviz/grants". Percent-encoding does not help, because a dot is an
  // unreserved character. The message names the id at fault, so the loop checks just its start and
  // the shared phrase; the call after the loop checks one text in full.
  for (const auto& [command, args] : refused) {
    const std::string answer = h.call(command, args);
    EXPECT_EQ(answer.rfind("err http error: the ", 0), 0u) << command << ": " << answer;
    EXPECT_NE(answer.find("cannot stand in a URL path"), std::string::npos) << answer;
  }
  EXPECT_EQ(h.call("vaviz_unshare", R"({"clientId":"c","teamId":"."})"),
            "err http error: the team id \".\" cannot stand in a URL path: it would address another endpoint");
  // Has to stand before the calls below, which do reach the server.
  EXPECT_EQ(h.server.requests().size(), before);

  // An empty id, and ids that merely hold dots, travel as they are.
  h.call("vaviz_grants", R"({"clientId":""})");
  // The empty id leaves two slashes in a row; the segment is neither dropped nor refused.
  EXPECT_EQ(h.last().target, "/vaviz/documents//grants");
  h.call("vaviz_unshare", R"({"clientId":"...","teamId":".x"})");
  EXPECT_EQ(h.last().target, "/vaviz/documents/.../grants/.x");
}

// One continuous story against the state the server keeps, with no scripted answers. The steps
// build on each other: the shares need the pushed document, the conflict needs the second push,
// and the last pull is empty only because the delete before it succeeded. Moving or removing a
// step changes what later ones expect.
TEST(VaultSyncCommands, AgainstTheServersModel) {
  SignedIn h;
  EXPECT_EQ(h.call("vaviz_list_vaults"), R"(ok [{"id":"v-1","name":"Personal","vault_type":"personal"},)"
                                         R"({"id":"v 2/é","name":"Team vault","vault_type":null}])");

  const std::string made =
      h.call("vaviz_create_credential", R"({"vaultId":"v 2/é","name":"Stripe","value":"sk_live_1"})");
  EXPECT_TRUE(made.starts_with(R"(ok "cred-)") && made.ends_with("\"")) << made;
  h.call("vaviz_create_credential", R"({"vaultId":"v-1","name":"x","value":"y"})");
  // Without a credentialType the command sends API_KEY. The next call gives an empty string, which
  // is sent as it is: only a missing argument gets the default.
  EXPECT_EQ(h.last().body, R"({"credential_type":"API_KEY","name":"x","value":"y"})");
  h.call("vaviz_create_credential", R"({"vaultId":"v 2/é","name":"E","value":"","credentialType":""})");
  EXPECT_EQ(h.last().body, R"({"credential_type":"","name":"E","value":""})");
  const Json created = Json::parse(h.server.created_credentials("v 2/é"));
  // Two, because "x" went to vault v-1 while "Stripe" and "E" went to this one. ASSERT stops the
  // test here, before created[0] is read from a list that may be too short.
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0]["credential_type"], "API_KEY");
  EXPECT_EQ(created[0]["value"], "sk_live_1");
  EXPECT_EQ(h.call("vaviz_create_credential", R"({"vaultId":"nope","name":"n","value":"v"})"),
            "err http error: credential create failed (404 Not Found)");
  const std::string borrowable = h.call("vaviz_list_borrowable");
  EXPECT_TRUE(borrowable.starts_with(
      R"(ok [{"id":"cred-1","name":"Billing key","credential_type":"API_KEY","vault_name":"Personal","fields":["key"]},)"))
      << borrowable;
  EXPECT_NE(
      borrowable.find(R"("name":"Stripe","credential_type":"API_KEY","vault_name":"Team vault","fields":["value"]})"),
      std::string::npos);

  // A document pushed, pushed again on its version, then refused on a stale one.
  const std::string push = R"({"clientId":"a b/é","kind":"collection","name":"N","folder":"w",)"
                           R"("doc":{"b":{"z":1,"y":[{"d":1,"c":2}]},"a":null}})";
  EXPECT_EQ(h.call("vaviz_sync_push", push), R"(ok {"status":"ok","version":1})");
  EXPECT_EQ(h.last().target, "/vaviz/documents/a%20b%2F%C3%A9");
  EXPECT_EQ(h.last().content_type, "application/json");
  // Object keys are sorted at all depths, also inside the array ("c" before "d"). The call gave no
  // baseVersion, so the body has no base_version member instead of a null.
  EXPECT_EQ(h.last().body,
            R"({"doc":{"a":null,"b":{"y":[{"c":2,"d":1}],"z":1}},"folder":"w","kind":"collection","name":"N"})");
  // Sent twice unchanged. The first time base version 1 matches the stored version and the
  // document becomes version 2; the second time 1 is stale and the server reports a conflict.
  const std::string again = R"({"clientId":"a b/é","kind":"collection","name":"N2","doc":[],"baseVersion":1})";
  EXPECT_EQ(h.call("vaviz_sync_push", again), R"(ok {"status":"ok","version":2})");
  EXPECT_EQ(h.last().body, R"({"base_version":1,"doc":[],"kind":"collection","name":"N2"})");
  // A conflict is answered as "ok" with a status of its own, not as an error, and carries the
  // server's document so that the caller can compare the two.
  const std::string conflict = h.call("vaviz_sync_push", again);
  EXPECT_TRUE(conflict.starts_with(R"(ok {"status":"conflict","current":{"id":"doc-)")) << conflict;
  // The folder is null although the first push set "w": the second push named no folder, and it
  // replaced the whole document.
  EXPECT_NE(conflict.find(R"("kind":"collection","client_id":"a b/é","name":"N2","folder":null,"doc":[],)"
                          R"("version":2,"updated_at":"2026-05-01T12:00:02Z","shared":false,"role":null}})"),
            std::string::npos)
      << conflict;
  // `"current":` is 10 characters long, so `copy` is where the document starts. The length below
  // leaves off one more character, the brace that closes the outer object. What remains must be,
  // byte for byte, the only element the pull returns.
  const std::size_t copy = conflict.find(R"("current":)") + 10;
  EXPECT_EQ(h.call("vaviz_sync_pull"), "ok [" + conflict.substr(copy, conflict.size() - copy - 1) + "]");

  // A document that holds a literal secret is refused with the server's findings.
  const std::string leaky =
      h.call("vaviz_sync_push",
             R"({"clientId":"c2","kind":"environment","name":"Prod","doc":{"vars":{"password":"hunter2"}}})");
  // The server's reply is 136 characters long, under the limit of 160 for a quoted body, so it
  // appears whole.
  EXPECT_EQ(leaky, "err http error: sync push returned 422 Unprocessable Entity" + kDash +
                       R"({"error":"not_refs_only","findings":[{"path":"$.vars.password","rule":"literal_secret"}],)"
                       R"("message":"the document holds literal secrets"})");

  // Sharing it with a team, listing the shares, revoking.
  EXPECT_EQ(h.call("vaviz_teams"),
            R"(ok [{"id":"t-1","name":"Platform","role":"ADMIN"},{"id":"t 2/é","name":"Ops","role":null}])");
  const std::string grant = h.call("vaviz_share", R"({"clientId":"a b/é","teamId":"t 2/é","role":"VIEWER"})");
  EXPECT_EQ(h.last().body, R"({"role":"VIEWER","team_id":"t 2/é"})");
  EXPECT_TRUE(grant.starts_with(R"(ok {"id":"grant-)")) << grant;
  // The grant's id is made by the server, so the search starts at the quote that ends it.
  EXPECT_NE(grant.find(R"(","team_id":"t 2/é","team_name":"Ops","role":"VIEWER","expires_at":null})"),
            std::string::npos)
      << grant;
  // substr(3) cuts off "ok ", which leaves the grant's JSON as the share command wrote it; the
  // list has to show it in the same form.
  EXPECT_EQ(h.call("vaviz_grants", R"({"clientId":"a b/é"})"), "ok [" + grant.substr(3) + "]");
  EXPECT_EQ(h.call("vaviz_unshare", R"({"clientId":"a b/é","teamId":"t 2/é"})"), "ok null");
  EXPECT_EQ(h.call("vaviz_grants", R"({"clientId":"a b/é"})"), "ok []");
  // Revoking is not idempotent: the second attempt finds no share and reports the 404.
  EXPECT_EQ(h.call("vaviz_unshare", R"({"clientId":"a b/é","teamId":"t 2/é"})"),
            "err http error: unshare returned 404 Not Found");

  // Deleted only under its own kind.
  EXPECT_EQ(h.call("vaviz_sync_delete", R"({"clientId":"a b/é","kind":"environment"})"),
            "err http error: sync delete returned 404 Not Found");
  // Succeeds, which also shows that the attempt under the wrong kind above left the document in
  // place.
  EXPECT_EQ(h.call("vaviz_sync_delete", R"({"clientId":"a b/é","kind":"collection"})"), "ok null");
  EXPECT_EQ(h.last().target, "/vaviz/documents/a%20b%2F%C3%A9?kind=collection");
  // Empty also because the refused document "c2" was never stored.
  EXPECT_EQ(h.call("vaviz_sync_pull"), "ok []");
}

TEST(VaultSyncCommands, PushBodiesAreCompactAndSorted) {
  SignedIn h;
  // Version 8 matches none of the base versions sent below, so an "8" in the answer can only come
  // from the reply.
  const std::string accepted = R"({"id":"d","kind":"k","client_id":"c","name":"n","doc":null,"version":8})";
  // Null and missing differ by member. A null folder or baseVersion is left out of the body, while
  // a null doc is sent as null. An empty folder and a base version of 0 are real values and are
  // sent. The last case uses the smallest signed 64-bit integer, which has to arrive digit for
  // digit and not rounded through a floating-point number.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"clientId":"c","kind":"collection","name":"N","folder":"w","baseVersion":3,"doc":{"b":1,"a":2}})",
       R"({"base_version":3,"doc":{"a":2,"b":1},"folder":"w","kind":"collection","name":"N"})"},
      {R"({"clientId":"c","kind":"k","name":"n","doc":{"z":{"y":{"x":[{"q":1,"p":{"o":0,"n":0}}]}}}})",
       R"({"doc":{"z":{"y":{"x":[{"p":{"n":0,"o":0},"q":1}]}}},"kind":"k","name":"n"})"},
      {R"({"clientId":"c","kind":"k","name":"n","folder":null,"baseVersion":null,"doc":null})",
       R"({"doc":null,"kind":"k","name":"n"})"},
      {R"({"clientId":"c","kind":"k","name":"n","folder":"","baseVersion":0,"doc":"text é"})",
       R"({"base_version":0,"doc":"text é","folder":"","kind":"k","name":"n"})"},
      {R"({"clientId":"c","kind":"k","name":"n","baseVersion":-9223372036854775808,"doc":[1.5,true,{}]})",
       R"({"base_version":-9223372036854775808,"doc":[1.5,true,{}],"kind":"k","name":"n"})"},
  };
  for (const auto& [args, body] : cases) {
    EXPECT_EQ(h.scripted("PUT", "/vaviz/documents/c", {201, accepted}, "vaviz_sync_push", args),
              R"(ok {"status":"ok","version":8})");
    EXPECT_EQ(h.last().body, body) << args;
    EXPECT_EQ(h.last().content_type, "application/json");
  }
  // A null doc is accepted above, but a missing one is refused while the arguments are read.
  EXPECT_EQ(h.call("vaviz_sync_push", R"({"clientId":"c","kind":"k","name":"n"})"),
            "err invalid args `doc` for command `vaviz_sync_push`: command vaviz_sync_push missing required key doc");
}

// What each reply body is answered with, for the commands that read one.
TEST(VaultSyncCommands, RepliesAreReadStrictly) {
  SignedIn h;
  // One text for whatever is wrong with a reply; it does not tell which member was at fault.
  const std::string undecodable = "err http error: error decoding response body";
  // Left without its closing brace on purpose, so that a case can append more members, such as
  // `,"unknown":1}`, or just close it.
  const std::string doc = R"({"id":"d","kind":"k","client_id":"c","name":"n","doc":{"b":1,"a":[]},"version":8)";
  // The same document as the command writes it: members in a fixed order, the keys inside doc
  // sorted, and the optional members that were missing filled in with null, or false for `shared`.
  const std::string written_doc = R"({"id":"d","kind":"k","client_id":"c","name":"n","folder":null,)"
                                  R"("doc":{"a":[],"b":1},"version":8,"updated_at":null,"shared":false,"role":null})";
  struct Case {
    std::string command;
    std::string args;
    std::string method;
    std::string path;
    int status;
    std::string body;
    std::string expected;
  };
  const std::string push = R"({"clientId":"c","kind":"k","name":"n","doc":null})";
  const std::string share = R"({"clientId":"c","teamId":"t","role":"EDITOR"})";
  const std::string create = R"({"vaultId":"v","name":"n","value":"v"})";
  // Tolerated are unknown members (even repeated ones), members in another order, and white space
  // around the reply. Refused are a known member that is missing, repeated, of the wrong type or
  // in other capitals, and text after the end. A missing `shared` means false but a null one is an
  // error, whereas a null `role` is fine. A version must be a signed 64-bit integer:
  // 9223372036854775808 is one too large, and 1.0 is not an integer. A 409 to a push is read just
  // as strictly and needs `current`.
  const Case cases[] = {
      {"vaviz_list_vaults", "{}", "GET", "/vault", 200, R"({"vaults":[]})", "ok []"},
      {"vaviz_list_vaults", "{}", "GET", "/vault", 200,
       R"({"x":1,"x":2,"vaults":[{"id":"a","name":"A","extra":{"deep":[1]}},{"id":"a","name":"A","vault_type":null},)"
       R"({"name":"B","id":"b","vault_type":"team"}],"more":null})",
       R"(ok [{"id":"a","name":"A","vault_type":null},{"id":"a","name":"A","vault_type":null},)"
       R"({"id":"b","name":"B","vault_type":"team"}])"},
      {"vaviz_list_vaults", "{}", "GET", "/vault", 200, "{}", undecodable},
      {"vaviz_list_vaults", "{}", "GET", "/vault", 200, R"({"vaults":null})", undecodable},
      {"vaviz_list_vaults", "{}", "GET", "/vault", 200, R"({"vaults":{}})", undecodable},
      {"vaviz_list_vaults", "{}", "GET", "/vault", 200, R"({"vaults":[],"vaults":[]})", undecodable},
      {"vaviz_list_vaults", "{}", "GET", "/vault", 200, R"({"vaults":[]} x)", undecodable},
      {"vaviz_list_vaults", "{}", "GET", "/vault", 200, " \n{\"vaults\":[]}\t ", "ok []"},
      {"vaviz_list_vaults", "{}", "GET", "/vault", 200, "not json", undecodable},
      {"vaviz_list_vaults", "{}", "GET", "/vault", 200, R"({"vaults":[{"id":"a","name":"A","vault_type":7}]})",
       undecodable},
      {"vaviz_list_vaults", "{}", "GET", "/vault", 200, R"({"vaults":[{"id":"a","name":null}]})", undecodable},
      {"vaviz_list_vaults", "{}", "GET", "/vault", 200, R"({"Vaults":[]})", undecodable},
      {"vaviz_list_borrowable", "{}", "GET", "/vault/borrowable", 200,
       R"({"credentials":[{"id":"c","name":" N ","credential_type":"T","vault_name":"V","fields":[]}]})",
       R"(ok [{"id":"c","name":" N ","credential_type":"T","vault_name":"V","fields":[]}])"},
      {"vaviz_list_borrowable", "{}", "GET", "/vault/borrowable", 200,
       R"({"credentials":[{"id":"c","name":"N","credential_type":"T","vault_name":"V","fields":["a"]},)"
       R"({"id":"d","name":"N","credential_type":"T","vault_name":"V"}]})",
       undecodable},
      {"vaviz_list_borrowable", "{}", "GET", "/vault/borrowable", 200,
       R"({"credentials":[{"id":"c","name":"N","credential_type":"T","vault_name":"V","fields":["a",1]}]})",
       undecodable},
      {"vaviz_list_borrowable", "{}", "GET", "/vault/borrowable", 200, R"({"vaults":[]})", undecodable},
      {"vaviz_create_credential", create, "POST", "/vault/v/credentials", 201,
       R"({"before":1,"credential":{"name":"n","id":"new-1","more":{}},"after":[]})", R"(ok "new-1")"},
      {"vaviz_create_credential", create, "POST", "/vault/v/credentials", 200, R"({"credential":{}})", undecodable},
      {"vaviz_create_credential", create, "POST", "/vault/v/credentials", 200, R"({"credential":{"id":5}})",
       undecodable},
      {"vaviz_create_credential", create, "POST", "/vault/v/credentials", 200, R"({"id":"new-1"})", undecodable},
      {"vaviz_sync_pull", "{}", "GET", "/vaviz/documents", 200, R"({"documents":[]})", "ok []"},
      {"vaviz_sync_pull", "{}", "GET", "/vaviz/documents", 200, R"({"documents":[)" + doc + R"(,"unknown":1}]})",
       "ok [" + written_doc + "]"},
      {"vaviz_sync_pull", "{}", "GET", "/vaviz/documents", 200,
       R"({"documents":[{"id":"d","kind":"k","client_id":"c","name":"n","folder":"w","doc":null,"version":-1,)"
       R"("updated_at":"yesterday","shared":true,"role":"VIEWER"}]})",
       R"(ok [{"id":"d","kind":"k","client_id":"c","name":"n","folder":"w","doc":null,"version":-1,)"
       R"("updated_at":"yesterday","shared":true,"role":"VIEWER"}])"},
      {"vaviz_sync_pull", "{}", "GET", "/vaviz/documents", 200, R"({"documents":[)" + doc + R"(,"shared":null}]})",
       undecodable},
      {"vaviz_sync_pull", "{}", "GET", "/vaviz/documents", 200,
       R"({"documents":[{"id":"d","kind":"k","client_id":"c","name":"n","version":1}]})", undecodable},
      {"vaviz_sync_pull", "{}", "GET", "/vaviz/documents", 200,
       R"({"documents":[{"id":"d","kind":"k","client_id":"c","name":"n","doc":1,"version":9223372036854775808}]})",
       undecodable},
      {"vaviz_sync_pull", "{}", "GET", "/vaviz/documents", 200,
       R"({"documents":[{"id":"d","kind":"k","client_id":"c","name":"n","doc":1,"version":1.0}]})", undecodable},
      {"vaviz_sync_pull", "{}", "GET", "/vaviz/documents", 200, R"({"docs":[]})", undecodable},
      {"vaviz_sync_push", push, "PUT", "/vaviz/documents/c", 201, doc + "}", R"(ok {"status":"ok","version":8})"},
      {"vaviz_sync_push", push, "PUT", "/vaviz/documents/c", 200, R"({"version":8})", undecodable},
      {"vaviz_sync_push", push, "PUT", "/vaviz/documents/c", 409, R"({"error":"conflict","current":)" + doc + "}}",
       R"(ok {"status":"conflict","current":)" + written_doc + "}"},
      {"vaviz_sync_push", push, "PUT", "/vaviz/documents/c", 409, R"({"error":"conflict"})", undecodable},
      {"vaviz_sync_push", push, "PUT", "/vaviz/documents/c", 409, R"({"current":)" + doc + R"(,"shared":null}})",
       undecodable},
      {"vaviz_teams", "{}", "GET", "/teams", 200, R"({"teams":[],"other":[1]})", "ok []"},
      {"vaviz_teams", "{}", "GET", "/teams", 200, "{}", undecodable},
      {"vaviz_teams", "{}", "GET", "/teams", 200, R"({"teams":null})", undecodable},
      {"vaviz_teams", "{}", "GET", "/teams", 200,
       R"({"teams":[{"id":"t","name":"T"},{"id":"u","name":"U","role":null},{"id":"v","name":"V","role":"R"}]})",
       R"(ok [{"id":"t","name":"T","role":null},{"id":"u","name":"U","role":null},{"id":"v","name":"V","role":"R"}])"},
      {"vaviz_teams", "{}", "GET", "/teams", 200, R"({"teams":[{"id":"t","name":null}]})", undecodable},
      {"vaviz_teams", "{}", "GET", "/teams", 200, R"({"teams":[{"id":"t","name":"T","role":1}]})", undecodable},
      {"vaviz_grants", R"({"clientId":"c"})", "GET", "/vaviz/documents/c/grants", 200,
       R"({"grants":[{"id":"g","team_id":"t","role":"VIEWER"}]})",
       R"(ok [{"id":"g","team_id":"t","team_name":null,"role":"VIEWER","expires_at":null}])"},
      {"vaviz_grants", R"({"clientId":"c"})", "GET", "/vaviz/documents/c/grants", 200,
       R"({"grants":[{"id":1,"team_id":"t","role":"VIEWER"}]})", undecodable},
      {"vaviz_grants", R"({"clientId":"c"})", "GET", "/vaviz/documents/c/grants", 200,
       R"({"grants":[{"id":"g","team_id":"t"}]})", undecodable},
      {"vaviz_share", share, "POST", "/vaviz/documents/c/grants", 201,
       R"({"id":"g","team_id":"t","team_name":"T","role":"EDITOR","expires_at":"never","x":{}})",
       R"(ok {"id":"g","team_id":"t","team_name":"T","role":"EDITOR","expires_at":"never"})"},
      {"vaviz_share", share, "POST", "/vaviz/documents/c/grants", 204, "", undecodable},
      {"vaviz_share", share, "POST", "/vaviz/documents/c/grants", 200, R"({"grant":{"id":"g"}})", undecodable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h.scripted(c.method, c.path, {c.status, c.body}, c.command, c.args), c.expected)
        << c.command << " " << c.status << " " << c.body;
  }
}

// A refused push or share quotes the first 160 characters of the body.
TEST(VaultSyncCommands, RefusalsQuoteTheBodysFirst160Characters) {
  SignedIn h;
  auto repeat = [](const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  // The limit counts characters, not bytes: 160 times é is 320 bytes, and 160 of the four-byte
  // characters are 640. Those lie outside the 16-bit range, so counting UTF-16 units would stop
  // after 80. A byte that is not UTF-8 becomes one replacement character and counts as one. Blanks
  // and line breaks at the ends are kept.
  const std::pair<std::string, std::string> bodies[] = {
      {repeat("x", 500), repeat("x", 160)},
      {repeat("\xc3\xa9", 200), repeat("\xc3\xa9", 160)},
      {repeat("\xf0\x9f\x94\x91", 170), repeat("\xf0\x9f\x94\x91", 160)},
      {repeat("\xff", 200), repeat("\xef\xbf\xbd", 160)},
      {"  short \n", "  short \n"},
      {"", ""},
  };
  for (const auto& [body, quoted] : bodies) {
    EXPECT_EQ(h.scripted("PUT", "/vaviz/documents/c", {400, body}, "vaviz_sync_push",
                         R"({"clientId":"c","kind":"k","name":"n","doc":null})"),
              "err http error: sync push returned 400 Bad Request" + kDash + quoted);
    EXPECT_EQ(h.scripted("POST", "/vaviz/documents/c/grants", {500, body}, "vaviz_share",
                         R"({"clientId":"c","teamId":"t","role":"VIEWER"})"),
              "err http error: share returned 500 Internal Server Error" + kDash + quoted);
  }
}

// Calls the functions beneath the command table directly, with a base address and a token of its
// own, since the commands offer no way to pass a base that ends in slashes.
TEST(VaultSyncCalls, TrailingSlashesOfTheBaseAndAServerThatIsGone) {
  SignedIn h;
  const SecretString token(h.server.issue_token());
  const std::string base = h.server.base() + "///";
  EXPECT_TRUE(broker::list_vaults(base, token).ok());
  EXPECT_TRUE(broker::create_credential(base, token, "v-1", "T", "n", "v").ok());
  EXPECT_TRUE(sync::pull(base, token).ok());
  EXPECT_TRUE(sync::teams(base, token).ok());
  std::vector<std::string> targets;
  for (const fixtures::Recorded& r : h.server.requests()) targets.push_back(r.target);
  // The sign-in may have left requests at the front of the list, so only the last four are
  // compared, one for each call above and in the same order. "/vault" and not "////vault" shows
  // that all the trailing slashes are removed.
  const std::vector<std::string> tail(targets.end() - 4, targets.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"/vault", "/vault/v-1/credentials", "/vaviz/documents", "/teams"}));

  h.server.stop();
  VResult<std::vector<sync::Team>> gone = sync::teams(base, token);
  // Stops the test if the call succeeded after all, because the next line reads the error.
  ASSERT_FALSE(gone.ok());
  // The address in the message has the slashes removed too. The text lacks the leading "err " seen
  // in the other tests, as it does not pass through the command table.
  EXPECT_EQ(gone.error().display(), "http error: error sending request for url (" + h.server.base() + "/teams)");
}
