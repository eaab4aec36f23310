/*
 * Moves response-head values between C++ objects and message bytes. Writers allocate blocks in the
 * message, serialize nested values and join them with LinkPointer; they keep positions as offsets
 * and ask the message for data() at each write. Readers resolve a pointer field through
 * PayloadReader, deal with null, check the block's size and only then read, returning false to
 * stop the enclosing read. Arrays of pointers are read by the shared ReadPointerArrayElements loop
 * with a small element reader, which alone decides what a null element means. The redirect record
 * is pickled instead, and variant values are rendered as text for trace arguments.
 */
#include "ipc/bindings/runtime/response_head.h"

#include <cstdio>
#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/validation/initializers.h"
#include "tracing/core/trace_arg_writer.h"

namespace ipc::bindings {

namespace {

// An array of pointers, element i written by `write(items[i], fragment)`.
template <typename T, typename Write>
uint32_t SerializeConstPointerArray(const std::vector<T>& items, Message* m, Write write) {
  // The 8-byte array header comes first and the pointer slots follow, so the result is the offset
  // of the header, not of the first slot.
  const uint32_t array = AllocateElementArray(m, items.size(), 8);
  for (size_t i = 0; i < items.size(); ++i) {
    // A fresh fragment per element keeps the offset of one element from being linked again for the
    // next.
    PayloadFragment element{m};
    write(items[i], &element);
    // Slot i sits past the header: for i = 2 that is array + 8 + 16 = array + 24.
    LinkPointer(m, static_cast<uint32_t>(array + 8 + i * 8), element);
  }
  return array;
}

}  // namespace

namespace {



}  // namespace

// --- native enumerations -------------------------------------------------------------------------

void WriteNativeEnumField(int32_t value, Message* m, uint32_t at) {
  base::Pickle pickle;
  WritePickle(value, &pickle);
  // The field is exactly four bytes wide, so a longer payload would overwrite whatever follows it;
  // the check has to come before the copy.
  CHECK_LE(pickle.payload_size(), size_t{4}) << "a native enumeration pickles into "
                                             << pickle.payload_size() << " bytes";
  // Zeroing first gives the tail a fixed value when the payload is shorter than the field.
  std::memset(m->data() + at, 0, 4);
  std::memcpy(m->data() + at, pickle.payload(), pickle.payload_size());
}

bool ReadNativeEnumField(const PayloadReader& r, uint64_t at, int32_t* out) {
  // The span below is built from a raw pointer into the message, so the range must be known to be
  // inside it first.
  if (!r.Has(at, 4)) return false;
  const std::span<const uint8_t> payload(r.message()->data() + at, 4);
  base::PickleIterator it(payload, 0);
  // A field that lies within bounds can still fail here if the pickle reader does not accept the
  // bytes.
  return ReadPickle(&it, out);
}

// --- StringListOrFlagUnion -----------------------------------------------------------------------

std::unique_ptr<StringListOrFlagUnion> InitZeroWordAndVector() {
  return std::make_unique<StringListOrFlagUnion>();
}

// The flag is zeroed along with the tag because the defaulted == compares inactive members too:
// two unions holding the same list must be equal whatever they held before.
void AssignStringListOrFlagUnionList(StringListOrFlagUnion* u, std::vector<std::string> strings) {
  u->tag = 0;
  u->value = 0;
  u->strings = std::move(strings);
}

void SetStringListOrFlagUnionFlag(StringListOrFlagUnion* u, uint8_t value) {
  u->tag = 1;
  // The inactive list is emptied for the same reason: a leftover list would make two equal flags
  // compare unequal.
  u->strings = {};
  u->value = value;
}

std::unique_ptr<StringListOrFlagUnion> NewStringListOrFlagUnion(std::vector<std::string>* strings) {
  // The new union already has tag 0, which is why only the list needs filling in.
  auto u = InitZeroWordAndVector();
  // A moved-from vector has an unspecified content, so the assignment that follows is what
  // guarantees the caller an empty one.
  u->strings = std::move(*strings);
  *strings = {};
  return u;
}

// The union lies inline in its parent, so `at` must name space the caller has already allocated;
// only the string list gets a block of its own.
void SerializeStringListOrFlagUnion(const StringListOrFlagUnion& u, Message* m, uint32_t at) {
  SetUnionHeader(m, at, u.tag);
  if (u.tag == 0) {
    PayloadFragment list{m};
    SerializeStringArray(u.strings, &list);
    LinkPointer(m, at + 8, list);
  } else if (u.tag == 1) {
    m->data()[at + 8] = u.value;
  }
}

bool ReadStringListOrFlagUnion(const PayloadReader& r, uint64_t at,
                               std::unique_ptr<StringListOrFlagUnion>* out) {
  uint32_t size = 0;
  uint32_t tag = 0;
  if (!UnionHeader(r, at, &size, &tag)) return false;
  // A null union is settled before the tag is looked at, so the tag has no say in that case.
  if (size == 0) {
    out->reset();
    return true;
  }
  if (tag == 1) {
    auto fresh = InitZeroWordAndVector();
    // The byte is kept as it arrives: a 2 stays 2 and is not reduced to 1.
    SetStringListOrFlagUnionFlag(fresh.get(), r.Get<uint8_t>(at + 8));
    *out = std::move(fresh);
    return true;
  }
  if (tag != 0) return false;
  // The list is read into a local first, so a failure partway through leaves the caller's union as
  // it was.
  std::vector<std::string> strings;
  if (!DeserializeStringArrayOrClear(r, at + 8, &strings)) return false;
  *out = NewStringListOrFlagUnion(&strings);
  return true;
}

// --- RecordOrNumberUnion -------------------------------------------------------------------------

std::unique_ptr<RecordOrNumberUnion> InitZeroWordAndBox() { return std::make_unique<RecordOrNumberUnion>(); }

// Dropping the record keeps == meaningful, since it compares the record even under tag 1.
void SetRecordOrNumberUnionNumber(RecordOrNumberUnion* u, int32_t number) {
  u->tag = 1;
  u->record.reset();
  u->number = number;
}

void SerializeRecordOrNumberUnion(const RecordOrNumberUnion& u, Message* m, uint32_t at) {
  SetUnionHeader(m, at, u.tag);
  if (u.tag == 0) {
    // An empty cell writes no pointer, and the reader turns a null data word back into an empty
    // cell.
    if (u.record) SerializeUnionTextRecord(*u.record, m, at + 8);
  } else if (u.tag == 1) {
    std::memcpy(m->data() + at + 8, &u.number, 4);
  }
}

bool ReadRecordOrNumberUnion(const PayloadReader& r, uint64_t at,
                             std::unique_ptr<RecordOrNumberUnion>* out) {
  uint32_t size = 0;
  uint32_t tag = 0;
  if (!UnionHeader(r, at, &size, &tag)) return false;
  if (size == 0) {
    out->reset();
    return true;
  }
  // Everything is read into a new union that is handed over at the end; each early return destroys
  // it and leaves `*out` alone.
  auto fresh = InitZeroWordAndBox();
  if (tag == 1) {
    SetRecordOrNumberUnionNumber(fresh.get(), r.Get<int32_t>(at + 8));
  } else if (tag == 0) {
    uint64_t record = 0;
    // The target is resolved here only to tell null from a present record; ReadUnionTextRecord is
    // given the field's position, not the resolved one.
    if (!r.Target(at + 8, &record)) return false;
    // The short circuit matters: emplace() runs only for a non-null pointer, so a null record
    // stays an empty optional instead of becoming a present record with default contents.
    if (record != 0 && !ReadUnionTextRecord(r, at + 8, &fresh->record.emplace())) return false;
  } else {
    return false;
  }
  *out = std::move(fresh);
  return true;
}

// --- hand-written members ------------------------------------------------------------------------

void SerializeOptionalInt64Box(const OptionalInt64Box& value, PayloadFragment* fragment) {
  // An absent value leaves the fragment as it came, with no block allocated.
  if (!value) return;
  Message* m = fragment->message;
  // Eight bytes of struct header plus the eight-byte value.
  const uint32_t at = AllocateBlock(m, 16);
  std::memcpy(m->data() + at + 8, &*value, 8);
  fragment->offset = at;
}

bool ReadOptionalInt64Box(const PayloadReader& r, uint64_t field, OptionalInt64Box* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  // The box must be known to hold 16 bytes before the value at +8 is fetched.
  if (!r.Struct(at, 16)) return false;
  *out = r.Get<int64_t>(at + 8);
  return true;
}

void SerializeStringPair(const StringPair& pair, PayloadFragment* fragment) {
  Message* m = fragment->message;
  // The header takes 8 bytes and each of the two string pointers another 8. The block is held by
  // offset while the strings are serialized into the same message.
  const uint32_t at = AllocateBlock(m, 24);
  PayloadFragment first{m};
  SerializeStringAsByteArray(pair.first, &first);
  LinkPointer(m, at + 8, first);
  PayloadFragment second{m};
  SerializeStringAsByteArray(pair.second, &second);
  LinkPointer(m, at + 16, second);
  fragment->offset = at;
}

// Reads straight into `*out`: if the second string fails, the first has already been replaced, so
// the caller must discard the pair on failure.
bool ReadStringPair(const PayloadReader& r, uint64_t at, StringPair* out) {
  return r.Struct(at, 24) && ReadRequiredString(r, at + 8, &out->first) &&
         ReadRequiredString(r, at + 16, &out->second);
}

void SerializeStringPairs(const StringPairs& pairs, PayloadFragment* fragment) {
  fragment->offset = SerializeConstPointerArray(pairs, fragment->message, SerializeStringPair);
}

bool ReadStringPairArray(const PayloadReader& r, uint64_t field, StringPairs* out) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  // Null has to be handled here because ReadPointerArrayElements treats it as a failure. That loop
  // resolves the pointer again, so it is passed `field` and not `array`.
  if (array == 0) {
    out->clear();
    return true;
  }
  return ReadPointerArrayElements(r, field, out, [](const PayloadReader& reader, uint64_t at, StringPair* pair) {
    // When the vector already has the wire count its old elements are reused, so a null element
    // must be cleared explicitly or it would keep an earlier pair.
    if (at == 0) {
      *pair = {};
      return true;
    }
    return ReadStringPair(reader, at, pair);
  });
}

