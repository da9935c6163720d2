#include "store/workspace.hpp"

namespace qm_vaviz::codec {

template <>
const RecordSpec<SavedAuth>& spec_of<SavedAuth>() {
  static const RecordSpec<SavedAuth> spec{"SavedAuth", auth_fields<SavedAuth>(), nullptr, true};
  return spec;
}

template <>
const RecordSpec<BasicAuth>& spec_of<BasicAuth>() {
  static const RecordSpec<BasicAuth> spec{
      "BasicAuth",
      {field::string("username", &BasicAuth::username), field::string("password", &BasicAuth::password)},
      nullptr,
      true};
  return spec;
}

template <>
const RecordSpec<Capture>& spec_of<Capture>() {
  static const RecordSpec<Capture> spec{"Capture",
                                        {field::string("var", &Capture::var), field::string("source", &Capture::source),
                                         field::string("path", &Capture::path)},
                                        nullptr,
                                        true};
  return spec;
}

template <>
const RecordSpec<HistoryEntry>& spec_of<HistoryEntry>() {
  using H = HistoryEntry;
  static const RecordSpec<H> spec{"HistoryEntry",
                                  {field::string("id", &H::id), field::string("method", &H::method),
                                   field::string("url", &H::url), field::unsigned_int("status", &H::status, "u16"),
                                   field::unsigned_int("duration_ms", &H::duration_ms, "u64"),
                                   field::string("at", &H::at)},
                                  nullptr,
                                  true};
  return spec;
}

template <>
const RecordSpec<Environment>& spec_of<Environment>() {
  using E = Environment;
  static const RecordSpec<E> spec{
      "Environment",
      {field::string("id", &E::id), field::string("name", &E::name), field::pairs("vars", &E::vars)},
      &E::extra};
  return spec;
}

template <>
const RecordSpec<SavedRequest>& spec_of<SavedRequest>() {
  using S = SavedRequest;
  static const RecordSpec<S> spec{"SavedRequest",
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
  return spec;
}

template <>
const RecordSpec<Folder>& spec_of<Folder>() {
  using F = Folder;
  static const RecordSpec<F> spec{"Folder",
                                  {field::string("id", &F::id), field::string("name", &F::name),
                                   field::records("requests", &F::requests), field::records("folders", &F::folders),
                                   field::optional_string("bearer", &F::bearer),
                                   field::optional_record("vault_auth", &F::vault_auth),
                                   field::pairs("variables", &F::variables)},
                                  &F::extra};
  return spec;
}

template <>
const RecordSpec<Collection>& spec_of<Collection>() {
  using C = Collection;
  static const RecordSpec<C> spec{"Collection",
                                  {field::string("id", &C::id), field::string("name", &C::name),
                                   field::records("requests", &C::requests),
                                   field::optional_string("bearer", &C::bearer),
                                   field::optional_record("basic_auth", &C::basic_auth),
                                   field::optional_record("vault_auth", &C::vault_auth),
                                   field::pairs("variables", &C::variables), field::records("folders", &C::folders)},
                                  &C::extra};
  return spec;
}

template <>
const RecordSpec<StoreDoc>& spec_of<StoreDoc>() {
  using D = StoreDoc;
  static const RecordSpec<D> spec{"StoreDoc",
                                  {field::records("collections", &D::collections),
                                   field::records("environments", &D::environments),
                                   field::records("history", &D::history), field::pairs("globals", &D::globals)},
                                  &D::extra};
  return spec;
}

}  // namespace qm_vaviz::codec
