// The web-view host on Linux: a GtkWindow holding a WebKitWebView. The page is
// read from the runtime folder through the korvan: scheme. The page's calls
// (platform/page_calls) travel through a script message handler with reply: the
// reply, given on the main thread, settles the page's promise. The page API
// belongs to the panel's page alone (platform/page_origin): no other document
// loads in the view, the API script is injected into the panel's page only, and
// a message from any other document is refused.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/browser.h"
#include "platform/linux/gtk_ui_thread.h"
#include "platform/page_calls.h"
#include "platform/page_files.h"
#include "platform/page_origin.h"
#include "platform/webview_host.h"
#include "platform/window_events.h"
#include "platform/window_table.h"
#include "support/json_file.h"
#include "support/logging.h"
#include "support/random.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// The same name is spelled out in page_transport() (handlers.panel) and in the signal detail that
// build() connects to; all three must agree.
constexpr const char* kMessageHandler = "panel";
// Reaches the refused sender as the error its postMessage() promise is rejected with.
constexpr const char* kForeignMessage = "page calls are accepted from the panel's page only";

spdlog::logger& log() {
  return logging::get("webview_host");
}

// Calls go through the script message handler with reply, whose Promise brings
// the answer back. Each message carries the window's key, which only this
// script holds: it is injected into the panel's page alone, and no other
// document (another frame, another origin) can read it.
std::string page_transport(const std::string& key) {
  // Evaluates to a function that sends one call, or to null where the handler is missing. The call
  // travels as JSON text beside the key, and the reply's JSON text is parsed back: {"a":1} goes
  // out as {key, call: '{"a":1}'}. The key is placed between single quotes without escaping, so it
  // must hold no quote or backslash.
  return R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.panel;
  if (!handler) return null;
  const key = ')JS" +
         key + R"JS(';
  return (call) =>
    handler.postMessage({ key, call: JSON.stringify(call) }).then((reply) => JSON.parse(reply));
})())JS";
}

// The text of a string property of a message object, or nothing.
std::optional<std::string> string_property(JSCValue* value, const char* name) {
  if (!jsc_value_is_object(value)) return std::nullopt;
  JSCValue* property = jsc_value_object_get_property(value, name);
  std::optional<std::string> text;
  // A missing property comes back as undefined, which is no string either, so it also gives
  // nothing.
  if (jsc_value_is_string(property)) {
    char* chars = jsc_value_to_string(property);
    // Copies the characters, which are owned here and freed next.
    text = chars;
    g_free(chars);
  }
  g_object_unref(property);
  return text;
}

// One message of the handler: whether the panel's page sent it, and its call's
// text (nothing when the message carries no text).
struct PageMessage {
  // The defaults mean a refused message: read_message() returns them for a foreign sender.
  bool from_panel_page = false;
  std::optional<std::string> call;
};

// Hands a web address to the default browser off the UI thread; the log names
// its host only.
void open_in_browser(std::string address) {
  log().info("navigation: to the browser {}", page_origin::log_form(address));
  // The thread owns its copy of the address, since it may run on after the caller has returned.
  std::thread([address = std::move(address)] {
    try {
      if (!browser().open(address)) {
        log().warn("navigation: no browser opened {}", page_origin::log_form(address));
      }
    } catch (const std::exception&) {
      log().warn("navigation: the browser did not open {}", page_origin::log_form(address));
    }
  }).detach();
}

// The caller owns the error and frees it after finishing the request.
GError* page_error(const std::string& text) {
  return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
}