bool ReadStringPairs(const PayloadReader& r, uint64_t field, StringPairs* out) {
  return ReadStringPairArray(r, field, out);
}

void SerializeOptionalStringPairMap(const OptionalStringPairMap& map, PayloadFragment* fragment) {
  // Only an absent map is skipped. A present but empty one still writes the struct and two
  // zero-length arrays, so the reader can tell the two apart.
  if (!map) return;
  Message* m = fragment->message;
  const uint32_t at = m->Allocate(24);
  InitStructHeader<24>(m->data() + at);
  const size_t n = map->size();
  // The largest count whose array size still fits in 32 bits: 0x1FFFFFFE * 8 + 8 = 0xFFFFFFF8,
  // while one more entry would give 0x100000000.
  CHECK_LE(n, size_t{0x1FFFFFFE}) << "a map of " << n << " strings for a message";
  // All keys, then all values, in the vector's order.
  const uint32_t keys = SerializeConstPointerArray(
      *map, m, [](const StringPair& pair, PayloadFragment* f) { SerializeStringAsByteArray(pair.first, f); });
  LinkPointer(m, at + 8, PayloadFragment{m, keys});
  // Values must be written in the same order as the keys, since only the index ties them together.
  const uint32_t values = SerializeConstPointerArray(
      *map, m, [](const StringPair& pair, PayloadFragment* f) { SerializeStringAsByteArray(pair.second, f); });
  LinkPointer(m, at + 16, PayloadFragment{m, values});
  fragment->offset = at;
}

