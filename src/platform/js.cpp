// SpiderMonkey 102 behind the sandbox interface of js.hpp.
//
// How the limits are counted:
// - The JIT is disabled before the engine starts, so the interpreter checks
//   for interrupts exactly once per loop back-edge and once per frame exit.
//   The interrupt callback re-arms itself, so it sees every such check (a
//   "tick"). Ticks whose top frame is built-in code (self-hosted or native,
//   told by the profiling stack) are not counted, so `for-of` and `forEach`
//   over n elements count n iterations at most.
// - A Debugger in a compartment of its own, invisible to itself, watches the
//   sandbox: its onEnterFrame and per-frame onPop hooks are natives that keep
//   the call depth. The frame-exit tick arrives just before onPop, which takes
//   it back, so only loop back-edges remain counted.
// - Ending an evaluation: the interrupt callback returning false, or
//   onEnterFrame answering null, with no exception pending. The engine then
//   unwinds without running any catch or finally clause.
// - A tick one past the loop limit may still be a frame's exit; the limit is
//   passed only when any other event comes first.
// - Every 256 ticks the callback also looks at the clock and the memory used
//   since the evaluation began (the garbage-collected heap plus what the
//   process has taken from malloc). The engine's own heap cap lies beyond ours;
//   its out-of-memory report ends the evaluation at the next tick or call.
// - The callback is re-armed as "can wait". The regular-expression engine
//   heeds only urgent requests, so a watchdog thread makes one at the deadline.
//
// Promise jobs go to a queue that drops them, so no reaction ever runs.

#include "platform/js.hpp"

#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/Conversions.h>
#include <js/Debug.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/MemoryCallbacks.h>
#include <js/ProfilingStack.h>
#include <js/Promise.h>
#include <js/RealmOptions.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <js/Symbol.h>
#include <jsapi.h>
#include <jsfriendapi.h>
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/unicode.hpp"

namespace qm_vaviz::js {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kEngineFailedText = "the script engine could not start";
constexpr std::string_view kWrongThreadText = "the script engine runs only on the thread that started it";
constexpr std::string_view kBusyText = "a script is already running";
constexpr std::string_view kShutDownText = "the script engine has shut down";
constexpr std::string_view kNoSandboxText = "the script engine could not create a sandbox";
constexpr std::string_view kTerminatedText = "InternalError: script terminated";
constexpr std::string_view kUnprintableText = "InternalError: the thrown value has no text";
constexpr unsigned kTicksPerCheck = 256;

enum class Stop { None, LoopLimit, RecursionLimit, TimeLimit, HeapLimit };

std::string_view stop_text(Stop stop) {
  switch (stop) {
    case Stop::LoopLimit: return kLoopLimitText;
    case Stop::RecursionLimit: return kRecursionLimitText;
    case Stop::TimeLimit: return kTimeLimitText;
    case Stop::HeapLimit: return kHeapLimitText;
    case Stop::None: break;
  }
  return kTerminatedText;
}

// Promise reactions are dropped: evaluation never runs them, and neither do we.
class DroppedJobs final : public JS::JobQueue {
 public:
  JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }
  bool enqueuePromiseJob(JSContext*, JS::HandleObject, JS::HandleObject, JS::HandleObject,
                         JS::HandleObject) override {
    return true;
  }
  void runJobs(JSContext*) override {}
  bool empty() const override { return true; }

 private:
  // The Debugger saves the queue around its hooks; there is nothing to save.
  ::js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override { return ::js::MakeUnique<SavedJobQueue>(); }
};

// The counters of one evaluation.
struct Meter {
  const Limits& limits;
  std::size_t malloc_base;
  std::size_t gc_base;
  Clock::time_point deadline;
  std::uint64_t loops = 0;
  std::uint32_t depth = 0;
  std::uint64_t events = 0;                 // ticks, frame entries and frame exits, in order
  std::uint64_t last_counted_tick = ~0ull;  // the event number of the last counted tick
  unsigned ticks = 0;
  bool one_over = false;  // the last counted tick went past the limit; it may yet be a frame exit
  Stop stop = Stop::None;
};

