#include "engine/browser/network_service.h"

namespace engine {
namespace {
StubResolverConfig& Config() {
  static auto* config = new StubResolverConfig();
  return *config;
}
}  // namespace

void ConfigureStubHostResolver(StubResolverConfig config) { Config() = std::move(config); }

const StubResolverConfig& GetStubResolverConfig() { return Config(); }

}  // namespace engine
