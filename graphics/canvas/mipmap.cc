/*
 * Builds chains of ever smaller copies of an image, caches them by image id and picks the levels a
 * draw should sample. BuildMipmap puts the level records and all their pixels in one block and
 * filters each level from the one before it, with a routine chosen by whether the sides are 1,
 * even or odd. InitMipLevelSelector turns a matrix into a level number, finds or builds the
 * mipmap, and falls back to the full image when no level fits. Looking up or building a mipmap
 * hands the caller a use of it that must be released; the selector does this in its destructor.
 */
#include "graphics/canvas/mipmap.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "graphics/core/color_type.h"
#include "graphics/core/fatal_error.h"
#include "graphics/core/half_float.h"
#include "graphics/core/pixel_format.h"

namespace graphics {

// ---- Level geometry -------------------------------------------------------------------------------

int32_t ComputeMipLevelCount(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return 0;
  const int32_t larger = std::max(width, height);
  if (larger < 2) return 0;
  int32_t count = 0;
  // Counts the halvings until the larger side is 1, without counting the full image. 100x30 gives
  // 6 levels, with widths 50, 25, 12, 6, 3 and 1.
  for (uint32_t v = static_cast<uint32_t>(larger); v > 1; v >>= 1) ++count;
  return count;
}

// Maps a draw's scale to a fractional level, where 0 is the full image and -1 means no level
// applies. The two axes are merged by their geometric mean.
float ComputeMipLevel(float scale_x, float scale_y) {
  const float s = std::sqrt(scale_x * scale_y);
  // A negative product makes the root NaN, which the finite test catches. A scale of 1 or more
  // does not shrink, so it needs no level.
  if (!std::isfinite(s) || s >= 1 || s <= 0) return -1;
  // Half a level is taken off, which leans towards the larger, sharper level. A scale of 0.25
  // gives 2 - 0.5 = 1.5, and 0.8 gives about -0.18, clamped to 0.
  const float level = std::max(0.0f, -0.5f - std::log2(s));
  return std::isfinite(level) ? level : -1;
}

// ---- Downsampling -------------------------------------------------------------------------------------

namespace {

// Integer channels are summed with the footprint's weights and shifted back; floating-point ones
// are scaled.
template <int N, typename T>
struct IntChannels {
  static constexpr int kChannels = N;
  static constexpr int kBytes = N * sizeof(T);
  static constexpr bool kFloat = false;
  // Channels are widened to 32 bits so the weighted sum cannot overflow: the worst case is 65535 *
  // 16 = 1048560. The memcpy allows pixels at any alignment.
  static void Load(const uint8_t* p, uint32_t* c) {
    T v[N];
    std::memcpy(v, p, sizeof(v));
    for (int i = 0; i < N; ++i) c[i] = v[i];
  }
  static void Store(uint8_t* p, const uint32_t* c) {
    T v[N];
    // The narrowing loses nothing, because a weighted average never exceeds the largest channel
    // value read.
    for (int i = 0; i < N; ++i) v[i] = static_cast<T>(c[i]);
    std::memcpy(p, v, sizeof(v));
  }
};

// Packed layouts: the field widths from the lowest bits up.
template <typename Word, int... Bits>
struct Packed {
  static constexpr int kChannels = sizeof...(Bits);
  static constexpr int kBytes = sizeof(Word);
  static constexpr bool kFloat = false;
  static void Load(const uint8_t* p, uint32_t* c) {
    Word w;
    std::memcpy(&w, p, sizeof(w));
    // The fold below visits the fields in order and moves `shift` past each one. For widths 5, 6,
    // 5 the shifts are 0, 5 and 11, with masks 31, 63 and 31.
    int shift = 0, i = 0;
    ((c[i++] = (static_cast<uint32_t>(w) >> shift) & ((1u << Bits) - 1), shift += Bits), ...);
  }
  static void Store(uint8_t* p, const uint32_t* c) {
    uint32_t w = 0;
    int shift = 0, i = 0;
    ((w |= (c[i++] & ((1u << Bits) - 1)) << shift, shift += Bits), ...);
    const Word word = static_cast<Word>(w);
    std::memcpy(p, &word, sizeof(word));
  }
};

// Four 16-bit channels with 10 bits each in the high bits.
struct TenOfSixteen {
  static constexpr int kChannels = 4;
  static constexpr int kBytes = 8;
  static constexpr bool kFloat = false;
  static void Load(const uint8_t* p, uint32_t* c) {
    uint16_t v[4];
    std::memcpy(v, p, 8);
    // The low six bits are dropped here and written back as zero, so 0xFFC0 loads as 1023 and is
    // stored as 0xFFC0 again.
    for (int i = 0; i < 4; ++i) c[i] = v[i] >> 6;
  }
  static void Store(uint8_t* p, const uint32_t* c) {
    uint16_t v[4];
    for (int i = 0; i < 4; ++i) v[i] = static_cast<uint16_t>(c[i] << 6);
    std::memcpy(p, v, 8);
  }
};

template <int N>
struct HalfChannels {
  static constexpr int kChannels = N;
  static constexpr int kBytes = N * 2;
  static constexpr bool kFloat = true;
  static void Load(const uint8_t* p, float* c) {
    uint16_t v[N];
    std::memcpy(v, p, sizeof(v));
    for (int i = 0; i < N; ++i) c[i] = HalfToFloat(v[i]);
  }
  static void Store(uint8_t* p, const float* c) {
    uint16_t v[N];
    for (int i = 0; i < N; ++i) v[i] = FloatToHalf(c[i]);
    std::memcpy(p, v, sizeof(v));
  }
};

struct FloatChannels {
  static constexpr int kChannels = 4;
  static constexpr int kBytes = 16;
  static constexpr bool kFloat = true;
  static void Load(const uint8_t* p, float* c) { std::memcpy(c, p, 16); }
  static void Store(uint8_t* p, const float* c) { std::memcpy(p, c, 16); }
};

// Weights by footprint size: a pair counts evenly, a triple as 1, 2, 1. Row 0 is a placeholder, as
// footprints start at 1.
constexpr int kWeights[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 2, 1}};

// Writes one destination row of `count` pixels, each the weighted average of FX by FY source
// pixels. `source` is the first of the FY rows, and the rest follow at `row_bytes` intervals.
template <typename L, int FX, int FY>
void Downsample(void* destination, const void* source, size_t row_bytes, int32_t count) {
  constexpr int C = L::kChannels;
  // A triple weighs 1 + 2 + 1 = 4, so the total is a power of two and integer division can be a
  // shift. A 3x2 footprint totals 4 * 2 = 8, a shift of 3.
  constexpr int kTotal = (FX == 3 ? 4 : FX) * (FY == 3 ? 4 : FY);
  constexpr int kShift = kTotal == 1 ? 0 : kTotal == 2 ? 1 : kTotal == 4 ? 2 : kTotal == 8 ? 3 : 4;
  using Sum = std::conditional_t<L::kFloat, float, uint32_t>;
  auto* out = static_cast<uint8_t*>(destination);
  const auto* in = static_cast<const uint8_t*>(source);
  for (int32_t x = 0; x < count; ++x) {
    Sum sum[C] = {};
    for (int dy = 0; dy < FY; ++dy) {
      for (int dx = 0; dx < FX; ++dx) {
        Sum c[C];
        // Footprints start two pixels apart, so triples overlap by one. A row of 5 shrinks to 2
        // pixels, read from 0-2 and 2-4, which stays within the row.
        L::Load(in + dy * row_bytes + (size_t(2 * x) + dx) * L::kBytes, c);
        const int w = kWeights[FX][dx] * kWeights[FY][dy];
        for (int k = 0; k < C; ++k) sum[k] += c[k] * static_cast<Sum>(w);
      }
    }
    if constexpr (L::kFloat) {
      for (int k = 0; k < C; ++k) sum[k] *= 1.0f / kTotal;
    } else {
      // The shift rounds down: 1, 2, 2, 2 sum to 7 and give 1.
      for (int k = 0; k < C; ++k) sum[k] >>= kShift;
    }
    L::Store(out + size_t(x) * L::kBytes, sum);
  }
}

// The order of the slots must match kIndex in ProcFor. There is no 1x1 entry, since such an image
// has no smaller level.
template <typename L>
MipDownsampler FamilyOf() {
  MipDownsampler d;
  d.procs[0] = Downsample<L, 1, 2>;
  d.procs[1] = Downsample<L, 1, 3>;
  d.procs[2] = Downsample<L, 2, 1>;
  d.procs[3] = Downsample<L, 2, 2>;
  d.procs[4] = Downsample<L, 2, 3>;
  d.procs[5] = Downsample<L, 3, 1>;
  d.procs[6] = Downsample<L, 3, 2>;
  d.procs[7] = Downsample<L, 3, 3>;
  return d;
}

}  // namespace

