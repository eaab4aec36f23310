/*
 * Carries host lookups over a pipe to the browser and keeps the process's two network connections
 * in one bundle. ResolveHost writes the query as a payload, and its reply callback decodes the
 * answer field by field before completing the client. Set fills the bundle from raw handles, and
 * the getters return null for a connection that was not supplied.
 */
#include "runtime/utility/url_loader_bundle.h"

#include <utility>

#include "engine/browser/url_loader_factory_pipe.h"
#include "engine/common/utility_start_params.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"

namespace runtime {

// The resolver remote is bound from the channel, so channel_ must stay declared before resolver_;
// members are also destroyed in reverse, which lets the remote go before its channel.
UtilityHostResolver::UtilityHostResolver(ipc::core::IpcHandle pipe)
    : channel_(std::make_unique<engine::FrameChannel>(pipe, engine::FrameChannel::Side::kRenderer)),
      resolver_(channel_->BindRemote(engine::kUtilityHostResolverInterface)) {}

UtilityHostResolver::~UtilityHostResolver() = default;

void UtilityHostResolver::ResolveHost(net::dns::LookupTarget host, const net::NetworkPartitionKey& partition_key,
                                      std::optional<net::dns::LookupParameters> parameters,
                                      engine::ResolveHostClientRemote client) {
  engine::PayloadWriter payload;
  const net::dns::LookupParameters options = parameters.value_or(net::dns::LookupParameters());
  // The browser has to read these fields in the same order: host, query type, loopback flag.
  payload.String(host.HostnameWithoutBrackets())
      .U32(static_cast<uint32_t>(options.query_type))
      .Bool(options.loopback_only);
  // The client rides in the reply callback: answered with the reply, or dropped unanswered (a lost
  // connection) when the reply is empty or malformed.
  auto held = std::make_shared<engine::ResolveHostClientRemote>(std::move(client));
  resolver_.Call(engine::kResolveHostMethod, std::move(payload),
                 base::BindOnce(
                     [](std::shared_ptr<engine::ResolveHostClientRemote> client, std::string reply) {
                       engine::PayloadReader reader(reply);
                       int32_t error = 0;
                       uint32_t count = 0;
                       if (reply.empty() || !reader.I32(&error) || !reader.U32(&count)) return client->reset();
                       net::dns::AddressList addresses;
                       for (uint32_t i = 0; i < count; ++i) {
                         std::string text;
                         uint32_t port = 0;
                         // Ports travel as 32 bits but are stored in 16, so 65535 passes and 65536
                         // rejects the whole reply instead of being cut to 0.
                         if (!reader.String(&text) || !reader.U32(&port) || port > 0xffff) return client->reset();
                         std::optional<net::IPAddress> address = net::IPAddress::FromLiteral(text);
                         if (!address) return client->reset();
                         addresses.endpoints.emplace_back(*address, static_cast<uint16_t>(port));
                       }
                       uint32_t aliases = 0;
                       if (!reader.U32(&aliases)) return client->reset();
                       for (uint32_t i = 0; i < aliases; ++i) {
                         std::string alias;
                         if (!reader.String(&alias)) return client->reset();
                         addresses.aliases.push_back(std::move(alias));
                       }
                       // Leftover bytes mean the two sides disagree on the layout, so the answer
                       // is dropped even though each field was readable.
                       if (!reader.AtEnd()) return client->reset();
                       std::optional<net::dns::AddressList> result;
                       // On an error the client gets the code and no address list, even if the
                       // reply carried addresses.
                       if (error == net::kOk) result = std::move(addresses);
                       client->Complete(error, net::dns::ResolveErrorInfo{error, false}, result, std::nullopt);
                     },
                     held));
}

// A further call replaces both connections, and a 0 clears one. Pointers taken earlier from
// GetHostResolver are then invalid, while factory references stay counted.
void UtilityUrlLoaderBundle::Set(ipc::core::IpcHandle url_loader_factory, ipc::core::IpcHandle host_resolver) {
  factory_ = url_loader_factory ? engine::CreateRemoteUrlLoaderFactory(url_loader_factory) : nullptr;
  resolver_ = host_resolver ? std::make_unique<UtilityHostResolver>(host_resolver) : nullptr;
}

UtilityUrlLoaderBundle* GetUtilityUrlLoaderBundle() {
  static auto* bundle = new UtilityUrlLoaderBundle();
  return bundle;
}

}  // namespace runtime
