// SpiderMonkey 102 behind the sandbox interface of js.hpp.
//
// How the limits are counted:
// - The JIT is disabled before the engine starts, so the interpreter checks
//   for interrupts exactly once per loop back-edge and once per frame exit.
//   The interrupt callback re-arms itself, so it sees every such check (a
//   "tick"). The profiling stack tells which frames run: ticks whose top frame
//   is built-in code (self-hosted or native) are not counted, so `for-of` and
//   `forEach` over n elements count n iterations at most.
// - A frame's exit tick is taken back: a counted tick stays pending until the
//   next event (a tick, a frame entry, the end of the evaluation) shows
//   whether its frame is still running (a back-edge) or has gone (its exit).
// - One Debugger, in a compartment of its own and invisible to itself, lives
//   as long as the engine; each sandbox's global is its debuggee while the
//   sandbox is open. Its onEnterFrame hook, a native, reads the call depth off
//   the profiling stack (the script's own frames, built-in ones left out) and
//   ends the evaluation at the first frame past the limit. The interpreter has
//   no interrupt check at a frame's entry, and a recursion that ends in an
//   exception passes none at all, so only this hook can stop a call before it
//   runs.
// - Ending an evaluation: the interrupt callback returning false, or
//   onEnterFrame answering null, with no exception pending. The engine then
//   unwinds without running any catch or finally clause.
// - A tick one past the loop limit may still be a frame's exit; the limit is
//   passed only when the next event shows that it was not.
// - Every 256 ticks the callback also looks at the clock and the memory used
//   since the sandbox's first evaluation began (the garbage-collected heap
//   plus what the process has taken from malloc), and since each evaluation
//   that follows one ended at the heap cap. malloc's statistics walk every
//   free chunk of every thread's arena, up to 150 microseconds in the driver
//   beside its worker threads, and built-in code ticks too (a short test
//   script passes some 1,600 ticks), so they are read once per sandbox for
//   the base and then at most once a millisecond of an evaluation; the
//   garbage-collected heap is read at every check. Between two readings a
//   script writes a few MiB at most, far below the cap, and whatever it took
//   is counted at the next reading. The engine's own heap cap lies beyond
//   ours; its out-of-memory report ends the evaluation at the next tick or
//   call.
// - The callback is re-armed as "can wait". The regular-expression engine
//   heeds only urgent requests, so a watchdog thread makes one at the deadline.
//   The watchdog is woken only when a deadline comes before the one it already
//   sleeps towards, so evaluations in a row do not wake it.
//
// Memory of closed sandboxes is collected once the garbage-collected heap has
// grown by kCollectAfterBytes since the last collection (and at once after a
// run that reached the heap cap), not after every run.
//
// Fixed texts (the prelude) are parsed afresh in every run: no parsed code is
// kept from one run to the next. They are parsed whole at once: a prelude's
// functions are mostly called in every run, and compiling each on its first
// call costs more than compiling them all with the text.
//
// Promise jobs go to a queue that drops them, so no reaction ever runs.

#include "platform/js.hpp"

#include <js/Array.h>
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
#include <js/Proxy.h>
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
#include <cmath>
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
constexpr std::chrono::milliseconds kMallocReadingInterval{1};
// Growth of the garbage-collected heap since the last collection after which
// a closing sandbox collects: about 25 runs of a short script.
constexpr std::size_t kCollectAfterBytes = std::size_t{8} << 20;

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

// What the heap held where an allowance began: malloc in use and the GC heap.
struct HeapBase {
  std::size_t malloc = 0;
  std::size_t gc = 0;
};

// The counters of one evaluation.
struct Meter {
  const Limits& limits;
  HeapBase heap_base;
  Clock::time_point deadline;
  Clock::time_point next_malloc_reading;
  std::size_t malloc_grown = 0;  // malloc's growth since the base at its last reading in this evaluation
  std::uint32_t stack_base = 0;  // the profiling stack's size when the evaluation began
  std::uint64_t loops = 0;
  // The last counted tick, while it may still be its frame's exit: the stack's
  // size at the tick (0: none pending) and the script of its top frame.
  std::uint32_t pending_size = 0;
  JSScript* pending_script = nullptr;
  // Resumed generator frames running now: the profiling stack leaves them out.
  std::uint32_t resumed = 0;
  unsigned ticks = 0;
  bool one_over = false;  // the pending tick went past the limit; it may yet be a frame exit
  Stop stop = Stop::None;
};

