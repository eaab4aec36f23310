// The portable load, destination-load and store stages of every pixel format, and the stages that
// complete the formats' sequences (opaque alpha, the destination curve, the 3x3 matrix).
//
// Each format is a record of two functions over one pixel's bytes; the stage templates run them
// across a batch. A full batch has a constant trip count, which the compiler turns into vector
// code; the tail runs the same functions over its real lanes only, so no stage reads or writes past
// the end of a row.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/color/color_math.h"
#include "graphics/core/half_float.h"
#include "graphics/raster/pipeline_stages.h"

namespace graphics {
namespace {

// Lanes per batch. Load, LoadDestination and Store honour p.count, because they touch consecutive
// pixels of a row, while the arithmetic stages below run over all N lanes. In a short batch the
// lanes from p.count on therefore hold leftover values, which Store leaves out.
constexpr size_t N = kHighPrecisionBatch;
using Pixels = HighPrecisionPixels;

// [0, 1]; NaN becomes 0.
inline float Clamp01(float v) { return std::min(std::max(0.0f, v), 1.0f); }
// The highest code gives exactly 1. Codes here have at most 16 bits, so the conversion to float
// loses nothing.
inline float FromCode(uint32_t code, float max) { return static_cast<float>(code) / max; }
// Adding 0.5 before the truncating cast rounds to the nearest code: 0.5 with max 255 gives 127.5 +
// 0.5 = 128. The clamp comes first, so the result is never above max; the packed formats rely on
// this when they shift and OR fields without masking them.
inline uint32_t ToCode(float v, float max) { return static_cast<uint32_t>(Clamp01(v) * max + 0.5f); }

// Copying with memcpy allows any alignment of p and breaks no aliasing rule. The index counts
// values of T, not bytes, and the value is read in the byte order of the machine.
template <typename T>
inline T Read(const uint8_t* p, size_t index = 0) {
  T v;
  std::memcpy(&v, p + index * sizeof(T), sizeof(T));
  return v;
}
// T is deduced from the argument and decides how many bytes are written. Callers cast ToCode's
// result to uint16_t for this reason: without the cast, a 16-bit field would be written as four
// bytes and run over its neighbour.
template <typename T>
inline void Write(uint8_t* p, T v, size_t index = 0) {
  std::memcpy(p + index * sizeof(T), &v, sizeof(T));
}

// Only coverage is kept: the colour loads as 0 and is dropped on store.
struct A8 {
  static constexpr size_t kBytes = 1;
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    r = g = b = 0;
    a = FromCode(p[0], 255);
  }
  static void Store(uint8_t* p, float, float, float, float a) { p[0] = static_cast<uint8_t>(ToCode(a, 255)); }
};

struct R8 {
  static constexpr size_t kBytes = 1;
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    // Channels that a format lacks load as 0 and a missing alpha as 1, so the pixel counts as
    // opaque. The other formats without alpha follow the same rule.
    r = FromCode(p[0], 255);
    g = b = 0;
    a = 1;
  }
  static void Store(uint8_t* p, float r, float, float, float) { p[0] = static_cast<uint8_t>(ToCode(r, 255)); }
};

// Stores the luminance (Rec. 709 weights) of the colour.
struct Gray8 {
  static constexpr size_t kBytes = 1;
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    r = g = b = FromCode(p[0], 255);
    a = 1;
  }
  static void Store(uint8_t* p, float r, float g, float b, float) {
    // The weights add up to 1, so a grey that was loaded stores back to its own code. Pure green
    // gives 0.7152 * 255 = 182.4, code 182. The clamp applies to the sum and not to each channel,
    // so a channel above 1 can make up for a low one.
    p[0] = static_cast<uint8_t>(ToCode(0.2126f * r + 0.7152f * g + 0.0722f * b, 255));
  }
};

// u16: b 0-4, g 5-10, r 11-15.
struct Rgb565 {
  static constexpr size_t kBytes = 2;
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    const uint32_t v = Read<uint16_t>(p);
    r = FromCode(v >> 11, 31);
    // Green has six bits and so its own maximum of 63; dividing by 31 here would give values up to
    // about 2.
    g = FromCode((v >> 5) & 63, 63);
    b = FromCode(v & 31, 31);
    a = 1;
  }
  static void Store(uint8_t* p, float r, float g, float b, float) {
    // The shifts bind tighter than the ORs. For (1, 0.5, 0) the fields are 31, 32 and 0, which
    // pack to 0xF800 | 0x0400 = 0xFC00.
    Write(p, static_cast<uint16_t>(ToCode(r, 31) << 11 | ToCode(g, 63) << 5 | ToCode(b, 31)));
  }
};

