// Writes the names of the operations the bridge registers, as a JSON list, to the file named by
// its one argument (or to standard output without one). The browser suite compares the
// operations its page reaches with this list, so the comparison follows the real bridge rather
// than a copy kept beside the tests.
//
// The bridge is built as the unit tests build it: in a fresh temporary folder standing for a
// source run, with an in-memory keyring, so nothing of the user's own settings is read or written.
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "bridge/webview_api.h"
#include "platform/secret_store.h"
#include "platform/service.h"
#include "platform/testing/memory_secret_store.h"
#include "shell/paths.h"
#include "support/environment.h"
#include "support/file_io.h"
#include "support/json_file.h"
#include "support/path_text.h"

namespace {

Json bridge_operation_names() {
  platform::testing::MemorySecretStore secrets;
  platform::Override<platform::SecretStore> secrets_in_use(secrets);
  const auto root = file_io::make_fresh_folder(std::filesystem::temp_directory_path(),
                                               "korvan-bridge-operations-");
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "APPDATA"}) {
    environment::set(name, path_text(root / name));
  }
  environment::set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  paths::ProcessLayout layout;
  layout.source_dir = root / "source";
  std::filesystem::create_directories(layout.source_dir);
  paths::set_process_layout(layout);

  Json names = Json::array();
  {
    PanelBridge bridge;
    for (const auto& name : bridge.operation_names()) names.push_back(name);
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Json names = bridge_operation_names();
    if (argc > 1) {
      json_file::write(text_path(argv[1]), names);
    } else {
      std::cout << names.dump() << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "list_bridge_operations: " << e.what() << "\n";
    return 1;
  }
}
