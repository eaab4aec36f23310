/*
 * Fills the record from a factory that answers null for both services here, so both members end up
 * null.
 */
#include "engine/main/sandbox_services.h"

#include "engine/main/engine_main.h"

namespace engine {

SandboxBrokerServices* SandboxFactory::GetBrokerServices() { return nullptr; }

SandboxTargetServices* SandboxFactory::GetTargetServices() { return nullptr; }

void InitSandboxInterfaceRecord(SandboxInfo* record, int value) {
  SandboxBrokerServices* broker = SandboxFactory::GetBrokerServices();
  record->broker_services = broker;
  if (broker) {
    broker->Init(value);
    broker->LowerMitigations(kBrokerLoweredMitigations);
    // A broker returns early, leaving target_services as the caller set it.
    return;
  }
  record->target_services = SandboxFactory::GetTargetServices();
}

}  // namespace engine