// A tick one past the loop limit may be a frame's exit, which onPop takes back
// right after it; any other event first means the limit was really passed.
bool passed_loop_limit(Meter& m) {
  if (!m.one_over) return false;
  m.stop = Stop::LoopLimit;
  return true;
}

// Asks for an urgent interrupt when an evaluation's time is up, for the code
// that heeds only those (the regular-expression engine).
class Watchdog {
 public:
  void start(JSContext* cx) {
    cx_ = cx;
    time_up_ = false;
    thread_ = std::thread([this] { watch(); });
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  void arm(Clock::time_point deadline) {
    {
      std::lock_guard lock(mutex_);
      deadline_ = deadline;
      time_up_ = false;
    }
    wake_.notify_one();
  }
  void disarm() {
    std::lock_guard lock(mutex_);
    deadline_.reset();
  }
  bool time_up() const { return time_up_.load(std::memory_order_relaxed); }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (!deadline_) {
        wake_.wait(lock);
      } else if (Clock::now() < *deadline_) {
        wake_.wait_until(lock, *deadline_);
      } else {
        deadline_.reset();
        time_up_ = true;
        JS_RequestInterruptCallback(cx_);
      }
    }
  }

  JSContext* cx_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Clock::time_point> deadline_;
  std::atomic<bool> time_up_{false};
  bool stopping_ = false;
};

struct Engine {
  JSContext* cx = nullptr;
  Watchdog watchdog;
  std::thread::id owner;
  bool shut = false;
  ProfilingStack profiling;
  DroppedJobs jobs;
  Sandbox::State* open = nullptr;  // the sandbox open now
  Meter* meter = nullptr;          // the evaluation running now
};

// Never destroyed: the context goes in shut_down, the rest with the process.
Engine& engine() {
  static Engine* instance = new Engine;
  return *instance;
}

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// The callback is re-armed as one that "can wait": the regular-expression
// engine gives up its match (and fails it as too much recursion) on an urgent
// request, while the interpreter's checks answer both kinds.
void rearm(JSContext* cx) { JS_RequestInterruptCallbackCanWait(cx); }

std::size_t malloc_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::size_t gc_heap_bytes(JSContext* cx) { return JS_GetGCParameter(cx, JSGC_BYTES); }

std::size_t grown_since(std::size_t now, std::size_t base) { return now > base ? now - base : 0; }

bool within_time_and_heap(JSContext* cx, Meter& m) {
  if (Clock::now() >= m.deadline) {
    m.stop = Stop::TimeLimit;
    return false;
  }
  const std::size_t used = grown_since(malloc_in_use(), m.malloc_base) + grown_since(gc_heap_bytes(cx), m.gc_base);
  if (used > m.limits.heap_bytes) {
    m.stop = Stop::HeapLimit;
    return false;
  }
  return true;
}

// Whether the innermost running frame is the engine's own built-in code.
bool top_frame_is_builtin() {
  const ProfilingStack& stack = engine().profiling;
  const std::uint32_t size = stack.stackSize();
  if (size == 0) return false;
  const ::js::ProfilingStackFrame& top = stack.frames[size - 1];
  if (!top.isJsFrame()) return true;  // a label frame: inside a native built-in
  const char* label = top.dynamicString();
  return label != nullptr && std::strstr(label, "(self-hosted:") != nullptr;
}

bool on_interrupt(JSContext* cx) {
  Meter* m = engine().meter;
  if (m == nullptr) return true;  // between evaluations; the next one re-arms
  if (m->stop != Stop::None || passed_loop_limit(*m)) return false;
  if (engine().watchdog.time_up()) {
    m->stop = Stop::TimeLimit;
    return false;
  }
  ++m->events;
  if (!top_frame_is_builtin()) {
    m->last_counted_tick = m->events;
    if (++m->loops > m->limits.loop_iterations) m->one_over = true;
  }
  if (++m->ticks % kTicksPerCheck == 0 && !within_time_and_heap(cx, *m)) return false;
  rearm(cx);
  return true;
}

void on_out_of_memory(JSContext*, void*) {
  if (Meter* m = engine().meter) m->stop = Stop::HeapLimit;
}

}  // namespace