// Answers one request of the page scheme: resolves its path below the root folder, reads the whole
// file and hands it over as a memory stream with length and MIME type. A request must be finished,
// with bytes or with an error, or the page would go on waiting for it.
void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  // Points at the host's root_, registered with the scheme in start().
  const auto* root = static_cast<const fs::path*>(data);
  const char* uri_path = webkit_uri_scheme_request_get_path(request);
  const auto file = resolve_page_file(*root, uri_path ? uri_path : "");
  if (!file) {
    GError* error = page_error(std::string("not a page file: ") + (uri_path ? uri_path : ""));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  try {
    const std::string bytes = json_file::read_text(*file);
    // g_bytes_new() copies, so the stream stays readable after `bytes` has gone out of scope.
    GBytes* body = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    const std::string mime = page_mime_type(*file);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()),
                                     mime.c_str());
    // The request keeps its own reference to the stream for as long as WebKit reads from it.
    g_object_unref(stream);
    g_bytes_unref(body);
  } catch (const std::exception& e) {
    GError* error = page_error(e.what());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

// Declared ahead because the two classes need each other: the window owns its form, and the form's
// methods call the window.
class GtkForm;

// One window, which exists before its GTK objects do: options and handlers are collected first,
// build() makes the widgets when the host starts, and on_destroyed() clears the pointers again
// while this object stays. Requests such as show() are run on the UI thread and look at
// gtk_window_ there. State that other threads may ask for is atomic.
class LinuxWindow final : public WebviewWindow {
 public:
  explicit LinuxWindow(WindowOptions options) : options_(std::move(options)) {}

  void on_loaded(std::function<void()> h) override { events_.on_loaded(std::move(h)); }
  void on_closing(std::function<bool()> h) override { events_.on_closing(std::move(h)); }
  void on_resized(std::function<void(int, int)> h) override { events_.on_resized(std::move(h)); }
  void on_moved(std::function<void(int, int)> h) override { events_.on_moved(std::move(h)); }
  void on_maximized(std::function<void()> h) override { events_.on_maximized(std::move(h)); }
  void on_restored(std::function<void()> h) override { events_.on_restored(std::move(h)); }
  void on_unminimized(std::function<void()> h) override { events_.on_unminimized(std::move(h)); }

  void show() override {
    gtk_ui::run_or_post([this] {
      // Read when the work runs, not when it is posted: the window may have closed in between, and
      // then nothing happens.
      if (GtkWindow* w = gtk_window_) gtk_widget_show(GTK_WIDGET(w));
    });
  }
  void hide() override {
    gtk_ui::run_or_post([this] {
      if (GtkWindow* w = gtk_window_) gtk_widget_hide(GTK_WIDGET(w));
    });
  }
  void send_page_event(const std::string& name, const Json& detail) override {
    // The script is built on the calling thread, so `detail` need not outlive this call.
    gtk_ui::run_or_post([this, script = page_calls::page_event_script(name, detail)] {
      if (WebKitWebView* view = view_; view != nullptr && gtk_window_ != nullptr) {
        // -1 marks the script as zero-terminated. With no callback given, its result and errors
        // are not looked at.
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      }
    });
  }
  void destroy() override {
    gtk_ui::run_or_post([this] {
      // Closing goes through delete-event, so the closing handlers can still refuse;
      // gtk_widget_destroy() would skip them.
      if (gtk_window_) gtk_window_close(gtk_window_);
    });
  }
  void toggle_fullscreen() override {
    gtk_ui::run_or_post([this] {
      if (!gtk_window_) return;
      // The flag follows the requests made here, not what the window manager does on its own.
      fullscreen_ = !fullscreen_;
      if (fullscreen_) {
        gtk_window_fullscreen(gtk_window_);
      } else {
        gtk_window_unfullscreen(gtk_window_);
      }
    });
  }

  // The size last seen by on_configure(), so 0 until the first configure event.
  int width() override { return width_; }
  int height() override { return height_; }
  NativeForm* form() override;

  // UI thread: makes the GtkWindow and its web view.
  void build(WebKitWebContext* context, const std::string& icon_path, bool debug);
  GtkWindow* gtk_window() const { return gtk_window_; }
  bool fullscreen_flag() const { return fullscreen_; }
  // False before build() as well as after the window's destruction.
  bool alive() const { return gtk_window_ != nullptr; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroyed(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  // UI thread: a message comes from the panel's page when the view shows it and
  // the message carries this window's key.
  PageMessage read_message(JSCValue* value) const;

  WindowOptions options_;
  WindowEventHandlers events_;
  // One key for the window's whole life: page_transport() writes it into the script and
  // read_message() compares against it.
  const std::string key_ = random_hex(32);

  // Changed on the UI thread only, in build() and on_destroyed(); atomic because form() and
  // alive() can be asked from elsewhere.
  std::atomic<GtkWindow*> gtk_window_{nullptr};
  WebKitWebView* view_ = nullptr;  // UI thread only
  // Made in build() and kept when the window closes, so a NativeForm pointer handed out earlier
  // then throws from window() and does not dangle.
  std::unique_ptr<GtkForm> form_;
  std::atomic<bool> fullscreen_{false};
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  int x_ = 0;
  int y_ = 0;
  // Makes the first configure event count as a move even at (0, 0), the values x_ and y_ start
  // with.
  bool seen_geometry_ = false;

  friend class LinuxWebviewHost;
};

// Direct control of the GtkWindow. The window operations run on the calling thread, so a caller on
// another thread must go through invoke() or begin_invoke() first. They fetch the pointer through
// window() each time, which throws once the window is gone.
class GtkForm final : public NativeForm {
 public:
  explicit GtkForm(LinuxWindow& owner) : owner_(owner) {}

  bool invoke_required() override { return !gtk_ui::on_ui_thread(); }
  void begin_invoke(std::function<void()> work) override { gtk_ui::post(std::move(work)); }
  void invoke(std::function<void()> work) override { gtk_ui::call(std::move(work)); }

  void set_show_in_taskbar(bool show) override {
    // GTK's hint is the reverse of the argument: true keeps the window out of the taskbar.
    gtk_window_set_skip_taskbar_hint(window(), !show);
  }
  FormWindowState window_state() override {
    // Only two states are told apart: an iconified window reads as Normal unless it is also
    // maximized.
    return gtk_window_is_maximized(window()) ? FormWindowState::Maximized : FormWindowState::Normal;
  }
  void set_window_state(FormWindowState state) override {
    if (state == FormWindowState::Maximized) {
      gtk_window_maximize(window());
    } else {
      gtk_window_unmaximize(window());
    }
  }
  void set_size(int width, int height) override { gtk_window_resize(window(), width, height); }
  void set_location(int x, int y) override { gtk_window_move(window(), x, y); }
  void show() override { gtk_widget_show(GTK_WIDGET(window())); }
  void activate() override { gtk_window_present(window()); }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window())); }
  void minimize() override { gtk_window_iconify(window()); }
  // The pointer's value serves as the handle; LinuxWebviewHost::find() compares it with the open
  // windows.
  Handle handle() override { return reinterpret_cast<Handle>(window()); }
  std::optional<bool> fullscreen_flag() override { return owner_.fullscreen_flag(); }
  void set_icon(const std::string& icon_path) override {
    GError* error = nullptr;
    if (!gtk_window_set_icon_from_file(window(), icon_path.c_str(), &error)) {
      const std::string text = error ? error->message : icon_path;
      g_clear_error(&error);
      // An icon asked for explicitly fails loudly, while build() only logs the one given at the
      // start.
      throw std::runtime_error(text);
    }
  }

 private:
  GtkWindow* window() {
    GtkWindow* window = owner_.gtk_window();
    if (window == nullptr) throw std::runtime_error("the window is gone");
    return window;
  }
  // The owner holds this form, so the reference lasts as long as the form does.
  LinuxWindow& owner_;
};

