#include "ipc/bindings/runtime/values.h"

#include <cstring>
#include <utility>

#include "base/logging.h"
#include "ipc/bindings/validation/initializers.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings {

namespace {

void Put32(Message* m, uint64_t at, uint32_t v) { std::memcpy(m->data() + at, &v, 4); }
void Put64(Message* m, uint64_t at, uint64_t v) { std::memcpy(m->data() + at, &v, 8); }

// An array header {8 + count * width, count} and room for the elements.
uint32_t AllocateArray(Message* m, uint64_t count, uint32_t width) {
  const uint64_t bytes = 8 + count * width;
  CHECK_LE(bytes, uint64_t{0xFFFFFFFF}) << "array too large for a message";
  const uint32_t at = m->Allocate(static_cast<uint32_t>(bytes));
  Put32(m, at, static_cast<uint32_t>(bytes));
  Put32(m, at + 4, static_cast<uint32_t>(count));
  return at;
}

uint32_t AllocateStruct(Message* m, uint32_t size) {
  const uint32_t at = m->Allocate(size);
  Put64(m, at, size);  // {size, version 0}, as the initialisers write it
  return at;
}

constexpr int kMaxValueDepth = 100;

}  // namespace

void SerializeStringAsByteArray(const std::string& text, PayloadFragment* fragment) {
  CHECK_LE(text.size(), size_t{0xFFFFFFF7}) << "string too long for a message";
  Message* m = fragment->message;
  const uint32_t at = AllocateArray(m, text.size(), 1);
  if (!text.empty()) std::memcpy(m->data() + at + 8, text.data(), text.size());
  fragment->offset = at;
}

void SerializeByteArray(const std::vector<uint8_t>& bytes, PayloadFragment* fragment) {
  CHECK_LE(bytes.size(), size_t{0xFFFFFFF7}) << "byte array too long for a message";
  Message* m = fragment->message;
  const uint32_t at = AllocateArray(m, bytes.size(), 1);
  if (!bytes.empty()) std::memcpy(m->data() + at + 8, bytes.data(), bytes.size());
  fragment->offset = at;
}

void SerializeStringArray(const std::vector<std::string>& strings, PayloadFragment* fragment) {
  CHECK_LE(strings.size(), size_t{0x1FFFFFFE}) << "string array too long for a message";
  Message* m = fragment->message;
  const uint32_t array = AllocateArray(m, strings.size(), 8);
  fragment->offset = array;
  for (size_t i = 0; i < strings.size(); ++i) {
    PayloadFragment element{m};
    SerializeStringAsByteArray(strings[i], &element);
    LinkPointer(m, static_cast<uint32_t>(array + 8 + i * 8), element);
  }
}

void SerializeString16(const std::u16string& text, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateStruct(m, 16);
  fragment->offset = at;
  CHECK_LE(text.size(), size_t{0x7FFFFFFB}) << "16-bit string too long for a message";
  const uint32_t array = AllocateArray(m, text.size(), 2);
  if (!text.empty()) std::memcpy(m->data() + array + 8, text.data(), text.size() * 2);
  LinkPointer(m, at + 8, PayloadFragment{m, array});
}

void SerializeValueUnion(const VariantValue& value, PayloadFragment* fragment, bool inlined) {
  Message* m = fragment->message;
  if (!inlined) fragment->offset = m->Allocate(16);
  const uint32_t at = static_cast<uint32_t>(fragment->offset);
  const uint32_t tag = static_cast<uint32_t>(value.type());
  Put32(m, at, 16);
  Put32(m, at + 4, tag);
  Put64(m, at + 8, 0);
  switch (value.type()) {
    case VariantValue::Type::kNone:
      break;
    case VariantValue::Type::kBoolean:
      m->data()[at + 8] = (m->data()[at + 8] & ~1u) | (value.GetBool() ? 1 : 0);
      break;
    case VariantValue::Type::kInteger:
      Put32(m, at + 8, static_cast<uint32_t>(value.GetInt()));
      break;
    case VariantValue::Type::kDouble: {
      const double d = value.GetDouble();
      std::memcpy(m->data() + at + 8, &d, 8);
      break;
    }
    case VariantValue::Type::kString: {
      PayloadFragment text{m};
      SerializeStringAsByteArray(value.GetString(), &text);
      LinkPointer(m, at + 8, text);
      break;
    }
    case VariantValue::Type::kBinary: {
      PayloadFragment bytes{m};
      SerializeByteArray(value.GetBlob(), &bytes);
      LinkPointer(m, at + 8, bytes);
      break;
    }
    case VariantValue::Type::kDictionary: {
      PayloadFragment dict{m};
      SerializeValueDictionaryStruct(value.GetDict(), &dict);
      LinkPointer(m, at + 8, dict);
      break;
    }
    case VariantValue::Type::kList: {
      const VariantValue::List& list = value.GetList();
      const uint32_t holder = AllocateStruct(m, 16);
      CHECK_LT(list.size(), size_t{0x10000000}) << "list too long for a message";
      const uint32_t array = AllocateArray(m, list.size(), 16);
      for (size_t i = 0; i < list.size(); ++i) {
        PayloadFragment element{m, static_cast<int64_t>(array + 8 + i * 16)};
        SerializeValueUnion(list[i], &element, true);
      }
      LinkPointer(m, holder + 8, PayloadFragment{m, array});
      LinkPointer(m, at + 8, PayloadFragment{m, holder});
      break;
    }
  }
}

