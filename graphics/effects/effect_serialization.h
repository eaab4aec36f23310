// The serialised form of effects. Every item is 4-byte aligned: u32, i32, f32 and bool words,
// colours as four f32 or one packed 32-bit word, points as two f32, counted arrays (a u32 count,
// the elements, padding to 4 bytes), strings (a u32 length, the bytes, a NUL, padding) and nested
// effects (the factory name as a string, a u32 byte length, then the effect's own bytes).
//
// EffectReader fails once and for good: the first failed read moves the cursor to the end and
// sets the failed flag, and every later read fails.
#ifndef BRONTILE_GRAPHICS_EFFECTS_EFFECT_SERIALIZATION_H_
#define BRONTILE_GRAPHICS_EFFECTS_EFFECT_SERIALIZATION_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "graphics/core/ref_counted.h"

namespace graphics {

class EffectReader;
class EffectWriter;

// Flattenable types: what a nested effect must be where it is read.
enum FlattenableType : int32_t {
  kFlattenableColorFilter = 0,
  kFlattenableBlender = 1,
  kFlattenableDrawable = 2,
  kFlattenableDrawLooper = 3,
  kFlattenableImageFilter = 4,
  kFlattenableMaskFilter = 5,
  kFlattenablePathEffect = 6,
  kFlattenableShader = 7,
};

// An object that can be written and read back through a registered factory.
class Flattenable : public RefCountedObject {
 public:
  using Factory = Flattenable* (*)(EffectReader& reader);

  virtual Factory GetFactory() const = 0;
  // The name the factory is registered under.
  virtual const char* GetTypeName() const = 0;
  virtual void Flatten(EffectWriter& writer) const = 0;
  virtual int32_t GetFlattenableType() const = 0;
};

// Hooks of the embedder for the items that are not plain bytes (typefaces, images, pictures),
// each a function with its context. None is called by the effects of this library yet.
struct EffectReaderProcedures {
  void* typeface_context = nullptr;
  void (*typeface_procedure)() = nullptr;
  void* image_context = nullptr;
  void (*image_procedure)() = nullptr;
  void* picture_context = nullptr;
  void (*picture_procedure)() = nullptr;
};
static_assert(sizeof(EffectReaderProcedures) == 48);

class EffectWriter {
 public:
  void WriteU32(uint32_t value);
  void WriteI32(int32_t value) { WriteU32(static_cast<uint32_t>(value)); }
  void WriteF32(float value);
  void WriteBool(bool value) { WriteU32(value ? 1 : 0); }
  void WriteColor4f(const float rgba[4]);
  void WriteColor32(uint32_t argb) { WriteU32(argb); }
  void WritePoint(float x, float y);
  void WriteByteArray(const void* data, uint32_t count);
  void WriteScalarArray(const float* data, uint32_t count);
  void WriteString(std::string_view text);
  // The effect's factory name, its byte length and its bytes; a null effect is an empty name.
  void WriteFlattenable(const Flattenable* effect);

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void WritePadded(const void* data, size_t size);
  std::vector<uint8_t> bytes_;
};

class EffectReader {
 public:
  // Nesting of effects deeper than this fails the reader.
  static constexpr int kMaxNesting = 32;

  EffectReader(const void* data, size_t length, const EffectReaderProcedures* procedures = nullptr);

  bool failed() const { return failed_ != 0; }
  bool IsValid() const { return failed_ == 0; }
  int32_t version() const { return version_; }
  // 0 is the current format; other values name older ones.
  void set_version(int32_t version) { version_ = version; }
  size_t available() const { return static_cast<size_t>(end_ - cursor_); }
  const uint8_t* cursor() const { return cursor_; }
  const EffectReaderProcedures* procedures() const { return procedures_; }

  // Marks the reader failed (cursor at the end) and answers false.
  bool Fail();
  // Fails the reader unless `condition` holds; answers `condition`.
  bool Validate(bool condition) { return condition ? !failed() : Fail(); }

  // Each read answers its value, or 0 (false) once the reader has failed.
  uint32_t ReadU32();
  int32_t ReadI32() { return static_cast<int32_t>(ReadU32()); }
  float ReadF32();
  bool ReadBool();  // a word other than 0 or 1 fails
  // A failed read leaves `rgba` unchanged.
  bool ReadColor4f(float rgba[4]);
  uint32_t ReadColor32() { return ReadU32(); }
  bool ReadPoint(float xy[2]);
  // The counted arrays: true when the count is `expected_count` and its elements are present.
  bool ReadByteArray(void* destination, uint32_t expected_count);
  bool ReadScalarArray(void* destination, uint32_t expected_count);
  // A string; its bytes stay in the reader's buffer. Empty (and failed) on bad input.
  std::string_view ReadString();
  // A nested effect that must be of `type`; null for an empty name. A name with no registered
  // factory, an effect of another type, a length beyond the bytes left, a factory that does not
  // consume exactly the length, or nesting past kMaxNesting fail the reader.
  RefPtr<Flattenable> ReadFlattenable(int32_t type);
  template <typename T>
  RefPtr<T> ReadEffect(int32_t type) {
    return RefPtr<T>(static_cast<T*>(ReadFlattenable(type).release()));
  }

 private:
  const uint8_t* Skip(size_t size);  // the padded item of `size` bytes, or null (failed)

  const uint8_t* cursor_;
  const uint8_t* end_;
  uint8_t failed_ = 0;
  int32_t version_ = 0;
  int32_t depth_ = 0;
  const EffectReaderProcedures* procedures_;
};

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_EFFECTS_EFFECT_SERIALIZATION_H_
