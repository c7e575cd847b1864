// Toasts on Windows: the WinRT toast notification manager for the app's user model id, reached
// through our own minimal declarations of the few WinRT interfaces used (MinGW has no WinRT
// notification headers). The WinRT entry points are looked up in combase.dll at run time, so an
// older system, or Wine, where WinRT toasts do not exist, gets the simple toast as a balloon from
// the panel's tray icon instead. Each toast logs which way it went.
#include <windows.h>

#include <inspectable.h>
#include <shobjidl.h>

#include <stdexcept>
#include <string>

#include "platform/toasts.h"
#include "platform/windows/tray_win32.h"
#include "support/logging.h"
#include "support/utf16.h"

namespace platform {

namespace {

spdlog::logger& log() {
  return logging::get("toasts");
}

// --- WinRT declarations: IInspectable's three slots follow IUnknown's. ---

struct IXmlDocument : IInspectable {
  // No methods are declared because none is called here: the pointer is just handed on to
  // CreateToastNotification, which needs this exact interface and not the document's IInspectable.
  static constexpr GUID kIid{
      0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
};

struct IXmlDocumentIO : IInspectable {
  static constexpr GUID kIid{
      0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
  // Calls go through the vtable by position, so the order of the declarations is the contract.
  // Counting from 0, IUnknown takes slots 0 to 2 and IInspectable 3 to 5, which puts LoadXml in
  // slot 6.
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};

// Passed from the factory to the notifier without calling any method of its own, so its slots are
// left undeclared.
struct IToastNotification : IInspectable {};

struct IToastNotificationFactory : IInspectable {
  static constexpr GUID kIid{
      0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content,
                                                            IToastNotification** toast) = 0;
};

// Windows.UI.Notifications.NotificationSetting
enum class NotificationSetting : INT32 {
  Enabled = 0,
  DisabledForApplication = 1,
  DisabledForUser = 2,
  DisabledByGroupPolicy = 3,
  DisabledByManifest = 4,
};

struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* toast) = 0;
  // Not called, but it must stay: it holds slot 7, so that get_Setting lands in slot 8. Without
  // it, get_Setting would call Hide with the wrong argument.
  virtual HRESULT STDMETHODCALLTYPE Hide(IToastNotification* toast) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Setting(NotificationSetting* setting) = 0;
};

struct IToastNotificationManagerStatics : IInspectable {
  static constexpr GUID kIid{
      0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
  // Keeps the slot before CreateToastNotifierWithId occupied. The variant with an id is the one
  // used, since it names the app whose toasts are meant.
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING app_id,
                                                              IToastNotifier** notifier) = 0;
};

// The WinRT functions of combase.dll; empty where the system has none.
struct WinRt {
  HRESULT(WINAPI* get_activation_factory)(HSTRING, REFIID, void**) = nullptr;
  HRESULT(WINAPI* activate_instance)(HSTRING, IInspectable**) = nullptr;
  HRESULT(WINAPI* create_string)(PCWSTR, UINT32, HSTRING*) = nullptr;
  HRESULT(WINAPI* delete_string)(HSTRING) = nullptr;

