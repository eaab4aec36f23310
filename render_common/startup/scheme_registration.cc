/*
 * Spreads URL schemes over numbered registries and two process-wide lists at start-up, and applies
 * command-line limits to the graphics caches. An embedder's hook fills a set of lists, the
 * built-in schemes are added to some of them, and each list goes to its destination once per
 * process. The registries and the second list each have their own mutex, and are handed out as
 * copies so that no caller holds a reference to guarded data. The first list is returned by
 * reference, without a lock.
 */
#include "render_common/startup/scheme_registration.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "absl/strings/numbers.h"
#include "base/command_line.h"
#include "base/feature_list.h"
#include "base/process/process.h"
#include "graphics/core/cpu_features.h"
#include "graphics/core/resource_cache.h"
#include "graphics/text/glyph_strike.h"
#include "net/base/url.h"
#include "render_common/startup/identifier_tables.h"
#include "tracing/memory/dump_providers.h"

namespace render_common {
namespace {

constexpr const char* kFirstListFixedNames[] = {"http", "https", "file", "ftp", "data", "blob", "filesystem"};
static_assert(std::size(kFirstListFixedNames) == 7);

std::mutex& RegistryLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
// Hold RegistryLock() while using the returned map. Like the lock, it is never deleted, so it
// outlives static destruction.
std::map<int, std::vector<SchemeRegistryEntry>>& Registries() {
  static auto* registries = new std::map<int, std::vector<SchemeRegistryEntry>>();
  return *registries;
}

std::mutex& SecondListLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
// Hold SecondListLock() while using the returned list.
std::vector<std::string>& SecondList() {
  static auto* list = new std::vector<std::string>();
  return *list;
}

bool g_schemes_registered = false;

// Takes RegistryLock() anew for each name through AddSchemeToRegistry. The mutex is not recursive,
// so calling this with the lock held would deadlock.
void RegisterAll(int registry, const std::vector<std::string>& names, int type = 0) {
  for (const std::string& name : names) AddSchemeToRegistry(registry, name, type);
}

constexpr base::Feature kSmallResourceCache{kSmallResourceCacheFeature, base::FEATURE_DISABLED_BY_DEFAULT};

// Reports the limits this start-up gave the graphics caches.
class GraphicsDumpProvider final : public tracing::memory::MemoryDumpProvider {
 public:
  bool OnMemoryDump(tracing::memory::ProcessDumpRecord* dump) override {
    auto* record = dump->CreateAllocatorDump("graphics/resource_cache");
    record->AddScalar("limit", "bytes", resource_limit.load());
    return true;
  }
  // In bytes; 0 until ConfigureGraphicsFromSwitches sets a resource cache limit. Atomic, so a dump
  // may read it while it is being set.
  std::atomic<uint64_t> resource_limit{0};
};

GraphicsDumpProvider& DumpProvider() {
  static auto* provider = new GraphicsDumpProvider();
  return *provider;
}

// True only if the switch is present, parses as a number and can be shifted left by 20 without
// losing bits, so at most 17592186044415. On false the output may still have been changed and must
// not be used.
bool SwitchMegabytes(const base::CommandLine& command_line, const char* name, uint64_t* out) {
  if (!command_line.HasSwitch(name)) return false;
  return absl::SimpleAtoi(command_line.GetSwitchValue(name), out) && *out <= (~uint64_t{0} >> 20);
}

}  // namespace

// Appends without looking for duplicates, and creates the registry on its first entry.
void AddSchemeToRegistry(int registry, std::string_view scheme, int type, std::string_view second) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  Registries()[registry].push_back({std::string(scheme), type, std::string(second)});
}

std::vector<SchemeRegistryEntry> GetSchemeRegistry(int registry) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  auto it = Registries().find(registry);
  return it == Registries().end() ? std::vector<SchemeRegistryEntry>() : it->second;
}

// Compares the scheme exactly, case included, and ignores type and second text. An unknown
// registry answers false.
bool IsSchemeInRegistry(int registry, std::string_view scheme) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  auto it = Registries().find(registry);
  if (it == Registries().end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const auto& e) { return e.scheme == scheme; });
}

