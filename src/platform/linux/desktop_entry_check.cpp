/*
 * Loads the file as a key file, then builds an application from it, and throws with the reason if
 * either step fails.
 */
#include "platform/linux/desktop_entry_check.h"

#include <gio/gdesktopappinfo.h>

#include <stdexcept>
#include <string>

namespace platform::linux_desktop {

void check_desktop_entry(const std::filesystem::path& file) {
  GKeyFile* keys = g_key_file_new();
  GError* error = nullptr;
  const bool read = g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, &error);
  std::string reason = read ? "" : (error != nullptr ? error->message : "unreadable");
  g_clear_error(&error);
  // A refusal here gives null without an error text, so the reason stays empty and is filled in
  // below.
  GDesktopAppInfo* info = read ? g_desktop_app_info_new_from_keyfile(keys) : nullptr;
  g_key_file_free(keys);
  if (info != nullptr) {
    g_object_unref(info);
    return;
  }
  if (reason.empty()) reason = "the desktop does not accept its Exec line";
  throw std::runtime_error("Рабочий стол не принимает запись " + file.string() + ": " + reason);
}

}  // namespace platform::linux_desktop
