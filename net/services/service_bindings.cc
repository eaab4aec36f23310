/*
 * Forwards each call to the generated proxy or stub, so that callers need not know the names of
 * the generated methods; nothing is kept here between calls.
 */
#include "net/services/service_bindings.h"

#include <utility>

namespace net {

namespace bindings = ipc::bindings;

void MakeRemoteServiceProxy(std::optional<RemoteServiceProxy>* proxy, std::shared_ptr<bindings::Endpoint> endpoint) {
  proxy->emplace(std::move(endpoint));
}

void SendServiceConnect(RemoteServiceProxy& proxy, bindings::InterfaceEndpoint first,
                        bindings::InterfaceEndpoint second) {
  proxy.SendTwoRemotes(std::move(first), std::move(second));
}

void SendServiceConfiguration(RemoteServiceProxy& proxy, ServiceConfiguration configuration) {
  proxy.SendFlagsAndLists(configuration);
}

ContextConfiguration MakeEmptyContextConfiguration() { return ContextConfiguration(); }

bool ReadinessDelegateAccept(bindings::RecordAndFlagReceiver* implementation, bindings::Message* message) {
  // The stub lives for this one message, so `implementation` is needed only until Accept returns.
  bindings::RecordAndFlagReceiverStub stub(implementation);
  return stub.Accept(message);
}

}  // namespace net
