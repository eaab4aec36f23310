/*
 * Carries URL-loader factories between three forms: bound in a LoaderFactoryBundle, as pipe ends
 * in a PendingLoaderFactoryBundle, and as a struct in a message. CloneBundle makes a pending copy
 * of a bound bundle, the write functions empty it into a message, ReadPendingLoaderFactoryBundle
 * rebuilds it from the payload, and Update binds the pipe ends it brings. Pipe ends are moved at
 * each of these steps, so a pending bundle serves once. Loads run on the bound form, where
 * SelectLoaderFactory picks the factory; its maps have no lock of their own.
 */
#include "engine/common/loader/loader_factory_bundle.h"

#include "base/logging.h"
#include "engine/browser/url_loader_factory_pipe.h"
#include "engine/common/page_url.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/core/core.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

using ipc::bindings::Message;
using ipc::bindings::PayloadFragment;
using ipc::bindings::PayloadReader;

// Both sizes include the 8-byte struct header: 8 + 8 for the default factory + 16 for two map
// pointers + 8 for the flag is 40, and 8 + two pointers of 8 is 24.
constexpr uint32_t kBundleStructSize = 40;
constexpr uint32_t kMapStructSize = 24;

// Every load fails as a load over a pipe nobody serves does.
class UnservedFactory : public UrlLoaderFactory {
 public:
  // The client still gets a completion, so a load that found no factory ends with an error instead
  // of staying open.
  void CreateLoader(PendingUrlLoaderReceiver, const UrlLoadStart&, ResourceRequest,
                    UrlLoaderClientRemote client) override {
    client.Complete(net::kErrAborted);
  }
};

using WireList = std::vector<std::pair<std::string, PendingFactoryRemote>>;

// {24, 0; keys, values}; null for an empty list.
void WriteMap(Message* m, uint32_t field, WireList* entries, bool origin_keys) {
  if (entries->empty()) return;
  const uint32_t map = ipc::bindings::AllocateBlock(m, kMapStructSize);
  std::vector<std::string> keys;
  for (const auto& [key, remote] : *entries) keys.push_back(key);
  PayloadFragment keys_fragment{m};
  if (origin_keys) {
    ipc::bindings::SerializeTextStructArray(keys, &keys_fragment);
  } else {
    ipc::bindings::SerializeStringArray(keys, &keys_fragment);
  }
  ipc::bindings::LinkPointer(m, map + 8, keys_fragment);
  // Keys and values are parallel arrays filled in the same list order, so value i belongs to key
  // i. Elements start after the 8-byte array header: the value at index 2 lies at values + 24.
  const uint32_t values = ipc::bindings::AllocateElementArray(m, entries->size(), 8);
  for (size_t i = 0; i < entries->size(); ++i) {
    ipc::bindings::WriteEndpoint(m, static_cast<uint32_t>(values + 8 + i * 8), &(*entries)[i].second);
  }
  ipc::bindings::LinkPointer(m, map + 16, PayloadFragment{m, values});
  ipc::bindings::LinkPointer(m, field, PayloadFragment{m, map});
}

// An origin key: the serialisation of an origin with an authority.
bool IsSerializedOrigin(const std::string& text) {
  std::optional<PageUrl> url = PageUrl::Parse(text);
  return url && url->has_authority() && url->Origin() == text;
}

// The origin keys of a map, as the engine's origin reader takes them.
bool DeserializeOriginArray(const PayloadReader& reader, uint64_t field, std::vector<std::string>* origins) {
  if (!ipc::bindings::ReadTextStructArray(reader, field, origins)) return false;
  for (const std::string& origin : *origins) {
    if (!IsSerializedOrigin(origin)) return false;
  }
  return true;
}

// The map behind the pointer field at `field` into `out`: null reads as empty; keys and values
// read whole first, then inserted in array order, the first of a repeated key kept.
bool ReadMap(const PayloadReader& reader, uint64_t field, bool origin_keys, PendingLoaderFactoryBundle::FactoryMap* out) {
  uint64_t map = 0;
  if (!reader.Target(field, &map)) return false;
  // This return leaves `out` as it was; it reads as empty because ReadPendingLoaderFactoryBundle
  // passes the maps of a bundle it has just made.
  if (map == 0) return true;
  if (!reader.Struct(map, kMapStructSize)) return false;
  std::vector<std::string> keys;
  const bool keys_read = origin_keys ? DeserializeOriginArray(reader, map + 8, &keys)
                                     : ipc::bindings::DeserializeStringArray(reader, map + 8, &keys);
  if (!keys_read) return false;
  uint64_t values_array = 0;
  uint32_t count = 0;
  // Only the map pointer itself may be null: a map that is present must have its values array.
  if (!reader.Target(map + 16, &values_array) || values_array == 0 || !reader.Array(values_array, 8, &count)) {
    return false;
  }
  // Held locally until the whole map has read, so a failure part way adds nothing to `out`.
  std::vector<PendingFactoryRemote> values(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!ipc::bindings::ReadEndpoint(reader, values_array + 8 + uint64_t{i} * 8, &values[i])) return false;
  }
  // The validator guarantees equal counts; a payload that skipped it must not pair past one.
  if (keys.size() != values.size()) return false;
  out->clear();
  // emplace never overwrites: keys a, b, a give a the value at index 0 and b the one at index 1,
  // and the third value is dropped.
  for (size_t i = 0; i < keys.size(); ++i) out->emplace(std::move(keys[i]), std::move(values[i]));
  return true;
}

}  // namespace

