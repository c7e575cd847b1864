// A test double of the WebView2 runtime: a DLL named and placed like the runtime's client DLL
// (EBWebView\x64\EmbeddedBrowserWebView.dll) that exports the runtime's entry point and makes an
// environment, a controller and a web view that record what the host asks of them. Completions
// and events arrive later on the UI thread's message loop, as the real runtime's do. The test
// reads the record and drives page messages and page loads through the exported double_*
// functions. Built as its own DLL (the .cc name keeps it out of the test executable's sources).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/webview2/webview2.h"

namespace {

using namespace webview2;

// Stands in for a browser engine behind COM interfaces: host calls become text lines in one shared
// record, and answers come back as closures posted to a hidden window. The exported entry point
// makes that window and posts the environment's completion; the environment then posts a
// controller, whose constructor makes the web view. Handlers the host adds to the view are kept
// and invoked when a load or an injected page message is delivered. The entry point has to run
// first, because posting fails until the window exists. A mutex guards the record, while the
// pointer to the view is touched only inside posted closures.
constexpr UINT kRunPosted = WM_APP + 10;

// Guards record_lines, which the UI thread appends to while a test thread may be reading it
// through double_record. It is held just for the push or the read, not while host handlers run.
std::mutex record_mutex;
std::vector<std::string> record_lines;

std::string utf8(const std::wstring& text) {
  // WideCharToMultiByte treats a length of zero as an error, so empty text is answered before it
  // is called.
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// Keeps the rule that one call makes one line, which double_record and the tests' searches rely
// on. Each line break character becomes a space, so "a\nb" is stored as "a b" and a "\r\n" pair
// leaves two spaces.
void record(const std::string& line) {
  std::string flat = line;
  for (char& c : flat) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // The flattening above works on a local copy, so the lock covers only the push.
  std::lock_guard<std::mutex> lock(record_mutex);
  record_lines.push_back(flat);
}

// COM strings handed out through an out parameter belong to the caller, who frees them with
// CoTaskMemFree; memory from new or malloc would not match that. The extra element is for the
// terminator: L"ab" takes three wchar_t, or 6 bytes.
LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  wcscpy(out, text.c_str());
  return out;
}

// The window whose loop delivers the double's completions and events: a message-only window of
// the thread that made the environment (the host's UI thread).
HWND event_window = nullptr;

// How deep the UI thread is in the double's own completions and events, as the runtime's
// callbacks into the host are: nothing modal may run there.
std::atomic<int> callback_depth{0};

// Runs on the thread that made event_window. The lparam of a kRunPosted message carries ownership
// of a closure boxed by later(), so nothing else may send that message to this window.
LRESULT CALLBACK event_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunPosted) {
    // Taking the pointer into a unique_ptr first means the box is freed on the way out, after the
    // closure has run.
    std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
    // A count rather than a flag, because a host callback that pumps messages can have a second
    // closure dispatched inside the first. The depth then goes 1, 2, 1, 0, and double_in_callback
    // keeps answering true until the outermost one has returned.
    ++callback_depth;
    (*work)();
    --callback_depth;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Queues work for the UI thread and returns without waiting for it. The closure goes on the heap
// because a message carries only a pointer-sized value. If the post succeeds, event_procedure owns
// the box; if there is no window or the post fails, the box is deleted here and the closure does
// not run.
bool later(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  if (event_window == nullptr ||
      !PostMessageW(event_window, kRunPosted, 0, reinterpret_cast<LPARAM>(boxed))) {
    delete boxed;
    return false;
  }
  return true;
}

// Supplies the reference counting for the COM classes below and leaves QueryInterface to each of
// them. The count starts at one, which belongs to whoever called new: that code must either pass
// the reference on, as get_Settings does, or call Release once it has handed the object out.
template <class... Interfaces>
class Object : public Interfaces... {
 public:
  // Release deletes through this base class, so the destructor has to be virtual for members of
  // the derived classes, such as the strings of MessageArgs, to be destroyed.
  virtual ~Object() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because references_ no longer exists once the object has
    // deleted itself.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// Fills the interface slots the double does not act on; a class with a pure virtual method left
// over could not be instantiated. A host that calls one gets a failure code and leaves no line in
// the record. The parameters are variadic so that methods without any, such as GoBack, fit too.
#define NOT_USED(name, ...)                              \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { \
    return E_NOTIMPL;                                    \
  }

// Carries one page message to one handler. It owns copies of both strings, and each getter hands
// out a fresh allocation, so the caller may free what it receives without touching the object.
class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring text)
      : source_(std::move(source)), text_(std::move(text)) {}
  // No other interface is offered, and the out pointer is cleared because COM callers expect null
  // after a failed query.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_string(source_);
    return S_OK;
  }
  // The text is put between quotes as it stands, so ab is returned as "ab".
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    *json = co_string(L"\"" + text_ + L"\"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = co_string(text_);
    return S_OK;
  }

 private:
  std::wstring source_;
  std::wstring text_;
};

