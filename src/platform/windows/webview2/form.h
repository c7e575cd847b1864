// The native form of a panel window: the Windows Forms operations the window code relies on,
// mapped onto the Win32 window. Sizes and positions are taken in device-independent units.
#pragma once

#include <windows.h>

#include <functional>

#include "platform/webview_host.h"

namespace platform::windows {

// ShowWindow commands the form uses besides the shared ones.
inline constexpr int kSwHide = 0;
inline constexpr int kSwRestore = 9;

class Win32Form final : public NativeForm {
 public:
  // What the form needs of the window it stands for.
  class Owner {
   public:
    // The window's handle; nullptr once it is gone.
    virtual HWND hwnd() const = 0;
    // Any thread: queues work on the window's loop; false when the window is gone.
    virtual bool post(std::function<void()> work) = 0;
    virtual bool fullscreen() const = 0;
    // The DPI the window's sizes are scaled by.
    virtual UINT dpi() const = 0;

   protected:
    ~Owner() = default;
  };

  explicit Win32Form(Owner& owner) : owner_(owner) {}

  bool invoke_required() override;
  void begin_invoke(std::function<void()> work) override;
  void invoke(std::function<void()> work) override;
  void set_show_in_taskbar(bool show) override;
  FormWindowState window_state() override;
  void set_window_state(FormWindowState state) override;
  void set_size(int width, int height) override;
  void set_location(int x, int y) override;
  void show() override;
  void activate() override;
  void hide() override;
  Handle handle() override;
  std::optional<bool> fullscreen_flag() override;
  void set_icon(const std::string& icon_path) override;

 private:
  HWND hwnd();
  Owner& owner_;
};

}  // namespace platform::windows
