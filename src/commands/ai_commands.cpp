#include "ai/ai.hpp"
#include "commands/rows.hpp"

namespace qm_vaviz::commands {

std::vector<Command> ai_rows() {
  return {
      row("ai_cancel", Runs::Handler,
          [](Shell&) {
            ai::CANCEL.store(true);
            return VResult<Unit>(Unit{});
          }),
  };
}

}  // namespace qm_vaviz::commands
