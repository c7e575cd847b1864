// What the web-view host needs of the object it exposes to the page as window.panel.api.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/values.h"

namespace platform {

class ScriptApi {
 public:
  virtual ~ScriptApi() = default;
  // Every operation the page may call by name.
  virtual std::vector<std::string> operation_names() const = 0;
  // Calls one operation with positional arguments (a JSON list) on the calling worker thread.
  // The answer becomes the page's result; a thrown failure becomes a rejected call carrying
  // the failure's text.
  virtual Json call(std::string_view operation, const Json& args) = 0;
};

}  // namespace platform
