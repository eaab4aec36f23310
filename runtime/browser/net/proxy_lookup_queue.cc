/*
 * Runs proxy lookups one after another. A request stays at the front of the deque while its lookup
 * is out; the answer crosses a message pipe from the sender given to the network context to the
 * receiver held here. Completion then closes the pipe, pops the request, runs its callback and
 * starts the next lookup. A pipe that cannot be created, a pipe that closes early and a vanished
 * network context all end in that same completion without a list, so the queue keeps moving.
 */
#include "runtime/browser/net/proxy_lookup_queue.h"

#include "base/task/task_runner.h"
#include "ipc/core/core.h"
#include "net/base/net_errors.h"
#include "net/base/network_partition_key.h"

namespace runtime {

namespace {

using Scheme = net::ProxyServer::Scheme;

// Wire kinds of a proxy server (0 names none).
int32_t WireKindOf(Scheme scheme) {
  // These numbers must stay the inverse of SchemeOf, which reads them back at the other end of the
  // pipe.
  switch (scheme) {
    case Scheme::kDirect: return 1;
    case Scheme::kHttp: return 2;
    case Scheme::kSocks4: return 3;
    case Scheme::kSocks5: return 4;
    case Scheme::kHttps: return 5;
    case Scheme::kQuic: return 6;
  }
  // A scheme outside the cases goes out as 0, which SchemeOf rejects, so ProxyListOf drops that
  // server.
  return 0;
}

std::optional<Scheme> SchemeOf(int32_t kind) {
  switch (kind) {
    case 1: return Scheme::kDirect;
    case 2: return Scheme::kHttp;
    case 3: return Scheme::kSocks4;
    case 4: return Scheme::kSocks5;
    case 5: return Scheme::kHttps;
    case 6: return Scheme::kQuic;
  }
  return std::nullopt;
}

}  // namespace

ipc::bindings::ProxyListRecord ProxyListRecordOf(const net::ProxyList& list) {
  ipc::bindings::ProxyListRecord record;
  for (const net::ProxyServer& server : list.servers) {
    ipc::bindings::ProxyServerEntry entry;
    entry.kind = WireKindOf(server.scheme);
    // A direct entry has no address: an HTTP proxy a:8080 followed by direct becomes kind 2 with
    // "a" and 8080, then kind 1 alone.
    if (server.scheme != Scheme::kDirect) {
      ipc::bindings::HostAndPort host_port;
      host_port.text = server.host;
      host_port.port = server.port;
      entry.host_port = std::move(host_port);
    }
    record.servers.push_back(std::move(entry));
  }
  return record;
}

net::ProxyList ProxyListOf(const ipc::bindings::ProxyListRecord& record) {
  net::ProxyList list;
  for (const ipc::bindings::ProxyServerEntry& entry : record.servers) {
    const std::optional<Scheme> scheme = SchemeOf(entry.kind);
    // An unusable entry costs only itself: kinds 2, 9, 1 still yield the HTTP and direct servers,
    // in that order.
    if (!scheme) continue;
    net::ProxyServer server;
    server.scheme = *scheme;
    if (*scheme != Scheme::kDirect) {
      if (!entry.host_port) continue;
      server.host = entry.host_port->text;
      server.port = entry.host_port->port;
    }
    list.servers.push_back(std::move(server));
  }
  return list;
}

// The network context's side of one lookup's pipe: its answer goes out through the client's
// proxy. Dropped unanswered by the context, it sends net::kErrAborted.
class ProxyLookupQueue::LookupSender : public engine::ProxyLookupClient {
 public:
  explicit LookupSender(std::shared_ptr<ipc::bindings::Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}
  ~LookupSender() override { endpoint_->Close(); }

  // The context gets only a weak reference, so the queue can drop the sender while a lookup is
  // still out.
  engine::ProxyLookupClientRemote Remote() { return engine::ProxyLookupClientRemote(weak_factory_.GetWeakReference()); }
  void Close() { endpoint_->Close(); }

  void OnProxyLookupComplete(int32_t net_error, const std::optional<net::ProxyList>& proxy_info) override {
    std::optional<ipc::bindings::ProxyListRecord> proxies;
    if (proxy_info) proxies = ProxyListRecordOf(*proxy_info);
    ipc::bindings::ProxyLookupClientProxy(endpoint_).SendProxyLookupComplete(net_error, proxies);
  }

