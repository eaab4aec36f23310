// Reading rules of the network-service records beyond what their fields say, and the named
// array helpers of their engine records.
#include "base/logging.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/service_block.h"

namespace ipc::bindings {

// The time-and-duration pair of a content rule is set together: both zero or both set, and the
// duration never negative.
bool CheckContentRuleMetadata(const ContentRuleMetadata& record) {
  if (record.pair_duration < 0) return false;
  return (record.pair_time == 0) == (record.pair_duration == 0);
}

namespace {

// The loop of the helpers whose element readers take the pointer slot itself: resize to the
// count (a new vector of defaults when it differs), then `read(r, slot, element)` for each slot.
template <typename T, typename Reader>
bool ReadPointerSlots(const PayloadReader& r, uint64_t field, std::vector<T>* out, Reader read) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  if (!r.Array(array, 8, &n)) return false;
  if (out->size() != n) std::vector<T>(n).swap(*out);
  for (uint32_t i = 0; i < n; ++i) {
    if (!read(r, array + 8 + uint64_t{i} * 8, &(*out)[i])) return false;
  }
  return true;
}

}  // namespace

bool ReadEngineRecord48Array(const PayloadReader& r, uint64_t field, std::vector<HeaderPair>* out) {
  return ReadRecordPointerArray<NullElement::kReset>(
      r, field, out, [](const PayloadReader& reader, uint64_t at, HeaderPair* pair) {
        return reader.Struct(at, 24) && reader.String(at + 8, &pair->name) && reader.String(at + 16, &pair->value);
      });
}

bool ReadPathArray(const PayloadReader& r, uint64_t field, std::vector<std::u16string>* out) {
  // A null element reads as an empty path, which String16 gives for a null pointer.
  return ReadPointerSlots(r, field, out, [](const PayloadReader& reader, uint64_t slot, std::u16string* path) {
    return reader.String16(slot, path);
  });
}

bool ReadValue17Array(const PayloadReader& r, uint64_t field, std::vector<std::optional<Token>>* out) {
  return ReadPointerSlots(r, field, out,
                          [](const PayloadReader& reader, uint64_t slot, std::optional<Token>* value) {
                            uint64_t at = 0;
                            if (!reader.Target(slot, &at)) return false;
                            if (at == 0) return true;
                            Token token;
                            if (!ReadRequiredToken(reader, slot, &token)) return false;
                            *value = token;
                            return true;
                          });
}

bool ReadEngineRecord32Array(const PayloadReader& r, uint64_t field, std::vector<RegistrationRecord>* out) {
  return ReadRecordPointerArray<NullElement::kKeep>(r, field, out, ReadRegistrationRecord);
}

bool ReadTaggedEngineRecord32Array(const PayloadReader& r, uint64_t field,
                                   std::vector<TaggedRegistrationRecord>* out) {
  return ReadRecordPointerArray<NullElement::kKeep>(
      r, field, out, [](const PayloadReader& reader, uint64_t at, TaggedRegistrationRecord* element) {
        element->tag = 1;
        return ReadRegistrationRecord(reader, at, &element->record);
      });
}

bool ReadRecord24Array(const PayloadReader& r, uint64_t field, std::vector<std::vector<std::optional<Token>>>* out) {
  return ReadRecordPointerArray<NullElement::kReset>(
      r, field, out, [](const PayloadReader& reader, uint64_t at, std::vector<std::optional<Token>>* element) {
        return reader.Struct(at, 16) && ReadValue17Array(reader, at + 8, element);
      });
}

bool ReadRecord392Array(const PayloadReader& r, uint64_t field, std::vector<ContentRule>* out) {
  return ReadRecordPointerArray<NullElement::kKeep>(r, field, out, ReadContentRule);
}

bool ReadRecord96ArrayB(const PayloadReader& r, uint64_t field, std::vector<EngineRecordBox>* out) {
  return ReadRecordPointerArray<NullElement::kKeep>(r, field, out, ReadEngineRecordBox);
}

bool ReadOwnedRecordArrayB(const PayloadReader& r, uint64_t field,
                           std::vector<std::unique_ptr<EngineRecordBox>>* out) {
  return ReadOwnedElementArray(r, field, out, ReadEngineRecordBox);
}

void SerializeRecord96Array(std::vector<EngineRecordBox>& records, PayloadFragment* fragment) {
  CHECK_LE(records.size(), size_t{0x1FFFFFFE}) << "an array of " << records.size() << " records for a message";
  SerializeRecordPointerArray(records, fragment, [](EngineRecordBox& box, PayloadFragment* f) {
    SerializeEngineRecordBox(box, f);
  });
}

}  // namespace ipc::bindings
