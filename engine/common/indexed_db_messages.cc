/*
 * Moves item lists in and out of channel payloads, and checks, builds and decodes the byte strings
 * that stand for keys. Items and keys both nest, so reading and key checking recurse under a depth
 * limit, which bounds the stack whatever the input holds. A key travels inside an item as plain
 * bytes: reading a list does not look into it, and IsValidIdbKey has to be asked separately.
 */
#include "engine/common/indexed_db_messages.h"

#include <bit>
#include <cstring>

namespace engine {
namespace {

bool ReadItems(PayloadReader& reader, std::vector<IdbItem>* items, int depth) {
  uint32_t count = 0;
  // The outermost list is depth 0, so eight further levels can nest inside it.
  if (depth > kMaxIdbItemDepth || !reader.U32(&count)) return false;
  // Each item takes at least its kind's four bytes: a count past what is left is a lie.
  if (count > reader.Remaining().size() / 4) return false;
  // From here on a failure leaves the items read so far in the vector, so its contents count only
  // when the result is true.
  items->clear();
  items->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    IdbItem item;
    uint32_t kind = 0;
    if (!reader.U32(&kind)) return false;
    switch (kind) {
      case IdbItem::kNull:
        break;
      case IdbItem::kNumber: {
        uint64_t bits = 0;
        if (!reader.U64(&bits)) return false;
        item.number = std::bit_cast<double>(bits);
        break;
      }
      case IdbItem::kText:
      case IdbItem::kBytes:
        if (!reader.String(&item.bytes)) return false;
        break;
      case IdbItem::kList:
        if (!ReadItems(reader, &item.list, depth + 1)) return false;
        break;
      default:
        return false;
    }
    item.kind = static_cast<IdbItem::Kind>(kind);
    items->push_back(std::move(item));
  }
  return true;
}

// The encoded key at `at` of `bytes`: moves `at` past it; false when there is none.
bool SkipKey(std::string_view bytes, size_t* at, int depth) {
  if (*at >= bytes.size() || depth > kMaxIdbKeyDepth) return false;
  const uint8_t type = static_cast<uint8_t>(bytes[(*at)++]);
  switch (type) {
    case kIdbKeyNumber:
    case kIdbKeyDate: {
      if (bytes.size() - *at < 8) return false;
      uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<uint8_t>(bytes[*at + i]);
      *at += 8;
      // No NaN is a key.
      const double value = std::bit_cast<double>((bits >> 63) ? bits & ~(uint64_t{1} << 63) : ~bits);
      return value == value;
    }
    case kIdbKeyString:
    case kIdbKeyBinary: {
      // The 1 before each unit keeps a zero inside the data apart from the 0 that ends it: the
      // string "a" is 30 01 00 61 00.
      const size_t unit = type == kIdbKeyString ? 2 : 1;
      while (true) {
        if (*at >= bytes.size()) return false;
        const uint8_t mark = static_cast<uint8_t>(bytes[(*at)++]);
        if (mark == 0) return true;
        if (mark != 1 || bytes.size() - *at < unit) return false;
        *at += unit;
      }
    }
    case kIdbKeyArray:
      while (true) {
        if (*at >= bytes.size()) return false;
        // No type byte is 0, so a 0 here can only end the array; an empty one is 50 00.
        if (bytes[*at] == 0) {
          ++*at;
          return true;
        }
        if (!SkipKey(bytes, at, depth + 1)) return false;
      }
    default:
      return false;
  }
}

}  // namespace

bool ReadIdbItems(PayloadReader& reader, std::vector<IdbItem>* items) { return ReadItems(reader, items, 0); }

void WriteIdbItems(const std::vector<IdbItem>& items, PayloadWriter* writer) {
  writer->U32(static_cast<uint32_t>(items.size()));
  for (const IdbItem& item : items) {
    writer->U32(item.kind);
    switch (item.kind) {
      case IdbItem::kNull:
        break;
      case IdbItem::kNumber:
        writer->U64(std::bit_cast<uint64_t>(item.number));
        break;
      case IdbItem::kText:
      case IdbItem::kBytes:
        writer->String(item.bytes);
        break;
      case IdbItem::kList:
        WriteIdbItems(item.list, writer);
        break;
    }
  }
}

bool IsValidIdbKey(std::string_view bytes) {
  size_t at = 0;
  return SkipKey(bytes, &at, 0) && at == bytes.size();
}

std::string EncodeIdbNumberKey(double value) {
  // With its sign kept, -0 would get other bytes than 0 and sort just below it as a separate key.
  if (value == 0) value = 0;  // -0 is 0
  uint64_t bits = std::bit_cast<uint64_t>(value);
  // 1.0 (3FF0...) becomes BFF0... and -1.0 (BFF0...) becomes 400F..., so comparing bytes puts -1.0
  // first.
  bits = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
  std::string out(9, '\0');
  out[0] = static_cast<char>(kIdbKeyNumber);
  for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
  return out;
}

std::optional<double> DecodeIdbNumberKey(std::string_view bytes) {
  if (bytes.size() != 9 || static_cast<uint8_t>(bytes[0]) != kIdbKeyNumber) return std::nullopt;
  uint64_t bits = 0;
  for (int i = 1; i < 9; ++i) bits = (bits << 8) | static_cast<uint8_t>(bytes[i]);
  // A set top bit marks a value that was not negative.
  return std::bit_cast<double>((bits >> 63) ? bits & ~(uint64_t{1} << 63) : ~bits);
}

}  // namespace engine
