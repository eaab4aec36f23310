/*
 * Builds paint keys, packed swizzles, resource keys and small reference-counted objects for the
 * GPU back end. Key building runs through callables: each captures its inputs when made and, when
 * invoked, pushes floats onto the key's data and snippet ids onto its id list through AppendInt32.
 * Blocks with children write their own id before running the children, so both sequences follow
 * the same depth-first order. Input that breaks a rule mostly ends the process through
 * ReportGraphicsFatalError, while the deferred-work functions signal refusal by returning null and
 * pass cleanup to whoever drops the last reference.
 */
#include "graphics/gpu/gpu_helpers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "graphics/core/fatal_error.h"

namespace graphics::gpu {

// ---- Int32List

Int32List::~Int32List() {
  if (owns_storage()) std::free(data);
}

namespace {

constexpr int64_t kMaxInt32ListCount = std::numeric_limits<int32_t>::max();

// The array-growth rule: the request plus half of it again, plus a little, capped at the largest
// count; in bytes.
uint64_t GrownByteSize(int64_t minimum) {
  // A request for 9 elements gives 9 + 4 + 4 = 17, so 68 bytes. The sum is taken in 64 bits, so it
  // cannot wrap for a request that GrowInt32List lets through.
  uint64_t grown = static_cast<uint64_t>(minimum) + static_cast<uint64_t>(minimum) / 2 + 4;
  uint64_t capped = std::min<uint64_t>(grown, static_cast<uint64_t>(kMaxInt32ListCount));
  return capped * sizeof(int32_t);
}

// Copies the elements before freeing the old block, and frees it only if the list owned it. A list
// that began on a borrowed buffer owns its storage from here on.
void MoveInt32Storage(Int32List& list, uint64_t bytes) {
  auto* fresh = static_cast<int32_t*>(std::malloc(bytes));
  if (fresh == nullptr) ReportGraphicsFatalError("out of memory growing an integer list");
  if (list.count > 0) std::memcpy(fresh, list.data, static_cast<size_t>(list.count) * sizeof(int32_t));
  if (list.owns_storage()) std::free(list.data);
  list.data = fresh;
  // 68 bytes give capacity 17 and field 35, whose low bit marks ownership. The cap of 2^31 - 1
  // keeps capacity * 2 + 1 within 32 bits.
  uint64_t capacity = std::min<uint64_t>(bytes / 4, static_cast<uint64_t>(kMaxInt32ListCount));
  list.capacity_field = static_cast<uint32_t>(capacity * 2 + 1);
}

}  // namespace

void GrowInt32List(Int32List& list, int64_t minimum) {
  if (minimum > kMaxInt32ListCount || list.count == kMaxInt32ListCount)
    ReportGraphicsFatalError("integer list too long");
  MoveInt32Storage(list, GrownByteSize(minimum));
}

// The returned pointer is good only until the list next grows, because growing moves the elements.
// The count is widened before adding 1 so that a full-length list reaches the check in
// GrowInt32List instead of overflowing.
int32_t* AppendInt32(Int32List& list, int32_t value) {
  if (list.count >= list.capacity()) GrowInt32List(list, static_cast<int64_t>(list.count) + 1);
  int32_t* slot = list.data + list.count;
  *slot = value;
  ++list.count;
  return slot;
}

// ---- Key blocks

void WriteColorSpaceBlockData(PaintKey& key, const ColorTransformSteps& steps) {
  // The block is 36 floats whatever the flags say: 8 for flags, 8 for the first curve, 12 for the
  // matrix and 8 for the second curve. Steps that are switched off still write their values, so
  // the layout stays fixed.
  const ColorTransformSteps::Flags& f = steps.flags;
  // flags: unpremultiply, linearize, gamut, encode; then premultiply and three pads.
  for (float v : {float(f.unpremultiply), float(f.linearize), float(f.gamut_transform), float(f.encode),
                  float(f.premultiply), 0.0f, 0.0f, 0.0f})
    key.data.push_back(v);
  auto curve = [&](const TransferFunction& t) {
    for (float v : {t.g, t.a, t.b, t.c, t.d, t.e, t.f, 0.0f}) key.data.push_back(v);
  };
  curve(steps.linearize_curve);
  // The gamut matrix by columns, each padded to four floats.
  for (int c = 0; c < 3; ++c) {
    // The row index runs fastest, so column 0 goes out as m[0][0], m[1][0], m[2][0] and then the
    // pad.
    for (int r = 0; r < 3; ++r) key.data.push_back(steps.gamut_matrix.m[r][c]);
    key.data.push_back(0);
  }
  curve(steps.encode_curve);
}

namespace {
void WriteColor(PaintKey& key, const float rgba[4]) { key.data.insert(key.data.end(), rgba, rgba + 4); }
struct Color4 {
  float v[4];
};
}  // namespace

void WriteSolidColorData(PaintKey& key, const float rgba[4]) { WriteColor(key, rgba); }
void WritePaintColorData(PaintKey& key, const float rgba[4]) { WriteColor(key, rgba); }
void WriteAlphaOnlyPaintColorData(PaintKey& key, const float rgba[4]) {
  const float alpha_only[4] = {0, 0, 0, rgba[3]};
  WriteColor(key, alpha_only);
}

// The captured references keep both colour spaces alive as long as the callable. The steps are
// worked out again on each invoke, unlike in MakePreparedColorSpaceBlockCallable, which writes
// steps computed beforehand.
KeyBlockCallable MakeColorSpaceBlockCallable(RefPtr<ColorSpace> source, int32_t source_alpha_type,
                                             RefPtr<ColorSpace> destination, int32_t destination_alpha_type) {
  return [source, source_alpha_type, destination, destination_alpha_type](PaintKey& key) {
    ColorTransformSteps steps(source.get(), source_alpha_type, destination.get(), destination_alpha_type);
    WriteColorSpaceBlockData(key, steps);
    AppendInt32(key.ids, kKeyColorSpaceTransform);
  };
}

KeyBlockCallable MakeColorSpacePairBlockCallable(std::shared_ptr<const ColorSpacePair> pair) {
  return [pair](PaintKey& key) {
    ColorTransformSteps steps(pair->source.get(), pair->source_alpha_type, pair->destination.get(),
                              pair->destination_alpha_type);
    WriteColorSpaceBlockData(key, steps);
    AppendInt32(key.ids, kKeyColorSpaceTransform);
  };
}

KeyBlockCallable MakePreparedColorSpaceBlockCallable(std::shared_ptr<const ColorSpaceBlockData> prepared) {
  return [prepared](PaintKey& key) {
    WriteColorSpaceBlockData(key, prepared->steps);
    AppendInt32(key.ids, kKeyColorSpaceTransform);
  };
}

KeyBlockCallable MakeSolidColorBlockCallable(const float rgba[4]) {
  // The parameter is really a pointer, so capturing it would keep only the caller's address. The
  // struct copies the four floats into the callable.
  Color4 c{{rgba[0], rgba[1], rgba[2], rgba[3]}};
  return [c](PaintKey& key) {
    WriteSolidColorData(key, c.v);
    AppendInt32(key.ids, kKeySolidColor);
  };
}

KeyBlockCallable MakePaintColorBlockCallable(const float rgba[4]) {
  Color4 c{{rgba[0], rgba[1], rgba[2], rgba[3]}};
  return [c](PaintKey& key) {
    WritePaintColorData(key, c.v);
    AppendInt32(key.ids, kKeyPaintColor);
  };
}

KeyBlockCallable MakeAlphaOnlyPaintColorBlockCallable(const float rgba[4]) {
  Color4 c{{rgba[0], rgba[1], rgba[2], rgba[3]}};
  return [c](PaintKey& key) {
    WriteAlphaOnlyPaintColorData(key, c.v);
    AppendInt32(key.ids, kKeyAlphaOnlyPaintColor);
  };
}

KeyBlockCallable MakeDatalessBlockCallable(int32_t id) {
  // The id is checked when the callable is made, not when it runs.
  if (id != kKeyPriorOutput && id != kKeyPrimitiveColor && id != kKeyFixedSourceIn)
    ReportGraphicsFatalError("no data-less key block " + std::to_string(id));
  return [id](PaintKey& key) { AppendInt32(key.ids, id); };
}

namespace {
void RunChild(PaintKey& key, const KeyBlockCallable& child) {
  if (!child) ReportGraphicsFatalError("a key block without its child");
  child(key);
}
}  // namespace

// The parent adds no floats of its own. With a solid colour inside and a paint colour outside, the
// ids are 9, 2, 3 and the data is eight floats, inner colour first.
void AppendComposeBlock(PaintKey& key, KeyBlockCallable inner, KeyBlockCallable outer) {
  AppendInt32(key.ids, kKeyComposeColorFilter);
  RunChild(key, inner);
  RunChild(key, outer);
}

// A solid colour source, prior output as destination and a blend-mode blender append ids 6, 2, 1,
// 7 and five floats: four for the colour, one for the mode.
void AppendBlendShaderBlock(PaintKey& key, KeyBlockCallable source, KeyBlockCallable destination,
                            KeyBlockCallable blender) {
  AppendInt32(key.ids, kKeyBlendShader);
  RunChild(key, source);
  RunChild(key, destination);
  RunChild(key, blender);
}

KeyBlockCallable MakeComposeColorFilterCallable(KeyBlockCallable inner, KeyBlockCallable outer) {
  struct State {
    KeyBlockCallable inner, outer;
  };
  // Copies of the callable share this constant state. Each invoke copies the children out instead
  // of moving them, so it can run repeatedly.
  auto state = std::make_shared<const State>(State{std::move(inner), std::move(outer)});
  return [state](PaintKey& key) { AppendComposeBlock(key, state->inner, state->outer); };
}

KeyBlockCallable MakeBlendModeBlenderCallable(int32_t mode) {
  return [mode](PaintKey& key) {
    key.data.push_back(static_cast<float>(mode));
    AppendInt32(key.ids, kKeyBlendModeBlender);
  };
}

// ---- Swizzles

uint16_t ParseSwizzle(const char text[4]) {
  // Component i lands in bits 4i to 4i + 3, so "bgra" packs to 0x3012, with the first character in
  // the lowest digit. Exactly four characters are read and no terminator is needed.
  uint16_t packed = 0;
  for (int i = 0; i < 4; ++i) {
    uint16_t code;
    switch (text[i]) {
      case 'r': code = 0; break;
      case 'g': code = 1; break;
      case 'b': code = 2; break;
      case 'a': code = 3; break;
      case '0': code = 4; break;
      case '1': code = 5; break;
      default: ReportGraphicsFatalError(std::string("swizzle component '") + text[i] + "'");
    }
    packed = static_cast<uint16_t>(packed | (code << (4 * i)));
  }
  return packed;
}

std::string SwizzleText(uint16_t swizzle) {
  static constexpr char kNames[] = "rgba01";
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) {
    int code = (swizzle >> (4 * i)) & 0xF;
    // A four-bit field can hold up to 15, so codes above 5 must stop here before they index past
    // the six names.
    if (code > 5) ReportGraphicsFatalError("swizzle component code " + std::to_string(code));
    text[i] = kNames[code];
  }
  return text;
}

