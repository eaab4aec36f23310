// Small helpers the generated bindings of other interfaces lean on: a feature gate, a prefix test
// of a location, a two-value enumeration between its wire and native forms, the reader of an
// optional part's union and the reader of a list-and-size record.
#ifndef BRONTILE_RENDER_COMMON_PAYLOAD_HELPERS_H_
#define BRONTILE_RENDER_COMMON_PAYLOAD_HELPERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "ipc/bindings/runtime/values.h"
#include "render_common/view_geometry.h"

namespace render_common {

inline constexpr base::Feature kPayloadGateFirst{"PayloadGateFirst", base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kPayloadGateSecond{"PayloadGateSecond", base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr char kPayloadGateOffSwitch[] = "disable-payload-gate";
// Either switch enabled (the first asked first) and the process not started with the off switch.
bool FeatureGateWithoutSwitch();

struct LocationRecord {
  bool valid = false;
  std::string text;
};
inline constexpr char kLocationPrefix[] = "location:";  // 9 characters, any case
// A valid location that begins with the prefix and has something but blanks after it.
bool HasPrefixedNonEmptyRemainder(const LocationRecord& location);

// 0 and 1 map to themselves; another value is reported and gives 0, or false (`out` untouched).
int32_t TwoValueEnumToWire(int32_t value);
bool TwoValueEnumFromWire(int32_t wire, int32_t* out);

// An optional part: a number and a text. On the wire a union whose tag 0 points to the part's
// struct {24, 0; +8 i32; +16 text} and whose tag 1 with data word 0 leaves the part as it is.
struct OptionalPart {
  int32_t value = 0;
  std::string text;
  bool operator==(const OptionalPart&) const = default;
};
bool ReadOptionalPartUnion(const ipc::bindings::PayloadReader& r, uint64_t at, std::optional<OptionalPart>* part);

// A list of sizes, a token and a size with a scale, read from {40, 0; +8 array of pointers to size
// structs; +16 token struct; +24 size struct; +32 f32}: the scale first, then the list, the token
// and the size (which may not be negative); what was read before a failure stays.
struct ListSizeRecord {
  std::vector<SizeI> sizes;
  uint64_t token_high = 0;
  uint64_t token_low = 0;
  SizeI size;
  float scale = 0;
};
bool ReadListSizeRecord(const ipc::bindings::PayloadReader& r, uint64_t at, ListSizeRecord* record);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_PAYLOAD_HELPERS_H_