MipDownsampleProc MipDownsampler::ProcFor(int32_t width, int32_t height) const {
  // A side of 1 keeps its pixel, an even one takes pairs, an odd one triples.
  const int fx = width == 1 ? 1 : (width % 2 == 0 ? 2 : 3);
  const int fy = height == 1 ? 1 : (height % 2 == 0 ? 2 : 3);
  // A 5x4 source has footprint 3x2, and kIndex[3][2] is 6, the slot holding Downsample<L, 3, 2>. A
  // 1x1 source finds -1 and gets null.
  static constexpr int kIndex[4][4] = {{-1, -1, -1, -1}, {-1, -1, 0, 1}, {-1, 2, 3, 4}, {-1, 5, 6, 7}};
  const int index = kIndex[fx][fy];
  return index < 0 ? nullptr : procs[index];
}

// Each channel is averaged the same way, so types that differ only in channel order share one
// routine. What matters is the width and position of the fields.
MipDownsampler MakeMipDownsampler(int32_t color_type) {
  switch (color_type) {
    case kAlpha8ColorType:
    case kGray8ColorType:
    case kR8UnormColorType: return FamilyOf<IntChannels<1, uint8_t>>();
    case kR8g8UnormColorType: return FamilyOf<IntChannels<2, uint8_t>>();
    case kRgba8888ColorType:
    case kRgb888xColorType:
    case kBgra8888ColorType:
    case kSrgba8888ColorType: return FamilyOf<IntChannels<4, uint8_t>>();
    case kRgb565ColorType: return FamilyOf<Packed<uint16_t, 5, 6, 5>>();
    case kArgb4444ColorType: return FamilyOf<Packed<uint16_t, 4, 4, 4, 4>>();
    case kRgba1010102ColorType:
    case kBgra1010102ColorType:
    case kRgb101010xColorType:
    case kBgr101010xColorType:
    case kBgr101010xXrColorType: return FamilyOf<Packed<uint32_t, 10, 10, 10, 2>>();
    case kA16UnormColorType: return FamilyOf<IntChannels<1, uint16_t>>();
    case kR16g16UnormColorType: return FamilyOf<IntChannels<2, uint16_t>>();
    case kR16g16b16a16UnormColorType: return FamilyOf<IntChannels<4, uint16_t>>();
    case kRgba10x6ColorType: return FamilyOf<TenOfSixteen>();
    case kA16FloatColorType: return FamilyOf<HalfChannels<1>>();
    case kR16g16FloatColorType: return FamilyOf<HalfChannels<2>>();
    case kRgbaF16NormColorType:
    case kRgbaF16ColorType: return FamilyOf<HalfChannels<4>>();
    case kRgbaF32ColorType: return FamilyOf<FloatChannels>();
    default: return {};
  }
}