void SerializeValueDictionary(const VariantValue::Dict& dict, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t map = m->Allocate(24);
  InitStructHeader24(m->data() + map);
  fragment->offset = map;
  CHECK_LT(dict.size(), size_t{0x1FFFFFFF}) << "dictionary too large for a message";
  // Keys then values, in the same order, so each array is allocated once at its final size.
  std::vector<const VariantValue::Dict::value_type*> entries;
  entries.reserve(dict.size());
  for (const auto& entry : dict) entries.push_back(&entry);
  const uint32_t keys = AllocateArray(m, dict.size(), 8);
  for (size_t i = 0; i < entries.size(); ++i) {
    PayloadFragment text{m};
    SerializeStringAsByteArray(entries[i]->first, &text);
    LinkPointer(m, static_cast<uint32_t>(keys + 8 + i * 8), text);
  }
  LinkPointer(m, map + 8, PayloadFragment{m, keys});
  CHECK_LT(dict.size(), size_t{0x10000000}) << "dictionary too large for a message";
  const uint32_t values = AllocateArray(m, dict.size(), 16);
  for (size_t i = 0; i < entries.size(); ++i) {
    PayloadFragment element{m, static_cast<int64_t>(values + 8 + i * 16)};
    SerializeValueUnion(entries[i]->second, &element, true);
  }
  LinkPointer(m, map + 16, PayloadFragment{m, values});
}

void SerializeValueDictionaryStruct(const VariantValue::Dict& dict, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateStruct(m, 16);
  fragment->offset = at;
  PayloadFragment map{m};
  SerializeValueDictionary(dict, &map);
  LinkPointer(m, at + 8, map);
}

int32_t StatusCodeToWire(int32_t native_code) {
  if (native_code <= 0 && native_code >= -16) return native_code;
  if (native_code == -17) return -1;
  base::ReportNotReached();
  return -1;
}

bool StatusCodeFromWire(int32_t wire_code, int32_t* native_code) {
  if (wire_code <= 0 && wire_code >= -16) {
    *native_code = wire_code;
    return true;
  }
  base::ReportNotReached();
  return false;
}

void SerializeHandleBoxWithFlag(HandleBox* box, PayloadFragment* fragment) {
  if (!box->valid()) return;
  Message* m = fragment->message;
  const uint32_t at = AllocateStruct(m, 16);
  fragment->offset = at;
  Put32(m, at + 8, m->AppendHandle(std::exchange(box->handle, 0)));
  m->data()[at + 12] = (m->data()[at + 12] & ~1u) | (box->flag ? 1 : 0);
}

// --- readers ------------------------------------------------------------------------------------

bool PayloadReader::Target(uint64_t field, uint64_t* target) const {
  if (field % 8 != 0 || !Has(field, 8)) return false;
  const uint64_t offset = Get<uint64_t>(field);
  if (offset == 0) {
    *target = 0;
    return true;
  }
  if (offset > message_->size() || field + offset > message_->size()) return false;
  *target = field + offset;
  return *target % 8 == 0;
}

bool PayloadReader::Struct(uint64_t at, uint32_t size) const {
  if (at % 8 != 0 || !Has(at, 8)) return false;
  const uint32_t claimed = Get<uint32_t>(at);
  return claimed >= size && Has(at, claimed);
}