// Asks for an urgent interrupt when an evaluation's time is up, for the code
// that heeds only those (the regular-expression engine). It sleeps towards the
// deadline it last saw; a later deadline set meanwhile is read when it wakes,
// so only an earlier one (or the first after a rest) needs to wake it.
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
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      deadline_ = deadline;
      time_up_ = false;
      wake = !sleeps_until_ || *sleeps_until_ > deadline;
    }
    if (wake) wake_.notify_one();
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
        sleeps_until_.reset();
        wake_.wait(lock);
      } else if (Clock::now() < *deadline_) {
        sleeps_until_ = *deadline_;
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
  std::optional<Clock::time_point> deadline_;       // of the evaluation running now
  std::optional<Clock::time_point> sleeps_until_;   // what the thread waits for; none: until woken
  std::atomic<bool> time_up_{false};
  bool stopping_ = false;
};

// The native stack of the engine's thread: where it begins (its highest
// address) and how large it is. The main thread's grows up to its resource
// limit; 8 MiB of it are counted on at most.
struct NativeStack {
  std::uintptr_t top = 0;
  std::size_t size = std::size_t{8} << 20;
};

NativeStack this_thread_stack() {
  NativeStack stack;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return stack;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0 && size > 0) {
    stack.top = reinterpret_cast<std::uintptr_t>(low) + size;
    stack.size = getpid() == gettid() ? std::min(stack.size, size) : size;
  }
  pthread_attr_destroy(&attr);
  return stack;
}

// How the native stack is shared out, from its top down: scripts may take
// five eighths of it before the engine's own check refuses ("too much
// recursion"); the watcher's hooks (trusted code) one sixteenth more, and the
// engine's own work another, so that a hook still runs where a script has
// run out; the last eighth is never used. No frame of a script is entered
// within the last sixteenth of the scripts' share: the watcher ends the run
// there at the recursion limit, before the engine refuses, whatever native
// code the recursion passes through.
struct StackShares {
  std::size_t system = 0;
  std::size_t trusted = 0;
  std::size_t untrusted = 0;
  std::uintptr_t frame_floor = 0;
};

StackShares share_stack(const NativeStack& stack) {
  const std::size_t sixteenth = stack.size / 16;
  StackShares shares;
  shares.system = stack.size - 2 * sixteenth;
  shares.trusted = shares.system - sixteenth;
  shares.untrusted = shares.trusted - sixteenth;
  if (stack.top != 0) shares.frame_floor = stack.top - (shares.untrusted - sixteenth);
  return shares;
}

// The principals of the watcher's global: the engine's trusted code, which
// gets the larger stack share.
struct WatcherPrincipals final : JSPrincipals {
  bool write(JSContext*, JSStructuredCloneWriter*) override { return false; }
  bool isSystemOrAddonPrincipal() override { return true; }
};

WatcherPrincipals& watcher_principals() {
  static WatcherPrincipals* principals = [] {
    auto* made = new WatcherPrincipals;
    JS_HoldPrincipals(made);  // held for the process
    return made;
  }();
  return *principals;
}

// Where the engine reports what a hook of the watcher threw, the one way a
// hook fails being the native stack or the memory running out: the run ends
// at the recursion limit (or at the heap cap, when memory ran out). Nothing
// is run and nothing is printed.
struct HookFailures final : ::js::ScriptEnvironmentPreparer {
  void invoke(JS::HandleObject, Closure&) override;
};

struct Engine {
  JSContext* cx = nullptr;
  Watchdog watchdog;
  std::thread::id owner;
  bool shut = false;
  ProfilingStack profiling;
  DroppedJobs jobs;
  // The watcher: a global invisible to debuggers and its Debugger, whose
  // debuggee is the open sandbox's global.
  std::unique_ptr<JS::PersistentRootedObject> watcher_global;
  std::unique_ptr<JS::PersistentRootedObject> debugger;
  std::unique_ptr<JS::PersistentRootedObject> on_resumed_pop;  // the onPop hook of a resumed generator's frame
  std::size_t heap_after_collection = 0;  // the GC heap after the last collection
  Sandbox::State* open = nullptr;  // the sandbox open now
  Meter* meter = nullptr;          // the evaluation running now
  std::uintptr_t frame_floor = 0;  // no script's frame is entered below this stack address (0: unknown)
  HookFailures hook_failures;
};