bool ReadOptionalStringPairMap(const PayloadReader& r, uint64_t field, OptionalStringPairMap* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  if (!r.Struct(at, 24)) return false;
  // Both arrays go into locals, so a failed read or a count mismatch leaves the caller's map
  // unchanged.
  std::vector<std::string> keys, values;
  if (!DeserializeStringArray(r, at + 8, &keys) || !DeserializeStringArray(r, at + 16, &values) ||
      keys.size() != values.size()) {
    return false;
  }
  StringPairs pairs(keys.size());
  // Entry i joins key i and value i: keys {a, b} with values {x, y} give (a, x), (b, y). Nothing
  // is sorted or merged, so repeated keys remain separate entries.
  for (size_t i = 0; i < keys.size(); ++i) pairs[i] = {std::move(keys[i]), std::move(values[i])};
  *out = std::move(pairs);
  return true;
}

// Both pointers must belong to one array; equal pointers give an empty vector.
StringPairs CopyStringPairRange(const StringPair* first, const StringPair* last) {
  return StringPairs(first, last);
}

void SerializeOptionalTimeList(const OptionalTimeList& times, PayloadFragment* fragment) {
  if (!times) return;
  fragment->offset = SerializeConstPointerArray(*times, fragment->message, SerializeTimeStruct);
}

bool ReadOptionalTimeList(const PayloadReader& r, uint64_t field, OptionalTimeList* out) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->reset();
    return true;
  }
  // An optional that is already engaged keeps its vector, which the element loop reuses when the
  // sizes match. If the read then fails, the optional stays engaged, possibly with only some
  // elements updated.
  if (!out->has_value()) out->emplace();
  return ReadEightByteArrayB(r, field, &**out);
}

// --- arrays of plain values ----------------------------------------------------------------------