 private:
  std::shared_ptr<ipc::bindings::Endpoint> endpoint_;
  base::WeakReferenceFactory<engine::ProxyLookupClient> weak_factory_{this};
};

ProxyLookupQueue::ProxyLookupQueue(engine::NetworkContext* network_context)
    : network_context_(network_context ? network_context->GetWeakReference() : nullptr) {}

ProxyLookupQueue::~ProxyLookupQueue() {
  // Done first, so that a posted failure task or a close handler finds no queue from here on.
  weak_factory_.InvalidateWeakReferences();
  CloseLookupPipe();
}

void ProxyLookupQueue::QueueProxyLookup(std::string url, Callback callback) {
  pending_.push_back({std::move(url), std::move(callback)});
  // In either other case the request just waits, because CompleteProxyLookup starts the next
  // lookup itself.
  if (!in_flight_ && !completing_) StartNextProxyLookup();
}

void ProxyLookupQueue::StartNextProxyLookup() {
  // Set before the pipe is made: if that fails, the flag holds until the posted task completes the
  // request, so a lookup queued in between does not start a second one.
  in_flight_ = true;
  CloseLookupPipe();
  const auto runner = base::GetCurrentSequencedTaskRunner();
  ipc::core::IpcHandle served_end = 0, sending_end = 0;
  if (ipc::core::CreateMessagePipe(nullptr, &served_end, &sending_end) != ipc::core::kOk) {
    // No pipe, no lookup: answered as a lost connection, in a task of its own.
    runner->PostTask(base::SourceLocation::Current(),
                     base::BindOnce(
                         [](base::WeakReference<ProxyLookupQueue> weak) {
                           if (ProxyLookupQueue* queue = weak.get())
                             queue->CompleteProxyLookup(net::kErrAborted, std::nullopt);
                         },
                         weak_factory_.GetWeakReference()));
    return;
  }
  receiver_ = ipc::bindings::Endpoint::Create(served_end, ipc::bindings::ProxyLookupClientInfo(), runner);
  // A pipe that closes unanswered is an aborted lookup.
  receiver_->set_close_handler([weak = weak_factory_.GetWeakReference()] {
    if (ProxyLookupQueue* queue = weak.get()) queue->CompleteProxyLookup(net::kErrAborted, std::nullopt);
  });
  receiver_->Start(&stub_);
  auto sending = ipc::bindings::Endpoint::Create(sending_end, ipc::bindings::ProxyLookupClientInfo(), runner);
  // No stub here: this end only sends the answer.
  sending->Start(nullptr);
  sender_ = std::make_unique<LookupSender>(std::move(sending));
  engine::NetworkContext* context = network_context_.get();
  // Without its network context the remote goes unanswered, which reads as a lost connection.
  if (context) context->LookUpProxyForUrl(pending_.front().url, net::NetworkPartitionKey(), sender_->Remote());
  else sender_->Close();
}

void ProxyLookupQueue::CloseLookupPipe() {
  if (receiver_) {
    // The handler goes first, since closing our own pipe must not count as an aborted lookup and
    // complete a request a second time.
    receiver_->set_close_handler(nullptr);
    receiver_->Close();
    receiver_.reset();
  }
  sender_.reset();
}

void ProxyLookupQueue::CloseLookupPipeForTesting() {
  // The sender object stays in place; closing its end leaves the receiver's close handler to
  // complete the request with the empty text.
  if (sender_) sender_->Close();
}

void ProxyLookupQueue::OnProxyLookupComplete(int32_t result, std::optional<ipc::bindings::ProxyListRecord> proxies) {
  CompleteProxyLookup(result, proxies);
}

void ProxyLookupQueue::CompleteProxyLookup(int32_t result,
                                           const std::optional<ipc::bindings::ProxyListRecord>& proxies) {
  (void)result;
  CloseLookupPipe();
  in_flight_ = false;
  // A completion with nothing queued only resets the lookup state.
  if (pending_.empty()) return;
  // Taken out of the deque before the callback runs, so the callback may queue more lookups, and
  // pending_count() no longer counts this one.
  ProxyLookupRequest request = std::move(pending_.front());
  pending_.pop_front();
  // Only the presence of a list decides the text; the result code plays no part.
  std::string answer = proxies ? ProxyListOf(*proxies).ToPacString() : std::string();
  if (request.callback) {
    // The queue stays alive while its own callback runs, even if that drops the last owner.
    base::RefPtr<ProxyLookupQueue> keep(this);
    completing_ = true;
    std::move(request.callback).Run(std::move(answer));
    completing_ = false;
    // Starts what was waiting as well as what the callback has just queued, while the local
    // reference still keeps the queue alive.
    if (!pending_.empty() && !in_flight_) StartNextProxyLookup();
    return;
  }
  if (!pending_.empty()) StartNextProxyLookup();
}

}  // namespace runtime
