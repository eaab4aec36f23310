// Sends named associated endpoints to the one of two named endpoint providers that owns the name:
// names registered as the secondary's go to the secondary, as do all names while the primary is
// unbound; every other name goes to the primary. Lives on the sequence its remotes send on.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_NAMED_ENDPOINT_FORWARDING_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_NAMED_ENDPOINT_FORWARDING_H_

#include <memory>
#include <set>
#include <string>

#include "base/task/task_runner.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/second_block/bindings.h"

namespace ipc::bindings {

class NamedEndpointForwarder {
 public:
  // Either remote may be empty; both are bound with the provider's interface on `runner`.
  NamedEndpointForwarder(UnboundRemote primary, UnboundRemote secondary, std::set<std::string> secondary_names,
                         std::shared_ptr<base::SequencedTaskRunner> runner);
  NamedEndpointForwarder(const NamedEndpointForwarder&) = delete;
  NamedEndpointForwarder& operator=(const NamedEndpointForwarder&) = delete;

  // Sends BindNamedEndpoint through the owning remote. False (the endpoint dropped, which tells
  // its peer) when that remote is not bound.
  bool ForwardToOwningRemote(const std::string& name, EndpointHandleValue endpoint);

 private:
  std::shared_ptr<Endpoint> primary_;
  std::shared_ptr<Endpoint> secondary_;
  std::set<std::string> secondary_names_;
};

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_NAMED_ENDPOINT_FORWARDING_H_