void SerializeInt32Array(const std::vector<int32_t>& values, PayloadFragment* fragment) {
  // Keeps the array size within 32 bits: 0x3FFFFFFD * 4 + 8 = 0xFFFFFFFC, and one more value would
  // reach 0x100000000.
  CHECK_LE(values.size(), size_t{0x3FFFFFFD}) << "an array of " << values.size() << " values";
  Message* m = fragment->message;
  const uint32_t array = AllocateElementArray(m, values.size(), 4);
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(m->data() + array + 8, values.data(), values.size() * 4);
  fragment->offset = array;
}

bool ReadOptionalInt32ArrayField(const PayloadReader& r, uint64_t field,
                                 std::optional<std::vector<int32_t>>* out) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->reset();
    return true;
  }
  if (!out->has_value()) out->emplace();
  // This reader takes the resolved array position, unlike the string and byte array readers below,
  // which take the field and resolve it themselves.
  return ReadInt32ArrayIntoNewVector(r, array, &**out);
}

bool ReadOptionalStringArray(const PayloadReader& r, uint64_t field,
                             std::optional<std::vector<std::string>>* out) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->reset();
    return true;
  }
  // Engaging before the read means a failed read can leave the optional present, so callers must
  // go by the return value.
  if (!out->has_value()) out->emplace();
  return DeserializeStringArray(r, field, &**out);
}

bool ReadOptionalByteArray(const PayloadReader& r, uint64_t field,
                           std::optional<std::vector<uint8_t>>* out) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->reset();
    return true;
  }
  if (!out->has_value()) out->emplace();
  return DeserializeByteArray(r, field, &**out);
}

// --- shared element readers ----------------------------------------------------------------------

namespace {

// A struct of at least 16 bytes whose first member is a required string; both the origin and the
// string record arrays read their elements this way.
bool ReadTextAt(const PayloadReader& r, uint64_t at, std::string* out) {
  return r.Struct(at, 16) && ReadRequiredString(r, at + 8, out);
}

}  // namespace

bool ReadOriginArray(const PayloadReader& r, uint64_t field, std::vector<std::string>* out) {
  return ReadPointerArrayElements(r, field, out, [](const PayloadReader& reader, uint64_t at, std::string* origin) {
    // A null element succeeds without being touched: it is empty in a newly sized vector, but
    // keeps its earlier text when the vector already had the right size.
    return at == 0 || ReadTextAt(reader, at, origin);
  });
}

bool ReadOwnedPointerArray8(const PayloadReader& r, uint64_t field,
                            std::vector<std::unique_ptr<int64_t>>* out) {
  return ReadPointerArrayElements(r, field, out,
                                  [](const PayloadReader& reader, uint64_t at, std::unique_ptr<int64_t>* value) {
                                    // Unlike the plain 64-bit reader below, this one can keep a
                                    // null element distinct from a stored 0.
                                    if (at == 0) {
                                      value->reset();
                                      return true;
                                    }
                                    if (!reader.Struct(at, 16)) return false;
                                    *value = std::make_unique<int64_t>(reader.Get<int64_t>(at + 8));
                                    return true;
                                  });
}

bool ReadEightByteArrayB(const PayloadReader& r, uint64_t field, std::vector<int64_t>* out) {
  // The same 16-byte box as the owned variant, read by value. ReadOptionalTimeList relies on this
  // loop for its elements.
  return ReadPointerArrayElements(r, field, out, [](const PayloadReader& reader, uint64_t at, int64_t* value) {
    if (at == 0) {
      *value = 0;
      return true;
    }
    if (!reader.Struct(at, 16)) return false;
    *value = reader.Get<int64_t>(at + 8);
    return true;
  });
}

bool ReadStringPairRecordArray(const PayloadReader& r, uint64_t field,
                               std::vector<StringPairRecord>* out) {
  return ReadPointerArrayElements(r, field, out,
                                  [](const PayloadReader& reader, uint64_t at, StringPairRecord* record) {
                                    *record = {};
                                    // The record was reset just before this test, so a null
                                    // element in a reused vector does not keep its earlier strings
                                    // or validity.
                                    if (at == 0) return true;
                                    // Marks the entry as present even if both strings turn out
                                    // empty, which is what separates it from a null element.
                                    record->validity = 1;
                                    return reader.Struct(at, 24) &&
                                           ReadRequiredString(reader, at + 8, &record->first) &&
                                           ReadRequiredString(reader, at + 16, &record->second);
                                  });
}