// ---- Mipmaps --------------------------------------------------------------------------------------------

void Mipmap::OnDataChanged(void*, void* new_data) { levels_ = static_cast<LevelRecord*>(new_data); }

Mipmap* BuildMipmap(const PixelView& source, DiscardableAllocator allocator, bool compute_pixels) {
  const int32_t width = source.width(), height = source.height();
  // A 1x1 image is already as small as a level can be.
  if (width <= 1 && height < 2) return nullptr;
  const int32_t count = ComputeMipLevelCount(width, height);
  if (count <= 0) return nullptr;
  const int32_t bytes_per_pixel = BytesPerPixelForColorType(source.color_type());
  if (bytes_per_pixel <= 0) return nullptr;
  // The records come first, count + 1 of them, followed by the pixels. The starting offset
  // computed further down uses the same expression, and the two must stay equal.
  uint64_t size = sizeof(Mipmap::LevelRecord) * uint64_t(count + 1);
  for (int32_t i = 0; i < count; ++i) {
    // A side that reaches 1 stays there while the other goes on shrinking: 8x2 gives 4x1, 2x1 and
    // 1x1.
    const uint64_t w = std::max(1, width >> (i + 1)), h = std::max(1, height >> (i + 1));
    size += w * h * uint64_t(bytes_per_pixel);
  }
  if (size > uint64_t(std::numeric_limits<int32_t>::max())) return nullptr;
  Mipmap* mipmap;
  // Without an allocator the block is zeroed heap memory and running out is fatal; with one, a
  // refused request just returns null.
  if (!allocator) {
    void* data = std::calloc(1, size);
    if (!data) ReportGraphicsFatalError("out of memory for a mipmap");
    mipmap = new Mipmap(kHeapCacheBlock, data, data, size);
  } else {
    DiscardableMemory* memory = allocator(size);
    if (!memory) return nullptr;
    mipmap = new Mipmap(kDiscardableCacheBlock, memory, memory->Data(), size);
  }
  // The colour space is held by the mipmap and not by the records, which live in raw memory where
  // no destructor would drop a reference.
  mipmap->color_space_ = RetainRef(source.info.color_space());
  mipmap->count_ = count;
  auto* block = static_cast<uint8_t*>(mipmap->data());
  // Records store offsets instead of pointers, so if the block moves, OnDataChanged has just
  // levels_ to update.
  mipmap->levels_ = reinterpret_cast<Mipmap::LevelRecord*>(block);
  MipDownsampler downsampler;
  // With `compute_pixels` false, just the geometry is filled in and the level pixels are not
  // written.
  if (compute_pixels) downsampler = MakeMipDownsampler(source.color_type());
  uint64_t offset = sizeof(Mipmap::LevelRecord) * uint64_t(count + 1);
  PixelView previous = source;
  for (int32_t i = 0; i < count; ++i) {
    Mipmap::LevelRecord& level = mipmap->levels_[i];
    level.width = std::max(1, width >> (i + 1));
    level.height = std::max(1, height >> (i + 1));
    level.row_bytes = uint64_t(level.width) * bytes_per_pixel;
    level.offset = offset;
    level.color_type = source.color_type();
    level.alpha_type = source.alpha_type();
    // Scales are relative to the full image, not to the level before. For a width of 100 the third
    // level is 12 wide, so its scale is 0.12 rather than 0.125.
    level.scale_x = static_cast<float>(level.width) / width;
    level.scale_y = static_cast<float>(level.height) / height;
    uint8_t* pixels = block + offset;
    if (compute_pixels) {
      // The footprint depends on the size of the level being read, so it is looked up anew for
      // each level.
      MipDownsampleProc proc = downsampler.ProcFor(previous.width(), previous.height());
      if (proc) {
        for (int32_t y = 0; y < level.height; ++y) {
          // Source rows advance by two for each row written; the routine itself reaches the second
          // and third row of the footprint.
          const auto* row = static_cast<const uint8_t*>(previous.pixels) + uint64_t(2 * y) * previous.row_bytes;
          proc(pixels + uint64_t(y) * level.row_bytes, row, previous.row_bytes, level.width);
        }
      }
    }
    // The level just written becomes the source of the next. Its colour information stays as it
    // was, since all levels share it.
    previous.pixels = pixels;
    previous.row_bytes = level.row_bytes;
    previous.info.width = level.width;
    previous.info.height = level.height;
    offset += level.row_bytes * uint64_t(level.height);
  }
  return mipmap;
}

