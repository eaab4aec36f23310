// The small pieces around the GPU back end's program assembly: paint keys and the type-erased
// callables that append blocks to them, packed swizzles, the growable 32-bit list, resource keys,
// the orientation matrix, byte-buffer reservation and the reference-counted holders of deferred work.
#ifndef BRONTILE_GRAPHICS_GPU_GPU_HELPERS_H_
#define BRONTILE_GRAPHICS_GPU_GPU_HELPERS_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/small_function.h"
#include "graphics/core/color_space.h"
#include "graphics/core/pixel_conversion.h"
#include "graphics/core/ref_counted.h"
#include "graphics/core/shared_bytes.h"
#include "graphics/core/transform_matrix.h"

namespace graphics::gpu {

// ---- The growable list of 32-bit integers

// The capacity field holds capacity * 2, plus 1 when the list owns its storage. A list may start
// over a caller's (borrowed) buffer, which it never frees.
struct Int32List {
  int32_t* data = nullptr;
  int32_t count = 0;
  uint32_t capacity_field = 0;

  Int32List() = default;
  Int32List(int32_t* borrowed, int32_t capacity) : data(borrowed), capacity_field(static_cast<uint32_t>(capacity) * 2) {}
  Int32List(const Int32List&) = delete;
  Int32List& operator=(const Int32List&) = delete;
  ~Int32List();

  int32_t capacity() const { return static_cast<int32_t>(capacity_field / 2); }
  bool owns_storage() const { return (capacity_field & 1) != 0; }
  int32_t operator[](int32_t i) const { return data[i]; }
};

// Stores `value` at the end, growing the storage when it is full; returns the stored element.
int32_t* AppendInt32(Int32List& list, int32_t value);
// Makes room for `minimum` elements (2^31 - 1 or more ends the process).
void GrowInt32List(Int32List& list, int64_t minimum);

// ---- Paint keys

// What key-building code writes for one paint: the snippet ids of its blocks in the order they are
// added (a node's children follow it), and the blocks' uniform values in the same order.
struct PaintKey {
  Int32List ids;
  std::vector<float> data;
};

// Snippet ids that the key callables append; they follow the dictionary's numbering.
enum KeySnippetId : int32_t {
  kKeyPriorOutput = 1,
  kKeySolidColor = 2,
  kKeyPaintColor = 3,
  kKeyBlendShader = 6,
  kKeyBlendModeBlender = 7,
  kKeyComposeColorFilter = 9,
  kKeyColorSpaceTransform = 29,
  kKeyAlphaOnlyPaintColor = 31,
  kKeyPrimitiveColor = 33,
  kKeyFixedSourceIn = 42,
};

using KeyBlockCallable = base::SmallFunction<void(PaintKey&)>;

// A conversion description for the colour-space block: what turns colours of the source space and
// alpha type into the destination's.
struct ColorSpaceBlockData {
  ColorTransformSteps steps;
};
// Writes the conversion as the colour-space block's uniform values (flags, curves, gamut matrix).
void WriteColorSpaceBlockData(PaintKey& key, const ColorTransformSteps& steps);
// Writes one colour (four floats), as each one-value block's writer does.
void WriteSolidColorData(PaintKey& key, const float rgba[4]);
void WritePaintColorData(PaintKey& key, const float rgba[4]);
void WriteAlphaOnlyPaintColorData(PaintKey& key, const float rgba[4]);

// The key-block callables: each invoke writes its block's data, then appends exactly one id.
KeyBlockCallable MakeColorSpaceBlockCallable(RefPtr<ColorSpace> source, int32_t source_alpha_type,
                                             RefPtr<ColorSpace> destination, int32_t destination_alpha_type);
// The same block with the source and destination in one captured pair.
struct ColorSpacePair {
  RefPtr<ColorSpace> source;
  RefPtr<ColorSpace> destination;
  int32_t source_alpha_type = 0;
  int32_t destination_alpha_type = 0;
};
KeyBlockCallable MakeColorSpacePairBlockCallable(std::shared_ptr<const ColorSpacePair> pair);
KeyBlockCallable MakePreparedColorSpaceBlockCallable(std::shared_ptr<const ColorSpaceBlockData> prepared);
KeyBlockCallable MakeSolidColorBlockCallable(const float rgba[4]);
KeyBlockCallable MakePaintColorBlockCallable(const float rgba[4]);
KeyBlockCallable MakeAlphaOnlyPaintColorBlockCallable(const float rgba[4]);
// Blocks without data: 1, 33 and 42.
KeyBlockCallable MakeDatalessBlockCallable(int32_t id);

// Blocks with children: the parent's id, then each child's blocks in order (the order the
// dictionary reads a key in). A missing child ends the process; the callables are destroyed after.
void AppendComposeBlock(PaintKey& key, KeyBlockCallable inner, KeyBlockCallable outer);
void AppendBlendShaderBlock(PaintKey& key, KeyBlockCallable source, KeyBlockCallable destination,
                            KeyBlockCallable blender);
// A composed colour filter: invoking builds the two inner callables from the captured state and
// hands both to AppendComposeBlock.
KeyBlockCallable MakeComposeColorFilterCallable(KeyBlockCallable inner, KeyBlockCallable outer);
// The blend-mode blender block (id 7) with its mode.
KeyBlockCallable MakeBlendModeBlenderCallable(int32_t mode);

// A callable whose whole state is one captured object: invoking hands the arguments and the object
// to `Routine`, holding a reference on the counted argument for the duration of the call.
template <auto Routine, typename Object, typename Counted, typename... Args>
base::SmallFunction<void(Counted*, Args...)> MakeForwardingCallable(Object object) {
  return [object](Counted* counted, Args... args) {
    RefPtr<Counted> held = RetainRef(counted);
    Routine(counted, args..., object);
  };
}

// ---- Packed swizzles

// Component codes: r 0, g 1, b 2, a 3, constant 0 4, constant 1 5; component i in bits 4i..4i+3.
inline constexpr uint16_t kIdentitySwizzle = 0x3210;
// Any character outside "rgba01" ends the process.
uint16_t ParseSwizzle(const char text[4]);
// The four characters of a packed swizzle.
std::string SwizzleText(uint16_t swizzle);

// ---- Resource keys

// Word 1 holds the domain (low 16 bits) and the key's byte size (high 16 bits); domain 0 is empty.
class ResourceKey {
 public:
  static constexpr int32_t kInlineWords = 8;
  ResourceKey() = default;
  ResourceKey(const ResourceKey& other) { CopyResourceKey(*this, other); }
  ResourceKey& operator=(const ResourceKey& other) {
    CopyResourceKey(*this, other);
    return *this;
  }
  ~ResourceKey();