bool ReadStringRecord48Array(const PayloadReader& r, uint64_t field, std::vector<StringRecord>* out) {
  return ReadPointerArrayElements(r, field, out, [](const PayloadReader& reader, uint64_t at, StringRecord* record) {
    // Only the leading string is taken from the struct; a null element is left as it stands, as in
    // ReadOriginArray.
    return at == 0 || ReadTextAt(reader, at, &record->text);
  });
}

// --- the redirect record -------------------------------------------------------------------------

void WritePickle(const RedirectRecord& record, base::Pickle* pickle) {
  // The pickle holds no field names, so this order is the format. A field added, removed or moved
  // here needs the same change in ReadPickle below.
  pickle->WriteInt32(record.status_code);
  pickle->WriteString(record.new_method);
  pickle->WriteString(record.new_url);
  pickle->WriteString(record.new_site_for_cookies);
  pickle->WriteString(record.new_referrer);
  pickle->WriteBool(record.insecure_scheme_was_upgraded);
  pickle->WriteBool(record.is_signed_exchange_fallback_redirect);
}

bool ReadPickle(base::PickleIterator* it, RedirectRecord* out) {
  // Fields are read in the order they were written, stopping at the first failure; the local
  // record keeps a partial result from reaching `*out`.
  RedirectRecord record;
  if (!it->ReadInt32(&record.status_code) || !it->ReadString(&record.new_method) ||
      !it->ReadString(&record.new_url) || !it->ReadString(&record.new_site_for_cookies) ||
      !it->ReadString(&record.new_referrer) || !it->ReadBool(&record.insecure_scheme_was_upgraded) ||
      !it->ReadBool(&record.is_signed_exchange_fallback_redirect)) {
    return false;
  }
  *out = std::move(record);
  return true;
}

// --- trace arguments -----------------------------------------------------------------------------

void WriteStringTraceValue(tracing::TraceArgWriter* writer, const std::string& value) {
  // The string is passed on bare, whereas a string inside a variant value is quoted and escaped.
  tracing::WriteTraceArgString(writer, value);
}

namespace {

// Only quotes and backslashes gain a backslash; other characters, line breaks included, pass
// through unchanged. The five characters a"b\c come out as nine: "a\"b\\c".
void AppendQuoted(const std::string& text, std::string* out) {
  out->push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

// Appends to one shared string and calls itself for nested containers, so recursion goes as deep
// as the value is nested. A dictionary with a list inside comes out as {"a": 1, "b": [true,
// null]}.
void AppendValueText(const base::VariantValue& value, std::string* out) {
  using Type = base::VariantValue::Type;
  switch (value.type()) {
    case Type::kNone:
      *out += "null";
      return;
    case Type::kBoolean:
      *out += value.GetBool() ? "true" : "false";
      return;
    case Type::kInteger:
      *out += std::to_string(value.GetInt());
      return;
    case Type::kDouble: {
      char buffer[32];
      // Seventeen significant digits are enough to recover any double exactly, at the price of
      // text such as 0.10000000000000001 for 0.1. The longest results, like
      // -2.2250738585072014e-308, take 24 characters and fit the buffer with its terminator.
      std::snprintf(buffer, sizeof(buffer), "%.17g", value.GetDouble());
      *out += buffer;
      return;
    }
    case Type::kString:
      AppendQuoted(value.GetString(), out);
      return;
    // Just the length is shown, so the blob's bytes do not enter the trace.
    case Type::kBinary:
      *out += "<" + std::to_string(value.GetBlob().size()) + " bytes>";
      return;
    case Type::kDictionary: {
      out->push_back('{');
      // The separator goes before every entry but the first, so an empty dictionary gives {} and
      // no trailing comma appears.
      bool first = true;
      for (const auto& [key, entry] : value.GetDict()) {
        if (!first) *out += ", ";
        first = false;
        AppendQuoted(key, out);
        *out += ": ";
        AppendValueText(entry, out);
      }
      out->push_back('}');
      return;
    }
    case Type::kList: {
      out->push_back('[');
      bool first = true;
      for (const auto& entry : value.GetList()) {
        if (!first) *out += ", ";
        first = false;
        AppendValueText(entry, out);
      }
      out->push_back(']');
      return;
    }
  }
}

}  // namespace

std::string ValueTraceText(const base::VariantValue& value) {
  std::string text;
  AppendValueText(value, &text);
  return text;
}

void WriteValueTraceValue(tracing::TraceArgWriter* writer, const base::VariantValue& value) {
  // A variant that is itself a string arrives in the trace with its quotes, unlike one written by
  // WriteStringTraceValue.
  tracing::WriteTraceArgString(writer, ValueTraceText(value));
}

}  // namespace ipc::bindings
