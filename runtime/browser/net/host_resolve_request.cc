#include "runtime/browser/net/host_resolve_request.h"

#include <atomic>

#include "base/logging.h"
#include "net/base/net_errors.h"
#include "runtime/browser/net/process_network_context_holder.h"
#include "runtime/browser/net/utility_network_hooks.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/process_kind.h"

namespace runtime {
namespace {
std::atomic<int> g_live{0};
}  // namespace

int HostResolveRequest::live_count() { return g_live.load(); }

HostResolveRequest::HostResolveRequest(SessionContext* session, std::string host,
                                       std::unique_ptr<net::dns::LookupParameters> options, Completion completion)
    : session_(session ? session->GetWeakReference() : nullptr),
      has_session_(session != nullptr),
      host_(std::move(host)),
      options_(std::move(options)),
      completion_(std::move(completion)) {
  ++g_live;
}

HostResolveRequest::~HostResolveRequest() { --g_live; }

void HostResolveRequest::StartHostResolve() {
  net::dns::LookupTarget target(host_, 0);
  engine::ResolveHostClientRemote client(receiver_.GetWeakReference());
  // The open connection holds the request.
  connection_reference_ = base::RefPtr<HostResolveRequest>(this);
  std::optional<net::dns::LookupParameters> parameters;
  if (options_) parameters = *std::exchange(options_, nullptr);

  engine::NetworkContext* context = nullptr;
  if (IsUtilityProcess()) {
    // A utility process resolves through the connection the browser hands it at start; without
    // one the client's connection closes unanswered.
    if (auto resolve = GetUtilityNetworkHooks().resolve_host)
      resolve(std::move(target), std::move(parameters), std::move(client));
    return;
  } else if (has_session_) {
    if (SessionContext* session = session_.get()) context = session->GetNetworkContext();
  } else if (ProcessNetworkContextHolder* holder = GetProcessNetworkContextHolder()) {
    context = holder->GetProcessNetworkContext();
  }
  if (!context) return;  // `client` goes unanswered: the request hears of the lost connection
  context->ResolveHost(std::move(target), net::NetworkPartitionKey(), std::move(parameters), std::move(client));
}

void HostResolveRequest::OnResolveHostComplete(int32_t result, const net::dns::ResolveErrorInfo& error_info,
                                               const std::optional<net::dns::AddressList>& addresses,
                                               const std::optional<std::vector<net::dns::EndpointResult>>& endpoints) {
  CompleteHostResolve(error_info, addresses);
}

// A resolver gone without an answer: the name did not resolve.
void HostResolveRequest::OnResolveHostDisconnected() {
  CompleteHostResolve({net::kErrNameNotResolved, false}, std::nullopt);
}

void HostResolveRequest::CompleteHostResolve(const net::dns::ResolveErrorInfo& error_info,
                                             const std::optional<net::dns::AddressList>& addresses) {
  base::RefPtr<HostResolveRequest> keep(this);
  // Nothing reaches the request after this: neither a second answer nor the disconnect.
  receiver_.InvalidateWeakReferences();
  connection_reference_.reset();
  CHECK(completion_) << "a host lookup completed twice";
  std::move(completion_).Run(error_info.error, addresses);
}

}  // namespace runtime
