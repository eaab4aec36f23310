// The URL schemes a session's application serves or intercepts with handler functions: two
// tables by scheme, each entry the kind of reply the handler gives and the handler itself. The
// registry only stores entries; the loader factories made from them answer the loads. Owned by
// the session's storage context; browser main thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_PROTOCOL_REGISTRY_H_
#define BRONTILE_RUNTIME_BROWSER_NET_PROTOCOL_REGISTRY_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "engine/browser/network_context.h"
#include "engine/common/url_request.h"

namespace runtime {

class ScriptArguments;
class SessionContext;

// How a handler's reply becomes a response.
enum ResponseKind : int32_t {
  kResponseBytes = 0,
  kResponseText = 1,
  kResponseFile = 2,
  kResponseFetch = 3,
  kResponseStream = 4,
  kResponseAuto = 5,
};

// The application answers one load by running the reply callback with its reply (the script
// call's arguments; the first is the answer). Dropped unrun, the load's client is let go without
// a status.
using ProtocolReplyCallback = base::BoundCallback<void(ScriptArguments* reply)>;
// Shared: every copy holds a reference to the same handler.
using ProtocolHandler = base::RepeatingCallback<void(const engine::ResourceRequest& request, ProtocolReplyCallback reply)>;

struct ProtocolHandlerEntry {
  int32_t kind = kResponseAuto;
  ProtocolHandler handler;
};

// The scheme of file URLs, whose slot the archive-aware factory takes.
inline constexpr char kLocalFileScheme[] = "file";

class ProtocolRegistry {
 public:
  using EntryMap = std::map<std::string, ProtocolHandlerEntry, std::less<>>;

  ProtocolRegistry() = default;
  ProtocolRegistry(const ProtocolRegistry&) = delete;
  ProtocolRegistry& operator=(const ProtocolRegistry&) = delete;

  // False, the present entry unchanged, when the scheme is taken.
  bool RegisterProtocolHandlerEntry(int32_t kind, std::string scheme, ProtocolHandler handler);
  // False when the scheme had no entry.
  bool UnregisterProtocolHandlerEntry(std::string_view scheme);
  bool IsProtocolRegistered(std::string_view scheme) const;

  bool InterceptProtocolHandlerEntry(int32_t kind, std::string scheme, ProtocolHandler handler);
  bool UninterceptProtocolHandlerEntry(std::string_view scheme);
  bool IsProtocolIntercepted(std::string_view scheme) const;

  // Drops every entry: for the end of the script environment, whose functions the handlers hold.
  void ReleaseAllEntries();

  const EntryMap& handlers() const { return handlers_; }
  const EntryMap& interceptors() const { return interceptors_; }

 private:
  // Destroyed in reverse: the interceptors first.
  EntryMap handlers_;
  EntryMap interceptors_;
};

// Never null for a live context.
ProtocolRegistry* GetContextProtocolRegistry(SessionContext* context);

// Fills a map of non-network factories: the "file" slot gets a new archive-aware factory (in
// place of a present one, or added when `add_file_factory`), then every served scheme that the
// map does not hold yet gets a factory over its handler. Present entries are never displaced.
void RegisterProtocolLoaderFactories(const ProtocolRegistry& registry, engine::LoaderFactoryMap* factories,
                                     bool add_file_factory);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_PROTOCOL_REGISTRY_H_
