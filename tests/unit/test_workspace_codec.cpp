/*
 * Pins how workspace documents and OAuth records are read from JSON and written back, down to key
 * order, error wording and error columns. Two helpers reduce a read followed by a write to one
 * string, either the written JSON or "ERR " and the message, so whole tables can be compared as
 * plain text. One helper uses the file reader, which reports positions and refuses repeated known
 * keys; the other uses the two argument readers, which do neither. Written output is fed back in
 * to show that it no longer changes. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/workspace.hpp"

using namespace qm_vaviz;

namespace {

// Reads `text` as a file would be read and answers the written form or the error.
std::string file_round_trip(const std::string& text) {
  // A document that was read is written as a JSON object and so starts with '{', which keeps it
  // apart from the "ERR " form.
  auto doc = codec::read_text<StoreDoc>(text);
  return doc ? codec::write(doc.value()) : "ERR " + doc.error();
}

// Reads `text` as an argument would be read, from a parsed value kept and
// from the text read straight into nodes taken apart as they are read, as a
// command's arguments are; both must answer alike.
std::string value_round_trip(const std::string& text) {
  const Json kept = Json::parse(text);
  auto doc = codec::read_value<StoreDoc>(kept);
  // The result is unwrapped without a check, so callers must pass well-formed JSON. Syntax faults
  // belong in file_round_trip. After read_taken the nodes have been taken apart, so `given` must
  // not be read again.
  codec::Node given = codec::parse_value_text(text).value();
  auto taken = codec::read_taken<StoreDoc>(given);
  const std::string answer = doc ? codec::write(doc.value()) : "ERR " + doc.error();
  // The comparison sits in the helper, so a test that calls it for one expected answer also checks
  // that both argument readers agree, on errors as well as on values. A mismatch is recorded but
  // does not stop the test; the answer returned is the one from the kept value.
  EXPECT_EQ(taken ? codec::write(taken.value()) : "ERR " + taken.error(), answer) << text;
  return answer;
}

// Builds a document whose nesting can be counted. The root, its array, the collection and its
// folder array make 4 levels, and a further folder adds 2, its object and its array, so depth 61
// gives 4 + 2 * 61 = 126 levels. The second loop must close as many folders as the first opened,
// or the text is cut short and fails for another reason than its depth.
std::string nested_folders(int depth, const std::string& innermost) {
  std::string text = R"({"collections":[{"id":"c","name":"c","folders":[)";
  for (int i = 0; i < depth; ++i) text += R"({"id":"f","name":"f","folders":[)";
  text += innermost;
  for (int i = 0; i < depth; ++i) text += "]}";
  return text + "]}]}";
}

}  // namespace

TEST(WorkspaceCodec, GoldenDocumentsKeepOwnOrderAndUnknownKeys) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Absent lists are written as [] and absent optional records as null, so even "{}" yields the
  // four top-level keys. Whether an unknown key survives depends on the record: the document,
  // collections, folders, requests and environments keep theirs after their own keys, while auth,
  // captures, oauth2, secrets, mtls and history entries drop them. Byte order puts capitals first,
  // so "Docs" comes before "authcode". Globals are pairs and not a map, which is why two entries
  // named "a" both stay.
  const Case cases[] = {
      {"{}", R"({"collections":[],"environments":[],"history":[],"globals":[]})"},
      {R"( {"workspaces":[{"id":"w"}],"globals":[["a","1"],["a",""]]} )",
       R"({"collections":[],"environments":[],"history":[],"globals":[["a","1"],["a",""]],"workspaces":[{"id":"w"}]})"},
      {R"({"collections":[{"sync":false,"docs":null,"name":"N","id":"c1"}]})",
       R"({"collections":[{"id":"c1","name":"N","requests":[],"bearer":null,"basic_auth":null,"vault_auth":null,)"
       R"("variables":[],"folders":[],"docs":null,"sync":false}],"environments":[],"history":[],"globals":[]})"},
      // A folder has no basic_auth of its own: it is kept unchecked after the folder's keys.
      {R"({"collections":[{"id":"c","name":"c","folders":[{"id":"f","name":"F","requests":[],"folders":[],"basic_auth":7}]}]})",
       R"({"collections":[{"id":"c","name":"c","requests":[],"bearer":null,"basic_auth":null,"vault_auth":null,)"
       R"("variables":[],"folders":[{"id":"f","name":"F","requests":[],"folders":[],"bearer":null,"vault_auth":null,)"
       R"("variables":[],"basic_auth":7}]}],"environments":[],"history":[],"globals":[]})"},
      // Unknown keys in byte order, free values' objects sorted, own records closed.
      {R"({"collections":[{"id":"c","name":"c","requests":[{"zeta":{"b":1,"a":[true,1.5,-3]},"authcode":null,"Docs":"d",)"
       R"("id":"r","name":"R","method":"GET","url":"u","body":"{\"x\":1}","settings":{"z":1,"a":2},"examples":[{"k":1}],)"
       R"("auth":{"scheme":"bearer","field":"f","credential_id":"k","extra":1},"captures":[{"var":"v","source":"json","path":"","x":1}],)"
       R"("oauth2":{"token_url":"t","client_id":"i","client_secret":{"credential_id":"s","field":"f","y":2},"other":1},)"
       R"("mtls":{"credential_id":"m","z":1},"basic_auth":{"username":"u","password":""}}]}]})",
       R"({"collections":[{"id":"c","name":"c","requests":[{"id":"r","name":"R","method":"GET","url":"u","headers":[],)"
       R"("params":[],"body":"{\"x\":1}","body_type":null,"auth":{"credential_id":"k","field":"f","scheme":"bearer",)"
       R"("header_name":null,"location":null,"region":null,"service":null,"access_key_id":null,"username":null},)"
       R"("bearer":null,"basic_auth":{"username":"u","password":""},"captures":[{"var":"v","source":"json","path":""}],)"
       R"("oauth2":{"token_url":"t","client_id":"i","client_secret":{"credential_id":"s","field":"f"},"scope":null,)"
       R"("client_auth":null},"mtls":{"credential_id":"m"},"settings":{"a":2,"z":1},"examples":[{"k":1}],)"
       R"("Docs":"d","authcode":null,"zeta":{"a":[true,1.5,-3],"b":1}}],"bearer":null,"basic_auth":null,)"
       R"("vault_auth":null,"variables":[],"folders":[]}],"environments":[],"history":[],"globals":[]})"},
      {R"({"environments":[{"sync":1,"meta":{"x":null},"id":"e","vars":[["","" ],["a","b"]],"name":"E"}],)"
       R"("history":[{"id":"h","method":"WS","url":"","status":65535,"duration_ms":0,"at":"t","extra":1}]})",
       R"({"collections":[],"environments":[{"id":"e","name":"E","vars":[["",""],["a","b"]],"meta":{"x":null},"sync":1}],)"
       R"("history":[{"id":"h","method":"WS","url":"","status":65535,"duration_ms":0,"at":"t"}],"globals":[]})"},
      {"{\"collections\":[]}\n\t \r\n", R"({"collections":[],"environments":[],"history":[],"globals":[]})"},
      // The last occurrence of a repeated unknown key wins, also inside free values.
      {R"({"collections":[{"id":"c","name":"c","docs":1,"docs":2}],"x":{"a":1,"a":2}})",
       R"({"collections":[{"id":"c","name":"c","requests":[],"bearer":null,"basic_auth":null,"vault_auth":null,)"
       R"("variables":[],"folders":[],"docs":2}],"environments":[],"history":[],"globals":[],"x":{"a":2}})"},
  };
  for (const Case& c : cases) {
    // The input goes through the file reader only; the expected output goes through all the
    // readers. A new row therefore needs its output in exactly the form the writer gives, with the
    // own keys complete and in order.
    EXPECT_EQ(file_round_trip(c.in), c.out) << c.in;
    // What the writer wrote reads back to the same bytes, from text and as an argument.
    EXPECT_EQ(file_round_trip(c.out), c.out);
    EXPECT_EQ(value_round_trip(c.out), c.out);
  }
}

TEST(WorkspaceCodec, FaultsOfTheFileReader) {
  struct Case {
    const char* in;
    const char* error;
  };
  // The column tells where the reader stood. A wrong type or value points at the start of the
  // value, as 55 does for the status 65536; an absent field points at the closing brace, as 18
  // does in the row with an empty collection; a repeated key points at its second value. Text that
  // ends early is reported one past its end, so 16 characters give column 17. Because absent
  // fields are noticed only at the brace, a repeated "status" is reported although "method" is
  // absent too. 2e2 is refused although it is a whole number, because it is written as a float.
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected struct StoreDoc at line 1 column 1"},
      {R"({"collections":[["a","b"]]})", "invalid type: sequence, expected struct Collection at line 1 column 17"},
      {R"({"collections":[{}]})", "missing field `id` at line 1 column 18"},
      {R"({"collections":[{"Name":"x","id":"c"}]})", "missing field `name` at line 1 column 37"},
      {R"({"collections":[{"id":"c","name":"c","requests":[{"id":"r","method":"GET"}]}]})",
       "missing field `name` at line 1 column 74"},
      {R"({"collections":[{"id":"c","id":"d","name":"n"}]})", "duplicate field `id` at line 1 column 32"},
      {R"({"collections":[{"id":"c","name":"c","variables":null}]})",
       "invalid type: null, expected a sequence at line 1 column 50"},
      {R"({"collections":[{"id":"c","name":"c","requests":[{"id":"r","name":"n","method":"m","url":"u","body":{}}]}]})",
       "invalid type: map, expected a string at line 1 column 101"},
      {R"({"globals":[["a"]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 17"},
      {R"({"globals":[["a","b","c"]]})", "trailing characters at line 1 column 22"},
      {R"({"globals":[["a",1]]})", "invalid type: integer `1`, expected a string at line 1 column 18"},
      {R"({"globals":[{"a":"b"}]})", "invalid type: map, expected a tuple of size 2 at line 1 column 13"},
      {R"({"environments":[{"id":"e"}]})", "missing field `name` at line 1 column 27"},
      {R"({"history":[{"id":"h","method":"m","url":"u","status":65536,"duration_ms":0,"at":""}]})",
       "invalid value: integer `65536`, expected u16 at line 1 column 55"},
      {R"({"history":[{"id":"h","method":"m","url":"u","status":-1,"duration_ms":0,"at":""}]})",
       "invalid value: integer `-1`, expected u16 at line 1 column 55"},
      {R"({"history":[{"id":"h","method":"m","url":"u","status":2e2,"duration_ms":0,"at":""}]})",
       "invalid type: floating point `200.0`, expected u16 at line 1 column 55"},
      {R"({"history":[{"id":"h","method":"m","url":"u","status":200,"duration_ms":12.5,"at":""}]})",
       "invalid type: floating point `12.5`, expected u64 at line 1 column 73"},
      {R"({"history":[{"id":"h","status":1,"status":2}]})", "duplicate field `status` at line 1 column 43"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"collections\":[", "EOF while parsing a value at line 1 column 17"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\"a\":\"\xff\"}", "invalid unicode code point at line 1 column 7"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_round_trip(c.in), std::string("ERR ") + c.error) << c.in;
}

TEST(WorkspaceCodec, ArgumentReaderHasNoPositionsAndLetsTheLastRepeatWin) {
  // Forty bytes reach just past the name, enough to show that the second id won without spelling
  // out the remaining keys.
  EXPECT_EQ(value_round_trip(R"({"collections":[{"id":"c","id":"d","name":"n"}]})").substr(0, 40),
            R"({"collections":[{"id":"d","name":"n","re)");
  EXPECT_EQ(value_round_trip(R"({"collections":[{"name":"n"}]})"), "ERR missing field `id`");
  EXPECT_EQ(value_round_trip(R"({"globals":[["a","b","c"]]})"),
            "ERR invalid length 3, expected fewer elements in array");
  // Several faults in one record: the first in ascending key order.
  EXPECT_EQ(value_round_trip(R"({"globals":7,"collections":8})"), "ERR invalid type: integer `8`, expected a sequence");
  // The file reader meets faults in the order of the text, so the same input now blames globals
  // with its 7 at column 12, where the argument reader blamed collections because that key sorts
  // first.
  EXPECT_EQ(file_round_trip(R"({"globals":7,"collections":8})"),
            "ERR invalid type: integer `7`, expected a sequence at line 1 column 12");
}

TEST(WorkspaceCodec, NestingLimit) {
  // Depth 61 nests 126 levels and is accepted; one folder more makes 128 and is refused. Changing
  // the record layout so that a folder nests deeper would move this boundary.
  const std::string deepest_ok = nested_folders(61, "");
  const std::string written = file_round_trip(deepest_ok);
  // Stops here if the read failed, since feeding an "ERR " text back in would only produce a
  // second, misleading failure. The next check matters because the writer adds empty lists to the
  // innermost folder, and these must not push the text over the limit.
  ASSERT_EQ(written.substr(0, 4), R"({"co)") << written;
  EXPECT_EQ(file_round_trip(written), written);
  EXPECT_EQ(file_round_trip(nested_folders(62, "")).substr(0, 29), "ERR recursion limit exceeded ");
}

TEST(OauthRecords, ObjectAndArrayForms) {
  struct Case {
    const char* in;
    const char* out;  // written form or "ERR " and the message (argument reader)
  };
  // In the array form the position decides the field: token_url, client_id, client_secret, scope,
  // client_auth. The last two may be left off, so three elements suffice and two do not. The
  // writer answers with the object form whichever form came in, and keeps blanks, as " s " shows.
  // Keys match by exact case: "Token_url" counts as unknown and leaves token_url absent. The
  // workspace records differ here, since the document and its collections refuse an array.
  const Case cases[] = {
      {R"({"token_url":"t","client_id":"c","client_secret":{"credential_id":"k","field":"f"}})",
       R"({"token_url":"t","client_id":"c","client_secret":{"credential_id":"k","field":"f"},"scope":null,"client_auth":null})"},
      {R"(["t","c",{"credential_id":"k","field":"f"}])",
       R"({"token_url":"t","client_id":"c","client_secret":{"credential_id":"k","field":"f"},"scope":null,"client_auth":null})"},
      {R"(["t","c",["k","f"]," s ","body"])",
       R"({"token_url":"t","client_id":"c","client_secret":{"credential_id":"k","field":"f"},"scope":" s ","client_auth":"body"})"},
      {R"(["t","c"])", "ERR invalid length 2, expected struct Oauth2Spec with 5 elements"},
      {R"(["t","c",["k","f"],null,null,6])", "ERR invalid length 6, expected fewer elements in array"},
      {R"(["t","c",["k","f","g"]])", "ERR invalid length 3, expected fewer elements in array"},
      {R"({"token_url":"t","client_id":"c","client_secret":null})",
       "ERR invalid type: null, expected struct SecretRef"},
      {R"({"client_secret":{"credential_id":"k","field":"f"}})", "ERR missing field `token_url`"},
      {R"({"Token_url":"t","client_id":"c","client_secret":["k","f"]})", "ERR missing field `token_url`"},
      {R"("t")", "ERR invalid type: string \"t\", expected struct Oauth2Spec"},
  };
  for (const Case& c : cases) {
    auto spec = codec::read_value<oauth::Oauth2Spec>(Json::parse(c.in));
    EXPECT_EQ(spec ? codec::write(spec.value()) : "ERR " + spec.error(), c.out) << c.in;
  }
  // In stored text a surplus value is a syntax fault, and a repeated key is refused.
  EXPECT_EQ(codec::read_text<oauth::Oauth2Spec>(R"(["t","c",["k","f"],null,null,6])").error(),
            "trailing characters at line 1 column 30");
  EXPECT_EQ(codec::read_text<oauth::Oauth2Spec>(R"({"token_url":"a","token_url":"b"})").error(),
            "duplicate field `token_url` at line 1 column 30");

  // The same null that Oauth2Spec refuses for client_secret is accepted by AuthCodeSpec and reads
  // as no secret, so the two records must not share one rule for this field.
  auto public_client = codec::read_value<oauth::AuthCodeSpec>(
      Json::parse(R"({"auth_url":"a","token_url":"t","client_id":"c","client_secret":null})"));
  ASSERT_TRUE(public_client.ok());
  EXPECT_FALSE(public_client->client_secret.has_value());
}