// ---- Resource keys

ResourceKey::~ResourceKey() { Reset(); }

// Leaves the key empty: with a word count of 0, domain() returns 0. Copying relies on this to drop
// the target's old heap block first.
void ResourceKey::Reset() {
  delete[] heap_;
  heap_ = nullptr;
  word_count_ = 0;
  std::memset(inline_, 0, sizeof(inline_));
}

ResourceKey ResourceKey::Make(uint16_t domain, const std::vector<uint32_t>& payload) {
  ResourceKey key;
  int32_t words = static_cast<int32_t>(payload.size()) + 2;
  uint32_t* out = key.inline_;
  // Six payload words plus two header words still fit inline; a seventh moves the key to the heap.
  if (words > kInlineWords) out = key.heap_ = new uint32_t[static_cast<size_t>(words)];
  out[0] = 0;
  out[1] = static_cast<uint32_t>(domain) | (static_cast<uint32_t>(words * 4) << 16);
  std::copy(payload.begin(), payload.end(), out + 2);
  // The first word hashes the rest.
  uint32_t hash = 2166136261u;
  // Starts at word 1 because word 0 receives the result. The domain and byte size are therefore
  // hashed along with the payload.
  for (int32_t i = 1; i < words; ++i) hash = (hash ^ out[i]) * 16777619u;
  out[0] = hash;
  key.word_count_ = words;
  return key;
}