NativeForm* LinuxWindow::form() {
  // Null until build() has run and again after the window is destroyed, so callers must check it.
  return alive() ? form_.get() : nullptr;
}

// Called on the UI thread by start(). The order matters: scripts and signal handlers are in place
// before the view exists or loads, and the load comes last, so the page finds its API and no event
// goes unheard.
void LinuxWindow::build(WebKitWebContext* context, const std::string& icon_path, bool debug) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, options_.title.c_str());
  gtk_window_set_default_size(window, options_.width, options_.height);
  GdkGeometry hints{};
  hints.min_width = options_.min_width;
  hints.min_height = options_.min_height;
  // GDK_HINT_MIN_SIZE tells GTK to read the two minimum fields only; the zeros in the others have
  // no effect.
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (!icon_path.empty()) {
    GError* error = nullptr;
    if (!gtk_window_set_icon_from_file(window, icon_path.c_str(), &error)) {
      // The window works without an icon, so a bad file is only logged.
      log().warn("window icon: {}", error ? error->message : icon_path);
      g_clear_error(&error);
    }
  }

  // The colour is set twice, on the window through CSS and on the view as RGBA, so the same
  // background shows before the page has painted.
  GdkRGBA background{};
  gdk_rgba_parse(&background, options_.background.c_str());
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + options_.background + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider.
  g_object_unref(css);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);
  // The detail after "::" limits the signal to messages for this one handler.
  g_signal_connect(content, "script-message-with-reply-received::panel",
                   G_CALLBACK(on_script_message), this);
  // Only into the panel's page: "korvan://panel/*".
  const std::string panel_pages = page_origin::page_address("*");
  // Ends with null, as WebKit expects of a list; the script and the style sheet share it.
  const char* const allow_list[] = {panel_pages.c_str(), nullptr};
  // Without an API object no script is injected, so no page learns the key and read_message()
  // refuses whatever is posted.
  if (options_.api != nullptr) {
    // At document start the API is there before the page's own scripts run. The top-frame limit
    // keeps the key out of embedded frames.
    WebKitUserScript* script = webkit_user_script_new(
        page_calls::page_api_script(options_.api->operation_names(), page_transport(key_)).c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  if (!options_.text_select) {
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
        "* { -webkit-user-select: none; user-select: none; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_STYLE_LEVEL_USER, allow_list, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
  }

  // The context and the content manager can be set only at construction, so both are passed here.
  // The view keeps its own reference to the manager, and the local one is dropped.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  // Makes the web inspector available in debug runs only.
  webkit_settings_set_enable_developer_extras(settings, debug);
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  gtk_container_add(GTK_CONTAINER(window), view);

  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroyed), this);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), this);

  form_ = std::make_unique<GtkForm>(*this);
  // Both pointers are set before the load starts, since read_message() and send_page_event() take
  // null to mean there is no window.
  view_ = WEBKIT_WEB_VIEW(view);
  gtk_window_ = window;
  const std::string address = page_origin::page_address(options_.page);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
}

