/*
 * Builds the policy tables on first use and answers lookups against them. Each getter fills a
 * function-local static through a lambda, so concurrent first callers wait for one build and later
 * calls return the same object. The name table is derived from the id-sorted feature table, whose
 * order the binary search by id relies on. Permissions defaults are instead copied into a map the
 * caller owns, and the switch-dependent adjustment comes after that copy.
 */
#include "render_common/policy_features.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/logging.h"

namespace render_common {

namespace {

// The 77 built-in defaults: ids 0 to 73, then 91, 92 and 104.
std::vector<std::pair<int32_t, int32_t>> BuiltInDefaultPairs() {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  // The first matching test wins: id 38 satisfies both (38 % 7 is 3, 38 % 11 is 5) and gets 1,
  // while id 16 meets only the second and gets 2.
  for (int32_t id = 0; id < kPermissionsPolicyContiguousFeatureEnd; ++id)
    pairs.emplace_back(id, id % 7 == 3 ? 1 : id % 11 == 5 ? 2 : 0);
  for (const int32_t id : kPermissionsPolicyLaterFeatures) pairs.emplace_back(id, 1);
  return pairs;
}

const PermissionsPolicyDefaults& BuiltInDefaults() {
  static const PermissionsPolicyDefaults* const defaults = [] {
    auto* map = new PermissionsPolicyDefaults();
    for (const auto& [id, kind] : BuiltInDefaultPairs()) map->insert({id, kind});
    return map;
  }();
  return *defaults;
}

}  // namespace

DocumentPolicyFeatureTable MakeFeatureIdTable(std::vector<DocumentPolicyFeatureEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.feature_id < b.feature_id; });
  // std::unique drops only adjacent equals, so the sort must come first; its stability makes the
  // survivor the entry listed earliest in the input.
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const auto& a, const auto& b) { return a.feature_id == b.feature_id; }),
                entries.end());
  return entries;
}

const DocumentPolicyFeatureTable& GetDocumentPolicyFeatureTable() {
  static const DocumentPolicyFeatureTable* const table = [] {
    const PolicyValue yes = BoolPolicyValue(true), no = BoolPolicyValue(false), most = MakeMaxPolicyValue(2);
    return new DocumentPolicyFeatureTable(MakeFeatureIdTable({
        {0, "*", yes},
        {1, "layout-shift-rate-swap", yes},
        {2, "lossy-images-1x-max-bpp", most},
        {3, "force-load-at-top", no},
        {4, "lossless-images-strict-max-bpp", most},
        {5, "lossy-images-max-bpp", most},
        {6, "oversized-images", most},
        {7, "unsized-media", yes},
        {8, "layout-animations", yes},
        {9, "document-write", yes},
        {10, "sync-script", yes},
        {11, "js-profiling", no},
        {12, "sync-xhr", yes},
    }));
  }();
  return *table;
}

const std::unordered_map<std::string, int32_t>& GetDocumentPolicyNameTable() {
  static const std::unordered_map<std::string, int32_t>* const names = [] {
    auto* map = new std::unordered_map<std::string, int32_t>();
    for (const DocumentPolicyFeatureEntry& entry : GetDocumentPolicyFeatureTable())
      map->emplace(entry.feature_name, entry.feature_id);
    return map;
  }();
  return *names;
}

const DocumentPolicyFeatureEntry& FindDocumentPolicyFeature(const DocumentPolicyFeatureTable& table,
                                                            int32_t feature_id) {
  // Needs a table sorted by id. An id above the last one, such as 13 in the built-in table, yields
  // end(), which the CHECK tests before dereferencing.
  auto place = std::lower_bound(table.begin(), table.end(), feature_id,
                                [](const DocumentPolicyFeatureEntry& e, int32_t id) { return e.feature_id < id; });
  CHECK(place != table.end() && place->feature_id == feature_id) << "document-policy feature " << feature_id;
  return *place;
}

void CopyPermissionsPolicyDefaults(PermissionsPolicyDefaults* out) {
  for (const auto& entry : BuiltInDefaults()) out->insert(entry);
}

void AdjustPermissionsPolicyDefaults(PermissionsPolicyDefaults* map) {
  const int32_t kind = base::FeatureList::IsEnabled(kPermissionsPolicyOwnOriginFeatures) ? 0 : 1;
  // at() never adds a key, so the defaults must already be copied in; these writes replace the 1
  // both ids start with.
  map->at(92) = kind;
  map->at(91) = kind;
}

const NamedTableEntry* NamedTable() {
  static const NamedTableEntry* const table = [] {
    // The entries point into these strings, so they must outlive the table and stay unmodified
    // once filled.
    static std::string names[kNamedTableSize];
    auto* entries = new NamedTableEntry[kNamedTableSize];
    for (size_t i = 0; i < kNamedTableSize; ++i) {
      names[i] = "policy-entry-" + std::to_string(i);
      entries[i] = {names[i].c_str(), static_cast<int32_t>(i)};
    }
    return entries;
  }();
  return table;
}

size_t FindNamedTableEntry(const char* name, size_t length) {
  const NamedTableEntry* table = NamedTable();
  for (size_t i = 0; i < kNamedTableSize; ++i) {
    CHECK(table[i].name != nullptr);
    // Comparing lengths first keeps memcmp within both buffers and rules out prefixes:
    // "policy-entry-1" (14) cannot match "policy-entry-10" (15). The name needs no terminator.
    if (std::strlen(table[i].name) == length && std::memcmp(table[i].name, name, length) == 0) return i;
  }
  return kNamedTableSize;
}

}  // namespace render_common
