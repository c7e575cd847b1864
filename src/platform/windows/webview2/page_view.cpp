/*
 * Builds the web view in two steps: create asks the environment for a controller, and created goes
 * on when the runtime calls back, so the other methods must bear being called in between. The host
 * mapping, settings, handlers and scripts come before Navigate, so that the first page already has
 * them. Failures up to the mapping go to setup_.failed and stop the set-up; later ones do not stop
 * it. After close, a late callback returns at once and the pointers are empty.
 */
#include "platform/windows/webview2/page_view.h"

#include <vector>

#include "platform/windows/webview2/colour.h"
#include "platform/windows/webview2/com_callback.h"
#include "platform/windows/webview2/com_support.h"
#include "platform/windows/webview2/page_host.h"
#include "platform/windows/webview2/page_messages.h"
#include "platform/windows/webview2/start_failure.h"
#include "support/logging.h"
#include "support/utf16.h"

namespace platform::windows {

namespace {

namespace wv = webview2;

// At document creation the root element may not exist yet; the style then waits for
// DOMContentLoaded.
constexpr const char* kNoTextSelectionScript = R"JS((function () {
  const style = () => {
    const sheet = document.createElement('style');
    sheet.textContent = '* { -webkit-user-select: none; user-select: none; }';
    document.documentElement.appendChild(sheet);
  };
  if (document.documentElement) style(); else document.addEventListener('DOMContentLoaded', style);
})();)JS";

}  // namespace

void PageView::create(wv::ICoreWebView2Environment& environment, Setup setup) {
  // asked_ is not cleared again, so a second call does nothing, even after a failed first one.
  if (asked_) return;
  asked_ = true;
  setup_ = std::move(setup);
  ComPtr<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler;
  // The callback captures this, so the object must still exist when the runtime answers, even if
  // close has run by then.
  handler.attach(
      wv::Callback<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                   wv::ICoreWebView2Controller*>::make([this](HRESULT error,
                                                              wv::ICoreWebView2Controller*
                                                                  controller) {
        created(error, controller);
        return S_OK;
      }));
  const HRESULT result = environment.CreateCoreWebView2Controller(setup_.window, handler.get());
  if (FAILED(result)) setup_.failed("WebView2: " + wv::hresult_text(result));
}

void PageView::created(HRESULT error, wv::ICoreWebView2Controller* controller) {
  if (closed_) return;  // the window ended while the view was being made
  if (FAILED(error) || controller == nullptr) {
    // A success code that comes without a controller is reported as E_FAIL.
    setup_.failed("WebView2: " + wv::hresult_text(FAILED(error) ? error : E_FAIL));
    return;
  }
  // The argument is only lent for the callback, so controller_ takes a reference of its own.
  controller_.copy_from(controller);
  if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_) {
    setup_.failed("WebView2: the controller has no web view");
    return;
  }
  if (!map_page_host()) return;
  apply_settings();
  apply_background();
  listen();
  add_scripts();

  // Calls to fit made before the controller existed did nothing, so the view takes the window's
  // present size here.
  fit();
  controller_->put_IsVisible(TRUE);
  const HRESULT navigated = webview_->Navigate(page_address(options_.page).c_str());
  if (FAILED(navigated)) {
    logging::get("webview_host").error("navigate: {}", wv::hresult_text(navigated));
  }
}

bool PageView::map_page_host() {
  ComPtr<wv::ICoreWebView2_3> webview3;
  // Folder mapping needs ICoreWebView2_3. A runtime that lacks it cannot serve the page, so it is
  // reported with the text for a missing runtime.
  if (!wv::query(webview_.get(), webview3)) {
    setup_.failed(missing_runtime_text() + "\n\n(WebView2: ICoreWebView2_3)");
    return false;
  }
  const HRESULT mapped = map_runtime_folder(*webview3.get());
  webview3.reset();
  if (FAILED(mapped)) {
    setup_.failed("WebView2: " + wv::hresult_text(mapped));
    return false;
  }
  return true;
}

