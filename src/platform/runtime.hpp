#pragma once
// The shared runtime: tasks on an elastic pool of worker threads, and the
// main loop (GLib's default context) to which results are marshalled.

#include <cstddef>
#include <functional>

namespace qm_vaviz::runtime {

using Job = std::function<void()>;

// Runs `job` on a worker thread. The pool grows when every worker is busy, so a
// task that waits on the network never holds up another; idle workers retire.
void spawn(Job job);

// Runs `job` on the main loop, in the order of the calls, from any thread.
void post_main(Job job);

// Runs `job` on a plain thread of its own, outside the pool, with a stack of
// `stack_size` bytes; the thread is neither joined nor tracked. False (and
// `job` dropped) when the system cannot start one.
bool start_detached(Job job, std::size_t stack_size);

// Workers alive right now (busy or idle); for tests and diagnostics.
std::size_t worker_count();

}  // namespace qm_vaviz::runtime
