// Linux: freedesktop notifications through libnotify, naming the panel's launcher entry. A full
// toast with a click URI gets a default action; clicking it hands the URI to the toast's own
// activation in this process, or, when the toast has none, to the program registered for its
// scheme, which hands the action on to the running panel.
#include <libnotify/notify.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/toasts.h"

namespace platform {

namespace {

using Activate = std::function<void(const std::string&)>;

struct ClickTarget {
  std::string uri;
  Activate activate;
};

void ensure_initialised(const std::string& app_name) {
  static std::once_flag once;
  std::call_once(once, [&] { notify_init(app_name.c_str()); });
}

constexpr const char* kDesktopEntry = "korvan-tavro-veltrin";

void on_default_action(NotifyNotification*, char*, gpointer data) {
  const auto* target = static_cast<const ClickTarget*>(data);
  if (target->activate) return target->activate(target->uri);
  // GIO reads the scheme's default handler from mimeapps.list on every desktop; xdg-open only
  // does so on the desktops it recognises.
  g_app_info_launch_default_for_uri(target->uri.c_str(), nullptr, nullptr);
}

NotifyNotification* new_notification(const std::string& title, const std::string& body,
                                     const char* icon) {
  NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), icon);
  notify_notification_set_hint(notification, "desktop-entry", g_variant_new_string(kDesktopEntry));
  return notification;
}

void free_click_target(gpointer data) {
  delete static_cast<ClickTarget*>(data);
}

gboolean release_later(gpointer notification) {
  g_object_unref(notification);
  return G_SOURCE_REMOVE;
}

// The notification must outlive its show for its action to arrive; it is let go once the
// server reports it closed (after the signal's emission has finished).
void on_closed(NotifyNotification* notification, gpointer) {
  g_signal_handlers_disconnect_by_func(notification, reinterpret_cast<gpointer>(on_closed),
                                       nullptr);
  g_idle_add(release_later, notification);
}

void show_or_throw(NotifyNotification* notification) {
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) {
    const std::string reason = error ? error->message : "the notification server refused it";
    if (error) g_error_free(error);
    g_object_unref(notification);
    throw std::runtime_error(reason);
  }
}

class LinuxToasts final : public Toasts {
 public:
  void show_full(const FullToast& toast) override {
    ensure_initialised(toast.app_id);
    const char* icon = toast.image_uri ? toast.image_uri->c_str() : nullptr;
    NotifyNotification* notification = new_notification(toast.title, toast.body, icon);
    if (toast.image_uri) {
      notify_notification_set_hint(notification, "image-path",
                                   g_variant_new_string(toast.image_uri->c_str()));
    }
    if (toast.audio.count("silent") != 0 && toast.audio.at("silent") == "true") {
      notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
    }
    if (!toast.click_uri.empty()) {
      notify_notification_add_action(notification, "default", "Открыть", on_default_action,
                                     new ClickTarget{toast.click_uri, toast.activate},
                                     free_click_target);
      g_signal_connect(notification, "closed", G_CALLBACK(on_closed), nullptr);
      show_or_throw(notification);
      return;  // released when closed
    }
    show_or_throw(notification);
    g_object_unref(notification);
  }

  void show_simple(const std::string& title, const std::string& body,
                   const std::string& app_id) override {
    ensure_initialised(app_id);
    NotifyNotification* notification = new_notification(title, body, nullptr);
    show_or_throw(notification);
    g_object_unref(notification);
  }

  // Only Windows has app user model ids; the notifications above carry the app id themselves.
  // The notification server gives no per-application switch to ask about.
  std::optional<std::string> turned_off(const std::string&) override { return std::nullopt; }
  void set_process_app_id(const std::string&) override {}
};

}  // namespace

template <>
Toasts& make_default<Toasts>() {
  static auto* instance = new LinuxToasts();
  return *instance;
}

}  // namespace platform
