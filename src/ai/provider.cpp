/*
 * Does the groundwork for talking to a model server: it trims the base URL, adds credentials,
 * reads a whole answer under a size cap and turns either dialect's model list into plain names.
 * Listing models runs these steps in that order, and the chats build on the same helpers. Failures
 * travel as values; the low-level fetch reports bare text, to which its callers add what they were
 * trying to do. The secret lives in the secret store under one account, which reading, setting and
 * deleting share.
 */
#include "ai/provider.hpp"

#include "ai/stream_text.hpp"
#include "core/secret_store.hpp"
#include "platform/crypto.hpp"
#include "platform/json_codec.hpp"

namespace qm_vaviz::ai {
namespace {

// The shapes of a model list: {"data":[{"id":…}]} and {"models":[{"name":…}]}.
struct Model {
  std::string id;
};
struct List {
  std::vector<Model> data;
};
struct Tag {
  std::string name;
};
struct Tags {
  std::vector<Tag> models;
};

}  // namespace
}  // namespace qm_vaviz::ai

namespace qm_vaviz::codec {
namespace {
// Marks the list as required, so that a body without it counts as an unexpected answer and not as
// a provider with no models.
template <class R, class T>
Field<R> required_records(std::string key, std::vector<T> R::*member) {
  Field<R> f = field::records(std::move(key), member);
  f.required = true;
  return f;
}
}  // namespace

template <>
const RecordSpec<ai::Model>& spec_of<ai::Model>() {
  // Allocated once and never freed, here and in the specs below, so the reference stays valid
  // while the process shuts down.
  static const RecordSpec<ai::Model>& spec = *new RecordSpec<ai::Model>{"Model", {field::string("id", &ai::Model::id)}};
  return spec;
}
template <>
const RecordSpec<ai::List>& spec_of<ai::List>() {
  static const RecordSpec<ai::List>& spec = *new RecordSpec<ai::List>{"List", {required_records("data", &ai::List::data)}};
  return spec;
}
template <>
const RecordSpec<ai::Tag>& spec_of<ai::Tag>() {
  static const RecordSpec<ai::Tag>& spec = *new RecordSpec<ai::Tag>{"Tag", {field::string("name", &ai::Tag::name)}};
  return spec;
}
template <>
const RecordSpec<ai::Tags>& spec_of<ai::Tags>() {
  static const RecordSpec<ai::Tags>& spec = *new RecordSpec<ai::Tags>{"Tags", {required_records("models", &ai::Tags::models)}};
  return spec;
}

}  // namespace qm_vaviz::codec