// Reports each load as a success with error status 0 and the same id 1, so a host cannot tell two
// loads apart by their navigation id.
class NavigationArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    *success = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* status) override {
    *status = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = 1;
    return S_OK;
  }
};

// Holds no state: a put only leaves a line in the record. That is why the view can hand out a new
// object on each get_Settings call without losing anything.
class Settings final : public Object<ICoreWebView2Settings> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
// Makes the getter and setter pair for one setting, turning the name into text for the record:
// put_IsScriptEnabled(TRUE) leaves "setting IsScriptEnabled 1". The getter answers FALSE whatever
// was put before, so tests must look at the record.
#define SETTING(name)                                                \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {       \
    *value = FALSE;                                                  \
    return S_OK;                                                     \
  }                                                                  \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {        \
    record(std::string("setting " #name " ") + (value ? "1" : "0")); \
    return S_OK;                                                     \
  }
  SETTING(IsScriptEnabled)
  SETTING(IsWebMessageEnabled)
  SETTING(AreDefaultScriptDialogsEnabled)
  SETTING(IsStatusBarEnabled)
  SETTING(AreDevToolsEnabled)
  SETTING(AreDefaultContextMenusEnabled)
  SETTING(AreHostObjectsAllowed)
  SETTING(IsZoomControlEnabled)
  SETTING(IsBuiltInErrorPageEnabled)
#undef SETTING
};

class WebView;
// Set by the Controller constructor and read by closures from the exported functions. It is null
// until the host's controller has been made, hence the checks there.
WebView* the_web_view = nullptr;  // UI thread

// Remembers the last address and the host's handlers, and turns loads and page messages into calls
// on those handlers. No page is rendered and no script runs.
class WebView final : public Object<ICoreWebView2_3> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The numbered interfaces extend one another, so a single pointer to the newest one serves all
    // four ids.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, ICoreWebView2::kIid) ||
        IsEqualIID(iid, ICoreWebView2_2::kIid) || IsEqualIID(iid, ICoreWebView2_3::kIid)) {
      *out = static_cast<ICoreWebView2_3*>(this);
      // The pointer handed out carries a reference of its own, which the caller must release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = new Settings();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    *uri = co_string(source_);
    return S_OK;
  }
  // The address is stored before the completion is queued, so a handler that asks get_Source sees
  // the new one. The handlers run from the message loop, after this call has returned to the host.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    source_ = uri;
    record("navigate " + utf8(uri));
    complete_navigation();
    return S_OK;
  }
  NOT_USED(NavigateToString, LPCWSTR)
  NOT_USED(add_NavigationStarting, IUnknown*, EventToken*)
  NOT_USED(remove_NavigationStarting, EventToken)
  NOT_USED(add_ContentLoading, IUnknown*, EventToken*)
  NOT_USED(remove_ContentLoading, EventToken)
  NOT_USED(add_SourceChanged, IUnknown*, EventToken*)
  NOT_USED(remove_SourceChanged, EventToken)
  NOT_USED(add_HistoryChanged, IUnknown*, EventToken*)
  NOT_USED(remove_HistoryChanged, EventToken)
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* handler, EventToken* token) override {
    // The view keeps its own reference because it invokes the handler on later loads, when the
    // host may have released its own.
    handler->AddRef();
    navigation_handlers_.push_back(handler);
    // The token is the handler's position counted from one: the first gets 1, the second 2.
    // Removal is not implemented, so tokens are not reused.
    token->value = static_cast<std::int64_t>(navigation_handlers_.size());
    return S_OK;
  }
  NOT_USED(remove_NavigationCompleted, EventToken)
  NOT_USED(add_FrameNavigationStarting, IUnknown*, EventToken*)
  NOT_USED(remove_FrameNavigationStarting, EventToken)
  NOT_USED(add_FrameNavigationCompleted, IUnknown*, EventToken*)
  NOT_USED(remove_FrameNavigationCompleted, EventToken)
  NOT_USED(add_ScriptDialogOpening, IUnknown*, EventToken*)
  NOT_USED(remove_ScriptDialogOpening, EventToken)
  NOT_USED(add_PermissionRequested, IUnknown*, EventToken*)
  NOT_USED(remove_PermissionRequested, EventToken)
  NOT_USED(add_ProcessFailed, IUnknown*, EventToken*)
  NOT_USED(remove_ProcessFailed, EventToken)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    record("script " + utf8(script));
    if (done != nullptr) {
      // The closure runs after this method has returned, so it needs a reference of its own, which
      // it drops once the handler has been invoked. Every script is answered with the same id.
      done->AddRef();
      later([done] {
        done->Invoke(S_OK, L"script-1");
        done->Release();
      });
    }
    return S_OK;
  }
  NOT_USED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  NOT_USED(ExecuteScript, LPCWSTR, IUnknown*)
  NOT_USED(CapturePreview, int, IStream*, IUnknown*)
  HRESULT STDMETHODCALLTYPE Reload() override {
    record("reload");
    // Takes the same path as Navigate but leaves source_ alone, so the loaded handlers fire again
    // for the same address.
    complete_navigation();
    return S_OK;
  }
  // This is where the host's answers to the page end up. There is no page to receive them, so a
  // test looks for the line, for example post_json {"id":1}.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    record("post_json " + utf8(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    record("post_string " + utf8(text));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2WebMessageReceivedEventHandler* handler, EventToken* token) override {
    handler->AddRef();
    message_handlers_.push_back(handler);
    token->value = static_cast<std::int64_t>(message_handlers_.size());
    return S_OK;
  }
  NOT_USED(remove_WebMessageReceived, EventToken)
  NOT_USED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, IUnknown*)
  NOT_USED(get_BrowserProcessId, UINT32*)
  NOT_USED(get_CanGoBack, BOOL*)
  NOT_USED(get_CanGoForward, BOOL*)
  NOT_USED(GoBack)
  NOT_USED(GoForward)
  NOT_USED(GetDevToolsProtocolEventReceiver, LPCWSTR, IUnknown**)
  NOT_USED(Stop)
  NOT_USED(add_NewWindowRequested, IUnknown*, EventToken*)
  NOT_USED(remove_NewWindowRequested, EventToken)
  NOT_USED(add_DocumentTitleChanged, IUnknown*, EventToken*)
  NOT_USED(remove_DocumentTitleChanged, EventToken)
  NOT_USED(get_DocumentTitle, LPWSTR*)
  NOT_USED(AddHostObjectToScript, LPCWSTR, VARIANT*)
  NOT_USED(RemoveHostObjectFromScript, LPCWSTR)
  NOT_USED(OpenDevToolsWindow)
  NOT_USED(add_ContainsFullScreenElementChanged, IUnknown*, EventToken*)
  NOT_USED(remove_ContainsFullScreenElementChanged, EventToken)
  NOT_USED(get_ContainsFullScreenElement, BOOL*)
  NOT_USED(add_WebResourceRequested, IUnknown*, EventToken*)
  NOT_USED(remove_WebResourceRequested, EventToken)
  NOT_USED(AddWebResourceRequestedFilter, LPCWSTR, int)
  NOT_USED(RemoveWebResourceRequestedFilter, LPCWSTR, int)
  NOT_USED(add_WindowCloseRequested, IUnknown*, EventToken*)
  NOT_USED(remove_WindowCloseRequested, EventToken)
  NOT_USED(add_WebResourceResponseReceived, IUnknown*, EventToken*)
  NOT_USED(remove_WebResourceResponseReceived, EventToken)
  NOT_USED(NavigateWithWebResourceRequest, IUnknown*)
  NOT_USED(add_DOMContentLoaded, IUnknown*, EventToken*)
  NOT_USED(remove_DOMContentLoaded, EventToken)
  NOT_USED(get_CookieManager, IUnknown**)
  NOT_USED(get_Environment, ICoreWebView2Environment**)
  NOT_USED(TrySuspend, IUnknown*)
  NOT_USED(Resume)
  NOT_USED(get_IsSuspended, BOOL*)
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(
      LPCWSTR host, LPCWSTR folder, HostResourceAccessKind access) override {
    // The folder comes last, so spaces in a path do not blur the host name and the access number
    // before it.
    record("mapping " + utf8(host) + " " + std::to_string(access) + " " + utf8(folder));
    return S_OK;
  }
  NOT_USED(ClearVirtualHostNameToFolderMapping, LPCWSTR)

  // UI thread.
  void complete_navigation() {
    // Capturing the bare pointer relies on the view outliving any queued closure, which holds
    // because Controller does not release its reference.
    later([this] {
      // Written before the handlers run, so a test that has seen a handler's effect will also find
      // this line.
      record("navigation_completed");
      for (auto* handler : navigation_handlers_) {
        // Each handler gets its own object, and the reference from new is dropped after the call;
        // a handler that wants to keep the arguments must add one.
        auto* args = new NavigationArgs();
        handler->Invoke(this, args);
        args->Release();
      }
    });
  }
  // Calls the handlers directly, in the order they were added, so it must be running on the UI
  // thread; double_page_message gets it there through later().
  void page_message(std::wstring source, std::wstring text) {
    for (auto* handler : message_handlers_) {
      auto* args = new MessageArgs(source, text);
      handler->Invoke(this, args);
      args->Release();
    }
  }

 private:
  // Empty until the first Navigate, in which case get_Source returns an empty string.
  std::wstring source_;
  std::vector<ICoreWebView2NavigationCompletedEventHandler*> navigation_handlers_;
  std::vector<ICoreWebView2WebMessageReceivedEventHandler*> message_handlers_;
};

