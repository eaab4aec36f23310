/*
 * Builds, compares, reads and writes the policies a frame starts with. Reading goes through the
 * wire form: ReadFramePolicyWire fills a FramePolicyWire from the payload, and the record's lists
 * are then made from it. Writing runs the other way, through FramePolicyRecordToWire. The value
 * table has to stay sorted by key without duplicates, since ReadRequiredValueMap searches it by
 * halves and FramePolicyValuesEqual compares it position by position.
 */
#include "render_common/frame_policy.h"

#include <algorithm>

#include "render_common/policy_features.h"

namespace render_common {

RequiredPolicyValues BuildRequiredPolicyValues(std::vector<std::pair<int32_t, PolicyValue>> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // std::unique keeps the first entry of each run of equal keys, which after the stable sort is
  // the one given first: (4, x), (2, y), (4, z) becomes (2, y), (4, x).
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                entries.end());
  return entries;
}

bool FramePolicyValuesEqual(const RequiredPolicyValues& a, const RequiredPolicyValues& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].first != b[i].first || !(a[i].second == b[i].second)) return false;
  return true;
}

bool ReadRequiredValueMap(const std::vector<std::pair<int32_t, ipc::bindings::PolicyValueWire>>& map,
                          RequiredPolicyValues* table) {
  // The keys are all checked before anything is inserted, so a map of keys 3 and 99 is refused
  // without 3 reaching the table.
  for (const auto& entry : map)
    if (entry.first < 0 || entry.first >= kDocumentPolicyFeatureCount) return false;
  for (const auto& [key, value] : map) {
    auto place = std::lower_bound(table->begin(), table->end(), key,
                                  [](const auto& entry, int32_t k) { return entry.first < k; });
    // Inserting at the lower bound keeps the order the next search relies on. A key repeated in
    // the map finds its first copy here and is skipped.
    if (place != table->end() && place->first == key) continue;
    table->emplace(place, key, PolicyValueFromWire(value));
  }
  return true;
}

bool ReadFramePolicyRecord(const ipc::bindings::PayloadReader& reader, uint64_t at,
                           std::unique_ptr<FramePolicyRecord>* out) {
  *out = std::make_unique<FramePolicyRecord>();
  return ReadFramePolicyRecord(reader, at, out->get());
}

void SerializeFramePolicyRecord(FramePolicyRecord& record, ipc::bindings::PayloadFragment* fragment) {
  SerializeFramePolicyRecordStruct(record, fragment);
}

bool ReadFramePolicyRecord(const ipc::bindings::PayloadReader& reader, uint64_t at, FramePolicyRecord* out) {
  if (!reader.Struct(at, 32)) return false;
  out->sandbox_flags = reader.Get<uint32_t>(at + 8);
  ipc::bindings::FramePolicyWire in;
  if (!ipc::bindings::ReadFramePolicyWire(reader, at, &in)) return false;
  // The two pointers are looked at directly because null, not emptiness, decides whether the list
  // is cleared or the table left alone.
  uint64_t declarations = 0, map = 0;
  if (!reader.Target(at + 16, &declarations) || !reader.Target(at + 24, &map)) return false;
  if (declarations == 0) {
    out->declarations.clear();
  } else if (!ReadPolicyDeclarationArray(in.declarations, &out->declarations)) {
    return false;
  }
  return map == 0 || ReadRequiredValueMap(in.required_values, &out->required_values);
}

ipc::bindings::FramePolicyWire FramePolicyRecordToWire(const FramePolicyRecord& record) {
  ipc::bindings::FramePolicyWire out;
  out.sandbox_flags = record.sandbox_flags;
  for (const PolicyDeclaration& declaration : record.declarations)
    out.declarations.push_back(PolicyDeclarationToWire(declaration));
  for (const auto& [key, value] : record.required_values) out.required_values.emplace_back(key, PolicyValueToWire(value));
  return out;
}

void SerializeFramePolicyRecordStruct(const FramePolicyRecord& record, ipc::bindings::PayloadFragment* fragment) {
  ipc::bindings::FramePolicyWire out = FramePolicyRecordToWire(record);
  ipc::bindings::SerializeFramePolicyWire(out, fragment);
}

}  // namespace render_common
