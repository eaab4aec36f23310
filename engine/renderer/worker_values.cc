// A worker's values in the page's serialised form (cloned_values.cc reads and writes both): its
// blobs with their type and bytes (a file also with its name and time), read back as blobs
// (files) of the worker's scope. Other host objects cannot be cloned.
#include <memory>
#include <string>

#include "engine/renderer/cloned_values.h"
#include "engine/renderer/worker.h"

namespace engine {
namespace {

class WorkerWorld : public ClonedValueWorld {
 public:
  explicit WorkerWorld(WorkerGlobalScope* scope) : scope_(scope) {}

  v8::Local<v8::Context> context() const override { return scope_->context(); }
  const BlobData* BlobOf(v8::Local<v8::Object> object) const override {
    return WorkerGlobalScope::BlobOf(object).get();
  }
  v8::MaybeLocal<v8::Object> MakeBlob(std::shared_ptr<const BlobData> data) override {
    return scope_->MakeBlob(std::move(data));
  }
  v8::MaybeLocal<v8::Value> CallHook(const char* name, int argc, v8::Local<v8::Value> argv[]) override {
    return scope_->CallHook(name, argc, argv);
  }

 private:
  WorkerGlobalScope* scope_;
};

}  // namespace

bool SerializeWorkerValue(WorkerGlobalScope* scope, v8::Local<v8::Value> value, std::string* out) {
  WorkerWorld world(scope);
  return SerializeClonedValue(world, value, out);
}

v8::MaybeLocal<v8::Value> DeserializeWorkerValue(WorkerGlobalScope* scope, const std::string& bytes) {
  WorkerWorld world(scope);
  return DeserializeClonedValue(world, bytes);
}

}  // namespace engine