bool PayloadReader::Array(uint64_t at, uint32_t width, uint32_t* count) const {
  if (at % 8 != 0 || !Has(at, 8)) return false;
  const uint32_t bytes = Get<uint32_t>(at);
  const uint32_t n = Get<uint32_t>(at + 4);
  if (bytes < 8 + uint64_t{n} * width || !Has(at, bytes)) return false;
  *count = n;
  return true;
}

bool PayloadReader::String(uint64_t field, std::string* out) const {
  uint64_t target = 0;
  if (!Target(field, &target)) return false;
  if (target == 0) {
    out->clear();
    return true;
  }
  uint32_t n = 0;
  if (!Array(target, 1, &n)) return false;
  out->assign(reinterpret_cast<const char*>(message_->data() + target + 8), n);
  return true;
}

bool PayloadReader::OptionalString(uint64_t field, std::optional<std::string>* out) const {
  uint64_t target = 0;
  if (!Target(field, &target)) return false;
  if (target == 0) {
    out->reset();
    return true;
  }
  out->emplace();
  return String(field, &**out);
}

bool PayloadReader::String16(uint64_t field, std::u16string* out) const {
  uint64_t holder = 0;
  if (!Target(field, &holder)) return false;
  out->clear();
  if (holder == 0) return true;
  uint64_t array = 0;
  uint32_t n = 0;
  if (!Struct(holder, 16) || !Target(holder + 8, &array)) return false;
  if (array == 0) return true;
  if (!Array(array, 2, &n)) return false;
  out->resize(n);
  if (n) std::memcpy(out->data(), message_->data() + array + 8, size_t{n} * 2);
  return true;
}

bool PayloadReader::Handle(uint64_t field, IpcHandle* out) const {
  if (!Has(field, 4)) return false;
  const uint32_t index = Get<uint32_t>(field);
  *out = 0;
  if (index == kInvalidHandleIndex) return true;
  *out = message_->TakeHandle(index);
  return *out != 0;
}

bool PayloadReader::Value(uint64_t at, VariantValue* out, int depth) const {
  if (depth > kMaxValueDepth || !Has(at, 16)) return false;
  const uint32_t tag = Get<uint32_t>(at + 4);
  switch (tag) {
    case kValueTagNone:
      *out = VariantValue();
      return true;
    case kValueTagBool:
      *out = VariantValue((Get<uint8_t>(at + 8) & 1) != 0);
      return true;
    case kValueTagInt:
      *out = VariantValue(static_cast<int>(Get<int32_t>(at + 8)));
      return true;
    case kValueTagDouble:
      *out = VariantValue(Get<double>(at + 8));
      return true;
    case kValueTagString: {
      std::string text;
      if (!String(at + 8, &text)) return false;
      *out = VariantValue(std::move(text));
      return true;
    }
    case kValueTagBinary: {
      std::vector<uint8_t> bytes;
      if (!DeserializeByteArray(*this, at + 8, &bytes)) return false;
      *out = VariantValue(std::move(bytes));
      return true;
    }
    case kValueTagDictionary: {
      uint64_t holder = 0, map = 0;
      if (!Target(at + 8, &holder) || holder == 0 || !Struct(holder, 16) ||
          !Target(holder + 8, &map) || map == 0) {
        return false;
      }
      VariantValue::Dict dict;
      if (!Dictionary(map, &dict, depth + 1)) return false;
      *out = VariantValue(std::move(dict));
      return true;
    }
    case kValueTagList: {
      uint64_t holder = 0, array = 0;
      uint32_t n = 0;
      if (!Target(at + 8, &holder) || holder == 0 || !Struct(holder, 16) ||
          !Target(holder + 8, &array) || array == 0 || !Array(array, 16, &n)) {
        return false;
      }
      VariantValue::List list(n);
      for (uint32_t i = 0; i < n; ++i) {
        if (!Value(array + 8 + uint64_t{i} * 16, &list[i], depth + 1)) return false;
      }
      *out = VariantValue(std::move(list));
      return true;
    }
  }
  return false;
}