// u16: a 0-3, b 4-7, g 8-11, r 12-15.
struct Argb4444 {
  static constexpr size_t kBytes = 2;
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    const uint32_t v = Read<uint16_t>(p);
    r = FromCode(v >> 12, 15);
    g = FromCode((v >> 8) & 15, 15);
    b = FromCode((v >> 4) & 15, 15);
    a = FromCode(v & 15, 15);
  }
  static void Store(uint8_t* p, float r, float g, float b, float a) {
    // Opaque red packs to 0xF00F: red in the top four bits, alpha in the lowest four.
    Write(p, static_cast<uint16_t>(ToCode(r, 15) << 12 | ToCode(g, 15) << 8 | ToCode(b, 15) << 4 | ToCode(a, 15)));
  }
};

// Bytes r, g, b, a.
struct Rgba8888 {
  static constexpr size_t kBytes = 4;
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    r = FromCode(p[0], 255);
    g = FromCode(p[1], 255);
    b = FromCode(p[2], 255);
    a = FromCode(p[3], 255);
  }
  static void Store(uint8_t* p, float r, float g, float b, float a) {
    p[0] = static_cast<uint8_t>(ToCode(r, 255));
    p[1] = static_cast<uint8_t>(ToCode(g, 255));
    p[2] = static_cast<uint8_t>(ToCode(b, 255));
    p[3] = static_cast<uint8_t>(ToCode(a, 255));
  }
};

// u32: r 0-9, g 10-19, b 20-29, a 30-31.
struct Rgba1010102 {
  static constexpr size_t kBytes = 4;
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    const uint32_t v = Read<uint32_t>(p);
    r = FromCode(v & 1023, 1023);
    g = FromCode((v >> 10) & 1023, 1023);
    b = FromCode((v >> 20) & 1023, 1023);
    // The shift of an unsigned value leaves just the two alpha bits, so no mask is needed. Alpha
    // has four levels: 0.5 is stored as code 2 and loads again as 2/3.
    a = FromCode(v >> 30, 3);
  }
  static void Store(uint8_t* p, float r, float g, float b, float a) {
    Write(p, ToCode(r, 1023) | ToCode(g, 1023) << 10 | ToCode(b, 1023) << 20 | ToCode(a, 3) << 30);
  }
};

// As 10-10-10-2 with b in the low bits, extended range: value = (code - 384) / 510, opaque.
struct Bgr101010Xr {
  static constexpr size_t kBytes = 4;
  // Code 384 is 0 and code 894 is 1. The ends of the range are about -0.753 for code 0 and 1.253
  // for code 1023.
  static float Decode(uint32_t code) { return (static_cast<float>(code) - 384.0f) / 510.0f; }
  // NaN stores the code of 0.
  static uint32_t Encode(float v) {
    // Only NaN differs from itself, so this comparison is the NaN test.
    const float code = v == v ? v * 510.0f + 384.0f : 384.0f;
    // The limit is set on the code and not on the value, so that colours below 0 and above 1
    // survive as far as the ten bits reach: -0.5 becomes 129, while -1 would be -126 and is stored
    // as 0. The largest sum, 1023.5, truncates to 1023 and stays inside its field.
    return static_cast<uint32_t>(std::min(std::max(0.0f, code), 1023.0f) + 0.5f);
  }
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    const uint32_t v = Read<uint32_t>(p);
    r = Decode((v >> 20) & 1023);
    g = Decode((v >> 10) & 1023);
    b = Decode(v & 1023);
    a = 1;
  }
  static void Store(uint8_t* p, float r, float g, float b, float) {
    // Both alpha bits are set whatever alpha comes in. The 3 has to be unsigned, as the shifted
    // value does not fit a signed 32-bit int.
    Write(p, Encode(b) | Encode(g) << 10 | Encode(r) << 20 | 3u << 30);
  }
};

// u16 r, g.
struct Rg1616 {
  static constexpr size_t kBytes = 4;
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    r = FromCode(Read<uint16_t>(p, 0), 65535);
    g = FromCode(Read<uint16_t>(p, 1), 65535);
    b = 0;
    a = 1;
  }
  static void Store(uint8_t* p, float r, float g, float, float) {
    Write(p, static_cast<uint16_t>(ToCode(r, 65535)), 0);
    Write(p, static_cast<uint16_t>(ToCode(g, 65535)), 1);
  }
};

