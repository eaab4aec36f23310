/*
 * Binds two remotes as endpoints of one provider interface and picks between them on each call by
 * looking the name up in a fixed set.
 */
#include "ipc/bindings/second_block/named_endpoint_forwarding.h"

#include <utility>

namespace ipc::bindings {

NamedEndpointForwarder::NamedEndpointForwarder(UnboundRemote primary, UnboundRemote secondary,
                                               std::set<std::string> secondary_names,
                                               std::shared_ptr<base::SequencedTaskRunner> runner)
    : primary_(BindRemoteEndpoint(&primary, NamedEndpointProviderInfo(), runner)),
      secondary_(BindRemoteEndpoint(&secondary, NamedEndpointProviderInfo(), runner)),
      secondary_names_(std::move(secondary_names)) {}

bool NamedEndpointForwarder::ForwardToOwningRemote(const std::string& name, EndpointHandleValue endpoint) {
  // A listed name never falls back: with only the primary bound, it still selects the empty
  // secondary and the call returns false.
  const std::shared_ptr<Endpoint>& owner = (!primary_ || secondary_names_.count(name)) ? secondary_ : primary_;
  if (!owner) return false;
  NamedEndpointProviderProxy(owner).BindNamedEndpoint(name, std::move(endpoint));
  return true;
}

}  // namespace ipc::bindings
