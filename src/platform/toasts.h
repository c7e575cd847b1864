// Desktop notifications ("toasts") addressed by an app id, and the process's own app id.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/service.h"

namespace platform {

struct FullToast {
  std::string title;
  std::string body;
  std::string app_id;
  std::map<std::string, std::string> audio;  // for example {"silent": "true"}
  std::optional<std::string> image_uri;      // a file URI
  std::string image_placement;               // "appLogoOverride" with an image
  std::string click_uri;                     // empty: the toast has no click action
  // Where the click URI goes when this system activates it inside the running process rather
  // than by starting the program registered for its protocol.
  std::function<void(const std::string& uri)> activate;
};

class Toasts {
 public:
  virtual ~Toasts() = default;
  // Each throws with the system's text when the toast cannot be shown.
  virtual void show_full(const FullToast& toast) = 0;
  virtual void show_simple(const std::string& title, const std::string& body,
                           const std::string& app_id) = 0;
  // Why toasts for `app_id` would not appear although showing them succeeds: the user, a policy
  // or the app's registration turned them off. Nothing when they appear or the system cannot say.
  virtual std::optional<std::string> turned_off(const std::string& app_id) = 0;
  // SetCurrentProcessExplicitAppUserModelID; its result is not reported.
  virtual void set_process_app_id(const std::string& app_id) = 0;
};

template <>
Toasts& make_default<Toasts>();

inline Toasts& toasts() {
  return get<Toasts>();
}

}  // namespace platform
