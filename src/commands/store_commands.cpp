// The workspace document and the settings file.

#include "commands/rows.hpp"
#include "store/settings.hpp"
#include "store/workspace_file.hpp"

namespace qm_vaviz::commands {

// All four rows share Runs::Ordered, so keep a new load or save of these files on it too. The
// settings arrive by value because they are moved on; the document is only read.
std::vector<Command> store_rows() {
  return {
      row("store_load", Runs::Ordered, [](Shell&) { return workspace_file::load(); }),
      row("store_save", Runs::Ordered, [](Shell&, const StoreDoc& doc) { return workspace_file::save(doc); },
          arg::record<StoreDoc>("doc")),
      row("settings_load", Runs::Ordered, [](Shell&) { return settings::load(); }),
      row("settings_save", Runs::Ordered,
          [](Shell&, Settings received) { return settings::save_from_page(std::move(received)); },
          arg::record<Settings>("settings")),
  };
}

}  // namespace qm_vaviz::commands
