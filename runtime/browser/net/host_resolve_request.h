// One host-name lookup that script asked for (a session's lookupHost): it hands the host to the
// resolver of a network context, hears the answer as the resolver's client and passes the outcome
// (a network error code and the addresses, if any) to its completion, exactly once. The request
// keeps itself alive while its resolver holds its connection; a resolver that goes away without
// answering completes it with net::kErrNameNotResolved. Callers construct it, take a reference, start it
// and drop their reference. Main thread of its process.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_HOST_RESOLVE_REQUEST_H_
#define BRONTILE_RUNTIME_BROWSER_NET_HOST_RESOLVE_REQUEST_H_

#include <memory>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/network_context.h"

namespace runtime {

class SessionContext;

class HostResolveRequest : public base::RefCountedThreadSafe<HostResolveRequest>, public engine::ResolveHostClient {
 public:
  using Completion = base::BoundCallback<void(int32_t error, std::optional<net::dns::AddressList> addresses)>;

  // `session` may be null: the process's own network context resolves then. `options` may be null.
  HostResolveRequest(SessionContext* session, std::string host,
                     std::unique_ptr<net::dns::LookupParameters> options, Completion completion);

  void StartHostResolve();

  // engine::ResolveHostClient:
  void OnResolveHostComplete(int32_t result, const net::dns::ResolveErrorInfo& error_info,
                             const std::optional<net::dns::AddressList>& addresses,
                             const std::optional<std::vector<net::dns::EndpointResult>>& endpoints) override;
  void OnResolveHostDisconnected() override;

  // Instances alive in this process (for leak checks in tests).
  static int live_count();

 private:
  friend class base::RefCountedThreadSafe<HostResolveRequest>;
  ~HostResolveRequest() override;

  void CompleteHostResolve(const net::dns::ResolveErrorInfo& error_info,
                           const std::optional<net::dns::AddressList>& addresses);

  base::WeakReference<SessionContext> session_;
  bool has_session_ = false;
  std::string host_;
  std::unique_ptr<net::dns::LookupParameters> options_;
  Completion completion_;
  // The reference the resolver's connection holds while it is open.
  base::RefPtr<HostResolveRequest> connection_reference_;
  // The client end of the connection; reset when the answer arrives.
  base::WeakReferenceFactory<engine::ResolveHostClient> receiver_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_HOST_RESOLVE_REQUEST_H_