// Never destroyed: the context goes in shut_down, the rest with the process.
Engine& engine() {
  static Engine* instance = new Engine;
  return *instance;
}

void HookFailures::invoke(JS::HandleObject, Closure&) {
  Engine& e = engine();
  // Running out of memory has marked the run already (on_out_of_memory).
  if (e.meter != nullptr && e.meter->stop == Stop::None) e.meter->stop = Stop::RecursionLimit;
  if (e.cx != nullptr) JS_ClearPendingException(e.cx);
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
  const Clock::time_point now = Clock::now();
  if (now >= m.deadline) {
    m.stop = Stop::TimeLimit;
    return false;
  }
  if (now >= m.next_malloc_reading) {
    m.malloc_grown = grown_since(malloc_in_use(), m.heap_base.malloc);
    m.next_malloc_reading = now + kMallocReadingInterval;
  }
  const std::size_t used = m.malloc_grown + grown_since(gc_heap_bytes(cx), m.heap_base.gc);
  if (used > m.limits.heap_bytes) {
    m.stop = Stop::HeapLimit;
    return false;
  }
  return true;
}

// Whether a frame of the profiling stack is the engine's own: a label frame (a
// native, or the engine's entry into a script, which has no text), or a
// self-hosted function, whose text reads "name (self-hosted:line:column)". A
// script's function reads "name ((null):line:column)" whatever its name, so
// only the last parenthesis is looked at.
bool is_builtin(const ::js::ProfilingStackFrame& frame) {
  if (!frame.isJsFrame()) return true;
  const char* label = frame.dynamicString();
  if (label == nullptr) return true;
  const char* last = std::strrchr(label, '(');
  return last != nullptr && std::strncmp(last, "(self-hosted:", 13) == 0;
}

// The script's own frames on the stack (the evaluated script's and its calls').
std::uint32_t script_frames(const Meter& m) {
  const ProfilingStack& stack = engine().profiling;
  std::uint32_t frames = 0;
  for (std::uint32_t i = m.stack_base; i < stack.stackSize(); ++i) frames += is_builtin(stack.frames[i]) ? 0 : 1;
  return frames;
}

// Settles the pending tick at the next event: its frame has gone when the
// stack is now shorter, or when that frame's place holds another frame (at a
// frame's entry the top is the new frame). Every entry of a script's frame is
// an event, so the same script in that place is the same frame.
void settle_pending_tick(Meter& m, bool at_entry) {
  if (m.pending_size == 0) return;
  const ProfilingStack& stack = engine().profiling;
  const std::uint32_t size = stack.stackSize();
  const std::uint32_t place = m.pending_size - 1;
  const bool gone = size < m.pending_size || (at_entry && size == m.pending_size) ||
                    !stack.frames[place].isJsFrame() || stack.frames[place].rawScript() != m.pending_script;
  m.pending_size = 0;
  if (gone) {
    --m.loops;  // it was the frame's exit
    m.one_over = false;
  } else if (m.one_over) {
    m.stop = Stop::LoopLimit;
  }
}

void count_tick(Meter& m) {
  const ProfilingStack& stack = engine().profiling;
  const std::uint32_t size = stack.stackSize();
  if (size == 0 || is_builtin(stack.frames[size - 1])) return;
  m.pending_size = size;
  m.pending_script = stack.frames[size - 1].rawScript();
  if (++m.loops > m.limits.loop_iterations) m.one_over = true;
}

// Whether this tick is in the pending tick's frame (the common case of a
// loop): that tick was a back-edge then, and this one becomes the pending one.
bool in_pending_frame(const Meter& m) {
  const ProfilingStack& stack = engine().profiling;
  const std::uint32_t size = stack.stackSize();
  return m.pending_size != 0 && size == m.pending_size && stack.frames[size - 1].isJsFrame() &&
         stack.frames[size - 1].rawScript() == m.pending_script;
}

