// The framework's utility client: the services a utility process offers the browser by name: the
// script service of child scripts and the power-hold service of the power-save blocker.
#ifndef BRONTILE_RUNTIME_UTILITY_UTILITY_CLIENT_H_
#define BRONTILE_RUNTIME_UTILITY_UTILITY_CLIENT_H_

#include "engine/main/engine_client.h"

namespace runtime {

class UtilityClient : public engine::UtilityClient {
 public:
  // Registers the parent-port module of the child's scripts.
  UtilityClient();
  void RegisterMainThreadServices(engine::InterfaceRegistry* services) override;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_UTILITY_UTILITY_CLIENT_H_
