// The tray icon on Linux: an Ayatana AppIndicator (which itself falls back to an XEmbed status
// icon where no StatusNotifier host runs). The indicator lives on the GTK main thread; the icon's
// loop runs on the thread that called run(), and menu clicks are handed to that loop.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "platform/linux/gtk_ui_thread.h"
#include "platform/tray.h"
#include "support/logging.h"
#include "support/run_folders.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// Limits how long a watcher that does not answer can hold up presence().
constexpr int kPresenceTimeoutMs = 1000;

spdlog::logger& log() {
  return logging::get("tray");
}

// Writes the image as <folder>/<name>.png: the indicator takes icons by name from a folder.
fs::path write_icon_file(const std::string& name, const RgbaImage& image) {
  // The folder belongs to the caller, who removes it through the file's parent path.
  const fs::path folder =
      run_folders::make(run_folders::user_runtime_dir(), run_folders::TRAY_PREFIX);
  GError* error = nullptr;
  const fs::path file = folder / (name + ".png");
  // The pixbuf borrows the pixels without copying them, so `image` must outlive it. Rows are
  // packed RGBA with four bytes a pixel: a width of 32 gives a row stride of 128.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                               image.height, image.width * 4, nullptr, nullptr);
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    const std::string text = error ? error->message : "cannot write";
    g_clear_error(&error);
    // The caller gets no path to clean up after a throw, so the folder goes here.
    run_folders::remove(folder);
    throw std::runtime_error("tray icon file: " + text);
  }
  return file;
}

// run() shows the indicator and then consumes a queue: a click on the UI thread pushes the item's
// action, and run() takes it off and calls it on its own thread until stop() is called. The object
// must already be held by a shared_ptr when run() starts, since shared_from_this() needs one.
class IndicatorIcon final : public TrayIcon, public std::enable_shared_from_this<IndicatorIcon> {
 public:
  IndicatorIcon(std::string name, RgbaImage image, std::string title,
                std::vector<TrayMenuItem> menu)
      : name_(std::move(name)),
        image_(std::move(image)),
        title_(std::move(title)),
        menu_(std::move(menu)) {}

