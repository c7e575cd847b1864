// Linux: GIO's default handler of the folder's file: address (the desktop's file manager).
#include <gio/gio.h>

#include <stdexcept>
#include <string>

#include "platform/folder_opener.h"
#include "support/path_text.h"

namespace platform {

namespace {

class LinuxFolderOpener final : public FolderOpener {
 public:
  void open(const std::filesystem::path& folder) override {
    GFile* file = g_file_new_for_path(path_text(folder).c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    // Freed before the result is looked at, so the throwing path does not leak it.
    g_free(uri);
    if (!launched) {
      const std::string reason = error ? error->message : "no file manager";
      if (error) g_error_free(error);
      throw std::runtime_error("cannot open " + path_text(folder) + ": " + reason);
    }
  }
};

}  // namespace

template <>
FolderOpener& make_default<FolderOpener>() {
  // Never deleted, so the reference stays valid while other statics are destroyed.
  static auto* instance = new LinuxFolderOpener();
  return *instance;
}

}  // namespace platform