void CopyResourceKey(ResourceKey& target, const ResourceKey& source) {
  // Without this check, copying a key onto itself would clear the source in Reset before it was
  // read.
  if (&target == &source) return;
  target.Reset();
  if (source.empty()) return;
  const int32_t words = source.word_count_;
  uint32_t* out = target.inline_;
  if (words > ResourceKey::kInlineWords) out = target.heap_ = new uint32_t[static_cast<size_t>(words)];
  // The hash in word 0 is copied with the rest, not recomputed.
  std::memcpy(out, source.words(), static_cast<size_t>(words) * sizeof(uint32_t));
  target.word_count_ = words;
}

void CopyUniqueResourceKey(UniqueResourceKey& target, const UniqueResourceKey& source) {
  if (&target == &source) return;
  CopyResourceKey(target.key, source.key);
  target.data = source.data;  // takes the new reference before releasing the old data
  target.tag = source.tag;
}

// ---- Matrices and buffers

TransformMatrix OrientationMatrix(int32_t width, int32_t height, int32_t code) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  TransformMatrix m;
  // Fills x' = ax + by + c and y' = dx + ey + f. Code 6 on a 4 x 3 image sends (0, 0) to (3, 0)
  // and (0, 3) to (0, 0). Codes 5 to 8 swap the axes, so the result is h wide and w high.
  auto set = [&](float a, float b, float c, float d, float e, float f) {
    m = TransformMatrix::FromEntries(a, b, c, d, e, f, 0, 0, 1);
  };
  switch (code) {
    case 1: return MakeIdentityMatrix();
    case 2: set(-1, 0, w, 0, 1, 0); break;   // mirrored horizontally
    case 3: set(-1, 0, w, 0, -1, h); break;  // turned half a turn
    case 4: set(1, 0, 0, 0, -1, h); break;   // mirrored vertically
    case 5: set(0, 1, 0, 1, 0, 0); break;    // mirrored along the main diagonal
    case 6: set(0, -1, h, 1, 0, 0); break;   // a quarter turn clockwise
    case 7: set(0, -1, h, -1, 0, w); break;  // mirrored along the other diagonal
    case 8: set(0, 1, 0, -1, 0, w); break;   // a quarter turn counter-clockwise
    default: ReportGraphicsFatalError("orientation code " + std::to_string(code));
  }
  m.type_mask = 0x80;
  return m;
}

