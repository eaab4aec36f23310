// The sandbox's service objects, as the process entry hands them to the engine's main: the
// broker's (in the process that starts confined children) and the target's (in a confined child).
// Linux confines renderers with their own system-call filter instead, so the factory answers
// neither here.
#ifndef BRONTILE_ENGINE_MAIN_SANDBOX_SERVICES_H_
#define BRONTILE_ENGINE_MAIN_SANDBOX_SERVICES_H_

#include <cstdint>

namespace engine {

struct SandboxInfo;

class SandboxBrokerServices {
 public:
  virtual ~SandboxBrokerServices() = default;
  virtual bool Init(int value) = 0;
  virtual void LowerMitigations(uint64_t mask) = 0;
};

class SandboxTargetServices {
 public:
  virtual ~SandboxTargetServices() = default;
};

// The mitigations the broker lowers for itself.
inline constexpr uint64_t kBrokerLoweredMitigations = 0x403;

class SandboxFactory {
 public:
  // Null when the process is no broker / no target.
  static SandboxBrokerServices* GetBrokerServices();
  static SandboxTargetServices* GetTargetServices();
};

// Fills the record from the factory: a broker's services (started with `value`, its mitigations
// lowered), or else a target's. At most one member is set.
void InitSandboxInterfaceRecord(SandboxInfo* record, int value);

}  // namespace engine

#endif  // BRONTILE_ENGINE_MAIN_SANDBOX_SERVICES_H_
