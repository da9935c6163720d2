#include "account/auth.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <vector>

#include "account/server.hpp"
#include "core/secret_store.hpp"
#include "platform/runtime.hpp"

namespace qm_vaviz {

namespace codec {
using namespace auth;

namespace {
// A secret held in a record: read into wiping storage, written as a string.
template <class R>
Field<R> secret_field(std::string key, SecretString R::*member) {
  return field::make<R, SecretString>(
      std::move(key), true, member,
      [](const Node& n) -> Read<SecretString> {
        if (n.kind != Node::Kind::String) return err(invalid_type(n, "a string"));
        return SecretString(n.text);
      },
      [](const SecretString& s, Writer& out) {
        out.comma_if_needed();
        out.string(s.view());
      });
}
}  // namespace

RecordSpec<Session> record_table(Tag<Session>) {
  return {"Session",
          {secret_field("token", &Session::token),
           field::string("email", &Session::email),
           field::string("user_id", &Session::user_id),
           field::string("base", &Session::base)}};
}

RecordSpec<UserDto> record_table(Tag<UserDto>) {
  return {"UserDto", {field::string("id", &UserDto::id), field::string("email", &UserDto::email)}};
}

RecordSpec<LoginResponse> record_table(Tag<LoginResponse>) {
  using L = LoginResponse;
  return {"LoginResponse",
          {field::optional_string("token", &L::token),
           field::optional_record("user", &L::user),
           field::optional_flag("mfa_required", &L::mfa_required),
           field::optional_string("mfa_token", &L::mfa_token),
           field::optional_free("mfa_methods", &L::mfa_methods)}};
}

RecordSpec<RefusalBody> record_table(Tag<RefusalBody>) {
  return {"RefusalBody",
          {field::optional_string("error", &RefusalBody::error),
           field::optional_string("hint", &RefusalBody::hint)}};
}

RecordSpec<LoginResult> record_table(Tag<LoginResult>) {
  using L = LoginResult;
  return {"LoginResult",
          {field::string("status", &L::status), field::optional_string("email", &L::email),
           field::optional_string("mfa_token", &L::mfa_token),
           field::optional_free("mfa_methods", &L::mfa_methods)}};
}

}  // namespace codec

namespace auth {

std::mutex& session_lock() {
  static std::mutex lock;
  return lock;
}

namespace {

using Clock = std::chrono::steady_clock;
using Entry = VResult<std::optional<SecretString>>;

Entry copy_of(const Entry& entry) {
  if (!entry) return err(VavizError(entry.error()));
  if (!entry->has_value()) return std::optional<SecretString>();
  return std::optional<SecretString>((*entry)->copy());
}

VResult<std::optional<Session>> decoded(const Entry& entry) {
  if (!entry) return err(VavizError(entry.error()));
  if (!entry->has_value()) return std::optional<Session>();
  auto session = codec::read_text<Session>((*entry)->view());
  if (!session) return std::optional<Session>();
  return std::optional<Session>(std::move(session).value());
}

// The e-mail of each base's session as last seen: by a read that ended, or
// by this program's own sign-in and sign-out. Only the address: no token.
class KnownEmails {
 public:
  void set(const std::string& base, std::optional<std::string> email) {
    const std::lock_guard guard(mutex_);
    known_[base] = std::move(email);
  }
  std::optional<std::string> get(const std::string& base) {
    const std::lock_guard guard(mutex_);
    const auto found = known_.find(base);
    return found == known_.end() ? std::nullopt : found->second;
  }
  bool seen(const std::string& base) {
    const std::lock_guard guard(mutex_);
    return known_.contains(base);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> known_;
};

KnownEmails& known_emails() {
  static auto* instance = new KnownEmails();  // never destroyed: a read may end at exit
  return *instance;
}

// The e-mail an entry read from the store names; nothing when it could not be read.
void note_read(const std::string& base, const Entry& entry) {
  if (!entry) return;
  std::optional<std::string> email;
  if (entry->has_value()) {
    if (auto session = codec::read_text<Session>((*entry)->view())) email = session->email;
  }
  known_emails().set(base, std::move(email));
}

// One read of a base's entry, and the loads waiting for it.
struct Read {
  Clock::time_point began;  // when it began (set when it does)
  bool done = false;
  Entry entry = std::optional<SecretString>();
  std::vector<runtime::Wakeup*> waiting;
};

// A base's reader stays this long after its last read for the next one, so
// that commands one after another are served by one thread, not one each.
constexpr auto kReaderLinger = std::chrono::seconds(30);

// The reads of each base: the one under way, and the one that begins when it
// ends, which loads issued after the running one began wait for. The Secret
// Service answers one call after the other, so a second read at once would
// only queue behind the first. The reads run on a thread of their own, not in
// a load's task, so every load waits for its read only as long as its command
// may (runtime::call_deadline); that thread waits a while for the base's next
// read before it ends. Nothing outlives its read: each load takes a copy of
// the entry, and a read is dropped once its loads have.
class SessionReads {
 public:
  Entry load(const std::string& base, Clock::time_point issued, std::optional<Clock::time_point> deadline) {
    runtime::Wakeup wakeup;
    std::unique_lock guard(mutex_);
    Slot& slot = slots_[base];  // a map's entries stay where they are
    std::shared_ptr<Read> read;
    bool begins = false;
    if (!slot.running) {
      slot.running = std::make_shared<Read>();
      slot.running->began = Clock::now();
      read = slot.running;
      begins = true;
    } else if (slot.running->began >= issued) {
      read = slot.running;
    } else {
      if (!slot.next) slot.next = std::make_shared<Read>();
      read = slot.next;
    }
    read->waiting.push_back(&wakeup);
    if (begins) {
      if (slot.reader) {
        slot.wake.notify_one();  // the base's reader waits for this read
      } else {
        slot.reader = true;
        guard.unlock();
        begin(base, read);
        guard.lock();
      }
    }
    while (!read->done) {
      if (deadline && Clock::now() >= *deadline) {
        std::erase(read->waiting, &wakeup);  // the read goes on for the others, or ends unheard
        return err(VavizError::store(secret_store::kNoAnswerInTime));
      }
      guard.unlock();
      if (deadline) {
        wakeup.wait_until(*deadline);
      } else {
        wakeup.wait();
      }
      guard.lock();
    }
    return copy_of(read->entry);
  }

