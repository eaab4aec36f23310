// Which extension interfaces, manifest keys and permissions an extension may use. The process's
// extension client keeps one feature table per kind, filled on first use by its interface
// providers in the order added (a later row of a name replaces the earlier one); an interface is
// available to an extension when its row's restrictions hold for the extension and every feature
// the row depends on is available too.
//
//   {"scripting", {"permission:scripting"}}   the interface needs the permission, which the
//                                              manifest must ask for
//   {"action", {"manifest:action"}}           the interface needs the manifest key
//
// A name without a row is not available: an interface nobody described is offered to nobody.
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSIONS_FEATURES_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSIONS_FEATURES_H_

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::extensions {

class Extension;

enum class FeatureKind { kApi = 0, kManifest = 1, kPermission = 2 };

// One row of a provider's table (constant data).
struct FeatureDefinition {
  std::string_view name;
  // "permission:<name>" or "manifest:<key>", all of which must be available.
  std::span<const std::string_view> dependencies;
  // Only extensions built into the program (the component location).
  bool component_only = false;
  // The lowest manifest version it is offered to (0: any).
  int min_manifest_version = 0;
};

struct FeatureAvailability {
  bool available = false;
  // Why not, for the caller's error; empty when available.
  std::string message;
};

// One kind's table.
class FeatureProvider {
 public:
  FeatureProvider() = default;
  FeatureProvider(const FeatureProvider&) = delete;
  FeatureProvider& operator=(const FeatureProvider&) = delete;

  void AddFeature(const FeatureDefinition& definition);
  // Null for a name without a row.
  const FeatureDefinition* GetFeature(std::string_view name) const;
  size_t size() const { return features_.size(); }
  // The rows' names, in order.
  std::vector<std::string> names() const;

 private:
  // The rows point into the providers' constant data.
  std::map<std::string, FeatureDefinition, std::less<>> features_;
};

// The installed client's table of a kind (filled from its providers on first use); null without
// a client.
const FeatureProvider* GetFeatureProvider(FeatureKind kind);

// Whether the feature of the kind is available to the extension: its row exists and its
// restrictions hold, the extension asks for it (a permission among its permissions, a manifest key
// present) and its dependencies are available.
FeatureAvailability IsFeatureAvailable(FeatureKind kind, std::string_view name, const Extension& extension);
// The interface of a call ("tabs.query" is the interface "tabs") or an interface name.
FeatureAvailability IsApiAvailable(std::string_view api_or_function, const Extension& extension);
// Every interface of the table available to the extension, in name order.
std::vector<std::string> GetAvailableApis(const Extension& extension);

}  // namespace engine::extensions

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSIONS_FEATURES_H_
