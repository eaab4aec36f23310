/*
 * Appends zero-padded items to one growing byte vector, and reads them back with a cursor that
 * moves over a buffer the reader does not own. The items carry no tags, so an effect's Flatten and
 * its factory must handle the same items in the same order. Nested effects recurse:
 * WriteFlattenable calls the effect's Flatten with the same writer, and ReadFlattenable calls the
 * registered factory with the same reader, its end narrowed for the duration.
 */
#include "graphics/effects/effect_serialization.h"

#include <cstring>

#include "graphics/text/flattenable_registry.h"

namespace graphics {

namespace {

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8. A size within 3 of the maximum wraps to 0,
// which Skip detects as padded < size.
size_t Padded(size_t size) { return (size + 3) & ~size_t{3}; }

// Tests the address itself, not the offset, so the buffer given to a reader must start on a 4-byte
// boundary.
bool Aligned(const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

}  // namespace

void EffectWriter::WritePadded(const void* data, size_t size) {
  const size_t start = bytes_.size();
  bytes_.resize(start + Padded(size), 0);
  if (size) std::memcpy(bytes_.data() + start, data, size);
}

void EffectWriter::WriteU32(uint32_t value) { WritePadded(&value, 4); }

void EffectWriter::WriteF32(float value) { WritePadded(&value, 4); }

void EffectWriter::WriteColor4f(const float rgba[4]) { WritePadded(rgba, 16); }

void EffectWriter::WritePoint(float x, float y) {
  WriteF32(x);
  WriteF32(y);
}

void EffectWriter::WriteByteArray(const void* data, uint32_t count) {
  WriteU32(count);
  WritePadded(data, count);
}

void EffectWriter::WriteScalarArray(const float* data, uint32_t count) {
  WriteU32(count);
  WritePadded(data, size_t{count} * 4);
}

// The stored length leaves out the NUL, but the padding counts it: "abc" takes 4 + 4 bytes, "abcd"
// 4 + 8.
void EffectWriter::WriteString(std::string_view text) {
  WriteU32(static_cast<uint32_t>(text.size()));
  const size_t start = bytes_.size();
  bytes_.resize(start + Padded(text.size() + 1), 0);
  std::memcpy(bytes_.data() + start, text.data(), text.size());
}

void EffectWriter::WriteFlattenable(const Flattenable* effect) {
  if (!effect) {
    WriteString("");
    return;
  }
  WriteString(effect->GetTypeName());
  // The length is known only after Flatten, so a zero word holds its place. An offset is kept
  // because growing the vector may move its storage.
  const size_t length_at = bytes_.size();
  WriteU32(0);
  const size_t start = bytes_.size();
  effect->Flatten(*this);
  const uint32_t length = static_cast<uint32_t>(bytes_.size() - start);
  std::memcpy(bytes_.data() + length_at, &length, 4);
}

EffectReader::EffectReader(const void* data, size_t length, const EffectReaderProcedures* procedures)
    : cursor_(static_cast<const uint8_t*>(data)),
      end_(static_cast<const uint8_t*>(data) + (data ? length : 0)),
      procedures_(procedures) {
  if (!data) cursor_ = end_ = nullptr;
}

bool EffectReader::Fail() {
  cursor_ = end_;
  failed_ = 1;
  return false;
}

// Padded sizes keep the cursor aligned from one item to the next. The bounds test covers the
// padding too, so a last item cut short of its padding fails.
const uint8_t* EffectReader::Skip(size_t size) {
  if (failed_) return nullptr;
  const size_t padded = Padded(size);
  if (padded < size || !Aligned(cursor_) || padded > available()) {
    Fail();
    return nullptr;
  }
  const uint8_t* item = cursor_;
  cursor_ += padded;
  return item;
}

uint32_t EffectReader::ReadU32() {
  const uint8_t* p = Skip(4);
  if (!p) return 0;
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

float EffectReader::ReadF32() {
  const uint8_t* p = Skip(4);
  if (!p) return 0;
  float value;
  std::memcpy(&value, p, 4);
  return value;
}

bool EffectReader::ReadBool() {
  // After a failed read this is 0, so the result is false without a second check.
  const uint32_t value = ReadU32();
  if (value > 1) return Fail();
  return value == 1;
}

bool EffectReader::ReadColor4f(float rgba[4]) {
  const uint8_t* p = Skip(16);
  if (!p) return false;
  std::memcpy(rgba, p, 16);
  return true;
}

bool EffectReader::ReadPoint(float xy[2]) {
  const uint8_t* p = Skip(8);
  if (!p) return false;
  std::memcpy(xy, p, 8);
  return true;
}

namespace {

bool ReadCountedArray(EffectReader& reader, const uint8_t*& cursor, const uint8_t* end, uint8_t& failed,
                      void* destination, uint32_t expected_count, size_t element_size) {
  auto fail = [&] {
    cursor = end;
    failed = 1;
    return false;
  };
  if (!Aligned(cursor) || static_cast<size_t>(end - cursor) < 4) return fail();
  if (failed) return false;
  uint32_t count;
  std::memcpy(&count, cursor, 4);
  cursor += 4;
  // The caller sized the destination for expected_count, so equality here is what bounds the copy
  // below.
  if (count != expected_count) return fail();
  const uint64_t size = uint64_t{count} * element_size;  // at most 2^34: no overflow in 64 bits
  const uint64_t padded = (size + 3) & ~uint64_t{3};
  if (Aligned(cursor) && padded <= static_cast<uint64_t>(end - cursor) && !failed) {
    const uint8_t* source = cursor;
    cursor += padded;
    if (size == 0) return source != nullptr;
    std::memcpy(destination, source, size);
    return true;
  }
  (void)reader;
  return fail();
}

}  // namespace

bool EffectReader::ReadByteArray(void* destination, uint32_t expected_count) {
  return ReadCountedArray(*this, cursor_, end_, failed_, destination, expected_count, 1);
}

bool EffectReader::ReadScalarArray(void* destination, uint32_t expected_count) {
  return ReadCountedArray(*this, cursor_, end_, failed_, destination, expected_count, 4);
}

std::string_view EffectReader::ReadString() {
  const uint32_t length = ReadU32();
  if (failed_) return {};
  // Equality fails too, since the NUL needs one more byte.
  if (length >= available()) {
    Fail();
    return {};
  }
  const uint8_t* p = Skip(size_t{length} + 1);
  if (!p) return {};
  if (p[length] != 0) {
    Fail();
    return {};
  }
  return std::string_view(reinterpret_cast<const char*>(p), length);
}

RefPtr<Flattenable> EffectReader::ReadFlattenable(int32_t type) {
  const std::string_view name = ReadString();
  if (failed_ || name.empty()) return nullptr;
  Flattenable::Factory factory = FindFlattenableFactory(name.data(), name.size());
  if (!factory) {
    Fail();
    return nullptr;
  }
  const uint32_t length = ReadU32();
  if (failed_ || (length & 3) != 0 || length > available()) {
    Fail();
    return nullptr;
  }
  if (depth_ >= kMaxNesting) {
    Fail();
    return nullptr;
  }
  // Cannot pass end_, as length was checked against available(); being a multiple of 4, it also
  // keeps the cursor aligned for the next item.
  const uint8_t* expected_end = cursor_ + length;
  // The factory sees only the effect's own bytes.
  const uint8_t* outer_end = end_;
  end_ = expected_end;
  ++depth_;
  RefPtr<Flattenable> effect(factory(*this));
  --depth_;
  const bool consumed = !failed_ && cursor_ == expected_end;
  // The outer end is restored before Fail, so that the cursor lands at the end of the enclosing
  // data and not of this effect.
  if (failed_) {
    end_ = outer_end;
    Fail();
    return nullptr;
  }
  end_ = outer_end;
  // ReadEffect casts without checking, so the type must match here. A factory that returns null
  // after consuming its bytes yields null without failing the reader.
  if (!consumed || (effect && effect->GetFlattenableType() != type)) {
    Fail();
    return nullptr;
  }
  return effect;
}

}  // namespace graphics
