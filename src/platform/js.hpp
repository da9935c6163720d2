#pragma once
// Our small layer over SpiderMonkey 102: sandboxes for user scripts.
//
// One engine context serves the whole process. It is created on first use, on
// the thread that first opens a sandbox (the main thread), and is used only
// there. Every sandbox is a fresh global object with the standard ECMAScript
// built-ins only; promise jobs are never run. Each evaluation runs under the
// limits below, counted afresh for that evaluation (the heap: from the
// sandbox's first evaluation, and afresh after one that reached it); exceeding
// one ends the evaluation at once, and no catch or finally clause of the script
// runs.
// Closed sandboxes are collected once enough of them has gathered.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/json_text.hpp"
#include "platform/result.hpp"

namespace qm_vaviz::js {

struct Limits {
  std::uint64_t loop_iterations = 5'000'000;  // loop iterations of the script's own code
  std::uint32_t nested_calls = 400;           // nested function calls below the script's top level
  std::chrono::milliseconds time{10'000};     // wall-clock time of one evaluation
  std::size_t heap_bytes = std::size_t{256} << 20;  // memory the sandbox may take beyond its start
};

// The error texts of the four limits.
inline constexpr std::string_view kLoopLimitText = "InternalError: loop iteration limit exceeded";
inline constexpr std::string_view kRecursionLimitText = "InternalError: recursion limit exceeded";
inline constexpr std::string_view kTimeLimitText = "InternalError: time limit exceeded";
inline constexpr std::string_view kHeapLimitText = "InternalError: memory limit exceeded";

// A fixed text, one that lives as long as the process (the embedded prelude).
// It is parsed afresh in every run, functions and all at once.
struct FixedScript {
  std::string_view text;
  unsigned first_line = 1;  // the line it starts on, as if it followed another text
};

struct Evaluation {
  bool completed = false;                   // false: a syntax error, a thrown value or a limit
  std::optional<std::string> string_value;  // the value as UTF-8, when it completed with a string
  std::string error;                        // the display text of what ended it, when not completed
};

// A function of ours that a sandbox's code may call. It gets the call's
// arguments as plain values (strings, booleans, numbers; null for null,
// undefined and anything else), answers undefined, and runs no code of the
// script's.
using HostFunction = std::function<void(const std::vector<Json>& arguments)>;

// Why a value could not be read as data: `why` names the place and the
// fault; `too_large` when it was only its size.
struct DataFault {
  std::string why;
  bool too_large = false;
};

class Sandbox {
 public:
  // A fresh global. Fails when the engine cannot start, when called from a
  // thread other than the engine's, or while another sandbox is open.
  static Result<std::unique_ptr<Sandbox>, std::string> open(const Limits& limits = {});
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Parses `source` (UTF-8) as a classic script without a file name and runs it.
  Evaluation evaluate(std::string_view source);
  // Runs `source`, then, when it completed, `then`: one evaluation under one
  // set of limits, which gives what `then` gives.
  Evaluation evaluate(std::string_view source, const FixedScript& then);

  // Defines `name` on the global (writable, configurable, not enumerable) as
  // a function that calls `function`. False when the engine refused.
  bool define_function(std::string_view name, HostFunction function);

  // The global's own property `name` read as JSON data from the native side,
  // with none of the script's code run: own enumerable data properties only
  // (never a getter, a toJSON or a prototype's member), an array's elements
  // up to its length (a hole reads as null), and otherwise the rules of
  // JSON.stringify (undefined, functions and symbols left out of objects and
  // null in arrays, non-finite numbers null). A getter, a Proxy, a BigInt, a
  // value holding itself, nesting deeper than the codec reads, or data of
  // more than `max_bytes` (its strings and about a byte per value) is a fault.
  Result<codec::Node, DataFault> read_data(std::string_view name, std::size_t max_bytes);

  struct State;

 private:
  explicit Sandbox(std::unique_ptr<State> state);
  template <class Body>
  Evaluation measured(Body&& body);
  std::unique_ptr<State> state_;
};

// Destroys the engine context; later opens fail. Registered to run at exit.
void shut_down();

}  // namespace qm_vaviz::js