void PageView::apply_settings() {
  ComPtr<wv::ICoreWebView2Settings> settings;
  // Without the settings object the view keeps the runtime's defaults and the set-up goes on.
  if (FAILED(webview_->get_Settings(settings.put())) || !settings) return;
  settings->put_IsScriptEnabled(TRUE);
  // Page calls arrive as web messages; with this off they would never reach the handler that
  // listen adds.
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_AreDevToolsEnabled(setup_.debug ? TRUE : FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
}

void PageView::apply_background() {
  ComPtr<wv::ICoreWebView2Controller2> controller2;
  if (!wv::query(controller_.get(), controller2)) return;
  const COLORREF colour = parse_colour(options_.background);
  // The first field is alpha, and 255 is opaque: red 16, green 32, blue 48 becomes {255, 16, 32,
  // 48}.
  controller2->put_DefaultBackgroundColor(
      {255, GetRValue(colour), GetGValue(colour), GetBValue(colour)});
}

void PageView::listen() {
  page_calls::Channel channel;
  // post may be called from any thread and queues work on the window's loop; answer uses the web
  // view and so belongs on the UI thread.
  channel.post = setup_.post;
  channel.answer = [this](const std::string& text) { answer(text); };
  channel.answers_by_id = true;
  wv::EventToken token{};
  ComPtr<wv::ICoreWebView2WebMessageReceivedEventHandler> messages;
  messages.attach(wv::Callback<wv::ICoreWebView2WebMessageReceivedEventHandler, wv::ICoreWebView2*,
                               wv::ICoreWebView2WebMessageReceivedEventArgs*>::
                      make([this, channel](wv::ICoreWebView2*,
                                           wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
                        take_page_message(*args, options_.api, channel);
                        return S_OK;
                      }));
  // Both registrations write the same token, since no handler is removed by it later.
  webview_->add_WebMessageReceived(messages.get(), &token);
  ComPtr<wv::ICoreWebView2NavigationCompletedEventHandler> navigations;
  navigations.attach(
      wv::Callback<wv::ICoreWebView2NavigationCompletedEventHandler, wv::ICoreWebView2*,
                   wv::ICoreWebView2NavigationCompletedEventArgs*>::
          make([this](wv::ICoreWebView2*, wv::ICoreWebView2NavigationCompletedEventArgs*) {
            setup_.loaded();
            return S_OK;
          }));
  webview_->add_NavigationCompleted(navigations.get(), &token);
}

// Scripts added here run in each new document before the page's own scripts, so the page API is
// there from the start and comes back after a reload.
void PageView::add_scripts() {
  std::vector<std::string> scripts;
  if (options_.api != nullptr) scripts.push_back(page_api_script(options_.api->operation_names()));
  if (!options_.text_select) scripts.push_back(kNoTextSelectionScript);
  for (const auto& script : scripts) {
    webview_->AddScriptToExecuteOnDocumentCreated(utf16::from_utf8(script).c_str(), nullptr);
  }
}

void PageView::answer(const std::string& text) {
  // An answer may be ready only after the view has closed; it is then dropped.
  if (!webview_) return;
  webview_->PostWebMessageAsJson(utf16::from_utf8(text).c_str());
}

void PageView::run_script(const std::string& script) {
  if (!webview_) return;
  webview_->ExecuteScript(utf16::from_utf8(script).c_str(), nullptr);
}

void PageView::fit() {
  if (!controller_ || setup_.window == nullptr) return;
  RECT client{};
  GetClientRect(setup_.window, &client);
  controller_->put_Bounds(client);
}

void PageView::parent_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void PageView::focus() {
  // COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC: the focus stays where the page last had it.
  constexpr int kMoveFocusProgrammatic = 0;
  if (controller_) controller_->MoveFocus(kMoveFocusProgrammatic);
}

void PageView::close() {
  // Set even when no controller exists yet: created checks it and lets a late controller go. A
  // repeated close finds empty pointers and changes nothing.
  closed_ = true;
  if (controller_) controller_->Close();
  controller_.reset();
  webview_.reset();
}

}  // namespace platform::windows