  // A key of `domain` with `payload` words after the two header words.
  static ResourceKey Make(uint16_t domain, const std::vector<uint32_t>& payload);
  bool empty() const { return domain() == 0; }
  uint16_t domain() const { return word_count_ >= 2 ? static_cast<uint16_t>(words()[1] & 0xFFFF) : 0; }
  int32_t word_count() const { return word_count_; }
  const uint32_t* words() const { return heap_ ? heap_ : inline_; }
  bool on_heap() const { return heap_ != nullptr; }

  friend void CopyResourceKey(ResourceKey& target, const ResourceKey& source);

 private:
  void Reset();
  uint32_t inline_[kInlineWords] = {};
  uint32_t* heap_ = nullptr;
  int32_t word_count_ = 0;
};

// A resource key with shared data attached and a tag.
struct UniqueResourceKey {
  ResourceKey key;
  RefPtr<SharedBytes> data;
  std::string tag;
};
void CopyUniqueResourceKey(UniqueResourceKey& target, const UniqueResourceKey& source);

// ---- Matrices and buffers

// The transform of EXIF orientation `code` (1 to 8; another code ends the process) for a w x h image.
TransformMatrix OrientationMatrix(int32_t width, int32_t height, int32_t code);

struct ByteBuffer {
  std::vector<uint8_t> bytes;
  uint64_t size = 0;
};
// Makes room for `n` more bytes (more than 2^32 - 1 ends the process); returns the old size.
uint64_t ReserveBufferBytes(ByteBuffer& buffer, uint64_t n);

// ---- Holders of deferred work

using DeferredCallable = base::SmallFunction<void()>;

// Made by CreateSizedTaskHolder; the count starts at 1.
class SizedTaskHolder {
 public:
  void Ref() { count_.fetch_add(1, std::memory_order_relaxed); }
  void Unref();
  // Width in the low 32 bits, height in the high 32 bits; -1 without a size.
  int64_t maximum_size() const { return maximum_size_; }
  const std::string& description() const { return description_; }
  const DeferredCallable& callable() const { return callable_; }
  void Run() const {
    if (callable_) callable_();
  }