namespace qm_vaviz::ai {
namespace {

// Names keep the server's order; duplicates and empty names are passed on as they are.
Result<std::vector<std::string>, std::string> model_names(Dialect dialect, std::string_view body) {
  std::vector<std::string> names;
  if (dialect == Dialect::OpenAi) {
    auto list = codec::read_text<List>(body);
    if (!list) return err(std::move(list).error());
    for (Model& model : list->data) names.push_back(std::move(model.id));
  } else {
    auto tags = codec::read_text<Tags>(body);
    if (!tags) return err(std::move(tags).error());
    for (Tag& tag : tags->models) names.push_back(std::move(tag.name));
  }
  return names;
}

SecretString bearer_authorization(std::string_view secret) {
  std::string value;
  // The 7 is the length of "Bearer ". With the full size reserved, the appends do not move the
  // buffer and leave a piece of the secret in freed memory.
  value.reserve(7 + secret.size());
  value.append("Bearer ").append(secret);
  return SecretString(std::move(value));
}

}  // namespace

VResult<std::string> provider_base(const AiSettings& settings) {
  // Trailing slashes go because the paths appended later begin with one: in "host//" the last
  // other character is at index 3, so 4 characters are kept. An empty URL and one made only of
  // slashes both find nothing and are refused.
  const std::size_t kept = settings.base_url.find_last_not_of('/');
  if (kept == std::string::npos) return err(VavizError::http("no provider URL configured"));
  return settings.base_url.substr(0, kept + 1);
}

VResult<Client> client() {
  auto built = Client::build();
  if (!built) return err(VavizError::http(std::move(built).error()));
  return std::move(built).value();
}

// Basic credentials are sent even without a secret or a user name, with the missing part empty. A
// bearer header needs a non-empty secret, and any other kind adds no header.
ProviderRequest with_auth(ProviderRequest request, const AiSettings& settings,
                          const std::optional<SecretString>& secret) {
  const std::string_view password = secret ? secret->view() : std::string_view();
  if (settings.auth_kind == "basic") {
    request.headers.push_back({"Authorization", crypto::basic_authorization(settings.username.value_or(""), password)});
  } else if (settings.auth_kind == "bearer" && !password.empty()) {
    request.headers.push_back({"Authorization", bearer_authorization(password)});
  }
  return request;
}

// Fails only when no response head arrived. After a head the caller gets an answer and must check
// its status, and for a success also `unread`, which says why the body is incomplete.
Result<WholeAnswer, std::string> fetch_whole(Client& client, const ProviderRequest& request, std::size_t error_cap) {
  WholeAnswer answer;
  std::size_t cap = kMaxAnswer;
  Reception reception;
  reception.on_head = [&](std::uint16_t status) {
    answer.status = status;
    if (!is_success(status)) cap = error_cap;
    // The cap is now the one for this status. A refusal with an error cap of 0 stops here, before
    // any of its body is taken.
    return cap > 0;
  };
  reception.on_piece = [&](std::string_view piece) {
    // Comparing with the room left cannot wrap, as the body never grows past the cap. With a cap
    // of 10 and 8 bytes held, a piece of 5 adds 2 and ends the reading; a piece of 2 fits exactly
    // and is accepted.
    if (piece.size() > cap - answer.body.size()) {
      answer.body.append(piece.substr(0, cap - answer.body.size()));
      // A shortened refusal is still good for an error message, so only a success is marked as
      // unread.
      if (is_success(answer.status)) answer.unread = "the answer is larger than " + size_text(cap);
      return false;
    }
    answer.body.append(piece);
    return true;
  };
  auto ended = client.exchange(request, reception);
  if (!ended) {
    if (!ended.error().head_arrived) return err(std::move(ended.error().message));
    if (is_success(answer.status)) {
      answer.unread = std::move(ended.error().message);
    } else {
      answer.body.clear();  // a refusal whose body broke off reads as one without a body
    }
  }
  return answer;
}

VResult<std::optional<SecretString>> stored_secret() { return secret_store::get(settings::kAiSecretAccount); }

VResult<std::vector<std::string>> list_models(const AiSettings& settings, const std::optional<SecretString>& secret) {
  VResult<std::string> base = provider_base(settings);
  if (!base) return err(std::move(base).error());
  const Dialect dialect = dialect_of(settings);
  VResult<Client> made = client();
  if (!made) return err(std::move(made).error());
  ProviderRequest request;
  request.url = base.value() + std::string(models_path(dialect));
  request = with_auth(std::move(request), settings, secret);

  // The error cap is 0 because the message for a refusal uses the status alone.
  auto answer = fetch_whole(made.value(), request, 0);
  if (!answer) return err(VavizError::http("could not reach the provider: " + answer.error()));
  if (!is_success(answer->status)) {
    return err(VavizError::http("provider returned " + status_text(answer->status) +
                                " \u2014 check the URL and credentials"));
  }
  if (answer->unread) return err(VavizError::http("unexpected model list: " + *answer->unread));
  auto names = model_names(dialect, answer->body);
  if (!names) return err(VavizError::http("unexpected model list: " + names.error()));
  return std::move(names).value();
}

// Lists models with settings that need not be saved yet. A typed secret serves this one request
// and is not stored; an absent or empty one falls back to the stored secret.
VResult<std::vector<std::string>> list_models_with(const AiSettings& config,
                                                   const std::optional<std::string>& typed_secret) {
  VResult<std::optional<SecretString>> secret = std::optional<SecretString>();
  if (typed_secret && !typed_secret->empty()) {
    secret = std::optional<SecretString>(SecretString(*typed_secret));
  } else {
    secret = stored_secret();
  }
  // Only reading the store can fail here. Having no secret at all is no error, and the request
  // then goes out with whatever with_auth makes of that.
  if (!secret) return err(std::move(secret).error());
  return list_models(config, secret.value());
}

VResult<Unit> set_secret(std::string_view secret) {
  // An empty secret removes the entry, so clearing the field does not leave an empty secret
  // stored.
  if (secret.empty()) return secret_store::delete_entry(settings::kAiSecretAccount);
  return secret_store::set(settings::kAiSecretAccount, secret);
}

}  // namespace qm_vaviz::ai
