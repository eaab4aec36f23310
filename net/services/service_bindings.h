// What the gated site queries and the remote service client use of the generated bindings of the
// storage-backed service (ipc/bindings/defs/storage_service_interfaces.toml and
// remote_service_client.toml): the service's proxy and its two sends, the empty context
// configuration, and the dispatch of the readiness delegate's interface.
#ifndef BRONTILE_NET_SERVICES_SERVICE_BINDINGS_H_
#define BRONTILE_NET_SERVICES_SERVICE_BINDINGS_H_

#include <memory>
#include <optional>

#include "ipc/bindings/records.h"

namespace net {

// The delegate's context configuration travels as the service's settings record.
using ContextConfiguration = ipc::bindings::ServiceRecord72;
// What the service is told of the client's settings.
using ServiceConfiguration = ipc::bindings::FlagsAndListsRecord;
using RemoteServiceProxy = ipc::bindings::ThreeMethodServiceInterfaceProxy;

// Stores `endpoint` in a new proxy (replacing any before it).
void MakeRemoteServiceProxy(std::optional<RemoteServiceProxy>* proxy, std::shared_ptr<ipc::bindings::Endpoint> endpoint);
// The connect message (two interface handles, in this order; both consumed) and the
// configuration message; neither has a reply.
void SendServiceConnect(RemoteServiceProxy& proxy, ipc::bindings::InterfaceEndpoint first,
                        ipc::bindings::InterfaceEndpoint second);
void SendServiceConfiguration(RemoteServiceProxy& proxy, ServiceConfiguration configuration);
ContextConfiguration MakeEmptyContextConfiguration();
// Dispatches one message of the delegate's interface to `implementation`: SetEnabled (the byte's
// lowest bit) or NotifyReady (a context configuration); a payload that cannot be read is reported
// as a bad message and calls nothing; other ids are refused (false).
bool ReadinessDelegateAccept(ipc::bindings::RecordAndFlagReceiver* implementation, ipc::bindings::Message* message);

}  // namespace net

#endif  // BRONTILE_NET_SERVICES_SERVICE_BINDINGS_H_