 private:
  struct Slot {
    std::shared_ptr<Read> running;
    std::shared_ptr<Read> next;
    bool reader = false;            // a thread serves the base's reads
    std::condition_variable wake;   // its reader waits here for the next read
  };

  // Serves `read` and the reads that follow it on a thread of its own; the
  // loader serves them itself when no thread can be started.
  void begin(const std::string& base, std::shared_ptr<Read> read) {
    constexpr std::size_t kReaderStack = std::size_t{512} << 10;
    if (runtime::start_detached([this, base, read] { serve(base, read, kReaderLinger); }, kReaderStack)) return;
    const runtime::Waiting waiting;
    serve(base, std::move(read), Clock::duration::zero());
  }

  void serve(const std::string& base, std::shared_ptr<Read> read, Clock::duration linger) {
    std::unique_lock guard(mutex_);
    Slot& slot = slots_[base];
    while (read) {
      guard.unlock();
      ++begun_;
      Entry entry = secret_store::get_on_this_thread(base);
      note_read(base, entry);
      guard.lock();
      read = finish(slot, *read, std::move(entry));
      if (!read && linger > Clock::duration::zero() &&
          slot.wake.wait_for(guard, linger, [&] { return slot.running != nullptr; })) {
        read = slot.running;
      }
    }
    slot.reader = false;
    if (!slot.running) slots_.erase(base);
  }

  // Under the lock: the read's loads have their entry and are woken (under
  // the lock, so none has given up and gone meanwhile), and the next read, if
  // loads still wait for one, begins: it is answered.
  std::shared_ptr<Read> finish(Slot& slot, Read& read, Entry entry) {
    read.entry = std::move(entry);
    read.done = true;
    for (runtime::Wakeup* waiter : read.waiting) waiter->notify();
    read.waiting.clear();
    slot.running = std::move(slot.next);
    slot.next = nullptr;
    if (slot.running && slot.running->waiting.empty()) slot.running = nullptr;  // its loads gave up
    if (slot.running) slot.running->began = Clock::now();
    return slot.running;
  }

  std::mutex mutex_;
  std::map<std::string, Slot> slots_;

