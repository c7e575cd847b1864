// The tray icon on Linux: an Ayatana AppIndicator (which itself falls back to an XEmbed status
// icon where no StatusNotifier host runs). The indicator lives on the GTK main thread; the icon's
// loop runs on the thread that called run(), and menu clicks are handed to that loop.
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

namespace platform {

namespace {

namespace fs = std::filesystem;

spdlog::logger& log() {
  return logging::get("tray");
}

// Writes the image as <folder>/<name>.png: the indicator takes icons by name from a folder.
fs::path write_icon_file(const std::string& name, const RgbaImage& image) {
  char pattern[] = "korvan-tray-XXXXXX";
  GError* error = nullptr;
  gchar* folder = g_dir_make_tmp(pattern, &error);
  if (folder == nullptr) {
    const std::string text = error ? error->message : "cannot make a folder";
    g_clear_error(&error);
    throw std::runtime_error("tray icon file: " + text);
  }
  const fs::path file = fs::path(folder) / (name + ".png");
  g_free(folder);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                               image.height, image.width * 4, nullptr, nullptr);
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    const std::string text = error ? error->message : "cannot write";
    g_clear_error(&error);
    throw std::runtime_error("tray icon file: " + text);
  }
  return file;
}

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
    auto self = shared_from_this();
    gtk_ui::call([self, file] { self->show_indicator(file); });
    for (;;) {
      std::function<void()> action;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopped_ || !actions_.empty(); });
        if (stopped_) break;
        action = std::move(actions_.front());
        actions_.pop_front();
      }
      try {
        action();
      } catch (const std::exception& e) {
        log().warn("tray menu: {}", e.what());
      }
    }
    gtk_ui::post([self] { self->remove_indicator(); });
    std::error_code ec;
    fs::remove_all(file.parent_path(), ec);
  }

  void stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    wake_.notify_all();
  }

 private:
  struct Click {
    std::weak_ptr<IndicatorIcon> icon;
    std::size_t item;
  };

  void show_indicator(const fs::path& file) {
    if (gdk_display_get_default() == nullptr) throw std::runtime_error("no display");
    indicator_ = app_indicator_new(name_.c_str(), file.stem().c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(indicator_, file.parent_path().c_str());
    app_indicator_set_icon_full(indicator_, file.stem().c_str(), title_.c_str());
    app_indicator_set_title(indicator_, title_.c_str());
    GtkWidget* menu = gtk_menu_new();
    for (std::size_t i = 0; i < menu_.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(menu_[i].text.c_str());
      auto* click = new Click{weak_from_this(), i};
      g_signal_connect_data(
          item, "activate", G_CALLBACK(on_activate), click,
          [](gpointer data, GClosure*) { delete static_cast<Click*>(data); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      // Activating the icon itself runs the default item.
      if (menu_[i].is_default) app_indicator_set_secondary_activate_target(indicator_, item);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  void remove_indicator() {
    if (indicator_ == nullptr) return;
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* click = static_cast<Click*>(data);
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

class IndicatorTray final : public Tray {
 public:
  std::shared_ptr<TrayIcon> create_icon(const std::string& name, const RgbaImage& image,
                                        const std::string& title,
                                        std::vector<TrayMenuItem> menu) override {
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