struct Sandbox::State {
  explicit State(JSContext* cx, const Limits& l) : limits(l), global(cx), debugger_global(cx), on_pop(cx) {}
  Limits limits;
  bool heap_exhausted = false;  // the last evaluation ended at the heap cap
  JS::PersistentRootedObject global;
  JS::PersistentRootedObject debugger_global;
  JS::PersistentRootedObject on_pop;  // the onPop hook given to every frame
};

namespace {

bool on_pop(JSContext*, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();  // the frame completes as it would have
  Meter* m = engine().meter;
  if (m == nullptr) return true;
  if (m->last_counted_tick == m->events && m->loops > 0) {
    --m->loops;  // that tick was this frame's exit
    m->one_over = false;
  }
  ++m->events;
  if (m->depth > 0) --m->depth;
  return true;
}

bool on_enter_frame(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  Engine& e = engine();
  Meter* m = e.meter;
  if (m == nullptr || e.open == nullptr) return true;
  if (m->stop != Stop::None || passed_loop_limit(*m)) {
    args.rval().setNull();
    return true;
  }
  ++m->events;
  // The evaluated script's own frame is the first; the calls nest below it.
  if (++m->depth > m->limits.nested_calls + 1) {
    m->stop = Stop::RecursionLimit;
    args.rval().setNull();  // null: end the evaluation, uncatchably
    return true;
  }
  if (!args.get(0).isObject()) return true;
  JS::RootedObject frame(cx, &args[0].toObject());
  JS::RootedValue pop(cx, JS::ObjectValue(*e.open->on_pop));
  return JS_SetProperty(cx, frame, "onPop", pop);
}

// The native stack the engine may use: three quarters of this thread's stack,
// at most 6 MiB, so that a deep parse or a deep chain of built-in calls ends in
// the engine's own "too much recursion" instead of overflowing.
std::size_t native_stack_quota() {
  std::size_t size = std::size_t{8} << 20;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    std::size_t reported = 0;
    if (pthread_attr_getstacksize(&attr, &reported) == 0 && reported > 0) size = std::min(size, reported);
    pthread_attr_destroy(&attr);
  }
  return size / 4 * 3;
}

Result<Unit, std::string> start_engine() {
  Engine& e = engine();
  if (e.cx != nullptr) return Unit{};
  if (e.shut) return err(std::string(kShutDownText));
  e.shut = true;  // until it has started: the engine cannot be initialised twice
  JS::DisableJitBackend();
  if (!JS_Init()) return err(std::string(kEngineFailedText));
  JSContext* cx = JS_NewContext(std::numeric_limits<std::uint32_t>::max());
  if (cx == nullptr) {
    JS_ShutDown();
    return err(std::string(kEngineFailedText));
  }
  JS_SetNativeStackQuota(cx, native_stack_quota());
  if (!JS::InitSelfHostedCode(cx)) {
    JS_DestroyContext(cx);
    JS_ShutDown();
    return err(std::string(kEngineFailedText));
  }
  JS::SetJobQueue(cx, &e.jobs);
  JS_AddInterruptCallback(cx, on_interrupt);
  JS::SetOutOfMemoryCallback(cx, on_out_of_memory, nullptr);
  ::js::SetContextProfilingStack(cx, &e.profiling);
  ::js::EnableContextProfilingStack(cx, true);
  e.cx = cx;
  e.owner = std::this_thread::get_id();
  e.shut = false;
  e.watchdog.start(cx);
  std::atexit(shut_down);
  return Unit{};
}

std::optional<std::string> utf8_of(JSContext* cx, JS::HandleString text) {
  JSLinearString* linear = JS_EnsureLinearString(cx, text);
  if (linear == nullptr) {
    JS_ClearPendingException(cx);
    return std::nullopt;
  }
  std::string out(JS::GetDeflatedUTF8StringLength(linear), '\0');
  JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(out.data(), out.size()));
  return out;
}

