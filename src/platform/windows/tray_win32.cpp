// The tray icon on Windows: Shell_NotifyIconW on a hidden window of the thread that runs the
// icon. Its message loop runs on that thread, so the menu actions run there too. The icon is
// added again when Explorer restarts (TaskbarCreated), and removed when the icon is stopped.
#include "platform/windows/tray_win32.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cwchar>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/tray.h"
#include "support/logging.h"
#include "support/utf16.h"

namespace platform::windows {

namespace {

// Other threads reach the icon only by posting these to its window, which keeps the shell calls on
// the tray thread. They must stay distinct from kTrayCallbackMessage, which is WM_APP + 2.
constexpr UINT kStopMessage = WM_APP + 3;
constexpr UINT kBalloonMessage = WM_APP + 4;  // lParam: a Balloon* to show and delete
constexpr UINT kIconId = 1;

spdlog::logger& log() {
  return logging::get("tray");
}

// Owned by whoever holds the pointer: the sender until PostMessageW succeeds, the window procedure
// afterwards.
struct Balloon {
  std::wstring title;
  std::wstring body;
};

// Cuts text that is too long for the fixed array. wcsncpy writes no terminator when the source
// fills its count, so the last slot is set by hand.
template <std::size_t N>
void copy_text(wchar_t (&target)[N], const std::wstring& text) {
  wcsncpy(target, text.c_str(), N - 1);
  target[N - 1] = L'\0';
}

// A 32-bit icon with its alpha from straight RGBA pixels.
HICON make_icon(const RgbaImage& image) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = image.width;
  header.bV5Height = -image.height;  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // These masks place blue in the lowest byte, so a pixel lies in memory as B, G, R, A.
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr)
    throw std::runtime_error("tray icon: " + utf16::error_text(GetLastError()));
  auto* out = static_cast<std::uint8_t*>(bits);
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  for (std::size_t i = 0; i < count; ++i) {
    // Red and blue change places: the RGBA bytes 10, 20, 30, 255 are stored as 30, 20, 10, 255.
    // Rows of 32-bit pixels have no padding, so one running index covers the whole image.
    out[i * 4 + 0] = image.pixels[i * 4 + 2];
    out[i * 4 + 1] = image.pixels[i * 4 + 1];
    out[i * 4 + 2] = image.pixels[i * 4 + 0];
    out[i * 4 + 3] = image.pixels[i * 4 + 3];
  }
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are released here whether or not it succeeded.
  DeleteObject(colour);
  DeleteObject(mask);
  if (icon == nullptr) throw std::runtime_error("tray icon: " + utf16::error_text(GetLastError()));
  return icon;
}

class NotifyIcon;

// The icon that shows balloons: the one started last and still running.
std::mutex balloon_owner_mutex;
HWND balloon_owner = nullptr;

// run() creates the window, icon and menu, blocks in the message loop and frees the menu and icon
// when it ends. The window keeps a plain pointer to this object, so the object must outlive run().
class NotifyIcon final : public TrayIcon {
 public:
  NotifyIcon(std::string name, RgbaImage image, std::string title, std::vector<TrayMenuItem> menu)
      : name_(std::move(name)),
        image_(std::move(image)),
        title_(std::move(title)),
        menu_(std::move(menu)) {}

