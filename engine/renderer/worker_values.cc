// A worker's values in the page's serialised form (cloned_values.cc reads and writes both): its
// blobs with their type and bytes (a file also with its name and time), read back as blobs
// (files) of the worker's scope. Other host objects cannot be cloned.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/renderer/cloned_values.h"
#include "engine/renderer/worker.h"

namespace engine {
namespace {

// Adapts one worker scope to the interface the shared clone code calls back, so that blobs, ports
// and cloneables are recognised and made as this scope's own. It holds plain pointers to the scope
// and to the caller's port lists, which must outlive it; each function below builds one on its
// stack for a single call. A world either writes or reads: at most one of the two lists is set,
// the other is null.
class WorkerWorld : public ClonedValueWorld {
 public:
  WorkerWorld(WorkerGlobalScope* scope, const std::vector<v8::Local<v8::Object>>* written_ports,
              const std::vector<v8::Local<v8::Object>>* read_ports)
      : scope_(scope), written_ports_(written_ports), read_ports_(read_ports) {}

  v8::Local<v8::Context> context() const override { return scope_->context(); }
  const BlobData* BlobOf(v8::Local<v8::Object> object) const override {
    return WorkerGlobalScope::BlobOf(object).get();
  }
  v8::MaybeLocal<v8::Object> MakeBlob(std::shared_ptr<const BlobData> data) override {
    return scope_->MakeBlob(std::move(data));
  }
  v8::MaybeLocal<v8::Object> MakeCloneable() override { return MakeWorkerCloneable(scope_); }
  v8::MaybeLocal<v8::Value> CallHook(const char* name, int argc, v8::Local<v8::Value> argv[]) override {
    return scope_->CallHook(name, argc, argv);
  }
  // Without a list of transferred ports nothing counts as a port to write. With one, a worker port
  // counts even when it is not in the list; PortPlace() then finds no place for it.
  bool IsTransferablePort(v8::Local<v8::Object> object) const override {
    return written_ports_ && IsWorkerPort(object);
  }
  // Needs a world made with written ports, as the list is used without a null check. Handles
  // compare by object identity: with ports {A, B}, B gives 1 and a port C gives nullopt.
  std::optional<uint32_t> PortPlace(v8::Local<v8::Object> object) const override {
    for (size_t i = 0; i < written_ports_->size(); ++i) {
      if ((*written_ports_)[i] == object) return static_cast<uint32_t>(i);
    }
    return std::nullopt;
  }
  // The place is checked against the list: with two ports, 0 and 1 answer and 2 gives an empty
  // handle.
  v8::MaybeLocal<v8::Object> PortAt(uint32_t place) override {
    if (!read_ports_ || place >= read_ports_->size()) return v8::MaybeLocal<v8::Object>();
    return (*read_ports_)[place];
  }
  // An empty list still reads transfers; a null one does not.
  bool ReadsTransfers() const override { return read_ports_ != nullptr; }

 private:
  WorkerGlobalScope* scope_;
  const std::vector<v8::Local<v8::Object>>* written_ports_;
  const std::vector<v8::Local<v8::Object>>* read_ports_;
};

}  // namespace

bool SerializeWorkerValue(WorkerGlobalScope* scope, v8::Local<v8::Value> value, std::string* out,
                          const std::vector<v8::Local<v8::Object>>* ports) {
  WorkerWorld world(scope, ports, nullptr);
  return SerializeClonedValue(world, value, out);
}

v8::MaybeLocal<v8::Value> DeserializeWorkerValue(WorkerGlobalScope* scope, const std::string& bytes,
                                                 const std::vector<v8::Local<v8::Object>>* ports) {
  WorkerWorld world(scope, nullptr, ports);
  return DeserializeClonedValue(world, bytes);
}

// The list is a reference here, so ports are recognised even when it is empty, where a null list
// would have them treated as no ports.
bool SerializeWorkerPortValue(WorkerGlobalScope* scope, v8::Local<v8::Value> value,
                              const std::vector<v8::Local<v8::Object>>& ports, SerializedValueMessage* message) {
  WorkerWorld world(scope, &ports, nullptr);
  return SerializePortMessageValue(world, value, message);
}

v8::Local<v8::Value> DeserializeWorkerPortValue(WorkerGlobalScope* scope, const SerializedValueMessage& message,
                                                const std::vector<v8::Local<v8::Object>>& ports) {
  WorkerWorld world(scope, nullptr, &ports);
  return DeserializePortMessageValue(world, message);
}

}  // namespace engine
