#pragma once
// Confining a helper process that runs untrusted code, once it has set itself
// up: the kernel caps its memory, and a seccomp filter leaves every thread of
// it nothing but computation and the descriptors it already holds.

#include <cstddef>
#include <string>

#include "platform/result.hpp"

namespace qm_vaviz::confinement {

// Caps the process's data (its heap and private writable mappings, thread
// stacks among them) at `bytes`: an allocation beyond fails.
Result<Unit, std::string> cap_memory(std::size_t bytes);

// From now on every thread of the process may read and write the descriptors
// it holds, map and unmap memory, wait on its own locks and clocks, read the
// time and random bytes, signal itself and exit. Every other system call (any
// opening of a file or a socket, any new process or thread, any change of
// limits) fails with EPERM. It cannot be undone.
Result<Unit, std::string> allow_only_computation();

}  // namespace qm_vaviz::confinement