const char* error_kind_name(JSExnType kind) {
  switch (kind) {
    case JSEXN_INTERNALERR: return "InternalError";
    case JSEXN_AGGREGATEERR: return "AggregateError";
    case JSEXN_EVALERR: return "EvalError";
    case JSEXN_RANGEERR: return "RangeError";
    case JSEXN_REFERENCEERR: return "ReferenceError";
    case JSEXN_SYNTAXERR: return "SyntaxError";
    case JSEXN_TYPEERR: return "TypeError";
    case JSEXN_URIERR: return "URIError";
    case JSEXN_DEBUGGEEWOULDRUN: return "DebuggeeWouldRun";
    case JSEXN_WASMCOMPILEERROR: return "CompileError";
    case JSEXN_WASMLINKERROR: return "LinkError";
    case JSEXN_WASMRUNTIMEERROR: return "RuntimeError";
    default: return "Error";
  }
}

// An error of the engine's own kinds: its kind and trimmed message; any other
// value: its string conversion (which may run the script's own code).
std::string display_text(JSContext* cx, JS::HandleValue thrown) {
  if (mozilla::Maybe<JSExnType> kind = JS_GetErrorType(thrown)) {
    JS::RootedObject error(cx, &thrown.toObject());
    std::string message;
    if (JSErrorReport* report = JS_ErrorFromException(cx, error); report != nullptr && report->message()) {
      message = report->message().c_str();
    }
    JS_ClearPendingException(cx);
    const std::string_view trimmed = unicode::trim(message);
    std::string text = error_kind_name(*kind);
    if (!trimmed.empty()) text.append(": ").append(trimmed);
    return text;
  }
  JS::RootedString text(cx);
  if (thrown.isSymbol()) {
    JS::RootedSymbol symbol(cx, thrown.toSymbol());
    JS::RootedString description(cx, JS::GetSymbolDescription(symbol));
    std::string out = "Symbol(";
    if (description) out += utf8_of(cx, description).value_or("");
    return out + ")";
  }
  text = JS::ToString(cx, thrown);
  if (!text) {
    JS_ClearPendingException(cx);
    return std::string(kUnprintableText);
  }
  return utf8_of(cx, text).value_or(std::string(kUnprintableText));
}

Evaluation failure(JSContext* cx, const Meter& meter) {
  Evaluation out;
  if (meter.stop == Stop::None && JS_IsExceptionPending(cx)) {
    JS::RootedValue thrown(cx);
    if (JS_GetPendingException(cx, &thrown)) {
      JS_ClearPendingException(cx);
      out.error = display_text(cx, thrown);
    }
  } else if (meter.stop == Stop::None) {
    out.error = kTerminatedText;
  }
  // A limit reached while the message was being made still ends it as a limit.
  if (meter.stop != Stop::None) out.error = stop_text(meter.stop);
  JS_ClearPendingException(cx);
  return out;
}

Evaluation run_source(JSContext* cx, std::string_view source, const Meter& meter) {
  JS::CompileOptions options(cx);
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return failure(cx, meter);
  JS::RootedScript script(cx, JS::Compile(cx, options, text));
  if (!script) return failure(cx, meter);
  JS::RootedValue value(cx);
  if (!JS_ExecuteScript(cx, script, &value) || meter.stop != Stop::None) return failure(cx, meter);
  Evaluation out;
  out.completed = true;
  if (value.isString()) {
    JS::RootedString string(cx, value.toString());
    out.string_value = utf8_of(cx, string);
    if (!out.string_value) return failure(cx, meter);
  }
  return out;
}

