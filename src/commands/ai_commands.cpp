#include "ai/ai.hpp"
#include "commands/rows.hpp"

namespace qm_vaviz::commands {

std::vector<Command> ai_rows() {
  return {
      {"ai_cancel", Runs::Handler, {},
       [](Shell&, Args&) {
         ai::CANCEL.store(true);
         return Reply::null();
       }},
  };
}

}  // namespace qm_vaviz::commands