  void run() override {
    const fs::path file = write_icon_file(name_, image_);
    // Held by the posted work too, so the icon outlives its removal even when its creator has let
    // go of it.
    auto self = shared_from_this();
    gtk_ui::call([self, file] { self->show_indicator(file); });
    for (;;) {
      std::function<void()> action;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers spurious wake-ups and a click or stop() that came before the wait
        // began.
        wake_.wait(lock, [this] { return stopped_ || !actions_.empty(); });
        // Stopping wins over waiting clicks: actions still in the queue are not run.
        if (stopped_) break;
        // Taken out under the lock but run after its release: a slow action does not block queue()
        // on the UI thread, and an action may call stop() without deadlock.
        action = std::move(actions_.front());
        actions_.pop_front();
      }
      try {
        action();
      } catch (const std::exception& e) {
        // A failing action costs only its own click; the loop goes on.
        log().warn("tray menu: {}", e.what());
      }
    }
    gtk_ui::post([self] { self->remove_indicator(); });
    run_folders::remove(file.parent_path());
  }

  void stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so the change cannot fall between the loop's check and its sleep and be
    // missed.
    stopped_ = true;
    wake_.notify_all();
  }

 private:
  // What a menu item's handler needs: the icon, held weakly so the menu does not keep it alive,
  // and the item's index in menu_.
  struct Click {
    std::weak_ptr<IndicatorIcon> icon;
    std::size_t item;
  };

  void show_indicator(const fs::path& file) {
    if (gdk_display_get_default() == nullptr) throw std::runtime_error("no display");
    indicator_ = app_indicator_new(name_.c_str(), file.stem().c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // The indicator looks the icon up by name in this folder: /x/y/tray.png gives the path /x/y
    // and the name "tray".
    app_indicator_set_icon_theme_path(indicator_, file.parent_path().c_str());
    app_indicator_set_icon_full(indicator_, file.stem().c_str(), title_.c_str());
    app_indicator_set_title(indicator_, title_.c_str());
    GtkWidget* menu = gtk_menu_new();
    for (std::size_t i = 0; i < menu_.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(menu_[i].text.c_str());
      auto* click = new Click{weak_from_this(), i};
      // GLib deletes the Click through the destroy callback when the handler's closure is
      // released.
      g_signal_connect_data(
          item, "activate", G_CALLBACK(on_activate), click,
          [](gpointer data, GClosure*) { delete static_cast<Click*>(data); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      // Activating the icon itself runs the default item.
      if (menu_[i].is_default) app_indicator_set_secondary_activate_target(indicator_, item);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // A new indicator is passive, that is hidden; it turns active only here, with icon and menu in
    // place.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  void remove_indicator() {
    // Null when showing failed early or the indicator is already removed.
    if (indicator_ == nullptr) return;
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* click = static_cast<Click*>(data);
    // A click that arrives after the icon is gone is dropped.
    if (auto icon = click->icon.lock()) icon->queue(click->item);
  }

  void queue(std::size_t item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    actions_.push_back(menu_[item].action);
    wake_.notify_all();
  }

  std::string name_;
  RgbaImage image_;
  std::string title_;
  std::vector<TrayMenuItem> menu_;
  AppIndicator* indicator_ = nullptr;  // UI thread only
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> actions_;
  bool stopped_ = false;
};

// A StatusNotifier host registered with the watcher on the session bus.
bool status_notifier_host(std::string& reason) {
  // `reason` is filled on every path, as presence() reports it for success and failure alike.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    reason = std::string("no session bus (") + (error ? error->message : "unknown") + ")";
    g_clear_error(&error);
    return false;
  }
  // NO_AUTO_START keeps the question from starting the very service it asks about.
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kPresenceTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (answer == nullptr) {
    reason = "no StatusNotifier watcher";
    g_clear_error(&error);
    return false;
  }
  // The property comes wrapped in a variant, and "(v)" gives out a new reference to the inner
  // value, so both are released. A value that is not a boolean counts as no host.
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  const bool registered =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(answer);
  reason =
      registered ? "a StatusNotifier host is registered" : "the StatusNotifier watcher has no host";
  return registered;
}

// An XEmbed system tray on the display's screen: the indicator's fallback icon embeds there.
bool xembed_tray(std::string& reason) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    reason = "no X11 display for an XEmbed tray";
    return false;
  }
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  // A running tray owns the selection named after its screen: screen 0 gives
  // "_NET_SYSTEM_TRAY_S0".
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
  const bool owned = XGetSelectionOwner(xdisplay, atom) != None;
  reason = owned ? "an XEmbed tray runs" : "no XEmbed tray runs";
  return owned;
}

class IndicatorTray final : public Tray {
 public:
  // The XEmbed tray is asked about only when no notifier host is found. When both are missing the
  // two reasons are joined, as in "no StatusNotifier watcher, no XEmbed tray runs".
  TrayPresence presence() override {
    std::string notifier, xembed;
    if (status_notifier_host(notifier)) return {true, notifier};
    if (xembed_tray(xembed)) return {true, xembed};
    return {false, notifier + ", " + xembed};
  }

  std::shared_ptr<TrayIcon> create_icon(const std::string& name, const RgbaImage& image,
                                        const std::string& title,
                                        std::vector<TrayMenuItem> menu) override {
    // Refused before run() has to make a pixbuf, which needs positive sides.
    if (image.width <= 0 || image.height <= 0) throw std::runtime_error("tray image is empty");
    return std::make_shared<IndicatorIcon>(name, image, title, std::move(menu));
  }
};

}  // namespace

template <>
Tray& make_default<Tray>() {
  static auto* instance = new IndicatorTray();
  return *instance;
}

}  // namespace platform