bool make_globals(JSContext* cx, Sandbox::State& state) {
  JS::RealmOptions options;
  options.creationOptions().setNewCompartmentAndZone();
  state.global = JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options);
  if (!state.global) return false;

  JS::RealmOptions watcher_options;
  watcher_options.creationOptions().setNewCompartmentAndZone().setInvisibleToDebugger(true);
  state.debugger_global = JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, watcher_options);
  if (!state.debugger_global) return false;

  JSAutoRealm realm(cx, state.debugger_global);
  if (!JS_DefineDebuggerObject(cx, state.debugger_global)) return false;
  JSFunction* pop = JS_NewFunction(cx, on_pop, 1, 0, "onPop");
  JSFunction* enter = JS_NewFunction(cx, on_enter_frame, 1, 0, "onEnterFrame");
  if (pop == nullptr || enter == nullptr) return false;
  state.on_pop = JS_GetFunctionObject(pop);
  JS::RootedValue enter_value(cx, JS::ObjectValue(*JS_GetFunctionObject(enter)));

  JS::RootedValue constructor(cx);
  if (!JS_GetProperty(cx, state.debugger_global, "Debugger", &constructor)) return false;
  JS::RootedObject debuggee(cx, state.global);
  if (!JS_WrapObject(cx, &debuggee)) return false;
  JS::RootedValueArray<1> args(cx);
  args[0].setObject(*debuggee);
  JS::RootedObject debugger(cx);
  if (!JS::Construct(cx, constructor, JS::HandleValueArray(args), &debugger)) return false;
  return JS_SetProperty(cx, debugger, "onEnterFrame", enter_value);
}

}  // namespace

Sandbox::Sandbox(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<Sandbox>, std::string> Sandbox::open(const Limits& limits) {
  if (auto started = start_engine(); !started) return err(std::move(started).error());
  Engine& e = engine();
  if (std::this_thread::get_id() != e.owner) return err(std::string(kWrongThreadText));
  if (e.open != nullptr) return err(std::string(kBusyText));
  JSContext* cx = e.cx;
  auto state = std::make_unique<State>(cx, limits);
  if (!make_globals(cx, *state)) {
    JS_ClearPendingException(cx);
    state.reset();
    JS_GC(cx);
    return err(std::string(kNoSandboxText));
  }
  e.open = state.get();
  return std::unique_ptr<Sandbox>(new Sandbox(std::move(state)));
}

Sandbox::~Sandbox() {
  Engine& e = engine();
  e.open = nullptr;
  state_.reset();
  if (e.cx == nullptr) return;
  JS_ClearPendingException(e.cx);
  JS::ClearKeptObjects(e.cx);
  JS_GC(e.cx);
}

Evaluation Sandbox::evaluate(std::string_view source) {
  Engine& e = engine();
  if (e.cx == nullptr) return Evaluation{false, std::nullopt, std::string(kShutDownText)};
  if (std::this_thread::get_id() != e.owner) return Evaluation{false, std::nullopt, std::string(kWrongThreadText)};
  if (e.meter != nullptr) return Evaluation{false, std::nullopt, std::string(kBusyText)};
  JSContext* cx = e.cx;
  // Each evaluation has the whole allowance; what an evaluation ended at the
  // cap left unreachable goes first, so that the read-out after it can run.
  if (state_->heap_exhausted) JS_GC(cx);
  Meter meter{state_->limits, malloc_in_use(), gc_heap_bytes(cx), Clock::now() + state_->limits.time};
  // The engine's own cap lies beyond ours, so that our check (uncatchable)
  // normally comes first; its out-of-memory error still ends the run.
  const std::size_t gc_cap = std::min<std::size_t>(meter.gc_base + state_->limits.heap_bytes / 2 * 3,
                                                   std::numeric_limits<std::uint32_t>::max());
  JS_SetGCParameter(cx, JSGC_MAX_BYTES, static_cast<std::uint32_t>(gc_cap));
  JSAutoRealm realm(cx, state_->global);
  e.meter = &meter;
  rearm(cx);
  e.watchdog.arm(meter.deadline);
  Evaluation out = run_source(cx, source, meter);
  e.watchdog.disarm();
  e.meter = nullptr;
  state_->heap_exhausted = meter.stop == Stop::HeapLimit;
  if (meter.one_over && meter.stop == Stop::None) out = Evaluation{false, std::nullopt, std::string(kLoopLimitText)};
  return out;
}

void shut_down() {
  Engine& e = engine();
  if (e.cx == nullptr) return;
  // The context belongs to its thread and must not die under an open sandbox.
  if (std::this_thread::get_id() != e.owner || e.open != nullptr) return;
  e.watchdog.stop();
  JS_DestroyContext(e.cx);
  e.cx = nullptr;
  e.shut = true;
  JS_ShutDown();
}

}  // namespace qm_vaviz::js
