// The utility process's network connections, received from the browser when its script starts:
// a URL-loader factory whose loads go through the browser's process network context, and the
// browser's host resolver. One per process, empty until the script service fills it. Main thread
// of the utility process.
#ifndef BRONTILE_RUNTIME_UTILITY_URL_LOADER_BUNDLE_H_
#define BRONTILE_RUNTIME_UTILITY_URL_LOADER_BUNDLE_H_

#include <memory>
#include <optional>
#include <string>

#include "base/memory/ref_counted.h"
#include "engine/browser/network_context.h"
#include "engine/common/frame_channel.h"

namespace runtime {

// Resolves through the browser, over the resolver pipe the browser handed over.
class UtilityHostResolver {
 public:
  // Takes the pipe over.
  explicit UtilityHostResolver(ipc::core::IpcHandle pipe);
  ~UtilityHostResolver();
  // The client is answered once: with the browser's answer, or as a lost connection when the pipe
  // is gone (or goes before the answer).
  void ResolveHost(net::dns::LookupTarget host, const net::NetworkPartitionKey& partition_key,
                   std::optional<net::dns::LookupParameters> parameters, engine::ResolveHostClientRemote client);

 private:
  std::unique_ptr<engine::FrameChannel> channel_;
  engine::ChannelRemote resolver_;
};

class UtilityUrlLoaderBundle {
 public:
  // Takes the two pipes over (either may be 0: that connection stays empty).
  void Set(ipc::core::IpcHandle url_loader_factory, ipc::core::IpcHandle host_resolver);
  // A new reference to the factory; null when none was handed over.
  base::RefPtr<engine::UrlLoaderFactory> GetUrlLoaderFactory() const { return factory_; }
  // Null when none was handed over.
  UtilityHostResolver* GetHostResolver() const { return resolver_.get(); }

 private:
  base::RefPtr<engine::UrlLoaderFactory> factory_;
  std::unique_ptr<UtilityHostResolver> resolver_;
};

UtilityUrlLoaderBundle* GetUtilityUrlLoaderBundle();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_UTILITY_URL_LOADER_BUNDLE_H_
