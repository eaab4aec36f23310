/*
 * Sets up a utility process for child scripts: the constructor registers the script modules and
 * points the network hooks at the process's URL-loader bundle, and RegisterMainThreadServices
 * offers the services by name. The hooks look into the bundle when called, so they can be
 * installed before the script service fills it.
 */
#include "runtime/utility/utility_client.h"

#include <memory>

#include "engine/common/frame_channel.h"
#include "engine/common/utility_start_params.h"
#include "runtime/api/net/url_loading_module.h"
#include "runtime/api/system/power_hold_service.h"
#include "runtime/browser/net/utility_network_hooks.h"
#include "runtime/utility/parent_port.h"
#include "runtime/utility/url_loader_bundle.h"
#include "runtime/utility/utility_script_service.h"

namespace runtime {

namespace {

base::RefPtr<engine::UrlLoaderFactory> BundleUrlLoaderFactory() {
  return GetUtilityUrlLoaderBundle()->GetUrlLoaderFactory();
}

// Returns false when the bundle has no resolver; no lookup was started, and the client passed in
// is destroyed on return. True means only that the lookup was handed on, with the result reaching
// the client later.
bool ResolveThroughBundle(net::dns::LookupTarget host, std::optional<net::dns::LookupParameters> parameters,
                          engine::ResolveHostClientRemote client) {
  UtilityHostResolver* resolver = GetUtilityUrlLoaderBundle()->GetHostResolver();
  if (!resolver) return false;
  resolver->ResolveHost(std::move(host), net::NetworkPartitionKey(), std::move(parameters), std::move(client));
  return true;
}

}  // namespace

UtilityClient::UtilityClient() {
  // The child's modules: its parent port and URL loading (loads and host lookups through the
  // connections the browser hands over).
  RegisterParentPortModule();
  RegisterUrlLoadingModule();
  GetUtilityNetworkHooks() = {&BundleUrlLoaderFactory, &ResolveThroughBundle};
}

// Each run of a factory makes a new receiver owned by the caller. Several script services can
// therefore exist, but StartScript ignores a start once the process's script runtime is
// initialized.
void UtilityClient::RegisterMainThreadServices(engine::InterfaceRegistry* services) {
  services->AddInterface(engine::kUtilityScriptServiceName, base::BindRepeating([] {
                           return std::unique_ptr<engine::ChannelReceiver>(new UtilityScriptService());
                         }));
  services->AddInterface(kPowerHoldServiceName, base::BindRepeating([] {
                           return std::unique_ptr<engine::ChannelReceiver>(new PowerHoldService());
                         }));
}

}  // namespace runtime
