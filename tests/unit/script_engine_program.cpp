// The unit tests run scripts in the script engine built beside them, which
// does not live beside the test program.

#include "script/engine_host.hpp"

namespace {

[[maybe_unused]] const bool kEngineProgramSet = [] {
  qm_vaviz::script::use_engine_program(QM_VAVIZ_SCRIPT_ENGINE);
  return true;
}();

}  // namespace