uint64_t ReserveBufferBytes(ByteBuffer& buffer, uint64_t n) {
  if (n > 0xFFFFFFFFull) ReportGraphicsFatalError("buffer reservation too large");
  // The vector's length is the room available and buffer.size the part in use, which must not
  // exceed it or the subtraction wraps. With 10 of 16 bytes used, asking for 8 resizes to max(18,
  // 20) = 20 and returns 10. Resizing can move the bytes, so keep offsets, not pointers.
  if (buffer.bytes.size() - buffer.size < n) buffer.bytes.resize(std::max<uint64_t>(buffer.size + n, buffer.size * 2));
  uint64_t old = buffer.size;
  buffer.size += n;
  return old;
}

// ---- Deferred work

void SizedTaskHolder::Unref() {
  // The last release must see the writes made by other holders before it destroys the object,
  // hence the acquire-release order.
  if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

SizedTaskHolder* CreateSizedTaskHolder(const int32_t* limit, const int32_t* size, std::string description,
                                       DeferredCallable callable) {
  int64_t packed = -1;
  if (size != nullptr) {
    if (limit == nullptr) return nullptr;
    if (size[0] <= 0 || size[0] > limit[0] || size[1] <= 0 || size[1] > limit[1]) return nullptr;
    // A size of 256 x 128 packs to 0x0000008000000100.
    packed = static_cast<int64_t>(static_cast<uint32_t>(size[0])) | (static_cast<int64_t>(size[1]) << 32);
  }
  auto* holder = new SizedTaskHolder();
  holder->maximum_size_ = packed;
  holder->description_ = std::move(description);
  holder->callable_ = std::move(callable);
  return holder;
}

void ReportMissingFactory() { ReportGraphicsFatalError("lazy object without a factory"); }

BuilderRecord::BuilderRecord(uint32_t first, uint32_t second_value) : second(second_value) {
  entries.reserve(12);
  entries.push_back({0, first});
}

void SharedCompletionCounter::Release(bool success) {
  if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Only the last caller's flag counts, and only when nothing is stored: Release(false) followed
  // by a final Release(true) reports true. StoreFailure makes a failure stick.
  bool result = stored_ >= 0 ? stored_ != 0 : success;
  if (callback_) callback_(context_, result);
  delete this;
}

// The callable holds a bare pointer and stands for one reference, so it has to run exactly once.
// Without a callback, the counter may already be deleted when this returns.
DeferredCallable MakeCompletionCallable(SharedCompletionCounter* counter, bool has_callback) {
  if (!has_callback) {
    counter->Release(true);
    return {};
  }
  return [counter]() { counter->Release(true); };
}

// The release procedure runs once on each path. If Describe fails it is called directly, as no
// record exists yet; if wrapping fails, dropping the record's single reference calls it; on
// success the wrapped texture takes over that reference and drops it on destruction.
std::unique_ptr<WrappedTexture> FulfilTexture(TextureProducer& producer, void (*release)(void*), void* context,
                                              const TextureFactory& factory) {
  TextureDescription description;
  ReleaseRecord* record = nullptr;
  if (!producer.Describe(description)) {
    if (release) release(context);
    return nullptr;
  }
  if (release) {
    record = new ReleaseRecord();
    record->procedure = release;
    record->context = context;
  }
  std::unique_ptr<WrappedTexture> wrapped = factory ? factory(description) : nullptr;
  if (!wrapped) {
    if (record) record->Unref();
    return nullptr;
  }
  wrapped->release = record;
  return wrapped;
}

}  // namespace graphics::gpu
