#pragma once
// Starting a program without a shell and without waiting for it, and the
// process's own limits.

#include <string>
#include <vector>

#include "platform/result.hpp"

namespace qm_vaviz::process {

// Looks `argv[0]` up on PATH; the child inherits the standard streams.
Result<Unit, std::string> launch(const std::vector<std::string>& argv);

// Raises the soft limit of open descriptors to the hard limit, once at start:
// the local servers hold every connection a crowd of peers opens (thousands of
// idle ones) and the usual soft limit of 1024 would refuse new ones first.
void raise_descriptor_limit();

}  // namespace qm_vaviz::process
