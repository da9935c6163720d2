/*
 * Carries a step-up verification out to the browser and back. A start trades a fresh challenge for
 * a page URL and parks the verifier, the session token and the server base in a single slot. The
 * callback URL empties that slot into a task, which trades handle and verifier for a new token and
 * asks the auth code to adopt it. A generation count, changed together with the slot under its
 * lock, tells a task that wants to return its hand-off whether a newer start or a cancel has come
 * in between.
 */
#include "account/stepup_handoff.hpp"

#include <memory>
#include <mutex>
#include <variant>

#include "account/pending_slot.hpp"
#include "account/server.hpp"
#include "account/sso.hpp"
#include "core/events.hpp"
#include "platform/runtime.hpp"

namespace qm_vaviz {

namespace stepup_handoff {
namespace {
struct StartResponse {
  // Both fields are optional because one shape serves every status: a success is searched for the
  // URL, a 429 for the hint.
  std::optional<std::string> url;
  std::optional<std::string> hint;
};
struct ExchangeRefusal {
  std::optional<std::string> error;
};
// The "stepup-result" event.
struct StepUpResult {
  std::string status;
  std::optional<std::string> code;
};
}  // namespace
}  // namespace stepup_handoff

namespace codec {
using namespace stepup_handoff;
template <>
const RecordSpec<StepUpResult>& spec_of<StepUpResult>() {
  // Built on first use and never destroyed, so a task still running at exit can go on using the
  // reference.
  static const RecordSpec<StepUpResult>& spec = *new RecordSpec<StepUpResult>{
      "StepUpResult",
      {field::string("status", &StepUpResult::status), field::optional_string("code", &StepUpResult::code)}};
  return spec;
}
RecordSpec<StartResponse> record_table(Tag<StartResponse>) {
  return {"StartResponse",
          {field::optional_string("url", &StartResponse::url),
           field::optional_string("hint", &StartResponse::hint)}};
}
RecordSpec<ExchangeRefusal> record_table(Tag<ExchangeRefusal>) {
  return {"ExchangeRefusal", {field::optional_string("error", &ExchangeRefusal::error)}};
}
}  // namespace codec

namespace stepup_handoff {

std::atomic<std::uint64_t> GENERATION{0};

namespace {

struct Pending {
  SecretString verifier;
  SecretString token;  // the session token that started the hand-off
  std::string base;
  std::chrono::steady_clock::time_point started;
  std::uint64_t generation = 0;
};

PendingSlot<Pending>& slot() {
  static auto* instance = new PendingSlot<Pending>();  // never destroyed: its wait may still run at exit
  return *instance;
}

// Counting and storing under one lock keeps a held hand-off's number equal to GENERATION. If
// start's own cancel moves the count from 4 to 5, arming moves it to 6 and the hand-off carries 6.
void arm(Pending pending) {
  slot().with([&](std::optional<Pending>& held) {
    pending.generation = ++GENERATION;
    held = std::move(pending);
  });
}

void emit_outcome(const char* status, const std::optional<std::string>& code) {
  events::emit("stepup-result", codec::write(StepUpResult{status, code}));
}

// Spelled-out ranges keep the test independent of the locale, which isalnum would not be.
bool is_handle_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

struct Refused {};
struct Fatal {};
using Redemption = std::variant<std::string, Refused, Fatal>;

// Only a 400 that names "invalid_exchange" is Refused, which leaves the hand-off usable for
// another handle. A failed transport, any other 400, another unsuccessful status and a success
// without a token are all Fatal.
Redemption redeem(const Pending& pending, const std::string& handle) {
  const Json body{{"client", "api"}, {"handle", handle}, {"verifier", std::string(pending.verifier.view())}};
  auth::Transport sent = auth::call(pending.base, "POST", "/auth/step-up/handoff/exchange", &body, &pending.token);
  if (!sent) return Fatal{};
  if (sent->status == 400) {
    std::optional<ExchangeRefusal> refusal = auth::decode<ExchangeRefusal>(sent->body);
    if (refusal && refusal->error == "invalid_exchange") return Refused{};
    return Fatal{};
  }
  if (!auth::is_success(sent->status)) return Fatal{};
  std::optional<auth::TokenReply> reply = auth::decode<auth::TokenReply>(sent->body);
  if (!reply || !reply->token) return Fatal{};
  return *reply->token;
}

// A refused redemption goes back only when nothing armed or cancelled meanwhile.
void put_back_if_unchanged(Pending pending) {
  slot().with([&](std::optional<Pending>& held) {
    // An empty slot alone proves nothing, since a cancel leaves it empty too; the count tells the
    // two apart. The start time is kept, so going back does not lengthen the 300 s.
    if (!held && GENERATION.load() == pending.generation) held = std::move(pending);
  });
}

void run_redeem(Pending pending, std::string handle) {
  Redemption result = redeem(pending, handle);
  if (std::holds_alternative<Fatal>(result)) {
    emit_outcome("error", "stepup_exchange_failed");
    return;
  }
  if (std::holds_alternative<Refused>(result)) {
    // No event is sent here: the hand-off has not ended and may wait for another callback.
    put_back_if_unchanged(std::move(pending));
    return;
  }
  SecretString fresh(std::move(std::get<std::string>(result)));
  VResult<Unit> adopted = auth::adopt_step_up(pending.base, pending.token.view(), std::string(fresh.view()));
  if (adopted) {
    emit_outcome("ok", std::nullopt);
  } else {
    emit_outcome("error", "stepup_session_changed");
  }
}

}  // namespace

// The count moves even when the slot is empty, because a redeem task may be holding the hand-off
// and must not put it back afterwards.
void cancel() {
  slot().with([](std::optional<Pending>& held) {
    ++GENERATION;
    held.reset();
  });
}

bool is_pending() { return slot().has(); }

VResult<std::string> start(const auth::Session& session, std::string_view base) {
  // The earlier hand-off ends first, even if this start then fails; a new one is armed only once
  // the server has named a page.
  cancel();
  sso::Verifier fresh = sso::new_verifier();
  const SecretString& token = session.token;
  const Json body{{"challenge", fresh.challenge}, {"client", "api"}};
  auth::Transport sent = auth::call(base, "POST", "/auth/step-up/handoff/start", &body, &token);
  if (!sent) return err(auth::unreachable(base, sent.error()));
  if (sent->status == 401) return err(auth::session_expired("starting browser verification"));
  // Decoded before the status is sorted out, as two branches need it. A body that does not decode
  // counts as an empty reply, so the fallback messages apply.
  const StartResponse reply = auth::decode<StartResponse>(sent->body).value_or(StartResponse{});
  if (sent->status == 429) {
    return err(VavizError::http(reply.hint.value_or("too many step-up attempts; wait a few minutes and try again")));
  }
  if (sent->status == 400) {
    return err(VavizError::http(
        "This Plorvex server cannot verify this app in the browser yet. Use an authenticator code instead."));
  }
  if (auth::is_success(sent->status)) {
    if (!reply.url) return err(VavizError::http("The server returned no verification page to open."));
    // The age counts from the server's answer, not from the request. The final 0 is a placeholder
    // that arm overwrites.
    arm(Pending{std::move(fresh.verifier), session.token.copy(), std::string(base), sso::now(), 0});
    return *reply.url;
  }
  return err(auth::unexpected_status(sent->status, "the browser verification"));
}

std::optional<std::string> parse_callback(std::string_view url) {
  const std::size_t hash = url.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = url.substr(0, hash);
  if (prefix != "plorvex-api://stepup/callback" && prefix != "plorvex-api://stepup/callback/") return std::nullopt;
  const std::string_view fragment = url.substr(hash + 1);
  // The 50 characters are 7 for "handle=" and 43 for the handle, so 42 handle characters or an
  // extra parameter at the end fail here.
  if (fragment.size() != 50 || fragment.substr(0, 7) != "handle=") return std::nullopt;
  const std::string_view handle = fragment.substr(7);
  for (char c : handle) {
    if (!is_handle_char(c)) return std::nullopt;
  }
  return std::string(handle);
}

void deliver(std::string url) {
  std::optional<std::string> handle = parse_callback(url);
  if (!handle) return;
  // The URL is checked before this, so a foreign deep link leaves the slot alone. Taking empties
  // the slot, so a callback delivered twice at once starts one task. A hand-off aged exactly 300 s
  // is already too old and is dropped without an event.
  std::optional<Pending> taken = slot().take();
  if (!taken || sso::now() - taken->started >= sso::kMaxAge) return;
  // The shared pointer keeps the lambda copyable even if Pending is not. The task moves the
  // contents out, so it is good for one run.
  auto pending = std::make_shared<Pending>(std::move(*taken));
  runtime::spawn([pending, handle = std::move(*handle)]() mutable { run_redeem(std::move(*pending), handle); });
}

}  // namespace stepup_handoff
}  // namespace qm_vaviz