bool PayloadReader::Dictionary(uint64_t map, VariantValue::Dict* out, int depth) const {
  uint64_t keys = 0, values = 0;
  uint32_t key_count = 0, value_count = 0;
  if (!Struct(map, 24) || !Target(map + 8, &keys) || !Target(map + 16, &values) || keys == 0 ||
      values == 0 || !Array(keys, 8, &key_count) || !Array(values, 16, &value_count) ||
      key_count != value_count) {
    return false;
  }
  // A peer may send the keys in any order and repeat them (the last one stays): the entries are
  // sorted once at the end, never inserted one by one into the middle.
  VariantValue::Dict::container_type entries(key_count);
  for (uint32_t i = 0; i < key_count; ++i) {
    if (!String(keys + 8 + uint64_t{i} * 8, &entries[i].first) ||
        !Value(values + 8 + uint64_t{i} * 16, &entries[i].second, depth)) {
      return false;
    }
  }
  *out = VariantValue::Dict(std::move(entries));
  return true;
}

namespace {

// The array loop the readers share: n from the wire, the vector rebuilt when its length differs.
template <typename T, typename Element>
bool ReadPointerArray(const PayloadReader& reader, uint64_t field, std::vector<T>* out,
                      Element element) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!reader.Target(field, &array) || array == 0 || !reader.Array(array, 8, &n)) return false;
  if (out->size() != n) *out = std::vector<T>(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (!element(array + 8 + uint64_t{i} * 8, &(*out)[i])) return false;
  }
  return true;
}

}  // namespace

bool DeserializeStringArray(const PayloadReader& reader, uint64_t field,
                            std::vector<std::string>* out) {
  return ReadPointerArray(reader, field, out, [&](uint64_t element, std::string* s) {
    return reader.String(element, s);
  });
}

bool DeserializeStringArrayOrClear(const PayloadReader& reader, uint64_t field,
                                   std::vector<std::string>* out) {
  uint64_t array = 0;
  if (!reader.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  return DeserializeStringArray(reader, field, out);
}

namespace {

template <typename T>
bool Read32BitArray(const PayloadReader& reader, uint64_t field, std::vector<T>* out) {
  static_assert(sizeof(T) == 4);
  uint64_t array = 0;
  if (!reader.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  uint32_t n = 0;
  if (!reader.Array(array, 4, &n)) return false;
  out->resize(n);
  if (n != 0) std::memcpy(out->data(), reader.message()->data() + array + 8, size_t{n} * 4);
  return true;
}

}  // namespace

bool Read32BitArrayToVector(const PayloadReader& reader, uint64_t field, std::vector<uint32_t>* out) {
  return Read32BitArray(reader, field, out);
}

bool Read32BitArrayToVector2(const PayloadReader& reader, uint64_t field, std::vector<int32_t>* out) {
  return Read32BitArray(reader, field, out);
}

bool DeserializeByteArray(const PayloadReader& reader, uint64_t field, std::vector<uint8_t>* out) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!reader.Target(field, &array) || array == 0 || !reader.Array(array, 1, &n)) return false;
  const uint8_t* begin = reader.message()->data() + array + 8;
  out->assign(begin, begin + n);
  return true;
}

bool DeserializeByteArrayOrClear(const PayloadReader& reader, uint64_t field,
                                 std::vector<uint8_t>* out) {
  uint64_t array = 0;
  if (!reader.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  return DeserializeByteArray(reader, field, out);
}

bool DeserializeByteArrayList(const PayloadReader& reader, uint64_t field,
                              std::vector<std::vector<uint8_t>>* out) {
  return ReadPointerArray(reader, field, out, [&](uint64_t element, std::vector<uint8_t>* bytes) {
    uint64_t target = 0;
    if (!reader.Target(element, &target)) return false;
    if (target == 0) {
      bytes->clear();
      return true;
    }
    return DeserializeByteArray(reader, element, bytes);
  });
}

bool ReadHandleBoxValue(const PayloadReader& reader, uint64_t field, HandleBox* out) {
  uint64_t box = 0;
  if (!reader.Target(field, &box)) return false;
  *out = HandleBox();
  if (box == 0) return true;
  if (!reader.Struct(box, 16)) return false;
  out->flag = (reader.Get<uint8_t>(box + 12) & 1) != 0;
  return reader.Handle(box + 8, &out->handle) && out->valid();
}

bool ReadOptionalHandleBoxValue(const PayloadReader& reader, uint64_t field,
                                std::optional<HandleBox>* out) {
  uint64_t box = 0;
  if (!reader.Target(field, &box)) return false;
  if (box == 0) {
    out->reset();
    return true;
  }
  out->emplace();
  return ReadHandleBoxValue(reader, field, &**out);
}

}  // namespace ipc::bindings
