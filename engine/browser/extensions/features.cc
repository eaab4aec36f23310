/*
 * Decides whether an extension may use a named interface, manifest key or permission, and words
 * the refusal when it may not. The public queries lead to Check, which finds the kind's table
 * through the installed client, tests the row's restrictions and then calls itself for each
 * dependency. The first test that fails ends the walk, and its reason is nested into the message
 * of every row that led to it. Nothing is cached here, so each answer reflects the tables and the
 * extension at the time of the call.
 */
#include "engine/browser/extensions/features.h"

#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/extension_system.h"
#include "engine/browser/extensions/manifest_keys.h"

namespace engine::extensions {
namespace {

// Rows may depend on rows of other kinds; no table goes deeper than this.
constexpr int kMaxDependencyDepth = 8;

const char* KindWord(FeatureKind kind) {
  switch (kind) {
    case FeatureKind::kApi:
      return "extension interface";
    case FeatureKind::kManifest:
      return "manifest key";
    case FeatureKind::kPermission:
      return "permission";
  }
  return "feature";
}

FeatureAvailability Unavailable(std::string message) { return {false, std::move(message)}; }

FeatureAvailability Check(FeatureKind kind, std::string_view name, const Extension& extension, int depth) {
  const std::string quoted = std::string(KindWord(kind)) + " '" + std::string(name) + "'";
  // The outermost call has depth 0, so depths 0 to 8 are examined and depth 9 is refused. This is
  // what ends a cycle: a row "a" that depends on "api:a" would otherwise recurse without end.
  if (depth > kMaxDependencyDepth) return Unavailable("The " + quoted + " depends on itself.");
  const FeatureProvider* table = GetFeatureProvider(kind);
  // A missing table and a missing row end in the same refusal, so without a client nothing is
  // available.
  const FeatureDefinition* row = table ? table->GetFeature(name) : nullptr;
  if (!row) return Unavailable("The " + quoted + " is not one this program offers.");
  if (row->component_only && extension.location() != kComponentLocation)
    return Unavailable("The " + quoted + " is only for extensions built into the program.");
  if (row->min_manifest_version > 0 && extension.manifest_version() < row->min_manifest_version)
    return Unavailable("The " + quoted + " needs manifest version " + std::to_string(row->min_manifest_version) +
                       " or later.");
  if (kind == FeatureKind::kPermission && !extension.HasPermission(name))
    return Unavailable("The manifest does not ask for the " + quoted + ".");
  if (kind == FeatureKind::kManifest && !extension.manifest().contains(name))
    return Unavailable("The manifest has no " + quoted + ".");
  for (std::string_view dependency : row->dependencies) {
    // Only the first colon splits: "permission:scripting" gives the prefix "permission" and the
    // name "scripting". Without a colon the prefix is empty, and the last branch below refuses the
    // row instead of ignoring the dependency.
    const size_t colon = dependency.find(':');
    const std::string_view prefix = dependency.substr(0, colon == std::string_view::npos ? 0 : colon);
    const std::string_view needed = colon == std::string_view::npos ? dependency : dependency.substr(colon + 1);
    FeatureAvailability result;
    if (prefix == "permission")
      result = Check(FeatureKind::kPermission, needed, extension, depth + 1);
    else if (prefix == "manifest")
      result = Check(FeatureKind::kManifest, needed, extension, depth + 1);
    else if (prefix == "api")
      result = Check(FeatureKind::kApi, needed, extension, depth + 1);
    else
      result = Unavailable("The " + quoted + " depends on '" + std::string(dependency) + "', which names no feature.");
    if (!result.available) {
      std::string reason = std::move(result.message);
      // The inner sentence continues the outer one after a colon, so its leading "The" becomes
      // "the".
      if (!reason.empty() && reason.front() == 'T') reason.front() = 't';
      return Unavailable("The " + quoted + " is not available: " + reason);
    }
  }
  return {true, std::string()};
}

}  // namespace

void FeatureProvider::AddFeature(const FeatureDefinition& definition) {
  // Replacing a row assigns into the existing map node, so a pointer GetFeature returned earlier
  // stays valid and shows the new values.
  features_.insert_or_assign(std::string(definition.name), definition);
}

const FeatureDefinition* FeatureProvider::GetFeature(std::string_view name) const {
  auto found = features_.find(name);
  return found == features_.end() ? nullptr : &found->second;
}

std::vector<std::string> FeatureProvider::names() const {
  std::vector<std::string> names;
  names.reserve(features_.size());
  for (const auto& [name, row] : features_) names.push_back(name);
  return names;
}

const FeatureProvider* GetFeatureProvider(FeatureKind kind) {
  ExtensionsClient* client = GetExtensionsClient();
  return client ? client->GetFeatureProvider(kind) : nullptr;
}

FeatureAvailability IsFeatureAvailable(FeatureKind kind, std::string_view name, const Extension& extension) {
  return Check(kind, name, extension, 0);
}

FeatureAvailability IsApiAvailable(std::string_view api_or_function, const Extension& extension) {
  // Without a dot, find returns npos and substr keeps the whole name.
  return Check(FeatureKind::kApi, api_or_function.substr(0, api_or_function.find('.')), extension, 0);
}

std::vector<std::string> GetAvailableApis(const Extension& extension) {
  std::vector<std::string> apis;
  const FeatureProvider* table = GetFeatureProvider(FeatureKind::kApi);
  if (!table) return apis;
  for (const std::string& name : table->names())
    if (IsFeatureAvailable(FeatureKind::kApi, name, extension).available) apis.push_back(name);
  return apis;
}

}  // namespace engine::extensions