 private:
  friend SizedTaskHolder* CreateSizedTaskHolder(const int32_t* limit, const int32_t* size, std::string description,
                                                DeferredCallable callable);
  SizedTaskHolder() = default;
  ~SizedTaskHolder() = default;
  std::atomic<int32_t> count_{1};
  int64_t maximum_size_ = -1;
  std::string description_;
  uint8_t flags_[2] = {0, 0};
  RefPtr<SharedBytes> reference_;
  DeferredCallable callable_;
};

// `limit` is {width, height}. With a `size` {w, h} the holder is made only when 0 < w <= limit
// width and 0 < h <= limit height; without one it always is, with size -1.
SizedTaskHolder* CreateSizedTaskHolder(const int32_t* limit, const int32_t* size, std::string description,
                                       DeferredCallable callable);

// Hands one owned object over to its first taker: the callable moves it out and leaves none.
template <typename T>
class HandOverHolder {
 public:
  // Replaces (and releases) the object stored before.
  void Create(std::unique_ptr<T> object) {
    auto slot = std::make_shared<std::unique_ptr<T>>(std::move(object));
    take_ = [slot]() { return std::move(*slot); };
  }
  std::unique_ptr<T> Take() const { return take_ ? take_() : nullptr; }

 private:
  base::SmallFunction<std::unique_ptr<T>()> take_;
};

// An object made on first request by a factory; a missing factory ends the process.
template <typename T>
class LazyObject {
 public:
  explicit LazyObject(base::SmallFunction<std::unique_ptr<T>()> factory) : factory_(std::move(factory)) {}
  bool Get();
  T* object() const { return object_.get(); }

 private:
  base::SmallFunction<std::unique_ptr<T>()> factory_;
  std::unique_ptr<T> object_;
};
[[noreturn]] void ReportMissingFactory();
template <typename T>
bool LazyObject<T>::Get() {
  if (object_) return true;
  if (!factory_) ReportMissingFactory();
  object_ = factory_();
  return object_ != nullptr;
}

// A builder of 16-byte entries: room for 12, and a first entry {0, first}.
struct BuilderEntry {
  uint64_t a;
  uint64_t b;
};
struct BuilderRecord {
  BuilderRecord(uint32_t first, uint32_t second);
  std::vector<BuilderEntry> entries;
  uint32_t second;
};

// Counts outstanding work; releasing the last reference calls the callback with the context and
// the success flag (the stored one when set).
class SharedCompletionCounter {
 public:
  using Callback = void (*)(void* context, bool success);
  SharedCompletionCounter(Callback callback, void* context) : callback_(callback), context_(context) {}
  void Ref() { count_.fetch_add(1, std::memory_order_relaxed); }
  void Release(bool success);
  void StoreFailure() { stored_ = 0; }

 private:
  std::atomic<int32_t> count_{1};
  Callback callback_;
  void* context_;
  int32_t stored_ = -1;  // -1: none stored
};
// A callable that releases the counter when it runs; without a callback the counter is released at once
// and no callable is made.
DeferredCallable MakeCompletionCallable(SharedCompletionCounter* counter, bool has_callback);

// A texture the fulfilment callable asks its producer for; the factory wraps it.
struct TextureDescription {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t format = 0;
};
struct ReleaseRecord {
  std::atomic<int32_t> count{1};
  void (*procedure)(void* context) = nullptr;
  void* unused = nullptr;
  void* context = nullptr;
  int32_t kind = 1;
  void Unref() {
    if (count.fetch_sub(1) == 1) {
      if (procedure) procedure(context);
      delete this;
    }
  }
};
struct WrappedTexture {
  TextureDescription description;
  ReleaseRecord* release = nullptr;
  ~WrappedTexture() {
    if (release) release->Unref();
  }
};
class TextureProducer {
 public:
  virtual ~TextureProducer() = default;
  virtual bool Describe(TextureDescription& out) = 0;
};
using TextureFactory = base::SmallFunction<std::unique_ptr<WrappedTexture>(const TextureDescription&)>;
// Asks the producer, attaches a release record when a procedure is given, and wraps through the factory;
// on failure the release procedure runs (once its last reference goes) and none is returned.
std::unique_ptr<WrappedTexture> FulfilTexture(TextureProducer& producer, void (*release)(void*), void* context,
                                              const TextureFactory& factory);

}  // namespace graphics::gpu

#endif  // BRONTILE_GRAPHICS_GPU_GPU_HELPERS_H_