void RegisterEngineSchemes(bool lock_registries, const AddSchemesHook& add_schemes) {
  if (g_schemes_registered) return;
  // Set before the hook runs, so a nested call from the hook returns at once instead of
  // registering twice.
  g_schemes_registered = true;

  SchemeRegistrationLists schemes;
  if (add_schemes) add_schemes(&schemes);
  // List index and registry number mostly differ: list 0 goes to registry 1, list 8 to 3, list 9
  // to 8. Lists 2 and 3 feed the two process lists and list 11 the text registry.
  auto& l = schemes.lists;
  const std::string b1(kBuiltInScheme1), b2(kBuiltInScheme2), b3(kBuiltInScheme3), b4(kBuiltInScheme4);

  // Built-in schemes come first in registry 1, whereas in registry 3 they follow the hook's own.
  for (const std::string& name : {b1, b2, b3, b4}) AddSchemeToRegistry(1, name, kStandardSchemeType);
  RegisterAll(1, l[0], kStandardSchemeType);
  RegisterAll(2, l[1], kStandardSchemeType);
  l[8].insert(l[8].end(), {b1, b2, b3, b4});
  RegisterAll(3, l[8]);
  RegisterAll(4, l[4]);
  for (const std::string& name : l[11]) RegisterText(std::string(name));
  l[5].push_back(b4);
  RegisterAll(5, l[5]);
  l[6].insert(l[6].end(), {b2, b3});
  RegisterAll(6, l[6]);
  RegisterAll(7, l[7]);
  RegisterAll(8, l[9]);
  RegisterAll(9, l[10]);
  for (const auto& [first, second] : schemes.pairs) AddSchemeToRegistry(10, first, 0, second);
  l[3].insert(l[3].end(), {b2, b3});

  std::vector<std::string>& first_list = GetFirstProcessSchemeList();
  // assign() discards earlier content, so the list starts with the seven fixed names, followed by
  // the hook's.
  first_list.assign(std::begin(kFirstListFixedNames), std::end(kFirstListFixedNames));
  first_list.insert(first_list.end(), l[2].begin(), l[2].end());
  {
    std::lock_guard<std::mutex> hold(SecondListLock());
    // Replaces the whole list: schemes appended before this call are dropped, so
    // AppendToSecondProcessSchemeList belongs after it.
    SecondList() = std::move(l[3]);
  }
  // Registries stay open: later additions (the script API's privileged schemes) go to them too.
  (void)lock_registries;
}

std::vector<std::string>& GetFirstProcessSchemeList() {
  static auto* list = new std::vector<std::string>();
  return *list;
}

std::vector<std::string> GetSecondProcessSchemeList() {
  std::lock_guard<std::mutex> hold(SecondListLock());
  return SecondList();
}

void AppendToSecondProcessSchemeList(std::string scheme) {
  std::lock_guard<std::mutex> hold(SecondListLock());
  SecondList().push_back(std::move(scheme));
}

// http and https pass without being on the list; an invalid URL never does.
bool IsUrlOnSecondSchemeList(std::string_view text) {
  const net::Url url = net::Url::Parse(text);
  if (!url.is_valid()) return false;
  if (url.SchemeIs("http") || url.SchemeIs("https")) return true;
  // A view of the parsed URL's scheme, so url has to stay alive until the search is done.
  const std::string_view scheme = url.scheme();
  std::lock_guard<std::mutex> hold(SecondListLock());
  const std::vector<std::string>& list = SecondList();
  return std::find(list.begin(), list.end(), scheme) != list.end();
}

void ConfigureGraphicsFromSwitches() {
  // Stands in when the process has no command line yet, so each switch below counts as absent.
  static const base::CommandLine* const kNoSwitches = new base::CommandLine(base::CommandLine::NO_PROGRAM);
  const base::CommandLine& command_line =
      base::CommandLine::InitializedForCurrentProcess() ? *base::CommandLine::ForCurrentProcess() : *kNoSwitches;
  if (!command_line.HasSwitch(kSkipGraphicsInitSwitch)) graphics::InitGraphicsLibraryGlobals();
  uint64_t megabytes = 0;
  if (SwitchMegabytes(command_line, kResourceCacheMegabytesSwitch, &megabytes)) {
    // Megabytes to bytes: a switch value of 64 becomes 67108864.
    graphics::SetResourceCacheByteLimit(megabytes << 20);
    DumpProvider().resource_limit = megabytes << 20;
  }
  if (SwitchMegabytes(command_line, kGlyphCacheMegabytesSwitch, &megabytes))
    graphics::SetGlyphCacheByteLimit(megabytes << 20);
  // Must follow the switch: when both are given, the feature's 1048576 bytes (1 MiB) replace the
  // switch's limit, in the cache and in the dump.
  if (base::FeatureList::IsEnabled(kSmallResourceCache)) {
    graphics::SetResourceCacheByteLimit(1048576);
    DumpProvider().resource_limit = 1048576;
  }
  // The provider is never deleted, so the registered pointer stays valid until the process ends.
  tracing::memory::GetMemoryDumpProviders().Register(kGraphicsDumpProviderName, &DumpProvider());
  graphics::SetGraphicsCacheLimit(graphics::kEngineGraphicsCacheLimit);
}

// Leaves one processor free but never returns less than 1: 1 and 2 processors give 1, 3 give 2, 8
// give 7.
int SuggestedWorkerCountFor(int processors) { return processors < 3 ? 1 : processors - 1; }
int SuggestedWorkerCount() { return SuggestedWorkerCountFor(base::NumberOfProcessors()); }

}  // namespace render_common