class Controller final : public Object<ICoreWebView2Controller2> {
 public:
  explicit Controller(HWND parent) : parent_(parent) {
    web_view_ = new WebView();
    // Publishes the view for the exported functions. A second controller in the same process
    // replaces the pointer, so page messages and reloads then go to the newest view.
    the_web_view = web_view_;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, ICoreWebView2Controller::kIid) ||
        IsEqualIID(iid, ICoreWebView2Controller2::kIid)) {
      *out = static_cast<ICoreWebView2Controller2*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  NOT_USED(get_IsVisible, BOOL*)
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    record(std::string("visible ") + (visible ? "1" : "0"));
    return S_OK;
  }
  NOT_USED(get_Bounds, RECT*)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    // These are edges, not a width and height: a view at (10, 20) that is 100 by 50 is recorded as
    // "bounds 10 20 110 70".
    record("bounds " + std::to_string(bounds.left) + " " + std::to_string(bounds.top) + " " +
           std::to_string(bounds.right) + " " + std::to_string(bounds.bottom));
    return S_OK;
  }
  NOT_USED(get_ZoomFactor, double*)
  NOT_USED(put_ZoomFactor, double)
  NOT_USED(add_ZoomFactorChanged, IUnknown*, EventToken*)
  NOT_USED(remove_ZoomFactorChanged, EventToken)
  NOT_USED(SetBoundsAndZoomFactor, RECT, double)
  HRESULT STDMETHODCALLTYPE MoveFocus(int reason) override {
    record("move_focus " + std::to_string(reason));
    return S_OK;
  }
  NOT_USED(add_MoveFocusRequested, IUnknown*, EventToken*)
  NOT_USED(remove_MoveFocusRequested, EventToken)
  NOT_USED(add_GotFocus, IUnknown*, EventToken*)
  NOT_USED(remove_GotFocus, EventToken)
  NOT_USED(add_LostFocus, IUnknown*, EventToken*)
  NOT_USED(remove_LostFocus, EventToken)
  NOT_USED(add_AcceleratorKeyPressed, IUnknown*, EventToken*)
  NOT_USED(remove_AcceleratorKeyPressed, EventToken)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    *parent = parent_;
    return S_OK;
  }
  NOT_USED(put_ParentWindow, HWND)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    record("parent_moved");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Only recorded: the view and its handlers stay in place, and the exported functions still
    // reach them afterwards.
    record("close");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override {
    // The caller gets a reference of its own, separate from the one the controller holds.
    web_view_->AddRef();
    *web_view = web_view_;
    return S_OK;
  }
  NOT_USED(get_DefaultBackgroundColor, Color*)
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color colour) override {
    // Alpha comes first, so an opaque #0A0A0A gives "background 255 10 10 10".
    record("background " + std::to_string(colour.a) + " " + std::to_string(colour.r) + " " +
           std::to_string(colour.g) + " " + std::to_string(colour.b));
    return S_OK;
  }

 private:
  HWND parent_;
  WebView* web_view_;  // kept for the life of the process
};

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, ICoreWebView2Environment::kIid)) {
      *out = static_cast<ICoreWebView2Environment*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // The buffer starts zeroed, so a failed GetClassNameW leaves an empty name rather than stray
    // characters in the record.
    wchar_t class_name[64] = {};
    GetClassNameW(parent, class_name, 64);
    record("controller for " + utf8(class_name));
    // Covers both branches below; each posts one closure that invokes the handler and releases it
    // once.
    handler->AddRef();
    // A runtime that cannot make the view (a broken installation): the completion reports it.
    if (GetEnvironmentVariableW(L"KORVAN_DOUBLE_CONTROLLER_FAILS", nullptr, 0) > 0) {
      // The variable's length is asked for without a buffer, which gives 0 when it is unset and 2
      // for "1". The method itself still returns S_OK, so the host learns of the failure only
      // through its completion handler.
      later([handler] {
        handler->Invoke(E_ACCESSDENIED, nullptr);
        handler->Release();
      });
      return S_OK;
    }
    later([parent, handler] {
      // The reference from new is dropped after Invoke, so the controller survives only if the
      // host's handler has added one.
      auto* controller = new Controller(parent);
      handler->Invoke(S_OK, controller);
      handler->Release();
      controller->Release();
    });
    return S_OK;
  }
  NOT_USED(CreateWebResourceResponse, IStream*, int, LPCWSTR, LPCWSTR, IUnknown**)
  NOT_USED(get_BrowserVersionString, LPWSTR*)
  NOT_USED(add_NewBrowserVersionAvailable, IUnknown*, EventToken*)
  NOT_USED(remove_NewBrowserVersionAvailable, EventToken)
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool check_running_instance, RuntimeKind kind, PCWSTR user_data_folder, IUnknown* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Gives lines such as "environment kind 1 check 1 options 0 data C:\x"; options shows only
  // whether a pointer was passed, and a null folder leaves the end empty.
  record("environment kind " + std::to_string(kind) + " check " +
         (check_running_instance ? "1" : "0") + " options " + (options ? "1" : "0") + " data " +
         utf8(user_data_folder ? user_data_folder : L""));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = event_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"KorvanWebView2Double";
  // The result is not checked because a second environment in the same process finds the class
  // already registered, and the window can still be made from it.
  RegisterClassExW(&window_class);
  // The window belongs to the calling thread, so the closures wait until that thread pumps
  // messages.
  event_window = CreateWindowExW(0, L"KorvanWebView2Double", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
  // A failure here is returned directly and the handler is not invoked.
  if (event_window == nullptr) return E_FAIL;
  handler->AddRef();
  later([handler] {
    auto* environment = new Environment();
    handler->Invoke(S_OK, environment);
    handler->Release();
    environment->Release();
  });
  return S_OK;
}

