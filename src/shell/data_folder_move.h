// The one-time move of the per-user folder that earlier Linux versions kept in the home folder
// (~/KORVAN-Tavro-Veltrin) to its XDG place ($XDG_DATA_HOME/KORVAN-Tavro-Veltrin).
#pragma once

#include <filesystem>

namespace data_folder_move {

enum class Outcome {
  NothingToMove,  // APPDATA is set, the system never had an old folder, or there is none
  Moved,          // the old folder is now the XDG folder and is gone from the home folder
  KeptOld,        // the move failed; the old folder stays in use (the reason is logged)
};

// Moves the old folder once, losing nothing: a rename where it can, otherwise a copy into a
// temporary sibling of the XDG folder, a check that every file arrived whole, a rename into place
// and only then the removal of the old folder. `running_exe` is the running program's path: a
// program that runs from inside the old folder is only ever renamed with it, never copied away
// from under itself. Never throws.
Outcome move_legacy_data_dir(const std::filesystem::path& running_exe = {});

}  // namespace data_folder_move