 public:
  std::atomic<std::size_t> begun_{0};
};

SessionReads& session_reads() {
  static auto* instance = new SessionReads();  // never destroyed: a task may still load at exit
  return *instance;
}

}  // namespace

// Every command reads the session afresh from the secret store, from a read
// that began after it was issued, and waits for it until its deadline; no
// copy outlives the read.
VResult<std::optional<Session>> load_session(std::string_view base) {
  return decoded(session_reads().load(std::string(base), runtime::issued_at(), runtime::call_deadline()));
}

VResult<std::optional<Session>> read_session(std::string_view base) { return decoded(secret_store::get(base)); }

std::size_t session_reads_begun() { return session_reads().begun_.load(); }

std::optional<std::string> last_known_email(std::string_view base) { return known_emails().get(std::string(base)); }

bool session_seen(std::string_view base) { return known_emails().seen(std::string(base)); }

VResult<Unit> put_session(const Session& session) {
  const SecretString text(codec::write(session));
  VResult<Unit> stored = secret_store::set(session.base, text.view());
  if (stored) known_emails().set(session.base, session.email);
  return stored;
}

VResult<Unit> store_session(const Session& session) {
  std::lock_guard guard(session_lock());
  return put_session(session);
}

VResult<Unit> adopt_step_up(std::string_view base, std::string_view expected, const std::string& fresh) {
  std::lock_guard guard(session_lock());
  VResult<std::optional<Session>> current = read_session(base);
  if (!current) return err(std::move(current).error());
  if (!current->has_value() || (*current)->token.view() != expected) {
    return err(VavizError::session_expired("the session changed while you were verifying in the browser"));
  }
  Session updated = std::move(**current);
  updated.token = SecretString(fresh);
  return put_session(updated);
}

namespace {
// The refusal of a wrong password, and of a wrong code on the multi-factor step.
constexpr std::string_view kPasswordRefused = "Invalid email or password.";
constexpr std::string_view kCodeRefused =
    "That code was not accepted. Enter the current code from your authenticator app, or a backup code.";

// A sign-in call; `refused` is the text of a 401 answer.
VResult<LoginResponse> post_sign_in(std::string_view base, std::string_view path, const Json& body,
                                    std::string_view refused) {
  Transport sent = call(base, "POST", path, &body);
  if (!sent) return err(unreachable(base, sent.error()));
  const Reply& reply = sent.value();
  if (reply.status == 403) {
    std::optional<RefusalBody> refusal = decode<RefusalBody>(reply.body);
    if (refusal && refusal->error == "factor_unapproved") {
      return err(VavizError::factor_unapproved(refusal->hint.value_or("")));
    }
    return err(unexpected_status(reply.status, path));
  }
  if (reply.status == 401) return err(VavizError::http(std::string(refused)));
  if (!is_success(reply.status)) return err(unexpected_status(reply.status, path));
  std::optional<LoginResponse> decoded = decode<LoginResponse>(reply.body);
  if (!decoded) return err(VavizError::http(kUndecodableBody));
  return std::move(*decoded);
}
}  // namespace

VResult<LoginResponse> post_json(std::string_view base, std::string_view path, const Json& body) {
  return post_sign_in(base, path, body, kPasswordRefused);
}

VResult<LoginResult> finish(std::string_view base, LoginResponse reply) {
  if (reply.mfa_required.value_or(false)) {
    return LoginResult{"mfa_required", std::nullopt, std::move(reply.mfa_token), std::move(reply.mfa_methods)};
  }
  if (!reply.token) return err(VavizError::http("no token in response"));
  if (!reply.user) return err(VavizError::http("no user in response"));
  const Session session{SecretString(*reply.token), reply.user->email, reply.user->id, std::string(base)};
  if (VResult<Unit> stored = store_session(session); !stored) return err(std::move(stored).error());
  return LoginResult{"ok", reply.user->email, std::nullopt, std::nullopt};
}

namespace {
VResult<LoginResult> sign_in(std::string_view base, std::string_view path, const Json& body,
                             std::string_view refused) {
  VResult<LoginResponse> reply = post_sign_in(base, path, body, refused);
  if (!reply) return err(std::move(reply).error());
  return finish(base, std::move(reply).value());
}
}  // namespace

VResult<LoginResult> login(std::string_view base, const std::string& email, const std::string& password) {
  return sign_in(base, "/auth/login", Json{{"email", email}, {"password", password}}, kPasswordRefused);
}

VResult<LoginResult> login_mfa(std::string_view base, const std::string& mfa_token, const std::string& code) {
  return sign_in(base, "/auth/login/mfa", Json{{"mfa_token", mfa_token}, {"code", code}}, kCodeRefused);
}

VResult<Unit> logout(std::string_view base) {
  std::lock_guard guard(session_lock());
  VResult<Unit> removed = secret_store::delete_entry(base);
  if (removed) known_emails().set(std::string(base), std::nullopt);
  return removed;
}

}  // namespace auth
}  // namespace qm_vaviz
