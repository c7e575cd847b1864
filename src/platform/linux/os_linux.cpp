// Linux: not Windows, so the single-instance mutex is never asked for; message boxes are GTK
// dialogs, or a line on standard error when there is no display.
#include <gtk/gtk.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "platform/os.h"

namespace platform {

namespace {

// Answers the Os interface with fixed values for the Windows-only calls and does real work only in
// message_box(). That method splits the style bits into an icon and a button set, then shows a
// modal dialog or falls back to standard error, depending on a GTK start that is tried once per
// process. Style 0x34, for instance, splits into icon bits 0x30 and button bits 0x04.
GtkMessageType message_type(unsigned style) {
  switch (style & 0xF0) {
    case kMbIconError:
      return GTK_MESSAGE_ERROR;
    case kMbIconQuestion:
      return GTK_MESSAGE_QUESTION;
    case kMbIconWarning:
      return GTK_MESSAGE_WARNING;
    default:
      return GTK_MESSAGE_INFO;
  }
}

bool gtk_ready() {
  static std::once_flag once;
  static bool ready = false;
  // gtk_init_check returns false without a display where gtk_init would end the process. A failed
  // first try is remembered and not repeated.
  std::call_once(once, [] { ready = gtk_init_check(nullptr, nullptr); });
  return ready;
}

class LinuxOs final : public Os {
 public:
  bool is_windows() override { return false; }
  Handle create_mutex(const std::string&) override { return 0; }
  std::uint32_t last_error() override { return 0; }
  void close_handle(Handle) override {}
  void allow_any_foreground() override {}

  int message_box(const std::string& text, const std::string& caption, unsigned style) override {
    const bool yes_no = (style & 0x0F) == kMbYesNo;
    if (!gtk_ready()) {
      std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
      // Nobody can answer here, so a yes/no question counts as No.
      return yes_no ? kIdNo : kIdOk;
    }
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(style),
                               yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    // No main loop may be running after gtk_dialog_run, so the pending events are handled here to
    // take the window off the screen.
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    // Closing the window without choosing a button also counts as No.
    if (yes_no) return response == GTK_RESPONSE_YES ? kIdYes : kIdNo;
    return kIdOk;
  }
};

}  // namespace

template <>
Os& make_default<Os>() {
  static LinuxOs* instance = new LinuxOs();
  return *instance;
}

}  // namespace platform
