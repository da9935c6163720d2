#pragma once
// Starting a program without a shell and without waiting for it.

#include <string>
#include <vector>

#include "platform/result.hpp"

namespace qm_vaviz::process {

// Looks `argv[0]` up on PATH; the child inherits the standard streams.
Result<Unit, std::string> launch(const std::vector<std::string>& argv);

}  // namespace qm_vaviz::process
