// The header of every object that the routing layer hands out as an opaque handle.
#ifndef BRONTILE_IPC_CORE_ROUTING_API_OBJECT_H_
#define BRONTILE_IPC_CORE_ROUTING_API_OBJECT_H_

#include <cstdint>

#include "ipc/core/routing/ref.h"

namespace ipc::routing {

// {virtual table, atomic u32 reference count (starts at 1), u32 kind}.
class ApiObject : public RefCounted {
 public:
  enum Kind : uint32_t { kNode = 0, kPortal = 1, kBox = 2, kTransport = 3 };

  Kind kind() const { return kind_; }

  // Handles cross the API as u64 values.
  uint64_t handle() const { return reinterpret_cast<uintptr_t>(this); }
  static ApiObject* FromHandle(uint64_t handle) { return reinterpret_cast<ApiObject*>(handle); }

 protected:
  explicit ApiObject(Kind kind) : kind_(kind) {}
  ~ApiObject() override = default;

 private:
  const Kind kind_;
};

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_API_OBJECT_H_
