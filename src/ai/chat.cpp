/*
 * Puts a system and a user prompt to the configured model server and gives back the answer whole
 * or as events. Both ways share one preparation step, which settles base, model, client, body and
 * credentials before any traffic. The whole answer is fetched first and parsed afterwards; the
 * streamed one runs through callbacks that feed a StreamReader and emit its texts as they come. A
 * stream ends early when the Stop count differs from the one it was started under, and it pauses
 * while the page lags behind.
 */
#include "ai/chat.hpp"

#include <utility>

#include "ai/ai.hpp"
#include "ai/provider.hpp"
#include "ai/stream_text.hpp"
#include "platform/json.hpp"
#include "platform/json_codec.hpp"
#include "platform/unicode.hpp"

namespace qm_vaviz::ai {
namespace {

constexpr std::size_t kSnippetCharacters = 200;

// The first `count` characters (Unicode scalar values) of UTF-8 text.
std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size(); ++end) {
    // Continuation bytes are passed over without counting, so the cut falls just before a
    // character's first byte. For "aéb" and a count of 2, the loop passes "a" and both bytes of
    // "é" and stops at index 3, giving "aé". Shorter text comes back whole.
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
    if (seen == count) break;
    ++seen;
  }
  return text.substr(0, end);
}

struct PreparedChat {
  Dialect dialect;
  Client client;
  ProviderRequest request;
};

// Everything before the request goes out. The provider base and the model
// are checked before anything reaches the network, the base first.
VResult<PreparedChat> prepare_chat(const AiSettings& settings, const std::optional<SecretString>& secret,
                                   const std::string& system, const std::string& user, bool streamed) {
  VResult<std::string> base = provider_base(settings);
  if (!base) return err(std::move(base).error());
  // An unset model and an empty one are refused alike.
  const std::string model = settings.model.value_or("");
  if (model.empty()) return err(VavizError::http("no model selected \u2014 pick one in Settings"));
  const Dialect dialect = dialect_of(settings);
  VResult<Client> made = client();
  if (!made) return err(std::move(made).error());
  ProviderRequest request;
  request.method = "POST";
  request.url = base.value() + std::string(chat_path(dialect));
  request.body = chat_body(dialect, model, system, user, streamed);
  request.headers.push_back({"Content-Type", SecretString(std::string("application/json"))});
  request = with_auth(std::move(request), settings, secret);
  return PreparedChat{dialect, std::move(made).value(), std::move(request)};
}

struct SavedProvider {
  AiSettings settings;
  std::optional<SecretString> secret;
};

// The AI settings of the settings file and the stored provider secret.
VResult<SavedProvider> saved_provider() {
  VResult<Settings> saved = settings::read_file();
  if (!saved) return err(std::move(saved).error());
  // A store that cannot be read ends the chat with its error; a secret that is merely absent
  // travels on as an empty optional.
  VResult<std::optional<SecretString>> secret = stored_secret();
  if (!secret) return err(std::move(secret).error());
  return SavedProvider{std::move(saved->ai), std::move(secret).value()};
}

Json message(const std::string& content, const char* role) { return Json{{"content", content}, {"role", role}}; }

}  // namespace

std::string chat_body(Dialect dialect, const std::string& model, const std::string& system, const std::string& user,
                      bool streamed) {
  Json body{{"messages", Json::array({message(system, "system"), message(user, "user")})}, {"model", model}};
  if (streamed) {
    body["stream"] = true;
  } else if (dialect == Dialect::Ollama) {
    // Ollama's chat API streams unless told not to, so the one-shot form has to say so. The OpenAI
    // style answers whole by default and needs no field.
    body["stream"] = false;
  }
  return json_text(body);
}

VavizError model_refused(std::uint16_t status, std::string_view body) {
  // The body is made valid UTF-8 before it is shortened, because it may hold arbitrary bytes or
  // have been cut inside a character by the size cap.
  return VavizError::http("model returned " + status_text(status) + " \u2014 " +
                          first_characters(unicode::utf8_lossy(body), kSnippetCharacters));
}

VResult<std::string> chat(const AiSettings& settings, const std::optional<SecretString>& secret,
                          const std::string& system, const std::string& user) {
  VResult<PreparedChat> prepared = prepare_chat(settings, secret, system, user, false);
  if (!prepared) return err(std::move(prepared).error());
  // This cap applies to refusals only; a successful body is held to kMaxAnswer inside fetch_whole.
  auto answer = fetch_whole(prepared->client, prepared->request, kMaxErrorBody);
  if (!answer) return err(VavizError::http("could not reach the model: " + answer.error()));
  if (!is_success(answer->status)) return err(model_refused(answer->status, answer->body));
  // Set when a successful answer was too large or broke off. What did arrive is incomplete and
  // must not reach the parser.
  if (answer->unread) return err(VavizError::http("bad model response: " + *answer->unread));
  codec::Read<codec::Node> reply = codec::parse_text(answer->body);
  if (!reply) return err(VavizError::http("bad model response: " + reply.error().display()));
  return answer_content(prepared->dialect, codec::to_value(reply.value()));
}

