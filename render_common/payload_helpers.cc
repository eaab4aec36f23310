#include "render_common/payload_helpers.h"

#include <cctype>

#include "base/command_line.h"
#include "base/logging.h"
#include "ipc/bindings/runtime/records_support.h"

namespace render_common {

namespace wire = ipc::bindings;

bool FeatureGateWithoutSwitch() {
  if (!base::FeatureList::IsEnabled(kPayloadGateFirst) && !base::FeatureList::IsEnabled(kPayloadGateSecond))
    return false;
  return !base::CommandLine::InitializedForCurrentProcess() ||
         !base::CommandLine::ForCurrentProcess()->HasSwitch(kPayloadGateOffSwitch);
}

bool HasPrefixedNonEmptyRemainder(const LocationRecord& location) {
  if (!location.valid) return false;
  const std::string_view prefix = kLocationPrefix;
  const std::string& text = location.text;
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  for (size_t i = prefix.size(); i < text.size(); ++i)
    if (!std::isspace(static_cast<unsigned char>(text[i]))) return true;
  return false;
}

int32_t TwoValueEnumToWire(int32_t value) {
  if (value == 0 || value == 1) return value;
  base::ReportNotReached();
  return 0;
}

bool TwoValueEnumFromWire(int32_t wire_value, int32_t* out) {
  if (wire_value != 0 && wire_value != 1) {
    base::ReportNotReached();
    return false;
  }
  *out = wire_value;
  return true;
}

bool ReadOptionalPartUnion(const wire::PayloadReader& r, uint64_t at, std::optional<OptionalPart>* part) {
  if (!r.Has(at, 16)) return false;
  switch (r.Get<uint32_t>(at + 4)) {
    case 0: {
      uint64_t s = 0;
      if (!r.Target(at + 8, &s) || s == 0 || !r.Struct(s, 24)) return false;
      OptionalPart read;
      read.value = r.Get<int32_t>(s + 8);
      if (!r.String(s + 16, &read.text)) return false;
      *part = std::move(read);
      return true;
    }
    case 1:
      if (r.Get<uint32_t>(at + 8) == 0) return true;
      break;
  }
  base::ReportNotReached();
  return false;
}

bool ReadListSizeRecord(const wire::PayloadReader& r, uint64_t at, ListSizeRecord* record) {
  if (!r.Struct(at, 40)) return false;
  record->scale = r.Get<float>(at + 32);
  uint64_t array = 0;
  if (!r.Target(at + 8, &array)) return false;
  if (array == 0) {
    record->sizes.clear();
  } else {
    uint32_t n = 0;
    if (!r.Array(array, 8, &n)) return false;
    record->sizes.assign(n, SizeI{});
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t s = 0;
      if (!r.Target(array + 8 + uint64_t{i} * 8, &s) || s == 0 || !r.Struct(s, 16)) return false;
      record->sizes[i] = {r.Get<int32_t>(s + 8), r.Get<int32_t>(s + 12)};
    }
  }
  std::optional<wire::Token> token;
  if (!wire::ReadOptionalToken(r, at + 16, &token)) return false;
  if (token) {
    record->token_high = token->high;
    record->token_low = token->low;
  }
  uint64_t size = 0;
  if (!r.Target(at + 24, &size)) return false;
  if (size != 0) {
    if (!r.Struct(size, 16)) return false;
    const int32_t width = r.Get<int32_t>(size + 8), height = r.Get<int32_t>(size + 12);
    if (width < 0 || height < 0) return false;
    record->size = {width, height};
  }
  return true;
}

}  // namespace render_common