gboolean LinuxWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<LinuxWindow*>(self);
  // FALSE lets GTK go on to destroy the window, which leads to on_destroyed().
  return window->events_.closing_allowed() ? FALSE : TRUE;  // TRUE stops the close
}

// GTK sends the same event for moves and size changes, so the remembered values tell which it was.
// Going from 800x600 at (10, 10) to 800x600 at (30, 10) fires the move alone; an event that
// changes neither fires nothing.
gboolean LinuxWindow::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<LinuxWindow*>(self);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  const bool resized = width != window->width_ || height != window->height_;
  const bool moved = !window->seen_geometry_ || x != window->x_ || y != window->y_;
  // Stored before the handlers are called, so a handler asking width() or height() gets the new
  // size.
  window->width_ = width;
  window->height_ = height;
  window->x_ = x;
  window->y_ = y;
  window->seen_geometry_ = true;
  if (resized) window->events_.fire_resized(width, height);
  if (moved) window->events_.fire_moved(x, y);
  return FALSE;
}

gboolean LinuxWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<LinuxWindow*>(self);
  // changed_mask tells which states changed and new_window_state their present value: the
  // maximized bit changed and set means maximized, changed and clear means restored. Other
  // changes, such as focus, pass by.
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    if (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) {
      window->events_.fire_maximized();
    } else {
      window->events_.fire_restored();
    }
  }
  // Fires only when the iconified bit is cleared; minimizing itself is not reported.
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
      !(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)) {
    window->events_.fire_unminimized();
  }
  return FALSE;
}

void LinuxWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A load passes through several events, and only the last one counts. A reload reaches it again,
  // so the loaded handlers can run more than once.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* window = static_cast<LinuxWindow*>(self);
  window->events_.fire_loaded();
}

// Navigations and new windows stay on the panel's page; web addresses go to the
// default browser; everything else is refused. Responses keep WebKit's own
// decision.
gboolean LinuxWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer) {
  // Both remaining types are navigation decisions, which the cast below relies on. FALSE leaves
  // the rest, such as responses, to WebKit.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request without an address is judged as the empty string, like any other address.
  const std::string address = uri != nullptr ? uri : "";
  // Each case settles the decision before the TRUE below tells WebKit that it has been handled.
  switch (page_origin::decide(address)) {
    case page_origin::Navigation::Allow:
      webkit_policy_decision_use(decision);
      break;
    case page_origin::Navigation::Browser:
      webkit_policy_decision_ignore(decision);
      open_in_browser(address);
      break;
    case page_origin::Navigation::Refuse:
      webkit_policy_decision_ignore(decision);
      log().warn("navigation: refused {}", page_origin::log_form(address));
      break;
  }
  return TRUE;
}