Mipmap* BuildMipmapFromBitmap(const Bitmap& bitmap, DiscardableAllocator allocator) {
  PixelView view;
  if (!PeekBitmapPixels(bitmap, &view) || !view.pixels) return nullptr;
  return BuildMipmap(view, allocator, true);
}

int32_t GetMipLevelCount(const Mipmap& mipmap) { return mipmap.level_count(); }

bool GetMipLevel(const Mipmap& mipmap, int32_t index, MipmapLevel* out) {
  // Index 0 is the first reduced level, not the full image. The record pointer is null when the
  // block's memory is gone, which counts as having no levels.
  if (index < 0 || !mipmap.levels() || index >= mipmap.level_count()) return false;
  // A null `out` just asks whether the level exists.
  if (!out) return true;
  const Mipmap::LevelRecord& level = mipmap.levels()[index];
  out->pixels.pixels = static_cast<uint8_t*>(mipmap.data()) + level.offset;
  out->pixels.row_bytes = level.row_bytes;
  out->pixels.info = MakeImageDescription(level.width, level.height, level.color_type, level.alpha_type);
  out->pixels.info.color_info.color_space = mipmap.color_space();
  out->scale_x = level.scale_x;
  out->scale_y = level.scale_y;
  return true;
}

// ---- Cache records -----------------------------------------------------------------------------------