// u16 r, g, b, a.
struct Rgba16161616 {
  static constexpr size_t kBytes = 8;
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    r = FromCode(Read<uint16_t>(p, 0), 65535);
    g = FromCode(Read<uint16_t>(p, 1), 65535);
    b = FromCode(Read<uint16_t>(p, 2), 65535);
    a = FromCode(Read<uint16_t>(p, 3), 65535);
  }
  static void Store(uint8_t* p, float r, float g, float b, float a) {
    Write(p, static_cast<uint16_t>(ToCode(r, 65535)), 0);
    Write(p, static_cast<uint16_t>(ToCode(g, 65535)), 1);
    Write(p, static_cast<uint16_t>(ToCode(b, 65535)), 2);
    Write(p, static_cast<uint16_t>(ToCode(a, 65535)), 3);
  }
};

// u16 r, g, b, a with 10 bits each in the high bits (the low six are written as 0).
struct Rgba10x6 {
  static constexpr size_t kBytes = 8;
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    // The shift drops the low six bits, so whatever another writer left there has no effect on the
    // value.
    r = FromCode(Read<uint16_t>(p, 0) >> 6, 1023);
    g = FromCode(Read<uint16_t>(p, 1) >> 6, 1023);
    b = FromCode(Read<uint16_t>(p, 2) >> 6, 1023);
    a = FromCode(Read<uint16_t>(p, 3) >> 6, 1023);
  }
  static void Store(uint8_t* p, float r, float g, float b, float a) {
    // The largest code, 1023 << 6 = 65472, still fits 16 bits, so the cast cuts nothing off.
    Write(p, static_cast<uint16_t>(ToCode(r, 1023) << 6), 0);
    Write(p, static_cast<uint16_t>(ToCode(g, 1023) << 6), 1);
    Write(p, static_cast<uint16_t>(ToCode(b, 1023) << 6), 2);
    Write(p, static_cast<uint16_t>(ToCode(a, 1023) << 6), 3);
  }
};

// u16 alpha.
struct A16 {
  static constexpr size_t kBytes = 2;
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    r = g = b = 0;
    a = FromCode(Read<uint16_t>(p), 65535);
  }
  static void Store(uint8_t* p, float, float, float, float a) { Write(p, static_cast<uint16_t>(ToCode(a, 65535))); }
};

// Bytes r, g.
struct Rg88 {
  static constexpr size_t kBytes = 2;
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    r = FromCode(p[0], 255);
    g = FromCode(p[1], 255);
    b = 0;
    a = 1;
  }
  static void Store(uint8_t* p, float r, float g, float, float) {
    p[0] = static_cast<uint8_t>(ToCode(r, 255));
    p[1] = static_cast<uint8_t>(ToCode(g, 255));
  }
};

// Four half floats r, g, b, a.
struct F16 {
  static constexpr size_t kBytes = 8;
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    r = HalfToFloat(Read<uint16_t>(p, 0));
    g = HalfToFloat(Read<uint16_t>(p, 1));
    b = HalfToFloat(Read<uint16_t>(p, 2));
    a = HalfToFloat(Read<uint16_t>(p, 3));
  }
  static void Store(uint8_t* p, float r, float g, float b, float a) {
    // Nothing is clamped on this path, unlike in the integer formats. Write takes its element size
    // from the return type of FloatToHalf, which has to match the uint16_t that Load reads.
    Write(p, FloatToHalf(r), 0);
    Write(p, FloatToHalf(g), 1);
    Write(p, FloatToHalf(b), 2);
    Write(p, FloatToHalf(a), 3);
  }
};

// Two half floats r, g.
struct RgF16 {
  static constexpr size_t kBytes = 4;
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    r = HalfToFloat(Read<uint16_t>(p, 0));
    g = HalfToFloat(Read<uint16_t>(p, 1));
    b = 0;
    a = 1;
  }
  static void Store(uint8_t* p, float r, float g, float, float) {
    Write(p, FloatToHalf(r), 0);
    Write(p, FloatToHalf(g), 1);
  }
};

// One half float alpha.
struct AF16 {
  static constexpr size_t kBytes = 2;
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    r = g = b = 0;
    a = HalfToFloat(Read<uint16_t>(p));
  }
  static void Store(uint8_t* p, float, float, float, float a) { Write(p, FloatToHalf(a)); }
};

