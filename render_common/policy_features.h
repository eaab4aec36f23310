// The fixed feature tables of the two policy mechanisms: the document-policy features (id, name,
// default value) with the reverse table by name, the permissions-policy default list (feature id
// to default kind: 0 the frame's own origin only, 1 every origin, 2 no origin) with its
// switch-dependent change, and a table of named entries. Built once per process, never freed.
#ifndef BRONTILE_RENDER_COMMON_POLICY_FEATURES_H_
#define BRONTILE_RENDER_COMMON_POLICY_FEATURES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/feature_list.h"
#include "render_common/policy_declaration.h"

namespace render_common {

inline constexpr int32_t kDocumentPolicyFeatureCount = 13;  // ids 0 to 12

struct DocumentPolicyFeatureEntry {
  int32_t feature_id = 0;
  std::string feature_name;
  PolicyValue default_value;
};
using DocumentPolicyFeatureTable = std::vector<DocumentPolicyFeatureEntry>;  // sorted by id, ids unique

// Stably sorted by id, the first of equal ids kept.
DocumentPolicyFeatureTable MakeFeatureIdTable(std::vector<DocumentPolicyFeatureEntry> entries);
const DocumentPolicyFeatureTable& GetDocumentPolicyFeatureTable();
const std::unordered_map<std::string, int32_t>& GetDocumentPolicyNameTable();
// The entry of `feature_id`; an id the table does not hold is a broken invariant.
const DocumentPolicyFeatureEntry& FindDocumentPolicyFeature(const DocumentPolicyFeatureTable& table, int32_t feature_id);

using PermissionsPolicyDefaults = std::map<int32_t, int32_t>;
// Inserts the built-in (feature id, default kind) pairs into `out` (a key already there keeps its
// value).
void CopyPermissionsPolicyDefaults(PermissionsPolicyDefaults* out);
// With kPermissionsPolicyOwnOriginFeatures enabled ids 91 and 92 default to 0, else to 1. The map
// must hold both.
inline constexpr base::Feature kPermissionsPolicyOwnOriginFeatures{"PermissionsPolicyOwnOriginFeatures",
                                                                   base::FEATURE_DISABLED_BY_DEFAULT};
void AdjustPermissionsPolicyDefaults(PermissionsPolicyDefaults* map);
// The ids of the built-in permissions-policy list: 0 to 73, then 91, 92 and 104.
inline constexpr int32_t kPermissionsPolicyContiguousFeatureEnd = 74;
inline constexpr int32_t kPermissionsPolicyLaterFeatures[] = {91, 92, 104};
namespace policy_features_internal {
// One bit an id of that list, ids 0 to 127 (none is negative or larger).
inline constexpr std::array<uint64_t, 2> KnownFeatureBits() {
  std::array<uint64_t, 2> bits{};
  for (int32_t id = 0; id < kPermissionsPolicyContiguousFeatureEnd; ++id) bits[id / 64] |= uint64_t{1} << (id % 64);
  for (const int32_t id : kPermissionsPolicyLaterFeatures) bits[id / 64] |= uint64_t{1} << (id % 64);
  return bits;
}
inline constexpr std::array<uint64_t, 2> kKnownFeatureBits = KnownFeatureBits();
}  // namespace policy_features_internal
// A permissions-policy feature id of the built-in list (asked for every declaration read).
inline bool IsKnownPermissionsPolicyFeature(int32_t feature_id) {
  const uint32_t id = static_cast<uint32_t>(feature_id);
  return id < 128 && ((policy_features_internal::kKnownFeatureBits[id / 64] >> (id % 64)) & 1) != 0;
}

// The named table: 96 entries; `FindNamedTableEntry` gives the index of the entry whose name is
// exactly `name`, or kNamedTableSize (the end marker).
inline constexpr size_t kNamedTableSize = 96;
struct NamedTableEntry {
  const char* name;
  int32_t value;
};
const NamedTableEntry* NamedTable();
size_t FindNamedTableEntry(const char* name, size_t length);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_POLICY_FEATURES_H_