namespace {

// Its address, not its value, is what tells mipmap keys from other keys in the cache.
const char kMipmapDomain = 0;

struct FoundMipmap {
  Mipmap* mipmap = nullptr;
};

// Takes a use of the record's mipmap when its levels are still there; a purged one is refused,
// and the cache drops the record.
bool VisitMipmapRecord(const CacheRecord& record, void* context) {
  Mipmap* mipmap = static_cast<const MipmapCacheRecord&>(record).mipmap();
  // The use is taken before data() is tested and given back if the levels are gone. On success it
  // stays with the pointer, so whoever receives the mipmap must release it.
  RetainSharedCacheBlock(mipmap, false);
  if (!mipmap->data()) {
    ReleaseSharedCacheBlock(mipmap, false);
    return false;
  }
  static_cast<FoundMipmap*>(context)->mipmap = mipmap;
  return true;
}

}  // namespace

// The record holds a use of its own, separate from any caller's, and the destructor returns it
// with the same flag. The purge key is built from the image id, so purging that id drops the
// mipmap as well.
MipmapCacheRecord::MipmapCacheRecord(const MipmapCacheDesc& desc, Mipmap* mipmap) : mipmap_(mipmap) {
  key_.desc = desc;
  InitCacheKey(&key_.header, &kMipmapDomain, MakePurgeKey(kBitmapPurgeTag, desc.image_id), sizeof(MipmapCacheDesc));
  RetainSharedCacheBlock(mipmap_, true);
}

MipmapCacheRecord::~MipmapCacheRecord() { ReleaseSharedCacheBlock(mipmap_, true); }

uint64_t MipmapCacheRecord::bytes_used() const { return mipmap_->size() + 48; }

void MakeMipmapCacheDesc(MipmapCacheDesc* out, const ImmutableImage& image) {
  *out = {image.unique_id(), 0, 0, image.width(), image.height()};
}

Mipmap* FindCachedMipmap(const MipmapCacheDesc& desc, GraphicsResourceCache* cache) {
  // Header and description must be laid out as in the record's own key, or lookups would miss.
  struct {
    CacheKey header;
    MipmapCacheDesc desc;
  } key;
  key.desc = desc;
  InitCacheKey(&key.header, &kMipmapDomain, MakePurgeKey(kBitmapPurgeTag, desc.image_id), sizeof(MipmapCacheDesc));
  FoundMipmap found;
  // A null cache means the shared graphics cache.
  const bool hit = cache ? FindCacheRecord(cache, key.header, VisitMipmapRecord, &found)
                         : FindInGraphicsCache(key.header, VisitMipmapRecord, &found);
  return hit ? found.mipmap : nullptr;
}

// For a generated image, fetching the bitmap can run its producer. Any failure before the record
// is created returns null and leaves the cache untouched.
Mipmap* AddMipmapToCache(const ImmutableImage& image, GraphicsResourceCache* cache) {
  Bitmap bitmap;
  if (!image.GetReadOnlyBitmap(&bitmap)) return nullptr;
  Mipmap* mipmap = BuildMipmapFromBitmap(bitmap, cache ? cache->allocator() : GetCacheDiscardableAllocator());
  if (!mipmap) return nullptr;
  MipmapCacheDesc desc;
  MakeMipmapCacheDesc(&desc, image);
  auto* record = new MipmapCacheRecord(desc, mipmap);
  if (cache) AddCacheRecord(cache, record, nullptr);
  else AddToGraphicsCache(record, nullptr);
  // Told after the record is in, so that a bitmap image's pixels post their purge key when they
  // die.
  image.OnAddedToCache();
  return mipmap;
}

// ---- Level choice -------------------------------------------------------------------------------------

MipLevelSelector::~MipLevelSelector() {
  // Gives back the use gained when the mipmap was retained, found or built.
  if (mipmap) ReleaseMipmap(mipmap);
}

