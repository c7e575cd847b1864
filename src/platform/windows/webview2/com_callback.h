// A COM object implementing one WebView2 handler interface by a std::function, reference counted
// as COM asks. Made with a count of one, which the maker's ComPtr takes over (attach). No
// exception crosses back into the runtime: a failure of the function is logged and answered
// with E_FAIL.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <atomic>
#include <exception>
#include <functional>
#include <utility>

namespace webview2 {

// Logs a handler's failure that was stopped at the COM boundary.
void callback_failed(const char* what) noexcept;

template <class Interface, class... Args>
class Callback final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;

  static Interface* make(Function function) { return new Callback(std::move(function)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::kIid)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return function_(args...);
    } catch (const std::exception& e) {
      callback_failed(e.what());
    } catch (...) {
      callback_failed("an unknown exception");
    }
    return E_FAIL;
  }

 private:
  explicit Callback(Function function) : function_(std::move(function)) {}
  virtual ~Callback() = default;

  Function function_;
  std::atomic<ULONG> references_{1};
};

}  // namespace webview2
