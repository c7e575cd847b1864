// COM for the calling thread while a Win32 facility needs it: joins the thread's apartment (or
// makes one of the kind asked, multithreaded by default) and leaves it at the end of the scope.
#pragma once

#include <objbase.h>

namespace platform::windows {

class ComApartment {
 public:
  explicit ComApartment(DWORD mode = COINIT_MULTITHREADED) {
    const HRESULT result = CoInitializeEx(nullptr, mode);
    // RPC_E_CHANGED_MODE: the thread already lives in a single-threaded apartment; use it.
    joined_ = SUCCEEDED(result);
  }
  ~ComApartment() {
    if (joined_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool joined_ = false;
};

// Releases a COM interface at the end of the scope.
template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  Interface* operator->() const { return pointer_; }
  Interface* get() const { return pointer_; }
  Interface** put() {
    reset();
    return &pointer_;
  }
  void reset() {
    if (pointer_ != nullptr) pointer_->Release();
    pointer_ = nullptr;
  }
  // Takes over a reference the caller owns (a new object's).
  void attach(Interface* pointer) {
    reset();
    pointer_ = pointer;
  }
  // Keeps a pointer the caller only borrows (a callback's argument): a reference of its own.
  void copy_from(Interface* pointer) {
    if (pointer != nullptr) pointer->AddRef();
    reset();
    pointer_ = pointer;
  }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  Interface* pointer_ = nullptr;
};

}  // namespace platform::windows