// A stopped stream and a finished one both return Unit; only a failure returns an error. Texts
// emitted before a failure are not taken back.
VResult<Unit> chat_stream(const AiSettings& settings, const std::optional<SecretString>& secret,
                          const std::string& system, const std::string& user, const AppHandle& app,
                          std::uint64_t started_under) {
  VResult<PreparedChat> prepared = prepare_chat(settings, secret, system, user, true);
  if (!prepared) return err(std::move(prepared).error());
  const auto stopped = [started_under] { return CANCEL.load() != started_under; };
  // What the page has not yet taken of this stream: while it is full, no more
  // is read from the provider (the exchange pauses; Stop ends it). Each event counts all it
  // holds and the provider's bytes it came from, so a stream of one-byte
  // tokens is bounded as well as one of long ones.
  const std::shared_ptr<events::Backlog> backlog = events::Backlog::make();
  std::size_t unreported = 0;  // provider bytes read since the last event
  const auto emit_all = [&app, &backlog, &unreported](const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      // The first text of a batch carries the whole byte count and the others carry 0, so no byte
      // is counted twice: 900 bytes that yield three texts report 900, 0 and 0. Bytes that yield
      // no text stay in the count until the next event.
      app.emit_within(kChunkEvent, json_text(Json(text)), backlog, std::exchange(unreported, 0));
    }
  };
  StreamReader reader(prepared->dialect);
  std::optional<std::uint16_t> refused;
  std::string refusal_body;
  std::optional<std::string> unreadable;

  Reception reception;
  reception.abandoned = stopped;
  reception.on_head = [&](std::uint16_t status) {
    if (!is_success(status)) refused = status;
    // A refusal goes on too, because its body is wanted for the error message.
    return true;
  };
  reception.on_piece = [&](std::string_view piece) {
    if (refused) {
      // Only the remaining room is filled, so the collected size never passes the cap and the
      // subtraction cannot wrap. Once the cap is reached, the callback asks for no more.
      refusal_body.append(piece.substr(0, kMaxErrorBody - refusal_body.size()));
      return refusal_body.size() < kMaxErrorBody;
    }
    unreported += piece.size();
    auto texts = reader.piece(piece);
    if (!texts) {
      // The callback can only say stop, so the reader's message is kept aside and reported after
      // the exchange.
      unreadable = std::move(texts).error();
      return false;
    }
    emit_all(texts.value());
    return true;
  };
  reception.hold = [&](const std::function<void()>& go_on) { return backlog->full_then(go_on); };
  auto ended = prepared->client.exchange(prepared->request, reception);

  // The order of these checks decides what the caller hears. A Stop comes first so that it never
  // shows as a failure, then a server that sent no head. A refusal or an unreadable line comes
  // before the general transport error, being the more exact cause.
  if (ended && ended.value() == Ending::Abandoned) return Unit{};
  if (!ended && !ended.error().head_arrived) {
    return err(VavizError::http("could not reach the model: " + ended.error().message));
  }
  // A refusal whose body broke off is reported without a body, as fetch_whole does it.
  if (refused) return err(model_refused(*refused, ended ? refusal_body : std::string()));
  if (unreadable) return err(VavizError::http(*unreadable));
  if (!ended) return err(VavizError::http(std::move(ended.error().message)));
  // A Stop may arrive after the last piece, when the exchange has already ended normally. Without
  // this second look, the reader's remaining text would still be emitted.
  if (stopped()) return Unit{};
  auto last = reader.end();
  if (!last) return err(VavizError::http(std::move(last).error()));
  emit_all(last.value());
  return Unit{};
}

VResult<std::string> chat_with_saved_settings(const std::string& system, const std::string& user) {
  VResult<SavedProvider> saved = saved_provider();
  if (!saved) return err(std::move(saved).error());
  return chat(saved->settings, saved->secret, system, user);
}

VResult<Unit> chat_stream_with_saved_settings(const std::string& system, const std::string& user,
                                              const AppHandle& app) {
  // Taken before the settings and the secret are read, so a Stop during those reads counts. If the
  // count is 3 here and a Stop makes it 4, the stream sees the difference and ends.
  const std::uint64_t started_under = CANCEL.load();
  VResult<SavedProvider> saved = saved_provider();
  if (!saved) return err(std::move(saved).error());
  return chat_stream(saved->settings, saved->secret, system, user, app, started_under);
}

}  // namespace qm_vaviz::ai
