/*
 * Keeps one binding-data object per isolate in a process-wide registry, made on first use and
 * removed by DisposeIsolateBindingData. The registry's lock covers the map and the tracked
 * objects; templates and keyed records are used without it, on the isolate's thread. Disposal
 * frees the tracked objects first and then the data itself with its records and templates.
 */
#include "runtime/common/isolate_data.h"

#include <memory>
#include <mutex>

namespace runtime {
namespace {

struct Registry {
  // Not recursive: code holding it must not call For, Track or Untrack.
  std::mutex lock;
  std::unordered_map<v8::Isolate*, std::unique_ptr<IsolateBindingData>> by_isolate;
};

Registry& GetRegistry() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

IsolateBindingData* IsolateBindingData::For(v8::Isolate* isolate) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  std::unique_ptr<IsolateBindingData>& data = registry.by_isolate[isolate];
  if (!data) data = std::make_unique<IsolateBindingData>(isolate);
  // The map owns the data through a pointer, so this address survives the map's growth and stays
  // valid until disposal.
  return data.get();
}

void DisposeIsolateBindingData(v8::Isolate* isolate) {
  v8::HandleScope scope(isolate);
  Registry& registry = GetRegistry();
  // One record at a time, without the lock: a destructor may free (and untrack) others, or make
  // new ones, which are freed in turn.
  for (;;) {
    void* object = nullptr;
    void (*destroy)(void*) = nullptr;
    {
      std::lock_guard<std::mutex> hold(registry.lock);
      auto it = registry.by_isolate.find(isolate);
      if (it == registry.by_isolate.end()) return;
      auto& tracked = it->second->tracked_;
      if (tracked.empty()) break;
      object = tracked.begin()->first;
      destroy = tracked.begin()->second;
      // Removed before it is destroyed, so an Untrack call from its destructor finds nothing and
      // it is freed only once.
      tracked.erase(tracked.begin());
    }
    destroy(object);
  }
  // Declared outside the locked block, so the data is destroyed after the lock is released and a
  // record's `destroy` may use the registry.
  std::unique_ptr<IsolateBindingData> data;
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    auto it = registry.by_isolate.find(isolate);
    if (it == registry.by_isolate.end()) return;
    data = std::move(it->second);
    registry.by_isolate.erase(it);
  }
}

// Members go in reverse order of declaration: the records are destroyed first, while the template
// maps still exist.
IsolateBindingData::~IsolateBindingData() = default;

void* IsolateBindingData::GetRecord(const void* key) const {
  auto it = records_.find(key);
  return it == records_.end() ? nullptr : it->second.get();
}

void IsolateBindingData::SetRecord(const void* key, void* record, void (*destroy)(void*)) {
  // A record already under the key is freed with its own `destroy` before the new one takes its
  // place.
  records_.insert_or_assign(key, std::unique_ptr<void, void (*)(void*)>(record, destroy));
}

void IsolateBindingData::Track(v8::Isolate* isolate, void* object, void (*destroy)(void*)) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  std::unique_ptr<IsolateBindingData>& data = registry.by_isolate[isolate];
  // Repeats the creation in For rather than calling it, since the lock is already held.
  if (!data) data = std::make_unique<IsolateBindingData>(isolate);
  data->tracked_[object] = destroy;
}

void IsolateBindingData::Untrack(v8::Isolate* isolate, void* object) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto it = registry.by_isolate.find(isolate);
  // Creates no data, and an unknown isolate or object is ignored.
  if (it != registry.by_isolate.end()) it->second->tracked_.erase(object);
}

v8::Local<v8::ObjectTemplate> IsolateBindingData::GetObjectTemplate(const void* key) const {
  auto it = object_templates_.find(key);
  // An empty handle tells the caller that the template has not been set yet.
  return it == object_templates_.end() ? v8::Local<v8::ObjectTemplate>() : it->second.Get(isolate_);
}

void IsolateBindingData::SetObjectTemplate(const void* key, v8::Local<v8::ObjectTemplate> tmpl) {
  object_templates_[key].Reset(isolate_, tmpl);
}

v8::Local<v8::FunctionTemplate> IsolateBindingData::GetFunctionTemplate(const void* key) const {
  auto it = function_templates_.find(key);
  return it == function_templates_.end() ? v8::Local<v8::FunctionTemplate>()
                                         : it->second.Get(isolate_);
}

void IsolateBindingData::SetFunctionTemplate(const void* key, v8::Local<v8::FunctionTemplate> tmpl) {
  function_templates_[key].Reset(isolate_, tmpl);
}

v8::Local<v8::FunctionTemplate> IsolateBindingData::GetWrapperConstructor(const void* info) const {
  auto it = wrapper_constructors_.find(info);
  return it == wrapper_constructors_.end() ? v8::Local<v8::FunctionTemplate>() : it->second.Get(isolate_);
}

void IsolateBindingData::SetWrapperConstructor(const void* info, v8::Local<v8::FunctionTemplate> constructor) {
  wrapper_constructors_[info].Reset(isolate_, constructor);
}

}  // namespace runtime