// Four floats.
struct F32 {
  static constexpr size_t kBytes = 16;
  static void Load(const uint8_t* p, float& r, float& g, float& b, float& a) {
    r = Read<float>(p, 0);
    g = Read<float>(p, 1);
    b = Read<float>(p, 2);
    a = Read<float>(p, 3);
  }
  static void Store(uint8_t* p, float r, float g, float b, float a) {
    // The bits are copied unchanged, so negative values, values above 1 and NaN come back as they
    // were.
    Write(p, r, 0);
    Write(p, g, 1);
    Write(p, b, 2);
    Write(p, a, 3);
  }
};

// The byte address of the batch's first pixel. The stride counts pixels, not bytes, since it is
// scaled by kBytes together with x: with stride 100, pixel (3, 2) of a four-byte format is at (2 *
// 100 + 3) * 4 = 812.
template <typename Format>
uint8_t* PixelAddress(const Pixels& p, void* context) {
  const auto* memory = static_cast<const PipelineMemoryContext*>(context);
  return static_cast<uint8_t*>(memory->pixels) + (p.y * memory->stride + p.x) * Format::kBytes;
}

// Replaces the source colour of the first p.count lanes; the lanes after them keep their old
// contents. Both branches do the same work and must be changed together.
template <typename Format>
void Load(Pixels& p, void* context) {
  const uint8_t* at = PixelAddress<Format>(p, context);
  if (p.count == N) {
    for (size_t i = 0; i < N; ++i) Format::Load(at + i * Format::kBytes, p.r[i], p.g[i], p.b[i], p.a[i]);
  } else {
    for (size_t i = 0; i < p.count; ++i) Format::Load(at + i * Format::kBytes, p.r[i], p.g[i], p.b[i], p.a[i]);
  }
}
// Decodes the same way as Load but into dr, dg, db and da, so the source colour stays in place for
// stages that combine the two.
template <typename Format>
void LoadDestination(Pixels& p, void* context) {
  const uint8_t* at = PixelAddress<Format>(p, context);
  if (p.count == N) {
    for (size_t i = 0; i < N; ++i) Format::Load(at + i * Format::kBytes, p.dr[i], p.dg[i], p.db[i], p.da[i]);
  } else {
    for (size_t i = 0; i < p.count; ++i) Format::Load(at + i * Format::kBytes, p.dr[i], p.dg[i], p.db[i], p.da[i]);
  }
}
// Encodes the source registers and leaves them unchanged, so later stages can go on using them. A
// result held in the destination registers is not what gets written.
template <typename Format>
void Store(Pixels& p, void* context) {
  uint8_t* at = PixelAddress<Format>(p, context);
  if (p.count == N) {
    for (size_t i = 0; i < N; ++i) Format::Store(at + i * Format::kBytes, p.r[i], p.g[i], p.b[i], p.a[i]);
  } else {
    for (size_t i = 0; i < p.count; ++i) Format::Store(at + i * Format::kBytes, p.r[i], p.g[i], p.b[i], p.a[i]);
  }
}

// The texel under each lane's (r, g): whole texels, clamped into the image.
template <typename Format>
void Gather(Pixels& p, void* context) {
  const auto* record = static_cast<const GatherRecord*>(context);
  const auto* base = static_cast<const uint8_t*>(record->pixels);
  const float max_x = record->width - 1, max_y = record->height - 1;
  for (size_t i = 0; i < N; ++i) {
    float x = p.r[i], y = p.g[i];
    // The two roundings differ only on whole numbers: 3.5 gives 3 either way, but 3.0 gives 3 with
    // floor and 2 with ceil - 1, so a sample exactly on a texel border goes to the texel before
    // it.
    x = record->round_down_at_integer ? std::ceil(x) - 1 : std::floor(x);
    y = record->round_down_at_integer ? std::ceil(y) - 1 : std::floor(y);
    // NaN becomes 0.
    x = std::min(std::max(x, 0.0f), max_x);
    y = std::min(std::max(y, 0.0f), max_y);
    // The index is formed in integers, because a float can't hold every whole number above 2^24.
    // The stride counts texels: column 2 of row 1 with stride 64 is index 66, byte 264 in a
    // four-byte format.
    const size_t index = static_cast<size_t>(y) * record->stride + static_cast<size_t>(x);
    // The colour overwrites the coordinates in r and g, which is why x and y were copied out
    // first. A second gather needs its coordinates set again.
    Format::Load(base + index * Format::kBytes, p.r[i], p.g[i], p.b[i], p.a[i]);
  }
}

