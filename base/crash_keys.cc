#include "base/crash_keys.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

namespace base {
namespace {

// Deques: appending never moves the elements already there.
struct CrashKeyStore {
  std::mutex lock;
  std::deque<std::string> names;
  std::deque<CrashAnnotation> annotations;
};

CrashKeyStore& GetStore() {
  static CrashKeyStore* store = new CrashKeyStore;
  return *store;
}

}  // namespace

bool SetCrashKeyValue(std::string_view key, std::string_view value) {
  if (key.size() >= kMaxCrashKeyNameLength) return false;
  CrashKeyStore& store = GetStore();
  std::lock_guard<std::mutex> hold(store.lock);
  auto found = std::find(store.names.begin(), store.names.end(), key);
  CrashAnnotation* annotation;
  if (found == store.names.end()) {
    store.names.emplace_back(key);
    store.annotations.emplace_back();
    annotation = &store.annotations.back();
    annotation->name = store.names.back().c_str();
  } else {
    annotation = &store.annotations[found - store.names.begin()];
  }
  const size_t size = std::min(value.size(), kCrashKeyValueSize);
  std::memcpy(annotation->value, value.data(), size);
  annotation->size = static_cast<uint32_t>(size);
  return true;
}

void ClearCrashKeyValue(std::string_view key) {
  CrashKeyStore& store = GetStore();
  std::lock_guard<std::mutex> hold(store.lock);
  auto found = std::find(store.names.begin(), store.names.end(), key);
  if (found != store.names.end()) store.annotations[found - store.names.begin()].size = 0;
}

void GetCrashKeyValues(std::map<std::string, std::string>* out) {
  CrashKeyStore& store = GetStore();
  std::lock_guard<std::mutex> hold(store.lock);
  for (size_t i = 0; i < store.names.size(); ++i) {
    const CrashAnnotation& annotation = store.annotations[i];
    if (annotation.size) (*out)[store.names[i]] = std::string(annotation.value, annotation.size);
  }
}

}  // namespace base
