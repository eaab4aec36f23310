// Small helpers the generated bindings of other interfaces lean on: a feature gate, a prefix test
// of a location, a two-value enumeration between its wire and native forms, the reader of an
// optional part's union and the reader of a list-and-size record.
#ifndef BRONTILE_RENDER_COMMON_PAYLOAD_HELPERS_H_
#define BRONTILE_RENDER_COMMON_PAYLOAD_HELPERS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
void SerializeOptionalPartUnion(const std::optional<OptionalPart>& part, ipc::bindings::Message* m, uint32_t at);

// A part inside two optionals: the outer says the union was there, the inner what it held. A
// present union engages the outer (its inner disengaged when it was not engaged) and reads the
// inner; an absent one disengages both.
using TwoLevelOptionalPart = std::optional<std::optional<OptionalPart>>;
bool ReadOptionalPartField(const ipc::bindings::PayloadReader& r, uint64_t at, TwoLevelOptionalPart* part);

// A list of parts that may be absent, or present without a list (the union's empty alternative).
using OptionalPartList = std::optional<std::optional<std::vector<OptionalPart>>>;
// Set from a list union whose tag is not 0.
inline const OptionalPartList kDefaultPartList = std::optional<std::vector<OptionalPart>>();

// A record of optional parts, read from its 136-byte struct: seven inline unions at 8 (first),
// 24 (second), 40 (third), 56 (fourth), 72 (two-level), 88 (the list: tag 0 an array of pointers
// to part structs, tag 1 the empty alternative) and 104 (last); flags at 120 (bit 0 the flag), a
// two-value enumeration at 124 and a pointer to a part struct at 128. An absent union or a null
// pointer disengages its part.
struct LargeOptionalPartRecord {
  std::optional<OptionalPart> first;
  int32_t kind = 0;
  std::optional<OptionalPart> second;
  std::optional<OptionalPart> third;
  std::optional<OptionalPart> fourth;
  TwoLevelOptionalPart two_level;
  OptionalPartList list;
  std::optional<OptionalPart> last;
  std::optional<OptionalPart> pointed;
  bool flag = false;
  bool operator==(const LargeOptionalPartRecord&) const = default;
};
// In order: the first union, the enumeration, the unions at 40, 24, 56 and 72, the list, the last
// union and the pointer, the flag; false at the first failure.
bool ReadLargeOptionalPartRecord(const ipc::bindings::PayloadReader& r, uint64_t at, LargeOptionalPartRecord* record);
void SerializeLargeOptionalPartRecord(const LargeOptionalPartRecord& record, ipc::bindings::PayloadFragment* fragment);

// The record's list as its message union: nothing when the list is absent, the empty alternative
// when it is present without a list, else the elements in order.
struct PartListMessage {
  bool empty_alternative = false;
  std::vector<OptionalPart> elements;
  bool operator==(const PartListMessage&) const = default;
};
std::unique_ptr<PartListMessage> OptionalListToMessage(const LargeOptionalPartRecord& record);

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

// A holder of numbered text entries. An entry: a leading byte, two numbers, a text and a kind,
// then parts the appending caller leaves in their default state.
struct NumberedTextEntry {
  static constexpr int32_t kKindNumberedText = 1;
  uint8_t lead = 0;
  int32_t first_number = 0;
  int32_t second_number = 0;
  std::string text;
  int32_t kind = 0;
  std::optional<OptionalPart> detail;
  std::vector<std::string> notes;
  bool operator==(const NumberedTextEntry&) const = default;
};
struct NumberedTextHolder {
  bool has_entries = false;
  std::vector<NumberedTextEntry> entries;
};
// Marks the holder as having entries and appends {0, first, second, a copy of `text`, kind 1}.
void AppendNumberedTextEntry(NumberedTextHolder* holder, int32_t first_number, int32_t second_number,
                             std::string_view text);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_PAYLOAD_HELPERS_H_
