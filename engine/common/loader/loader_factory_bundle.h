// The URL-loader factories a frame loads its subresources through: one per URL scheme with a
// loader of its own, one per requesting origin, and a default. `LoaderFactoryBundle` holds them
// bound and is itself a factory that starts each load on the one the request selects;
// `PendingLoaderFactoryBundle` holds them as unbound factory pipe ends, crosses processes in its
// wire form and becomes a bundle on the receiving side.
#ifndef BRONTILE_ENGINE_COMMON_LOADER_LOADER_FACTORY_BUNDLE_H_
#define BRONTILE_ENGINE_COMMON_LOADER_LOADER_FACTORY_BUNDLE_H_

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/memory/ref_counted.h"
#include "engine/browser/network_context.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"

namespace engine {

// An unbound remote of the URL-loader factory interface: a pipe end and its version; unset when
// it holds no handle.
using PendingFactoryRemote = ipc::bindings::InterfaceEndpoint;

class PendingLoaderFactoryBundle {
 public:
  // Keys: schemes byte by byte; origins as serialised ("https://host:port"), byte by byte.
  using FactoryMap = std::map<std::string, PendingFactoryRemote>;

  // Unset default, empty maps, flag clear.
  PendingLoaderFactoryBundle() = default;
  // Moves the factories in (the sources are left empty).
  PendingLoaderFactoryBundle(PendingFactoryRemote default_factory, FactoryMap scheme_factories,
                             FactoryMap origin_factories, bool bundle_flag);
  // Closes every pipe end still held.
  virtual ~PendingLoaderFactoryBundle();
  PendingLoaderFactoryBundle(const PendingLoaderFactoryBundle&) = delete;
  PendingLoaderFactoryBundle& operator=(const PendingLoaderFactoryBundle&) = delete;

  // A bundle made of what this one holds (which is left empty).
  virtual base::RefPtr<UrlLoaderFactory> CreateFactory();

  PendingFactoryRemote TakePendingDefaultFactory() { return std::move(default_factory_); }
  FactoryMap TakePendingSchemeFactories() { return std::exchange(scheme_factories_, {}); }
  FactoryMap TakePendingOriginFactories() { return std::exchange(origin_factories_, {}); }
  bool GetPendingBundleFlag() const { return bundle_flag_; }

  const PendingFactoryRemote& default_factory() const { return default_factory_; }
  const FactoryMap& scheme_factories() const { return scheme_factories_; }
  const FactoryMap& origin_factories() const { return origin_factories_; }
  FactoryMap& scheme_factories() { return scheme_factories_; }
  FactoryMap& origin_factories() { return origin_factories_; }
  void set_default_factory(PendingFactoryRemote remote) { default_factory_ = std::move(remote); }
  void set_bundle_flag(bool flag) { bundle_flag_ = flag; }

 private:
  PendingFactoryRemote default_factory_;
  FactoryMap scheme_factories_;
  FactoryMap origin_factories_;
  bool bundle_flag_ = false;
};

// The wire struct {40, 0; +8 default factory {u32 handle index, u32 version}; +16 scheme map;
// +24 origin map; +32 bit 0 flag}. A map is {24, 0; +8 keys, +16 values}: scheme keys as strings,
// origin keys as text structs, values as factory fields; a null pointer is an empty map.
// The entries are written as listed (a peer may list a key twice); empty lists as null maps.
struct PendingBundleWireEntries {
  PendingFactoryRemote default_factory;
  std::vector<std::pair<std::string, PendingFactoryRemote>> scheme_factories;
  std::vector<std::pair<std::string, PendingFactoryRemote>> origin_factories;
  bool bundle_flag = false;
};
void WritePendingLoaderFactoryBundle(PendingBundleWireEntries* entries, ipc::bindings::PayloadFragment* fragment);
// Takes the bundle's factories into the message.
void WritePendingLoaderFactoryBundle(PendingLoaderFactoryBundle* bundle, ipc::bindings::PayloadFragment* fragment);
// Reads the struct at `at` into a new pending bundle in `*out` (replacing any held): the first of a
// key listed twice wins (the later pipe end is closed); an origin key must be a serialised origin.
// False on the first member that does not read.
bool ReadPendingLoaderFactoryBundle(const ipc::bindings::PayloadReader& reader, uint64_t at,
                                    std::unique_ptr<PendingLoaderFactoryBundle>* out);

class LoaderFactoryBundle : public UrlLoaderFactory {
 public:
  LoaderFactoryBundle() = default;
  // A new bundle with the pending bundle's factories (CreateFactoryFromPending).
  static base::RefPtr<LoaderFactoryBundle> CreateFromPending(std::unique_ptr<PendingLoaderFactoryBundle> pending);

  // Adds or replaces the factories the pending bundle names: its default when set; each scheme
  // and origin entry (an entry whose remote is unset stays, unbound); the flag. Entries it does not
  // name stay as they are.
  void Update(std::unique_ptr<PendingLoaderFactoryBundle> pending);

  // The factory of the request's scheme, else of its initiator's origin, else the default. An
  // unbound entry is passed over (the next rule applies). Without any: a process-wide factory
  // whose loads all fail, after a non-fatal report.
  UrlLoaderFactory* SelectLoaderFactory(const ResourceRequest& request);

  // Starts the load on the selected factory.
  void CreateLoader(PendingUrlLoaderReceiver loader, const UrlLoadStart& start, ResourceRequest request,
                    UrlLoaderClientRemote client) override;

  // A pending bundle with a new pipe end of each bound factory, served by the same far side.
  // Unbound entries are left out.
  std::unique_ptr<PendingLoaderFactoryBundle> CloneBundle();

  bool GetBundleFlag() const { return bundle_flag_; }
  bool has_default_factory() const { return static_cast<bool>(default_factory_); }
  // Scheme and origin keys held, bound or not.
  std::vector<std::string> scheme_keys() const;
  std::vector<std::string> origin_keys() const;
  bool IsSchemeEntryBound(const std::string& scheme) const;

  // The factory every bundle without factories selects.
  static UrlLoaderFactory* FallbackFactory();

 protected:
  ~LoaderFactoryBundle() override;

 private:
  using BoundMap = std::map<std::string, base::RefPtr<UrlLoaderFactory>>;
  static void UpdateMap(BoundMap* bound, PendingLoaderFactoryBundle::FactoryMap pending);
  static void CloneMap(const BoundMap& bound, PendingLoaderFactoryBundle::FactoryMap* out);

  // Null: unbound.
  base::RefPtr<UrlLoaderFactory> default_factory_;
  BoundMap scheme_factories_;
  BoundMap origin_factories_;
  bool bundle_flag_ = false;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_LOADER_LOADER_FACTORY_BUNDLE_H_
