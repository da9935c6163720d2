#pragma once
// The one event loop of the process: a Boost.Asio io_context served by a
// fixed, small set of threads (one per four cores, two to four). Every wait
// on the network is a handler on it: the WebSocket sessions, every HTTP
// transfer (libcurl's socket interface), their timers.
//
// Code that runs on the loop never blocks its thread: no sleep, no wait for a
// task or a lock held across a wait, no synchronous call to the Secret
// Service, no fsync. A handler that throws ends only itself.

#include <utility>  // before Asio: its awaitable header needs it under C++20

#include <boost/asio/io_context.hpp>

#include <cstddef>

namespace qm_vaviz::io_loop {

// The shared io_context; its threads start on first use and serve for the
// life of the process.
boost::asio::io_context& context();

// How many threads serve it.
std::size_t thread_count();

// Whether the calling thread is one of the loop's: a wait there would hold
// one of a few threads that every connection shares.
bool on_loop_thread();

}  // namespace qm_vaviz::io_loop