// --- PendingLoaderFactoryBundle ----------------------------------------------------------------

PendingLoaderFactoryBundle::PendingLoaderFactoryBundle(PendingFactoryRemote default_factory,
                                                       FactoryMap scheme_factories, FactoryMap origin_factories,
                                                       bool bundle_flag)
    : default_factory_(std::move(default_factory)),
      scheme_factories_(std::exchange(scheme_factories, {})),
      origin_factories_(std::exchange(origin_factories, {})),
      bundle_flag_(bundle_flag) {}

// Pipe ends are let go in a fixed order, origins, schemes, then the default, whatever order the
// members are declared in.
PendingLoaderFactoryBundle::~PendingLoaderFactoryBundle() {
  origin_factories_.clear();
  scheme_factories_.clear();
  default_factory_.reset();
}

// The flag is copied while the factories are taken, so a second call gives a bundle with the same
// flag and no factories.
base::RefPtr<UrlLoaderFactory> PendingLoaderFactoryBundle::CreateFactory() {
  auto moved = std::make_unique<PendingLoaderFactoryBundle>(
      TakePendingDefaultFactory(), TakePendingSchemeFactories(), TakePendingOriginFactories(), bundle_flag_);
  return LoaderFactoryBundle::CreateFromPending(std::move(moved));
}

void WritePendingLoaderFactoryBundle(PendingBundleWireEntries* entries, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = ipc::bindings::AllocateBlock(m, kBundleStructSize);
  fragment->offset = at;
  ipc::bindings::WriteEndpoint(m, at + 8, &entries->default_factory);
  WriteMap(m, at + 16, &entries->scheme_factories, false);
  WriteMap(m, at + 24, &entries->origin_factories, true);
  ipc::bindings::SetBit(m, at + 32, 0, entries->bundle_flag);
}

void WritePendingLoaderFactoryBundle(PendingLoaderFactoryBundle* bundle, PayloadFragment* fragment) {
  PendingBundleWireEntries entries;
  entries.default_factory = bundle->TakePendingDefaultFactory();
  // The map returned by the call lives until its loop ends, so remotes can be moved out of it.
  // Entries are listed in ascending key order.
  for (auto& [key, remote] : bundle->TakePendingSchemeFactories()) entries.scheme_factories.emplace_back(key, std::move(remote));
  for (auto& [key, remote] : bundle->TakePendingOriginFactories()) entries.origin_factories.emplace_back(key, std::move(remote));
  entries.bundle_flag = bundle->GetPendingBundleFlag();
  WritePendingLoaderFactoryBundle(&entries, fragment);
}

bool ReadPendingLoaderFactoryBundle(const PayloadReader& reader, uint64_t at,
                                    std::unique_ptr<PendingLoaderFactoryBundle>* out) {
  *out = std::make_unique<PendingLoaderFactoryBundle>();
  // `*out` is already replaced at this point, so after a false return it holds a bundle with only
  // the members read before the failure.
  PendingLoaderFactoryBundle* bundle = out->get();
  if (!reader.Struct(at, kBundleStructSize)) return false;
  PendingFactoryRemote default_factory;
  if (!ipc::bindings::ReadEndpoint(reader, at + 8, &default_factory)) return false;
  bundle->set_default_factory(std::move(default_factory));
  if (!ReadMap(reader, at + 16, false, &bundle->scheme_factories())) return false;
  if (!ReadMap(reader, at + 24, true, &bundle->origin_factories())) return false;
  // Bits other than bit 0 are ignored: a byte of 3 reads as set, a byte of 2 as clear.
  bundle->set_bundle_flag(reader.Get<uint8_t>(at + 32) & 1);
  return true;
}

// --- LoaderFactoryBundle -----------------------------------------------------------------------

base::RefPtr<LoaderFactoryBundle> LoaderFactoryBundle::CreateFromPending(
    std::unique_ptr<PendingLoaderFactoryBundle> pending) {
  base::RefPtr<LoaderFactoryBundle> bundle = base::MakeRefCounted<LoaderFactoryBundle>();
  // A null `pending` makes Update return at once, which gives an empty bundle and not a null one.
  bundle->Update(std::move(pending));
  return bundle;
}

LoaderFactoryBundle::~LoaderFactoryBundle() {
  origin_factories_.clear();
  scheme_factories_.clear();
  default_factory_ = nullptr;
}

void LoaderFactoryBundle::UpdateMap(BoundMap* bound, PendingLoaderFactoryBundle::FactoryMap pending) {
  for (auto& [key, remote] : pending) {
    // operator[] adds the key even when its remote is unset, and the old factory is dropped in
    // either case. With "data" bound, a pending map of "data" unset and "blob" set leaves "data"
    // listed but unbound, and "blob" bound.
    base::RefPtr<UrlLoaderFactory>& entry = (*bound)[key];
    entry = nullptr;
    if (remote.valid()) entry = CreateRemoteUrlLoaderFactory(remote.release());
  }
}