namespace {

bool UseBase(MipLevelSelector* selector, const ImmutableImage& image) {
  // The base bitmap is fetched once and kept in the selector; `upper` points into its pixels, so
  // the selector must outlive any use of that view.
  if (!selector->base.pixels() && !image.GetReadOnlyBitmap(&selector->base)) return false;
  selector->upper = selector->base.view();
  return selector->upper.pixels != nullptr;
}

}  // namespace

// Mode 0 stays on the full image, mode 1 takes the nearest level, and mode 2 picks two
// neighbouring levels and a weight between them.
void InitMipLevelSelector(MipLevelSelector* selector, const ImmutableImage& image, const TransformMatrix& inverse,
                          int32_t mode) {
  float level = 0;
  if (mode != 0) {
    float scales[2];
    // The inverse matrix gives image pixels per drawn pixel, hence the reciprocals. Inverse scales
    // of 4 mean a draw at 0.25 and level 1.5. If the matrix cannot be split, the level stays 0.
    if (SplitScale(inverse, scales, nullptr)) level = ComputeMipLevel(1 / scales[0], 1 / scales[1]);
  }
  int32_t chosen = 0;
  if (level > 0) {
    if (mode == 1) {
      const double rounded = std::floor(double(level) + 0.5);
      // Clamped before the cast, because converting a double beyond the int32_t range is
      // undefined. Level 1.5 rounds to 2 here.
      chosen = rounded > 2147483647.0 ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(rounded);
    } else if (mode == 2) {
      chosen = static_cast<int32_t>(std::floor(level));
      // The fraction becomes the weight of the smaller level: 1.5 gives level 1 and a weight of
      // 0.5.
      selector->lower_weight = level - static_cast<float>(chosen);
    }
  }
  const float width = static_cast<float>(image.width()), height = static_cast<float>(image.height());
  // The full image is enough here, so no mipmap is looked up or built.
  if (chosen == 0 && (mode != 2 || selector->lower_weight == 0)) {
    UseBase(selector, image);
    SetScaleMatrix(&selector->upper_scale, 1, 1);
    return;
  }
  Mipmap* mipmap = image.HeldMipmap();
  // A mipmap held by the image is retained because the selector will release it, just like one
  // from the cache.
  if (mipmap) RetainSharedCacheBlock(mipmap, false);
  if (!mipmap) {
    MipmapCacheDesc desc;
    MakeMipmapCacheDesc(&desc, image);
    mipmap = FindCachedMipmap(desc, nullptr);
  }
  if (!mipmap) mipmap = AddMipmapToCache(image, nullptr);
  // The old mipmap is released after the new one is acquired, so if both are the same it does not
  // lose its last use in between.
  if (selector->mipmap) ReleaseMipmap(selector->mipmap);
  selector->mipmap = mipmap;
  MipmapLevel upper;
  // Level numbers count the full image as 0, while mipmap indices start at the first reduced
  // level, hence the -1.
  if (!mipmap || chosen == 0 || !GetMipLevel(*mipmap, chosen - 1, &upper)) {
    UseBase(selector, image);
  } else {
    selector->upper = upper.pixels;
  }
  if (mode == 2 && mipmap) {
    MipmapLevel lower;
    // The index is not reduced here, because `lower` is one step smaller than `upper`. For level
    // 1, `upper` is index 0 and `lower` index 1.
    if (GetMipLevel(*mipmap, chosen, &lower)) {
      selector->lower = lower.pixels;
      SetScaleMatrix(&selector->lower_scale, lower.pixels.width() / width, lower.pixels.height() / height);
    }
  }
  // Taken from the view's real size, so it is also right after a fallback to the full image, where
  // both factors are 1.
  SetScaleMatrix(&selector->upper_scale, selector->upper.width() / width, selector->upper.height() / height);
}

MipLevelSelector* MakeMipLevelSelector(ScratchArena* arena, const ImmutableImage& image, const TransformMatrix& inverse,
                                       int32_t mode) {
  auto* selector = arena->MakeDestroyed<MipLevelSelector>();
  InitMipLevelSelector(selector, image, inverse, mode);
  // A selector without pixels is not returned, but it still belongs to the arena, which destroys
  // it.
  return selector->upper.pixels ? selector : nullptr;
}

}  // namespace graphics