  // Has to be checked before a WinRtString is made or a factory is requested, as those call
  // through the pointers without testing them. One missing function makes the whole set unusable.
  bool usable() const {
    return get_activation_factory && activate_instance && create_string && delete_string;
  }
};

// Leaves target null when the module does not export the name. The step through void* avoids a
// direct cast between unrelated function types.
template <class Function>
void look_up(HMODULE module, const char* name, Function& target) {
  target = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const WinRt& winrt() {
  // Looked up once, on first use, and safely so when several threads arrive together. The library
  // is never unloaded, which keeps the pointers valid for the rest of the process.
  static const WinRt functions = [] {
    WinRt found;
    if (HMODULE combase = LoadLibraryW(L"combase.dll")) {
      look_up(combase, "RoGetActivationFactory", found.get_activation_factory);
      look_up(combase, "RoActivateInstance", found.activate_instance);
      look_up(combase, "WindowsCreateString", found.create_string);
      look_up(combase, "WindowsDeleteString", found.delete_string);
    }
    return found;
  }();
  return functions;
}

// Owns one HSTRING. Temporaries of this class live until the end of the full expression, so the
// handle from get() stays valid during the call it is passed to, but must not be kept after it.
// Copying is disabled because two owners would delete the same string twice.
class WinRtString {
 public:
  explicit WinRtString(const std::wstring& text) {
    if (FAILED(winrt().create_string(text.c_str(), static_cast<UINT32>(text.size()), &value_))) {
      throw std::runtime_error("WindowsCreateString failed");
    }
  }
  ~WinRtString() { winrt().delete_string(value_); }
  WinRtString(const WinRtString&) = delete;
  WinRtString& operator=(const WinRtString&) = delete;
  HSTRING get() const { return value_; }

 private:
  HSTRING value_ = nullptr;
};

// Holds one COM reference and gives it back on every way out, including when check throws. A
// pointer that was never filled stays null and is skipped.
template <class Interface>
struct Released {
  Interface* pointer = nullptr;
  ~Released() {
    if (pointer != nullptr) pointer->Release();
  }
  // For calls that return an interface through void**, such as QueryInterface. Calls with a typed
  // out parameter take the address of pointer directly.
  void** out() { return reinterpret_cast<void**>(&pointer); }
};

// Turns a failed HRESULT into an exception that names the step. Success codes other than S_OK pass
// as well.
void check(HRESULT result, const char* step) {
  if (FAILED(result)) {
    throw std::runtime_error(std::string(step) + ": " +
                             utf16::error_text(static_cast<unsigned long>(result)));
  }
}

// Thrown when this system has no WinRT toasts at all (as opposed to a toast that failed).
struct NoWinRtToasts : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// WinRT wants an initialised apartment on the calling thread; the bridge's worker threads have
// none. A multithreaded one is joined for the call and left again.
class Apartment {
 public:
  // Fails when the thread already belongs to a single-threaded apartment. That apartment is then
  // used as it is, and since nothing was joined, the destructor must not call CoUninitialize. A
  // thread that is already in the multithreaded one gets S_FALSE, which counts as success and does
  // need the matching call.
  Apartment() : joined_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ~Apartment() {
    if (joined_) CoUninitialize();
  }

 private:
  bool joined_;
};

// Serves both element text and attribute values in double quotes. Each character is looked at
// once, so the "&" of an added entity is not escaped again: "a<b & c" becomes "a&lt;b &amp; c".
std::wstring xml_escaped(const std::string& text) {
  std::wstring out;
  for (wchar_t c : utf16::from_utf8(text)) {
    switch (c) {
      case L'&':
        out += L"&amp;";
        break;
      case L'<':
        out += L"&lt;";
        break;
      case L'>':
        out += L"&gt;";
        break;
      case L'"':
        out += L"&quot;";
        break;
      case L'\'':
        out += L"&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Builds the toast as one line of XML. Every value taken from the toast passes through
// xml_escaped, since a bare "&" or quote would make LoadXml refuse the whole document. Title and
// body are always written, even when empty, while the click target, image and audio appear when
// they are set.
std::wstring toast_xml(const FullToast& toast) {
  std::wstring xml = L"<toast";
  // Without a click target both attributes are left out. With one, activation by protocol makes
  // Windows open the URI itself, so this process needs no click handler.
  if (!toast.click_uri.empty()) {
    xml += L" activationType=\"protocol\" launch=\"" + xml_escaped(toast.click_uri) + L"\"";
  }
  xml += L"><visual><binding template=\"ToastGeneric\"><text>" + xml_escaped(toast.title) +
         L"</text><text>" + xml_escaped(toast.body) + L"</text>";
  if (toast.image_uri) {
    xml += L"<image placement=\"" +
           xml_escaped(toast.image_placement.empty() ? "appLogoOverride" : toast.image_placement) +
           L"\" src=\"" + xml_escaped(*toast.image_uri) + L"\"/>";
  }
  xml += L"</binding></visual>";
  if (!toast.audio.empty()) {
    xml += L"<audio";
    // Each pair becomes one attribute of the audio element, so a name has to be a valid attribute
    // name; a pair of "silent" and "true" gives silent="true".
    for (const auto& [name, value] : toast.audio) {
      xml += L" " + xml_escaped(name) + L"=\"" + xml_escaped(value) + L"\"";
    }
    xml += L"/>";
  }
  return xml + L"</toast>";
}

// Runs the whole WinRT sequence: manager, XML document, notification, notifier, show.
// NoWinRtToasts is thrown just for the first two hurdles, the missing functions and the missing
// manager. From then on a failure is an ordinary runtime_error, which show_simple does not answer
// with a balloon.
void show_winrt_toast(const std::wstring& xml, const std::string& app_id) {
  const WinRt& rt = winrt();
  if (!rt.usable()) throw NoWinRtToasts("this system has no WinRT (combase.dll)");
  // Declared before the interface holders so that it is destroyed after them: they must be
  // released while the apartment still exists.
  Apartment apartment;
  Released<IToastNotificationManagerStatics> manager;
  const HRESULT found = rt.get_activation_factory(
      WinRtString(L"Windows.UI.Notifications.ToastNotificationManager").get(),
      IToastNotificationManagerStatics::kIid, manager.out());
  // The functions can exist on a system that has no toast manager, so this failure also means that
  // toasts are not available here, not that this toast is wrong.
  if (FAILED(found)) {
    throw NoWinRtToasts("RoGetActivationFactory: " +
                        utf16::error_text(static_cast<unsigned long>(found)));
  }
  Released<IInspectable> document;
  check(rt.activate_instance(WinRtString(L"Windows.Data.Xml.Dom.XmlDocument").get(),
                             &document.pointer),
        "XmlDocument");
  Released<IXmlDocumentIO> loader;
  // The document object offers several interfaces: this one parses the text, and IXmlDocument
  // below is the form the notification factory accepts. Both refer to the same object, so what is
  // loaded here is what the toast shows.
  check(document.pointer->QueryInterface(IXmlDocumentIO::kIid, loader.out()), "IXmlDocumentIO");
  check(loader.pointer->LoadXml(WinRtString(xml).get()), "LoadXml");
  Released<IXmlDocument> content;
  check(document.pointer->QueryInterface(IXmlDocument::kIid, content.out()), "IXmlDocument");
  Released<IToastNotificationFactory> factory;
  // A notification cannot be created without its content, so the factory is used here instead of
  // activate_instance.
  check(rt.get_activation_factory(WinRtString(L"Windows.UI.Notifications.ToastNotification").get(),
                                  IToastNotificationFactory::kIid, factory.out()),
        "ToastNotification");
  Released<IToastNotification> notification;
  check(factory.pointer->CreateToastNotification(content.pointer, &notification.pointer),
        "CreateToastNotification");
  Released<IToastNotifier> notifier;
  check(manager.pointer->CreateToastNotifierWithId(WinRtString(utf16::from_utf8(app_id)).get(),
                                                   &notifier.pointer),
        "CreateToastNotifierWithId");
  check(notifier.pointer->Show(notification.pointer), "Show");
}

// What the user is told when Windows would swallow the app's toasts; nothing when they show.
std::optional<std::string> turned_off_text(NotificationSetting setting) {
  switch (setting) {
    case NotificationSetting::Enabled:
      return std::nullopt;
    case NotificationSetting::DisabledForApplication:
      return "Уведомления KORVAN Tavro Veltrin выключены в параметрах Windows "
             "(Система → Уведомления)";
    case NotificationSetting::DisabledForUser:
      return "Уведомления выключены в параметрах Windows для всех приложений "
             "(Система → Уведомления)";
    case NotificationSetting::DisabledByGroupPolicy:
      return "Уведомления запрещены групповой политикой Windows";
    case NotificationSetting::DisabledByManifest:
      return "Уведомления запрещены описанием приложения в Windows";
  }
  // The switch has no default, so a state outside the enum, which the system could still return,
  // ends up here. A value of 5 is shown to the user as that number.
  return "Уведомления выключены в Windows (состояние " + std::to_string(static_cast<int>(setting)) +
         ")";
}

// The notifier's own setting for `app_id`; nothing when this system has no WinRT toasts or
// cannot tell.
std::optional<NotificationSetting> notifier_setting(const std::string& app_id) {
  // Asks without showing anything. Every failed HRESULT gives an empty result, but WinRtString can
  // still throw, which turned_off catches.
  const WinRt& rt = winrt();
  if (!rt.usable()) return std::nullopt;
  Apartment apartment;
  Released<IToastNotificationManagerStatics> manager;
  if (FAILED(rt.get_activation_factory(
          WinRtString(L"Windows.UI.Notifications.ToastNotificationManager").get(),
          IToastNotificationManagerStatics::kIid, manager.out()))) {
    return std::nullopt;
  }
  Released<IToastNotifier> notifier;
  if (FAILED(manager.pointer->CreateToastNotifierWithId(WinRtString(utf16::from_utf8(app_id)).get(),
                                                        &notifier.pointer))) {
    return std::nullopt;
  }
  NotificationSetting setting = NotificationSetting::Enabled;
  if (FAILED(notifier.pointer->get_Setting(&setting))) return std::nullopt;
  return setting;
}

class Win32Toasts final : public Toasts {
 public:
  void show_full(const FullToast& toast) override {
    // There is no fallback here: both NoWinRtToasts and other errors reach the caller, because a
    // balloon could not carry the image, the audio or the click target.
    show_winrt_toast(toast_xml(toast), toast.app_id);
    log().debug("toast shown through WinRT");
  }

  void show_simple(const std::string& title, const std::string& body,
                   const std::string& app_id) override {
    // Filled with title and body alone, so toast_xml writes a plain toast. The app id is passed
    // separately and is not set in this object.
    FullToast toast;
    toast.title = title;
    toast.body = body;
    try {
      show_winrt_toast(toast_xml(toast), app_id);
      log().info("simple toast shown through WinRT");
      return;
    } catch (const NoWinRtToasts& e) {
      // The fallback: the same text as a balloon from the panel's tray icon.
      if (!windows::show_tray_balloon(title, body)) {
        // Reached when neither way works; the text keeps the WinRT reason, so the log can tell
        // both causes.
        throw std::runtime_error(std::string("no WinRT toasts (") + e.what() +
                                 ") and no tray icon for a balloon");
      }
      log().info("simple toast shown as a tray balloon: no WinRT toasts ({})", e.what());
    }
  }

  std::optional<std::string> turned_off(const std::string& app_id) override {
    try {
      const auto setting = notifier_setting(app_id);
      // An empty answer has two meanings: toasts are enabled, or the setting could not be read.
      // Callers cannot take it as proof that a toast will appear.
      return setting ? turned_off_text(*setting) : std::nullopt;
    } catch (const std::exception& e) {  // WindowsCreateString
      // Logged at debug level and swallowed, since failing to read the setting should not disturb
      // a caller that is merely asking.
      log().debug("toast setting not read: {}", e.what());
      return std::nullopt;
    }
  }

  void set_process_app_id(const std::string& app_id) override {
    SetCurrentProcessExplicitAppUserModelID(utf16::from_utf8(app_id).c_str());
  }
};

}  // namespace

template <>
Toasts& make_default<Toasts>() {
  // One shared object without data members; it is never deleted, so references to it stay valid
  // until the process ends.
  static auto* instance = new Win32Toasts();
  return *instance;
}

}  // namespace platform