// The record so far, one line per call, joined by line breaks; returns the size it needs.
extern "C" __declspec(dllexport) int double_record(char* buffer, int size) {
  std::string all;
  {
    std::lock_guard<std::mutex> lock(record_mutex);
    for (const auto& line : record_lines) all += line + "\n";
  }
  if (buffer != nullptr && size > 0) {
    // One byte is kept for the terminator: with 10 bytes of text and a size of 4, 3 bytes are
    // copied and 11 is returned. A caller can ask with a null buffer first, but the record may
    // grow before its second call.
    const int copied =
        static_cast<int>(all.size()) < size - 1 ? static_cast<int>(all.size()) : size - 1;
    memcpy(buffer, all.data(), copied);
    buffer[copied] = '\0';
  }
  return static_cast<int>(all.size()) + 1;
}

// A message the page posts, delivered on the UI thread's loop; any thread.
extern "C" __declspec(dllexport) BOOL
    double_page_message(const wchar_t* source, const wchar_t* text) {
  // Copied before posting, because the caller's buffers may be gone when the closure runs. Neither
  // pointer may be null.
  std::wstring from = source;
  std::wstring body = text;
  // The result says only that the message was queued; if no view exists when it is delivered, it
  // is dropped.
  return later([from, body] {
    if (the_web_view != nullptr) the_web_view->page_message(from, body);
  });
}

// True while the calling code runs inside one of the double's callbacks into the host.
extern "C" __declspec(dllexport) BOOL double_in_callback() {
  // The count is shared by the whole process, so the question belongs on the thread that runs the
  // callbacks.
  return callback_depth.load() > 0 ? TRUE : FALSE;
}

// The page loads again (as after a reload); any thread.
extern "C" __declspec(dllexport) BOOL double_reload() {
  // Takes two trips through the queue: the first closure records "reload" and posts the second,
  // which records "navigation_completed" and calls the handlers.
  return later([] {
    if (the_web_view != nullptr) the_web_view->Reload();
  });
}