void LoaderFactoryBundle::Update(std::unique_ptr<PendingLoaderFactoryBundle> pending) {
  if (!pending) return;
  PendingFactoryRemote default_factory = pending->TakePendingDefaultFactory();
  // An unset default keeps the current one, whereas an unset map entry unbinds its key.
  if (default_factory.valid()) default_factory_ = CreateRemoteUrlLoaderFactory(default_factory.release());
  UpdateMap(&scheme_factories_, pending->TakePendingSchemeFactories());
  UpdateMap(&origin_factories_, pending->TakePendingOriginFactories());
  // Overwritten on each update, so a pending bundle with a clear flag clears one set earlier.
  bundle_flag_ = pending->GetPendingBundleFlag();
}

UrlLoaderFactory* LoaderFactoryBundle::FallbackFactory() {
  // Kept for the life of the process (never destroyed, so loads may reach it at exit).
  static base::RefPtr<UrlLoaderFactory>* const fallback =
      new base::RefPtr<UrlLoaderFactory>(base::MakeRefCounted<UnservedFactory>());
  return fallback->get();
}

// The pointer is borrowed: the bundle keeps the reference, and a later Update that replaces the
// entry may release the factory. For a "blob" request whose scheme entry is unbound, a bound entry
// for its initiator is used next, before the default.
UrlLoaderFactory* LoaderFactoryBundle::SelectLoaderFactory(const ResourceRequest& request) {
  if (auto it = scheme_factories_.find(request.url.scheme()); it != scheme_factories_.end() && it->second) {
    return it->second.get();
  }
  if (request.request_initiator) {
    if (auto it = origin_factories_.find(*request.request_initiator); it != origin_factories_.end() && it->second) {
      return it->second.get();
    }
  }
  if (default_factory_) return default_factory_.get();
  base::ReportNotReached();
  return FallbackFactory();
}

void LoaderFactoryBundle::CreateLoader(PendingUrlLoaderReceiver loader, const UrlLoadStart& start,
                                       ResourceRequest request, UrlLoaderClientRemote client) {
  // Selection reads the request's URL and initiator, so it has to come before the request is moved
  // away.
  UrlLoaderFactory* factory = SelectLoaderFactory(request);
  factory->CreateLoader(std::move(loader), start, std::move(request), std::move(client));
}

void LoaderFactoryBundle::CloneMap(const BoundMap& bound, PendingLoaderFactoryBundle::FactoryMap* out) {
  for (const auto& [key, factory] : bound) {
    if (!factory) continue;
    ipc::core::IpcHandle near = 0, far = 0;
    // A factory whose pipe cannot be made or cloned is left out and the rest go on; the caller
    // gets no sign of it beyond the absent key.
    if (ipc::core::CreateMessagePipe(nullptr, &near, &far) != ipc::core::kOk) continue;
    if (!CloneRemoteUrlLoaderFactoryOnto(factory.get(), far)) {
      // Nothing owns `near` until a PendingFactoryRemote wraps it, so this path closes it by hand.
      ipc::core::Close(near);
      continue;
    }
    // `bound` is walked in ascending key order, so each key belongs at the end of `out` and the
    // hint spares a search.
    out->emplace_hint(out->end(), key, PendingFactoryRemote(near));
  }
}

std::unique_ptr<PendingLoaderFactoryBundle> LoaderFactoryBundle::CloneBundle() {
  PendingFactoryRemote default_factory;
  // If this clone fails the default stays unset, and a bundle updated from the result keeps the
  // default it had.
  if (default_factory_) {
    ipc::core::IpcHandle near = 0, far = 0;
    if (ipc::core::CreateMessagePipe(nullptr, &near, &far) == ipc::core::kOk) {
      if (CloneRemoteUrlLoaderFactoryOnto(default_factory_.get(), far)) {
        default_factory = PendingFactoryRemote(near);
      } else {
        ipc::core::Close(near);
      }
    }
  }
  PendingLoaderFactoryBundle::FactoryMap origins, schemes;
  CloneMap(origin_factories_, &origins);
  CloneMap(scheme_factories_, &schemes);
  // Schemes come before origins in the constructor; both maps have the same type, so swapping them
  // would still compile.
  return std::make_unique<PendingLoaderFactoryBundle>(std::move(default_factory), std::move(schemes),
                                                      std::move(origins), bundle_flag_);
}

std::vector<std::string> LoaderFactoryBundle::scheme_keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, factory] : scheme_factories_) keys.push_back(key);
  return keys;
}

std::vector<std::string> LoaderFactoryBundle::origin_keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, factory] : origin_factories_) keys.push_back(key);
  return keys;
}

// Uses find because operator[] would add an entry for a scheme that was merely asked about.
bool LoaderFactoryBundle::IsSchemeEntryBound(const std::string& scheme) const {
  auto it = scheme_factories_.find(scheme);
  return it != scheme_factories_.end() && it->second;
}

}  // namespace engine
