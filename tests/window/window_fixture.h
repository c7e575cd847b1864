// A headless panel window for the window and tray tests: the fake host and a recording tray
// installed as the process's own, module state back at its start values, and one-shot timers
// that wait until the test fires them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing/fake_webview_host.h"
#include "platform/testing/recording_tray.h"
#include "support/timer.h"
#include "support/wait_for.h"
#include "window/panel_state.h"
#include "window/tray_service.h"
#include "window/window_state.h"

class WindowFixture : public ::testing::Test {
 protected:
  WindowFixture()
      : host_(*new platform::testing::FakeWebviewHost()),
        tray_(*new platform::testing::RecordingTray()),
        host_override_(host_),
        tray_override_(tray_) {
    panel_state::detail::reset_for_tests();
    tray_service::detail::reset_for_tests();
    platform::WindowOptions options;
    options.title = "KORVAN Tavro Veltrin";
    host_.create_window(options);
    window().set_has_form(true);
  }
  ~WindowFixture() override {
    // Nothing of this test may run in the next one.
    panel_state::mark_shutting_down();
    host_.ui().drain();
  }

  platform::testing::FakeWindow& window() { return host_.window(); }
  platform::testing::FakeForm& form() { return window().fake_form(); }
  std::vector<std::string> calls() { return host_.calls(); }
  void on_ui(const std::function<void()>& work) { host_.ui().call(work); }

  // Waits (generously) until `done` holds; the tests never depend on how quickly.
  static bool eventually(const std::function<bool()>& done) { return test_wait::wait_for(done); }

  platform::testing::FakeWebviewHost& host_;
  platform::testing::RecordingTray& tray_;
  platform::Override<platform::WebviewHost> host_override_;
  platform::Override<platform::Tray> tray_override_;
  timer_detail::ManualTimers timers_;
};
