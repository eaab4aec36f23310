// What the partition-key, variant-header and action-sequence harnesses check of one input, shared
// with the corpus tests of render_common_keys_input_tests. Each answers false when a property that
// must hold for every input does not.
#ifndef BRONTILE_FUZZ_RENDER_COMMON_KEYS_INPUT_CHECKS_H_
#define BRONTILE_FUZZ_RENDER_COMMON_KEYS_INPUT_CHECKS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/render_common/json_tree_value.h"
#include "render_common/input/action_sequence_parser.h"
#include "render_common/network/variant_negotiation.h"
#include "render_common/storage/storage_partition_key.h"

namespace fuzz {

// A key text: what parses is valid and writes back to the same text; the local-storage reader and
// the partitioned-text test take anything.
inline bool CheckPartitionKeyText(std::string_view text) {
  if (std::optional<render_common::StoragePartitionKey> key = render_common::DeserializeStoragePartitionKey(text)) {
    if (!render_common::IsValidStoragePartitionKey(*key)) return false;
    if (render_common::SerializeStoragePartitionKey(*key) != text) return false;
    render_common::StoragePartitionKey read;
    if (!render_common::ReadStoragePartitionKey(render_common::StoragePartitionKeyToWire(*key), &read) ||
        !render_common::StoragePartitionKeysEqual(read, *key))
      return false;
  }
  if (std::optional<render_common::StoragePartitionKey> key = render_common::DeserializeKeyForLocalStorage(text)) {
    if (!render_common::IsValidStoragePartitionKey(*key)) return false;
  }
  (void)render_common::IsPartitionedKeyText(text);
  return true;
}

// Lines: the variants value, the request's Accept-Encoding, Accept-Language and Accept values
// (an empty line: the header is absent), then variant-key values. The best key must fit.
inline bool CheckVariantHeaders(std::string_view input) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= input.size()) {
    const size_t end = input.find('\n', start);
    lines.emplace_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  lines.resize(std::max<size_t>(lines.size(), 4));
  std::vector<std::pair<std::string, std::string>> request;
  const char* kNames[] = {render_common::kAcceptEncodingHeader, render_common::kAcceptLanguageHeader,
                          render_common::kAcceptHeader};
  for (size_t i = 0; i < 3; ++i)
    if (!lines[i + 1].empty()) request.emplace_back(kNames[i], lines[i + 1]);
  const std::vector<std::string> keys(lines.begin() + 4, lines.end());
  const size_t best = render_common::PickBestVariantKey(request, lines[0], keys);
  if (best > keys.size()) return false;
  if (best < keys.size()) {
    const render_common::ResponseHeaderMap response = {{render_common::kVariantsHeader, lines[0]},
                                                       {render_common::kVariantKeyHeader, keys[best]}};
    if (!render_common::RequestMatchesVariantKey(request, response)) return false;
  }
  for (const std::string& key : keys) {
    const render_common::ResponseHeaderMap response = {{render_common::kVariantsHeader, lines[0]},
                                                       {render_common::kVariantKeyHeader, key}};
    // A fitting key means some key fits, so a best one exists.
    if (render_common::RequestMatchesVariantKey(request, response) && best == keys.size()) return false;
  }
  return true;
}

// The first byte picks the format (odd: the source format), the rest is the JSON of the sources.
// A parse that succeeds has a gesture; its ticks are never empty and at most as many as the
// longest pause allows.
inline bool CheckActionSequence(std::string_view input) {
  if (input.empty()) return true;
  const bool source_format = (static_cast<unsigned char>(input[0]) & 1) != 0;
  std::optional<base::VariantValue> value = ParseJsonTreeValue(input.substr(1));
  if (!value) return true;
  size_t actions = 0;
  if (value->is_list())
    for (const base::VariantValue& source : value->GetList())
      if (const base::VariantValue* list = source.is_dict() ? source.Find("actions") : nullptr)
        if (list->is_list()) actions += list->GetList().size();
  render_common::ActionSequenceParser parser(std::move(*value), source_format, "input");
  if (!parser.Parse()) return !parser.error().empty();
  std::unique_ptr<render_common::SyntheticGestureBase> gesture = parser.TakeGesture();
  if (!gesture) return false;
  if (gesture->kind() != render_common::SyntheticGestureBase::Kind::kPointerActionList) return true;
  const auto& list = static_cast<const render_common::PointerActionListParams&>(*gesture);
  constexpr size_t kTicksPerLongestPause = render_common::ActionSequenceParser::kMaxPauseMilliseconds /
                                           render_common::ActionSequenceParser::kTickMilliseconds;
  if (list.ticks.size() > actions * kTicksPerLongestPause) return false;
  for (const auto& tick : list.ticks)
    if (tick.empty()) return false;
  return true;
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_RENDER_COMMON_KEYS_INPUT_CHECKS_H_
