/*
 * Ties the workspace records to their JSON keys, with one table per record that pairs each key
 * with a member. The tables nest as the records do: the document holds collections, these hold
 * folders and saved requests, and folders hold more of both. Tables that end in a pointer to extra
 * keep keys they do not list; those with a null pointer there have nowhere to put them.
 */
#include "store/workspace.hpp"

namespace qm_vaviz::codec {

RecordSpec<BasicAuth> record_table(Tag<BasicAuth>) {
  return {"BasicAuth",
          {field::string("username", &BasicAuth::username), field::string("password", &BasicAuth::password)},
          nullptr,
          true};
}

RecordSpec<Capture> record_table(Tag<Capture>) {
  return {"Capture",
          {field::string("var", &Capture::var), field::string("source", &Capture::source),
           field::string("path", &Capture::path)},
          nullptr,
          true};
}

// The width names match the members, 16 bits for status and 64 for duration_ms; change a member's
// type and its name here together.
RecordSpec<HistoryEntry> record_table(Tag<HistoryEntry>) {
  using H = HistoryEntry;
  return {"HistoryEntry",
          {field::string("id", &H::id), field::string("method", &H::method),
           field::string("url", &H::url), field::unsigned_int("status", &H::status, "u16"),
           field::unsigned_int("duration_ms", &H::duration_ms, "u64"),
           field::string("at", &H::at)},
          nullptr,
          true};
}

// An unlisted key such as "color" lands in extra and goes out again on writing. Listing a key here
// moves it from extra to its member.
RecordSpec<Environment> record_table(Tag<Environment>) {
  using E = Environment;
  return {"Environment",
          {field::string("id", &E::id), field::string("name", &E::name), field::pairs("vars", &E::vars)},
          &E::extra};
}

// settings and examples are held as plain Json, so their inner keys are not checked here, unlike
// auth, captures or oauth2, which have records of their own.
RecordSpec<SavedRequest> record_table(Tag<SavedRequest>) {
  using S = SavedRequest;
  return {"SavedRequest",
          {field::string("id", &S::id),
           field::string("name", &S::name),
           field::string("method", &S::method),
           field::string("url", &S::url),
           field::pairs("headers", &S::headers),
           field::pairs("params", &S::params),
           field::optional_string("body", &S::body),
           field::optional_string("body_type", &S::body_type),
           field::optional_record("auth", &S::auth),
           field::optional_string("bearer", &S::bearer),
           field::optional_record("basic_auth", &S::basic_auth),
           field::records("captures", &S::captures),
           field::optional_record("oauth2", &S::oauth2),
           field::optional_record("mtls", &S::mtls),
           field::optional_free("settings", &S::settings),
           field::free_values("examples", &S::examples)},
          &S::extra};
}

// Refers to itself through folders, so nested folders follow the same rules at each depth. There
// is no basic_auth entry, unlike in a collection; such a key in a folder is carried in extra.
RecordSpec<Folder> record_table(Tag<Folder>) {
  using F = Folder;
  return {"Folder",
          {field::string("id", &F::id), field::string("name", &F::name),
           field::records("requests", &F::requests), field::records("folders", &F::folders),
           field::optional_string("bearer", &F::bearer),
           field::optional_record("vault_auth", &F::vault_auth),
           field::pairs("variables", &F::variables)},
          &F::extra};
}

RecordSpec<Collection> record_table(Tag<Collection>) {
  using C = Collection;
  return {"Collection",
          {field::string("id", &C::id), field::string("name", &C::name),
           field::records("requests", &C::requests),
           field::optional_string("bearer", &C::bearer),
           field::optional_record("basic_auth", &C::basic_auth),
           field::optional_record("vault_auth", &C::vault_auth),
           field::pairs("variables", &C::variables), field::records("folders", &C::folders)},
          &C::extra};
}

// The root table, used when the whole document is read or written.
RecordSpec<StoreDoc> record_table(Tag<StoreDoc>) {
  using D = StoreDoc;
  return {"StoreDoc",
          {field::records("collections", &D::collections),
           field::records("environments", &D::environments),
           field::records("history", &D::history), field::pairs("globals", &D::globals)},
          &D::extra};
}

}  // namespace qm_vaviz::codec