  void run() override {
    static const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    taskbar_created_ = taskbar_created;
    register_class();
    icon_ = make_icon(image_);
    HWND window =
        CreateWindowExW(0, kTrayWindowClass, utf16::from_utf8(name_).c_str(), WS_OVERLAPPED, 0, 0,
                        0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (window == nullptr) {
      DestroyIcon(icon_);
      throw std::runtime_error("tray window: " + utf16::error_text(GetLastError()));
    }
    menu_handle_ = CreatePopupMenu();
    for (std::size_t i = 0; i < menu_.size(); ++i) {
      // The command id is the item's index plus kFirstMenuCommand: the third item gets 102, and
      // the handlers subtract 100 to find index 2. The default item is set by position instead,
      // hence the TRUE below.
      AppendMenuW(menu_handle_, MF_STRING, kFirstMenuCommand + i,
                  utf16::from_utf8(menu_[i].text).c_str());
      if (menu_[i].is_default) SetMenuDefaultItem(menu_handle_, static_cast<UINT>(i), TRUE);
    }
    SetPropW(window, kTrayMenuProperty, menu_handle_);
    {
      // stop() may have been called before there was a window to post to. Under the lock, either
      // it sees window_ or this code sees stopped_, so the request is not lost.
      std::lock_guard<std::mutex> lock(mutex_);
      window_ = window;
      if (stopped_) PostMessageW(window, kStopMessage, 0, 0);
    }
    {
      // A balloon asked for before the icon is added waits in the loop until it is.
      std::lock_guard<std::mutex> lock(balloon_owner_mutex);
      balloon_owner = window;
    }
    add_icon();
    MSG message{};
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    {
      std::lock_guard<std::mutex> lock(balloon_owner_mutex);
      // An icon started later may have taken over the balloons; its handle must survive the end of
      // this one.
      if (balloon_owner == window) balloon_owner = nullptr;
    }
    // The popup menu is not attached to the window as its menu bar, so destroying the window does
    // not free it.
    DestroyMenu(menu_handle_);
    DestroyIcon(icon_);
  }

  // Only asks for the end and returns at once; the tray thread removes the icon when it handles
  // the message. WM_DESTROY clears window_ under the same lock, so no post goes to a handle that
  // has already been destroyed.
  void stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    if (window_ != nullptr) PostMessageW(window_, kStopMessage, 0, 0);
  }

 private:
  // All icons share one window class, and a class name can be registered only once per module.
  static void register_class() {
    static std::once_flag once;
    std::call_once(once, [] {
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof window_class;
      window_class.lpfnWndProc = window_procedure;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = kTrayWindowClass;
      RegisterClassExW(&window_class);
    });
  }

  // The window handle and kIconId together identify the icon to the shell, so add, modify and
  // delete all build their data here. The flags say which of the filled fields the shell reads.
  NOTIFYICONDATAW icon_data(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    data.uFlags = flags;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = icon_;
    copy_text(data.szTip, utf16::from_utf8(title_));
    return data;
  }

  // Explorer may not be there yet (a start at login) or may have restarted: a failed add is
  // logged, and TaskbarCreated adds the icon once the taskbar is back.
  void add_icon() {
    NOTIFYICONDATAW data = icon_data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    if (!Shell_NotifyIconW(NIM_ADD, &data)) {
      log().warn("tray icon not added yet: {}", utf16::error_text(GetLastError()));
    }
  }

  // Ignores an index outside the menu and an item without an action. A std::exception from the
  // action is logged here, so it does not unwind through the window procedure.
  void run_item(std::size_t index) {
    if (index >= menu_.size() || !menu_[index].action) return;
    try {
      menu_[index].action();
    } catch (const std::exception& e) {
      log().warn("tray menu: {}", e.what());
    }
  }

  void run_default() {
    for (std::size_t i = 0; i < menu_.size(); ++i) {
      if (menu_[i].is_default) {
        run_item(i);
        return;
      }
    }
  }

  void show_menu() {
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if its window is in the foreground.
    SetForegroundWindow(window_);
    // TPM_RETURNCMD makes the call return the chosen id, or 0 when the menu is dismissed.
    // TPM_NONOTIFY suppresses WM_COMMAND, without which the item would run twice.
    const UINT command = TrackPopupMenuEx(
        menu_handle_, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, window_, nullptr);
    // Posting an empty message makes the menu close properly, so that it does not vanish at once
    // the next time it is opened.
    PostMessageW(window_, WM_NULL, 0, 0);
    if (command >= kFirstMenuCommand) run_item(command - kFirstMenuCommand);
  }

  LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The number is known only at run time, so it cannot be a case label. If registration failed
    // it is 0, which equals the WM_NULL that show_menu() posts; the second test keeps that from
    // adding the icon.
    if (message == taskbar_created_ && taskbar_created_ != 0) {
      add_icon();
      return 0;
    }
    switch (message) {
      case kTrayCallbackMessage:
        switch (static_cast<UINT>(lparam)) {
          case WM_LBUTTONUP:
          case WM_LBUTTONDBLCLK:
            run_default();
            break;
          case WM_RBUTTONUP:
          case WM_CONTEXTMENU:
            show_menu();
            break;
          default:
            break;
        }
        return 0;
      case WM_COMMAND:
        // Picks from show_menu() do not arrive here; this serves commands sent to the window
        // directly.
        if (LOWORD(wparam) >= kFirstMenuCommand) run_item(LOWORD(wparam) - kFirstMenuCommand);
        return 0;
      case kBalloonMessage: {
        // Takes ownership first, so the balloon is freed whether or not the shell accepts it.
        std::unique_ptr<Balloon> balloon(reinterpret_cast<Balloon*>(lparam));
        NOTIFYICONDATAW data = icon_data(NIF_INFO);
        copy_text(data.szInfoTitle, balloon->title);
        copy_text(data.szInfo, balloon->body);
        data.dwInfoFlags = NIIF_INFO;
        if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
          log().warn("tray balloon: {}", utf16::error_text(GetLastError()));
        }
        return 0;
      }
      case kStopMessage: {
        // The icon goes before the window, because icon_data() needs window_ and DestroyWindow
        // sends WM_DESTROY, which clears it, before returning. That handler locks mutex_, so the
        // lock must not be held here.
        NOTIFYICONDATAW data = icon_data(0);
        Shell_NotifyIconW(NIM_DELETE, &data);
        RemovePropW(window, kTrayMenuProperty);
        DestroyWindow(window);
        return 0;
      }
      case WM_DESTROY: {
        std::lock_guard<std::mutex> lock(mutex_);
        window_ = nullptr;
        PostQuitMessage(0);
        return 0;
      }
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
    // The object's pointer arrives with WM_NCCREATE and is stored for later messages. Any message
    // before it finds no pointer and gets the default handling.
    if (message == WM_NCCREATE) {
      auto* icon =
          static_cast<NotifyIcon*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(icon));
    }
    auto* icon = reinterpret_cast<NotifyIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (icon == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return icon->handle_message(window, message, wparam, lparam);
  }

  std::string name_;
  RgbaImage image_;
  std::string title_;
  std::vector<TrayMenuItem> menu_;
  UINT taskbar_created_ = 0;
  HICON icon_ = nullptr;         // tray thread
  HMENU menu_handle_ = nullptr;  // tray thread
  std::mutex mutex_;
  HWND window_ = nullptr;  // guarded by mutex_ where other threads read it
  bool stopped_ = false;
};

class NotifyIconTray final : public Tray {
 public:
  std::shared_ptr<TrayIcon> create_icon(const std::string& name, const RgbaImage& image,
                                        const std::string& title,
                                        std::vector<TrayMenuItem> menu) override {
    // make_icon() reads four bytes for each pixel without checking bounds, so the sizes must agree
    // here: a 32 by 32 image needs exactly 4096 bytes.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
      throw std::runtime_error("tray image is empty");
    }
    return std::make_shared<NotifyIcon>(name, image, title, std::move(menu));
  }
};

}  // namespace

// True means the balloon was queued, not that it was shown. The window may already be destroyed
// while balloon_owner still names it; the post then fails and the balloon is deleted here.
bool show_tray_balloon(const std::string& title, const std::string& body) {
  std::lock_guard<std::mutex> lock(balloon_owner_mutex);
  if (balloon_owner == nullptr) return false;
  auto* balloon = new Balloon{utf16::from_utf8(title), utf16::from_utf8(body)};
  if (!PostMessageW(balloon_owner, kBalloonMessage, 0, reinterpret_cast<LPARAM>(balloon))) {
    delete balloon;
    return false;
  }
  return true;
}

}  // namespace platform::windows

namespace platform {

template <>
Tray& make_default<Tray>() {
  static auto* instance = new windows::NotifyIconTray();
  return *instance;
}

}  // namespace platform