// A format's stages sit at consecutive ids counted from its load stage: load, destination load,
// store and, where there is one, gather. Reordering the stage ids without keeping these runs would
// put functions under the wrong stages.
template <typename Format>
void Install(PipelineStageTables* tables, int32_t load) {
  tables->high[load] = Load<Format>;
  tables->high[load + 1] = LoadDestination<Format>;
  tables->high[load + 2] = Store<Format>;
}

template <typename Format>
void InstallWithGather(PipelineStageTables* tables, int32_t load) {
  Install<Format>(tables, load);
  tables->high[load + 3] = Gather<Format>;
}

// Has to run after the destination is loaded, and once only, as a second run would multiply by
// alpha again.
void PremultiplyDestination(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    p.dr[i] *= p.da[i];
    p.dg[i] *= p.da[i];
    p.db[i] *= p.da[i];
  }
}
// Sets alpha without rescaling the colour, so a colour already multiplied by its alpha stays
// darkened.
void Opaque(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) p.a[i] = 1;
}
// Belongs after the destination load, which would otherwise overwrite da with the stored alpha.
void OpaqueDestination(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) p.da[i] = 1;
}
// Alpha stays as it is. For a curve that isn't linear, the order against PremultiplyDestination
// matters: with a squaring curve, colour 0.5 and alpha 0.5, curve first gives 0.125 and
// multiplying first gives 0.0625.
void DestinationCurve(Pixels& p, void* context) {
  const auto& tf = *static_cast<const TransferFunction*>(context);
  for (size_t i = 0; i < N; ++i) {
    p.dr[i] = EvalTransferFunction(tf, p.dr[i]);
    p.dg[i] = EvalTransferFunction(tf, p.dg[i]);
    p.db[i] = EvalTransferFunction(tf, p.db[i]);
  }
}
// Row-major matrix times (r, g, b).
void Matrix3x3Stage(Pixels& p, void* context) {
  const auto& m = static_cast<const Matrix3x3*>(context)->m;
  for (size_t i = 0; i < N; ++i) {
    // All three inputs are copied before the first write, since each output row needs the old r, g
    // and b. Results are not clamped and may leave [0, 1].
    const float r = p.r[i], g = p.g[i], b = p.b[i];
    p.r[i] = m[0][0] * r + m[0][1] * g + m[0][2] * b;
    p.g[i] = m[1][0] * r + m[1][1] * g + m[1][2] * b;
    p.b[i] = m[2][0] * r + m[2][1] * g + m[2][2] * b;
  }
}

}  // namespace

namespace internal {

// Fills only the entries named here, in the high table, and replaces what they held. If another
// installer sets the same entries, the one that runs last wins.
void InstallPortableFormatStages(PipelineStageTables* tables) {
  InstallWithGather<A8>(tables, kStageLoadA8);
  InstallWithGather<Rgb565>(tables, kStageLoad565);
  InstallWithGather<Argb4444>(tables, kStageLoad4444);
  InstallWithGather<Rgba8888>(tables, kStageLoad8888);
  InstallWithGather<Rgba1010102>(tables, kStageLoad1010102);
  // R8 and Gray8 get no gather stage, so the entry three after their load id is left untouched.
  Install<R8>(tables, kStageLoadR8);
  Install<Gray8>(tables, kStageLoadGray8);
  InstallWithGather<Bgr101010Xr>(tables, kStageLoad1010102Xr);
  InstallWithGather<F16>(tables, kStageLoadF16);
  InstallWithGather<Rg88>(tables, kStageLoadRg88);
  InstallWithGather<A16>(tables, kStageLoadA16);
  InstallWithGather<RgF16>(tables, kStageLoadRgF16);
  InstallWithGather<AF16>(tables, kStageLoadAF16);
  InstallWithGather<F32>(tables, kStageLoadF32);
  InstallWithGather<Rg1616>(tables, kStageLoadRg1616);
  InstallWithGather<Rgba10x6>(tables, kStageLoad10x6);
  InstallWithGather<Rgba16161616>(tables, kStageLoad16161616);
  tables->high[kStagePremultiplyDestination] = PremultiplyDestination;
  tables->high[kStageOpaque] = Opaque;
  tables->high[kStageOpaqueDestination] = OpaqueDestination;
  tables->high[kStageDestinationParametricCurve] = DestinationCurve;
  tables->high[kStageMatrix3x3] = Matrix3x3Stage;
}

}  // namespace internal
}  // namespace graphics
