/*
 * Holds the workspace as a tree of plain values: StoreDoc owns its collections, they own their
 * folders and requests, and copying any node copies all below it. The member names match the JSON
 * keys in the record tables. A new member needs a table entry as well, or it is neither filled on
 * reading nor written back. Equality is member by member, down the whole tree.
 */
#pragma once
// The workspace document and its records. The native side only holds it: it
// checks the shape of what it knows and carries every unknown key of the
// document, collections, folders, saved requests and environments through.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/request_types.hpp"
#include "platform/json_codec.hpp"
#include "schemes/oauth_records.hpp"

namespace qm_vaviz {

using codec::Extra;
using codec::Pairs;

// A saved request's (or a collection's) vault credential: the very record a send carries.
using SavedAuth = AuthSpec;

struct BasicAuth {
  std::string username;
  std::string password;
  bool operator==(const BasicAuth&) const = default;
};

// Has no extra member, so unknown keys in a capture are not kept; the same goes for BasicAuth and
// HistoryEntry.
struct Capture {
  std::string var;
  std::string source;
  std::string path;
  bool operator==(const Capture&) const = default;
};

struct HistoryEntry {
  std::string id;
  std::string method;
  std::string url;
  std::uint16_t status = 0;
  std::uint64_t duration_ms = 0;
  // Kept as text and not parsed as a time here.
  std::string at;
  bool operator==(const HistoryEntry&) const = default;
};

struct Environment {
  std::string id;
  std::string name;
  Pairs vars;
  // Takes part in the comparison: two environments that differ in one unknown key are unequal.
  Extra extra;
  bool operator==(const Environment&) const = default;
};

struct SavedRequest {
  std::string id;
  std::string name;
  std::string method;
  std::string url;
  Pairs headers;
  Pairs params;
  std::optional<std::string> body;
  std::optional<std::string> body_type;
  // The key is "auth" here but "vault_auth" in folders and collections, though the type is the
  // same.
  std::optional<SavedAuth> auth;
  std::optional<std::string> bearer;
  std::optional<BasicAuth> basic_auth;
  std::vector<Capture> captures;
  std::optional<oauth::Oauth2Spec> oauth2;
  std::optional<MtlsSpec> mtls;
  std::optional<Json> settings;
  std::vector<Json> examples;
  Extra extra;
  bool operator==(const SavedRequest&) const = default;
};

struct Folder {
  std::string id;
  std::string name;
  std::vector<SavedRequest> requests;
  // A vector of the type being defined is allowed since C++17, as std::vector accepts an
  // incomplete element type; an optional or a plain member would not compile.
  std::vector<Folder> folders;
  std::optional<std::string> bearer;
  std::optional<SavedAuth> vault_auth;
  Pairs variables;
  Extra extra;
  bool operator==(const Folder&) const = default;
};

struct Collection {
  std::string id;
  std::string name;
  std::vector<SavedRequest> requests;
  std::optional<std::string> bearer;
  std::optional<BasicAuth> basic_auth;
  std::optional<SavedAuth> vault_auth;
  Pairs variables;
  std::vector<Folder> folders;
  Extra extra;
  bool operator==(const Collection&) const = default;
};

struct StoreDoc {
  std::vector<Collection> collections;
  std::vector<Environment> environments;
  std::vector<HistoryEntry> history;
  Pairs globals;
  Extra extra;
  bool operator==(const StoreDoc&) const = default;
};

}  // namespace qm_vaviz

namespace qm_vaviz::codec {
// The overloads differ in their Tag argument, which is how a record type selects its table.
RecordSpec<BasicAuth> record_table(Tag<BasicAuth>);
RecordSpec<Capture> record_table(Tag<Capture>);
RecordSpec<HistoryEntry> record_table(Tag<HistoryEntry>);
RecordSpec<Environment> record_table(Tag<Environment>);
RecordSpec<SavedRequest> record_table(Tag<SavedRequest>);
RecordSpec<Folder> record_table(Tag<Folder>);
RecordSpec<Collection> record_table(Tag<Collection>);
RecordSpec<StoreDoc> record_table(Tag<StoreDoc>);
}  // namespace qm_vaviz::codec
