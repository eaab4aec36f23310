#include "ipc/bindings/render/key_name_registry.h"

#include <utility>

namespace ipc::bindings::render {

KeyNameRegistry::KeyNameRegistry()
    : KeyNameRegistry([](const std::string& name, Callable callable) { callable(name); },
                      [](Callable callable) { callable(std::string()); }) {}

KeyNameRegistry::KeyNameRegistry(TextPath text_path, DefaultPath default_path)
    : text_path_(std::move(text_path)), default_path_(std::move(default_path)) {}

KeyNameRegistry& KeyNameRegistry::ForProcess() {
  static KeyNameRegistry* registry = new KeyNameRegistry();
  return *registry;
}

void KeyNameRegistry::SetName(uint64_t key, std::string name) {
  std::lock_guard<std::mutex> hold(lock_);
  if (name.empty()) {
    names_.erase(key);
  } else {
    names_[key] = std::move(name);
  }
}

void LookupStringUnderLockThenRun(KeyNameRegistry& registry, uint64_t key,
                                  KeyNameRegistry::Callable callable) {
  std::string name;
  {
    std::lock_guard<std::mutex> hold(registry.lock_);
    auto it = registry.names_.find(key);
    if (it != registry.names_.end()) name = it->second;
  }
  if (!name.empty()) {
    registry.text_path_(name, std::move(callable));
  } else {
    registry.default_path_(std::move(callable));
  }
}

}  // namespace ipc::bindings::render