// Two checks in turn: the address the view shows now, then the key. A missing key is an empty
// optional, which never equals key_, so it is refused as well. A message with the right key but no
// text gives {true, nothing} and is left to page_calls::handle_message().
PageMessage LinuxWindow::read_message(JSCValue* value) const {
  const char* shown = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  if (shown == nullptr || !page_origin::is_panel_address(shown)) return {};
  if (string_property(value, "key") != key_) return {};
  return {true, string_property(value, "call")};
}

// Runs on the UI thread for each postMessage() to the handler. A foreign message is rejected at
// once; one from the panel's page goes to page_calls with a Channel, through which the answer can
// be given after this method has returned. TRUE tells WebKit that the reply is taken care of in
// both cases.
gboolean LinuxWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<LinuxWindow*>(self);
  const PageMessage message = window->read_message(value);
  if (!message.from_panel_page) {
    log().warn("page call: refused a message from another document");
    webkit_script_message_reply_return_error_message(reply, kForeignMessage);
    return TRUE;
  }
  // The reply and its context are held until the one answer has been given, on
  // the UI thread.
  webkit_script_message_reply_ref(reply);
  // The answer's string value has to be made in the context the message came from.
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  page_calls::Channel channel;
  channel.post = [](std::function<void()> work) {
    gtk_ui::post(std::move(work));
    return true;
  };
  // To be called exactly once, on the UI thread. It gives up both references, so a second call
  // would use released objects, and without a call the page's promise would stay unsettled and
  // both would stay held.
  channel.answer = [reply, context](const std::string& answer) {
    JSCValue* result = jsc_value_new_string(context, answer.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  page_calls::handle_message(window->options_.api, message.call, channel);
  return TRUE;
}

// Holds the windows and runs GTK's main loop. Windows, form hooks and end handlers are registered
// first; start() then builds and shows the windows and returns when the last one has been
// destroyed. Scheme requests, window signals and end signals all arrive on the thread that runs
// start().
class LinuxWebviewHost final : public WebviewHost {
 public:
  LinuxWebviewHost() { gtk_ui::set_ui_thread(); }

  WebviewWindow& create_window(const WindowOptions& options) override {
    return windows_.add(options);
  }
  std::vector<WebviewWindow*> windows() override { return windows_.list(); }
  void add_form_created_hook(std::function<void(NativeForm&)> hook) override {
    windows_.add_form_created_hook(std::move(hook));
  }

  int start(bool debug, const std::string& icon_path) override {
    // Named again, because the host may have been made on another thread than the one that now
    // runs the loop.
    gtk_ui::set_ui_thread();
    // Unlike gtk_init(), this returns on failure and does not end the process, so a missing
    // display becomes exit code 1.
    if (!gtk_init_check(nullptr, nullptr)) {
      log().error("the panel window needs a display (DISPLAY is not usable)");
      return 1;
    }
    // A member and not a local, since the scheme handler keeps its address for later requests. It
    // is set before the first page loads.
    root_ = fs::current_path();
    WebKitWebContext* context = webkit_web_context_get_default();
    const std::string scheme(page_origin::kScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_page_file, &root_,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // A secure scheme is treated like https, for example in mixed-content checks; a CORS-enabled
    // one can be the target of CORS requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    for (LinuxWindow* window : windows_.all()) {
      window->build(context, icon_path, debug);
      // build() has just made the form, so it is not null here. The hooks run before the window is
      // shown and can still change it unseen.
      windows_.form_created(*window->form());
      gtk_widget_show_all(GTK_WIDGET(window->gtk_window()));
      windows_.opened();
    }
    // With no window open, no destroy signal would ever come to end gtk_main().
    if (windows_.open() > 0) {
      watch_end_signals();
      gtk_main();
    }
    return 0;
  }

  void on_end_request(std::function<void(int)> handler) override {
    std::lock_guard<std::mutex> lock(mutex_);
    end_handlers_.push_back(std::move(handler));
  }

  std::vector<ScreenArea> monitor_areas() override {
    std::vector<ScreenArea> areas;
    GdkDisplay* display = gdk_display_get_default();
    // Before GTK has opened a display the list is empty; callers must allow for that.
    if (display == nullptr) return areas;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle rect{};
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &rect);
      areas.push_back({rect.x, rect.y, rect.width, rect.height});
    }
    return areas;
  }

  void show_window(Handle handle, int command) override {
    GtkWindow* window = find(handle);
    // Maximized before it is shown, so it does not first appear at its normal size. Other commands
    // only show the window.
    if (command == kSwMaximize) gtk_window_maximize(window);
    gtk_widget_show(GTK_WIDGET(window));
  }

  void set_foreground_window(Handle handle) override {
    GtkWindow* window = find(handle);
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    // Window managers may ignore a request that looks older than the user's last action. On X11 a
    // fresh server time avoids that; a window not yet realized, or one on another backend, gets
    // GDK_CURRENT_TIME.
    const guint32 now = native != nullptr && GDK_IS_X11_WINDOW(native)
                            ? gdk_x11_get_server_time(native)
                            : GDK_CURRENT_TIME;
    gtk_window_present_with_time(window, now);
  }

  void window_destroyed() {
    // on_destroyed() calls this for each window; the loop ends when closed() reports true.
    if (windows_.closed()) gtk_main_quit();
  }

 private:
  // The main loop's own signal source: the handlers run on the UI thread, never
  // inside a raw signal handler.
  void watch_end_signals() {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add_full(
          G_PRIORITY_HIGH, signal,
          [](gpointer data) -> gboolean {
            auto* request = static_cast<EndRequest*>(data);
            request->host->end_requested(request->signal);
            // Keeps the source installed, so a second signal is delivered as well.
            return G_SOURCE_CONTINUE;
          },
          new EndRequest{this, signal},
          [](gpointer data) { delete static_cast<EndRequest*>(data); });
    }
  }

  void end_requested(int signal) {
    std::vector<std::function<void(int)>> handlers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copied so the handlers run without the lock: one of them may call on_end_request() without
      // deadlock.
      handlers = end_handlers_;
    }
    for (const auto& handler : handlers) {
      try {
        handler(signal);
      } catch (const std::exception& e) {
        log().warn("end request: {}", e.what());
      }
    }
  }

  struct EndRequest {
    LinuxWebviewHost* host;
    int signal;
  };

  // The handle is only compared, never dereferenced, so one from a destroyed window is no danger
  // in itself: without a match it ends in the exception.
  GtkWindow* find(Handle handle) {
    for (LinuxWindow* window : windows_.all()) {
      GtkWindow* gtk = window->gtk_window();
      if (gtk != nullptr && reinterpret_cast<Handle>(gtk) == handle) return gtk;
    }
    throw std::runtime_error("no window with handle " + std::to_string(handle));
  }

  WindowTable<LinuxWindow> windows_;
  std::mutex mutex_;  // end_handlers_
  std::vector<std::function<void(int)>> end_handlers_;
  fs::path root_;
};

LinuxWebviewHost& linux_host() {
  // The cast holds because make_default<WebviewHost>() below creates exactly this class.
  return static_cast<LinuxWebviewHost&>(make_default<WebviewHost>());
}

// Defined after the host class, whose window_destroyed() it calls. The pointers are cleared first,
// so anything that runs from there already finds alive() false.
void LinuxWindow::on_destroyed(GtkWidget*, gpointer self) {
  auto* window = static_cast<LinuxWindow*>(self);
  window->gtk_window_ = nullptr;
  window->view_ = nullptr;
  linux_host().window_destroyed();
}

}  // namespace

template <>
WebviewHost& make_default<WebviewHost>() {
  // Never destroyed: worker threads may reach the windows until the process
  // ends.
  static auto* instance = new LinuxWebviewHost();
  return *instance;
}

}  // namespace platform