bool on_interrupt(JSContext* cx) {
  Meter* m = engine().meter;
  if (m == nullptr) return true;  // between evaluations; the next one re-arms
  if (m->stop != Stop::None) return false;
  if (in_pending_frame(*m)) {
    if (m->one_over) m->stop = Stop::LoopLimit;
    else if (++m->loops > m->limits.loop_iterations) m->one_over = true;
  } else {
    settle_pending_tick(*m, false);
    if (m->stop == Stop::None) count_tick(*m);
  }
  if (m->stop != Stop::None) return false;
  if (engine().watchdog.time_up()) {
    m->stop = Stop::TimeLimit;
    return false;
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
  explicit State(JSContext* cx, const Limits& l) : limits(l), global(cx), watched(cx) {}
  Limits limits;
  bool heap_exhausted = false;   // the last evaluation ended at the heap cap
  bool reached_heap_cap = false;  // some evaluation did
  std::optional<HeapBase> heap_base;  // where the heap allowance begins
  JS::PersistentRootedObject global;
  JS::PersistentRootedObject watched;  // the global as the watcher's compartment sees it
  std::vector<HostFunction> host_functions;  // by the index each function's object holds
};

namespace {

// A resumed generator's frame yields or ends.
bool on_resumed_pop(JSContext*, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();  // the frame completes as it would have
  if (Meter* m = engine().meter; m != nullptr && m->resumed > 0) --m->resumed;
  return true;
}

bool below_frame_floor(const Engine& e) {
  char here = 0;
  return e.frame_floor != 0 && reinterpret_cast<std::uintptr_t>(&here) < e.frame_floor;
}

bool on_enter_frame(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  Engine& e = engine();
  Meter* m = e.meter;
  if (m == nullptr || e.open == nullptr) return true;
  if (m->stop == Stop::None) settle_pending_tick(*m, true);
  // A called frame is on the profiling stack when this hook runs; a resumed
  // generator's is not (the top is the built-in `next` that resumed it), and
  // it is counted until it yields or ends.
  const std::uint32_t size = e.profiling.stackSize();
  const bool resumed = size > 0 && is_builtin(e.profiling.frames[size - 1]);
  const std::uint32_t extra = m->resumed + (resumed ? 1 : 0);
  // The evaluated script's own frame is the first; the calls nest below it.
  // The stack holds at least the script's frames, so it is counted only when
  // it is longer than the limit allows.
  const std::uint32_t allowed = m->limits.nested_calls + 1;
  if (m->stop == Stop::None && size - m->stack_base + extra > allowed && script_frames(*m) + extra > allowed) {
    m->stop = Stop::RecursionLimit;
  }
  // A recursion through native code (a serializer calling toJSON, a getter
  // met by a built-in) nests few frames of the script's but deepens the
  // native stack: near the scripts' share of it, it ends the same way.
  if (m->stop == Stop::None && below_frame_floor(e)) m->stop = Stop::RecursionLimit;
  if (m->stop != Stop::None) {
    args.rval().setNull();  // null: end the evaluation, uncatchably
    return true;
  }
  if (!resumed || !args.get(0).isObject()) return true;
  ++m->resumed;
  JS::RootedObject frame(cx, &args[0].toObject());
  JS::RootedValue pop(cx, JS::ObjectValue(**e.on_resumed_pop));
  return JS_SetProperty(cx, frame, "onPop", pop);
}

// The watcher's global, invisible to debuggers, and a Debugger in it with no
// debuggee yet and the onEnterFrame hook.
bool make_watcher(JSContext* cx, Engine& e) {
  JS::RealmOptions options;
  options.creationOptions().setNewCompartmentAndZone().setInvisibleToDebugger(true);
  e.watcher_global = std::make_unique<JS::PersistentRootedObject>(
      cx, JS_NewGlobalObject(cx, &kGlobalClass, &watcher_principals(), JS::FireOnNewGlobalHook, options));
  if (!*e.watcher_global) return false;
  JSAutoRealm realm(cx, *e.watcher_global);
  if (!JS_DefineDebuggerObject(cx, *e.watcher_global)) return false;
  JSFunction* enter = JS_NewFunction(cx, on_enter_frame, 1, 0, "onEnterFrame");
  JSFunction* pop = JS_NewFunction(cx, on_resumed_pop, 1, 0, "onPop");
  if (enter == nullptr || pop == nullptr) return false;
  e.on_resumed_pop = std::make_unique<JS::PersistentRootedObject>(cx, JS_GetFunctionObject(pop));
  JS::RootedValue enter_value(cx, JS::ObjectValue(*JS_GetFunctionObject(enter)));
  JS::RootedValue constructor(cx);
  if (!JS_GetProperty(cx, *e.watcher_global, "Debugger", &constructor)) return false;
  JS::RootedObject debugger(cx);
  if (!JS::Construct(cx, constructor, JS::HandleValueArray::empty(), &debugger)) return false;
  if (!JS_SetProperty(cx, debugger, "onEnterFrame", enter_value)) return false;
  e.debugger = std::make_unique<JS::PersistentRootedObject>(cx, debugger);
  return true;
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
  const StackShares shares = share_stack(this_thread_stack());
  JS_SetNativeStackQuota(cx, shares.system, shares.trusted, shares.untrusted);
  e.frame_floor = shares.frame_floor;
  if (!JS::InitSelfHostedCode(cx)) {
    JS_DestroyContext(cx);
    JS_ShutDown();
    return err(std::string(kEngineFailedText));
  }
  JS::SetJobQueue(cx, &e.jobs);
  JS_AddInterruptCallback(cx, on_interrupt);
  JS::SetOutOfMemoryCallback(cx, on_out_of_memory, nullptr);
  JS_SetTrustedPrincipals(cx, &watcher_principals());
  ::js::SetScriptEnvironmentPreparer(cx, &e.hook_failures);
  ::js::SetContextProfilingStack(cx, &e.profiling);
  ::js::EnableContextProfilingStack(cx, true);
  if (!make_watcher(cx, e)) {
    e.on_resumed_pop.reset();
    e.debugger.reset();
    e.watcher_global.reset();
    JS_DestroyContext(cx);
    JS_ShutDown();
    return err(std::string(kEngineFailedText));
  }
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

Evaluation run_script(JSContext* cx, JS::HandleScript script, const Meter& meter) {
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

Evaluation run_source(JSContext* cx, std::string_view source, const Meter& meter) {
  JS::CompileOptions options(cx);
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return failure(cx, meter);
  JS::RootedScript script(cx, JS::Compile(cx, options, text));
  if (!script) return failure(cx, meter);
  return run_script(cx, script, meter);
}

// The fixed text (the prelude) is parsed afresh in every run, like the user's
// script, but whole: its functions are compiled with it, not on first call.
Evaluation run_fixed(JSContext* cx, const FixedScript& fixed, const Meter& meter) {
  JS::CompileOptions options(cx);
  options.setLine(fixed.first_line);
  options.setForceFullParse();
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, fixed.text.data(), fixed.text.size(), JS::SourceOwnership::Borrowed)) return failure(cx, meter);
  JS::RootedScript script(cx, JS::Compile(cx, options, text));
  if (!script) return failure(cx, meter);
  return run_script(cx, script, meter);
}

// Calls the watcher's Debugger method `name` ("addDebuggee", "removeDebuggee") on the sandbox's global.
bool tell_debugger(JSContext* cx, Sandbox::State& state, const char* name) {
  Engine& e = engine();
  JSAutoRealm realm(cx, *e.watcher_global);
  JS::RootedValueArray<1> args(cx);
  args[0].setObject(*state.watched);
  JS::RootedValue ignored(cx);
  return JS_CallFunctionName(cx, *e.debugger, name, JS::HandleValueArray(args), &ignored);
}

bool make_global(JSContext* cx, Sandbox::State& state) {
  JS::RealmOptions options;
  options.creationOptions().setNewCompartmentAndZone();
  state.global = JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options);
  if (!state.global) return false;
  JSAutoRealm realm(cx, *engine().watcher_global);
  JS::RootedObject watched(cx, state.global);
  if (!JS_WrapObject(cx, &watched)) return false;
  state.watched = watched;
  return tell_debugger(cx, state, "addDebuggee");
}

// Collects what closed sandboxes left once enough of it has gathered.
void collect_when_grown(JSContext* cx, bool at_once) {
  Engine& e = engine();
  if (!at_once && grown_since(gc_heap_bytes(cx), e.heap_after_collection) < kCollectAfterBytes) return;
  JS_GC(cx);
  e.heap_after_collection = gc_heap_bytes(cx);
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
  if (!make_global(cx, *state)) {
    JS_ClearPendingException(cx);
    state.reset();
    collect_when_grown(cx, true);
    return err(std::string(kNoSandboxText));
  }
  e.open = state.get();
  return std::unique_ptr<Sandbox>(new Sandbox(std::move(state)));
}

Sandbox::~Sandbox() {
  Engine& e = engine();
  e.open = nullptr;
  if (e.cx == nullptr) return;
  if (!tell_debugger(e.cx, *state_, "removeDebuggee")) JS_ClearPendingException(e.cx);
  const bool reached_heap_cap = state_->reached_heap_cap;
  state_.reset();
  JS_ClearPendingException(e.cx);
  JS::ClearKeptObjects(e.cx);
  collect_when_grown(e.cx, reached_heap_cap);
}

template <class Body>
Evaluation Sandbox::measured(Body&& body) {
  Engine& e = engine();
  if (e.cx == nullptr) return Evaluation{false, std::nullopt, std::string(kShutDownText)};
  if (std::this_thread::get_id() != e.owner) return Evaluation{false, std::nullopt, std::string(kWrongThreadText)};
  if (e.meter != nullptr) return Evaluation{false, std::nullopt, std::string(kBusyText)};
  JSContext* cx = e.cx;
  // The sandbox's evaluations share one heap allowance, except that one
  // following an evaluation that ended at the cap has the whole allowance
  // again: what that one left unreachable goes first, so that the read-out
  // after it can run.
  if (state_->heap_exhausted) {
    JS_GC(cx);
    state_->heap_base.reset();
  }
  if (!state_->heap_base) state_->heap_base = HeapBase{malloc_in_use(), gc_heap_bytes(cx)};
  const Clock::time_point start = Clock::now();
  Meter meter{state_->limits, *state_->heap_base, start + state_->limits.time, start + kMallocReadingInterval};
  meter.stack_base = e.profiling.stackSize();
  // The engine's own cap lies beyond ours, so that our check (uncatchable)
  // normally comes first; its out-of-memory error still ends the run.
  const std::size_t gc_cap = std::min<std::size_t>(meter.heap_base.gc + state_->limits.heap_bytes / 2 * 3,
                                                   std::numeric_limits<std::uint32_t>::max());
  JS_SetGCParameter(cx, JSGC_MAX_BYTES, static_cast<std::uint32_t>(gc_cap));
  JSAutoRealm realm(cx, state_->global);
  e.meter = &meter;
  rearm(cx);
  e.watchdog.arm(meter.deadline);
  Evaluation out = body(cx, meter);
  e.watchdog.disarm();
  if (meter.stop == Stop::None) settle_pending_tick(meter, false);
  e.meter = nullptr;
  state_->heap_exhausted = meter.stop == Stop::HeapLimit;
  state_->reached_heap_cap = state_->reached_heap_cap || state_->heap_exhausted;
  return out;
}

Evaluation Sandbox::evaluate(std::string_view source) {
  return measured([&](JSContext* cx, const Meter& meter) { return run_source(cx, source, meter); });
}

Evaluation Sandbox::evaluate(std::string_view source, const FixedScript& then) {
  return measured([&](JSContext* cx, const Meter& meter) {
    Evaluation first = run_source(cx, source, meter);
    return first.completed ? run_fixed(cx, then, meter) : first;
  });
}

namespace {

// A call of a host function: its arguments as plain values, for the function
// whose index the called object holds.
bool call_host_function(JSContext*, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // The answer's place holds the callee until it is set.
  const JS::Value index = ::js::GetFunctionNativeReserved(&args.callee(), 0);
  args.rval().setUndefined();
  Sandbox::State* open = engine().open;
  if (open == nullptr || !index.isInt32() || index.toInt32() < 0 ||
      static_cast<std::size_t>(index.toInt32()) >= open->host_functions.size()) {
    return true;
  }
  std::vector<Json> plain;
  plain.reserve(args.length());
  for (unsigned i = 0; i < args.length(); ++i) {
    const JS::HandleValue value = args[i];
    if (value.isString()) {
      JS::RootedString text(engine().cx, value.toString());
      std::optional<std::string> utf8 = utf8_of(engine().cx, text);
      plain.emplace_back(utf8 ? Json(std::move(*utf8)) : Json(nullptr));
    } else if (value.isBoolean()) {
      plain.emplace_back(value.toBoolean());
    } else if (value.isNumber()) {
      plain.emplace_back(value.toNumber());
    } else {
      plain.emplace_back(nullptr);
    }
  }
  open->host_functions[static_cast<std::size_t>(index.toInt32())](plain);
  return true;
}

// Reads a value as data for read_data. `path` names the place for faults;
// `holders` are the objects being read around it, to tell a value that holds
// itself; `left` is what may still be read, in bytes.
class DataReader {
 public:
  DataReader(JSContext* cx, std::size_t max_bytes) : cx_(cx), left_(max_bytes) {}

  // The value at `path`; nothing (with `fault_` set) when it cannot be read.
  std::optional<codec::Node> read(JS::HandleValue value, const std::string& path, int depth) {
    codec::Node node;
    if (!spend(1)) return std::nullopt;
    if (value.isNull() || value.isUndefined() || value.isSymbol()) return node;
    if (value.isBoolean()) {
      node.kind = codec::Node::Kind::Bool;
      node.boolean = value.toBoolean();
      return node;
    }
    if (value.isNumber()) return number(value.toNumber());
    if (value.isBigInt()) return fail(path + " is a BigInt");
    if (value.isString()) return string(value, path);
    JS::RootedObject object(cx_, &value.toObject());
    if (::js::IsProxy(object)) return fail(path + " is a Proxy");
    if (depth >= codec::kMaxDepth) return fail(path + " is nested more than " + std::to_string(codec::kMaxDepth) + " deep");
    for (std::size_t i = 0; i < holders_.length(); ++i) {
      if (holders_[i] == object) return fail(path + " holds itself");
    }
    if (!holders_.append(object)) return fail(path + " could not be read");
    std::optional<codec::Node> read = is_array(object) ? array(object, path, depth) : members(object, path, depth);
    holders_.popBack();
    return read;
  }

  // Whether the value is left out of an object (and null in an array), as JSON does.
  static bool left_out(JS::HandleValue value) {
    return value.isUndefined() || value.isSymbol() || (value.isObject() && JS::IsCallable(&value.toObject()));
  }

  DataFault fault() const { return fault_; }

 private:
  std::nullopt_t fail(std::string why, bool too_large = false) {
    if (fault_.why.empty()) fault_ = DataFault{std::move(why), too_large};
    return std::nullopt;
  }

  bool spend(std::size_t bytes) {
    if (bytes > left_) {
      fail("the data is larger than " + std::to_string(left_) + " bytes", true);
      return false;
    }
    left_ -= bytes;
    return true;
  }

  static codec::Node number(double value) {
    codec::Node node;
    if (!std::isfinite(value)) return node;
    if (value == std::trunc(value) && std::fabs(value) < 9.0e15) {
      node.kind = codec::Node::Kind::Int;
      node.integer = static_cast<std::int64_t>(value);
    } else {
      node.kind = codec::Node::Kind::Double;
      node.number = value;
    }
    return node;
  }

  std::optional<codec::Node> string(JS::HandleValue value, const std::string& path) {
    JS::RootedString text(cx_, value.toString());
    // Its UTF-8 takes at least a byte per code unit: a string too long is
    // refused before it is flattened.
    if (!spend(JS_GetStringLength(text))) return std::nullopt;
    std::optional<std::string> utf8 = utf8_of(cx_, text);
    if (!utf8) return fail(path + " could not be read");
    codec::Node node;
    node.kind = codec::Node::Kind::String;
    node.text = std::move(*utf8);
    return node;
  }

  bool is_array(JS::HandleObject object) {
    bool array = false;
    return JS::IsArrayObject(cx_, object, &array) && array;
  }

  // The own data property `id`: nothing when absent; a fault when it is a getter.
  std::optional<std::optional<JS::Value>> own_value(JS::HandleObject object, JS::HandleId id, const std::string& path) {
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> found(cx_);
    if (!JS_GetOwnPropertyDescriptorById(cx_, object, id, &found)) {
      JS_ClearPendingException(cx_);
      return fail(path + " could not be read");
    }
    if (found.isNothing()) return std::optional<JS::Value>();
    if (found->isAccessorDescriptor()) return fail(path + " is a getter, not a value");
    return std::optional<JS::Value>(found->value());
  }

  std::optional<codec::Node> array(JS::HandleObject object, const std::string& path, int depth) {
    std::uint32_t length = 0;
    if (!JS::GetArrayLength(cx_, object, &length)) {
      JS_ClearPendingException(cx_);
      return fail(path + " could not be read");
    }
    codec::Node node;
    node.kind = codec::Node::Kind::Array;
    JS::RootedId id(cx_);
    JS::RootedValue item(cx_);
    for (std::uint32_t i = 0; i < length; ++i) {
      const std::string at = path + "[" + std::to_string(i) + "]";
      if (!JS_IndexToId(cx_, i, &id)) return fail(at + " could not be read");
      std::optional<std::optional<JS::Value>> own = own_value(object, id, at);
      if (!own) return std::nullopt;
      item = own->value_or(JS::UndefinedValue());
      if (left_out(item)) item.setNull();
      std::optional<codec::Node> read_item = read(item, at, depth + 1);
      if (!read_item) return std::nullopt;
      node.items.push_back(std::move(*read_item));
    }
    return node;
  }

  std::optional<codec::Node> members(JS::HandleObject object, const std::string& path, int depth) {
    JS::RootedIdVector ids(cx_);
    if (!::js::GetPropertyKeys(cx_, object, JSITER_OWNONLY, &ids)) {
      JS_ClearPendingException(cx_);
      return fail(path + " could not be read");
    }
    codec::Node node;
    node.kind = codec::Node::Kind::Object;
    JS::RootedValue key(cx_);
    JS::RootedValue member(cx_);
    for (std::size_t i = 0; i < ids.length(); ++i) {
      std::string name = key_text(ids[i]);
      if (!spend(name.size())) return std::nullopt;
      const std::string at = path + "." + name;
      std::optional<std::optional<JS::Value>> own = own_value(object, ids[i], at);
      if (!own) return std::nullopt;
      if (!*own) continue;  // gone meanwhile
      member = **own;
      if (left_out(member)) continue;
      std::optional<codec::Node> read_member = read(member, at, depth + 1);
      if (!read_member) return std::nullopt;
      node.members.emplace_back(std::move(name), std::move(*read_member));
    }
    return node;
  }

  std::string key_text(JS::HandleId id) {
    if (id.isInt()) return std::to_string(id.toInt());
    if (!id.isString()) return std::string();
    JS::RootedString text(cx_, id.toString());
    return utf8_of(cx_, text).value_or(std::string());
  }

  JSContext* cx_;
  std::size_t left_;
  JS::RootedObjectVector holders_{cx_};
  DataFault fault_;
};

}  // namespace

bool Sandbox::define_function(std::string_view name, HostFunction function) {
  Engine& e = engine();
  if (e.cx == nullptr || e.open != state_.get()) return false;
  JSContext* cx = e.cx;
  JSAutoRealm realm(cx, state_->global);
  const std::string key(name);
  JSFunction* made = ::js::NewFunctionWithReserved(cx, call_host_function, 0, 0, key.c_str());
  if (made == nullptr) {
    JS_ClearPendingException(cx);
    return false;
  }
  JS::RootedObject object(cx, JS_GetFunctionObject(made));
  ::js::SetFunctionNativeReserved(object, 0, JS::Int32Value(static_cast<std::int32_t>(state_->host_functions.size())));
  JS::RootedValue value(cx, JS::ObjectValue(*object));
  if (!JS_DefineProperty(cx, state_->global, key.c_str(), value, 0)) {
    JS_ClearPendingException(cx);
    return false;
  }
  state_->host_functions.push_back(std::move(function));
  return true;
}

Result<codec::Node, DataFault> Sandbox::read_data(std::string_view name, std::size_t max_bytes) {
  Engine& e = engine();
  const std::string path = "globalThis." + std::string(name);
  if (e.cx == nullptr || e.open != state_.get()) return err(DataFault{path + " could not be read"});
  JSContext* cx = e.cx;
  JSAutoRealm realm(cx, state_->global);
  DataReader reader(cx, max_bytes);
  JS::RootedValue value(cx);
  const std::string key(name);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> found(cx);
  if (!JS_GetOwnPropertyDescriptor(cx, state_->global, key.c_str(), &found)) {
    JS_ClearPendingException(cx);
    return err(DataFault{path + " could not be read"});
  }
  if (found.isNothing()) return err(DataFault{path + " is not defined"});
  if (found->isAccessorDescriptor()) return err(DataFault{path + " is a getter, not a value"});
  value = found->value();
  if (DataReader::left_out(value)) return err(DataFault{path + " holds no data"});
  std::optional<codec::Node> read = reader.read(value, path, 0);
  if (!read) return err(reader.fault());
  return std::move(*read);
}

void shut_down() {
  Engine& e = engine();
  if (e.cx == nullptr) return;
  // The context belongs to its thread and must not die under an open sandbox.
  if (std::this_thread::get_id() != e.owner || e.open != nullptr) return;
  e.watchdog.stop();
  e.on_resumed_pop.reset();
  e.debugger.reset();
  e.watcher_global.reset();
  JS_DestroyContext(e.cx);
  e.cx = nullptr;
  e.shut = true;
  JS_ShutDown();
}

}  // namespace qm_vaviz::js
