/*
 * Keeps the registry as one nested map, from folded key path to folded value name to value. Each
 * overriding call takes the mutex, gives maybe_fail the chance to throw a scripted error, and only
 * then touches the map, so a scripted failure leaves keys and values as they were. Setting,
 * querying or deleting a value needs its key to exist already, through create_key or put.
 */
#include "platform/testing/memory_registry.h"
#include "support/text.h"

#include <algorithm>
#include <cctype>

namespace platform::testing {

namespace {

std::string folded(std::string text) {
  text = text_util::ascii_lower(std::move(text));
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

[[noreturn]] void not_found(const std::string& what) {
  throw RegistryError(kErrorFileNotFound,
                      "[WinError 2] The system cannot find the file specified: " + what);
}

}  // namespace

void MemoryRegistry::fail(RegCall call, const std::string& key, std::uint32_t code, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.push_back({call, folded(key), code, times});
}

// The caller must hold mutex_, as this does not lock. The first matching entry with times left
// loses one and is thrown: with times 2, two calls fail and the third goes through. Spent entries
// stay in the list and are skipped.
void MemoryRegistry::maybe_fail(RegCall call, const std::string& key) {
  for (auto& failure : failures_) {
    if (failure.call != call || failure.key != folded(key) || failure.times <= 0) continue;
    --failure.times;
    const std::string text =
        failure.code == kErrorAccessDenied
            ? "[WinError 5] Access is denied"
            : "[WinError " + std::to_string(failure.code) + "] registry call failed";
    throw RegistryError(failure.code, text);
  }
}

void MemoryRegistry::add_key_locked(const std::string& key) {
  // Parents come into being with their child, as with RegCreateKeyExW.
  std::string path = folded(key);
  // For a\b\c the loop adds a and a\b, and the line after it adds the whole path. Indexing creates
  // only what is absent, so existing keys keep their values.
  for (std::size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1)) {
    keys_[path.substr(0, at)];
  }
  keys_[path];
}

void MemoryRegistry::put(const std::string& key, const std::string& name, const RegValue& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  add_key_locked(key);
  keys_[folded(key)][folded(name)] = value;
}

std::optional<RegValue> MemoryRegistry::value(const std::string& key,
                                              const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto k = keys_.find(folded(key));
  if (k == keys_.end()) return std::nullopt;
  const auto v = k->second.find(folded(name));
  if (v == k->second.end()) return std::nullopt;
  return v->second;
}

bool MemoryRegistry::has_key(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keys_.count(folded(key)) != 0;
}

int MemoryRegistry::writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

void MemoryRegistry::create_key(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  maybe_fail(RegCall::CreateKey, key);
  add_key_locked(key);
}

void MemoryRegistry::set_value(const std::string& key, const std::string& name,
                               const RegValue& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  maybe_fail(RegCall::SetValue, key);
  const auto k = keys_.find(folded(key));
  if (k == keys_.end()) not_found(key);
  k->second[folded(name)] = value;
  // Reached only once the value is stored: calls that threw are not counted, and neither is put.
  ++writes_;
}

RegValue MemoryRegistry::query_value(const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  maybe_fail(RegCall::QueryValue, key);
  const auto k = keys_.find(folded(key));
  if (k == keys_.end()) not_found(key);
  const auto v = k->second.find(folded(name));
  if (v == k->second.end()) not_found(name);
  return v->second;
}

void MemoryRegistry::delete_value(const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  maybe_fail(RegCall::DeleteValue, key);
  const auto k = keys_.find(folded(key));
  if (k == keys_.end()) not_found(key);
  // erase returns 0 for an absent name, so deleting the same value twice throws the second time.
  if (k->second.erase(folded(name)) == 0) not_found(name);
}

}  // namespace platform::testing
