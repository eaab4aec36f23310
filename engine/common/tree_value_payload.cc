/*
 * Turns trees of values into payload bytes and back by recursion, with the branches of Write and
 * Read mirroring each other kind by kind, so a change to one needs the same change in the other.
 * Both carry the current depth, starting at 0, which also bounds the stack they use. Writing can
 * measure the whole tree before the first byte goes out; reading learns the shape only as it
 * descends, so it checks depth and counts at each step. A failure at any level returns false
 * through all the levels above it.
 */
#include "engine/common/tree_value_payload.h"

#include <bit>
#include <string>
#include <utility>

namespace engine {
namespace {

using Type = base::VariantValue::Type;

// Goes no further than one level past the bound, so even a far deeper tree costs bounded stack. A
// list at depth 100 passes if it is empty; any item in it would be at depth 101 and fail.
bool WithinDepth(const base::VariantValue& value, int depth) {
  if (depth > kMaxTreeValueDepth) return false;
  if (value.is_dict()) {
    for (const auto& [key, item] : value.GetDict())
      if (!WithinDepth(item, depth + 1)) return false;
  } else if (value.is_list()) {
    for (const base::VariantValue& item : value.GetList())
      if (!WithinDepth(item, depth + 1)) return false;
  }
  return true;
}

bool Write(const base::VariantValue& value, PayloadWriter* writer, int depth) {
  if (depth > kMaxTreeValueDepth) return false;
  // The tag is the enumerator's number, so the order of VariantValue::Type is part of the format
  // that both ends must share.
  writer->U32(static_cast<uint32_t>(value.type()));
  switch (value.type()) {
    case Type::kNone:
      return true;
    case Type::kBoolean:
      writer->Bool(value.GetBool());
      return true;
    case Type::kInteger:
      writer->I32(value.GetInt());
      return true;
    case Type::kDouble:
      // Sending the bits instead of a converted number keeps every double exact, including NaN,
      // infinities and negative zero.
      writer->U64(std::bit_cast<uint64_t>(value.GetDouble()));
      return true;
    case Type::kString:
      writer->String(value.GetString());
      return true;
    case Type::kBinary: {
      const base::VariantValue::Blob& blob = value.GetBlob();
      // The view carries its size, so zero bytes inside the blob do not end it.
      writer->String(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
      return true;
    }
    case Type::kDictionary:
      writer->U32(static_cast<uint32_t>(value.GetDict().size()));
      for (const auto& [key, item] : value.GetDict()) {
        writer->String(key);
        if (!Write(item, writer, depth + 1)) return false;
      }
      return true;
    case Type::kList:
      writer->U32(static_cast<uint32_t>(value.GetList().size()));
      for (const base::VariantValue& item : value.GetList()) {
        if (!Write(item, writer, depth + 1)) return false;
      }
      return true;
  }
  return false;
}

bool Read(PayloadReader* reader, base::VariantValue* value, int depth) {
  if (depth > kMaxTreeValueDepth) return false;
  uint32_t tag = 0;
  if (!reader->U32(&tag)) return false;
  // A tag that no case names falls out of the switch to the final return false.
  switch (static_cast<Type>(tag)) {
    case Type::kNone:
      *value = base::VariantValue();
      return true;
    case Type::kBoolean: {
      bool flag = false;
      if (!reader->Bool(&flag)) return false;
      *value = base::VariantValue(flag);
      return true;
    }
    case Type::kInteger: {
      int32_t number = 0;
      if (!reader->I32(&number)) return false;
      *value = base::VariantValue(static_cast<int>(number));
      return true;
    }
    case Type::kDouble: {
      uint64_t bits = 0;
      if (!reader->U64(&bits)) return false;
      *value = base::VariantValue(std::bit_cast<double>(bits));
      return true;
    }
    case Type::kString: {
      std::string text;
      if (!reader->String(&text)) return false;
      *value = base::VariantValue(std::move(text));
      return true;
    }
    case Type::kBinary: {
      std::string_view bytes;
      if (!reader->StringView(&bytes)) return false;
      *value = base::VariantValue(base::VariantValue::Blob(bytes.begin(), bytes.end()));
      return true;
    }
    case Type::kDictionary: {
      uint32_t count = 0;
      // Each entry takes at least a key length and a tag: a count beyond that is a lie.
      if (!reader->U32(&count) || count > reader->Remaining().size() / 8) return false;
      // Filled locally and handed to `value` only when every entry has been read.
      base::VariantValue::Dict dict;
      for (uint32_t i = 0; i < count; ++i) {
        std::string key;
        base::VariantValue item;
        if (!reader->String(&key) || !Read(reader, &item, depth + 1)) return false;
        // If a key comes twice, the later entry replaces the earlier one, so the dictionary may
        // hold fewer than `count` entries.
        dict[std::move(key)] = std::move(item);
      }
      *value = base::VariantValue(std::move(dict));
      return true;
    }
    case Type::kList: {
      uint32_t count = 0;
      // An item takes at least its 4-byte tag, so with 40 bytes left a count of 11 is refused.
      // This check must stay ahead of the reserve below, which would otherwise allocate whatever
      // size the payload claims.
      if (!reader->U32(&count) || count > reader->Remaining().size() / 4) return false;
      base::VariantValue::List list;
      list.reserve(count);
      for (uint32_t i = 0; i < count; ++i) {
        base::VariantValue item;
        if (!Read(reader, &item, depth + 1)) return false;
        list.push_back(std::move(item));
      }
      *value = base::VariantValue(std::move(list));
      return true;
    }
  }
  return false;
}

}  // namespace

bool WriteTreeValue(const base::VariantValue& value, PayloadWriter* writer) {
  // Checked first, so that a value too deep leaves the writer as it was.
  if (!WithinDepth(value, 0)) return false;
  return Write(value, writer, 0);
}

// Bytes after the value are no error: the reader stops right behind it, and a caller that expects
// nothing more has to check for the end itself.
bool ReadTreeValue(PayloadReader* reader, base::VariantValue* value) { return Read(reader, value, 0); }

}  // namespace engine
