/*
 * Describes how a YUV image is spread over one to four planes, and turns that description into
 * plane sizes, formats, channel positions and views on memory. The layout builders replace a bad
 * combination with the default layout, whose zero configuration marks it as invalid to later
 * calls. From a valid layout, InitPlanarYuvMemoryInfo derives strides and plane formats,
 * ComputePixmapInfoTotalBytes gives the size of the block, and MakeYuvPlaneSetFromMemory carves
 * that block into consecutive planes. StructureOf is the shared table behind these steps, and no
 * state is kept between calls.
 */
#include "graphics/core/planar_yuv.h"

#include <cstring>

#include "graphics/core/color_type.h"

namespace graphics {

namespace {

const PlanarYuvLayout kDefaultLayout{};

// These configurations interleave every channel in one plane, so there is no separate chroma plane
// that could be made smaller.
bool SinglePlane(uint32_t c) { return c == 5 || c == 6 || c == 11 || c == 12; }

bool Factors(int32_t subsampling, int32_t* fx, int32_t* fy) {
  // Indexed directly by the subsampling value; row 0 only pads the table, since 0 is refused
  // below. Value 3 gives {2, 2}, one chroma sample for each 2x2 block of luma.
  static constexpr int32_t kFactors[7][2] = {{0, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {4, 1}, {4, 2}};
  if (subsampling < 1 || subsampling > 6) return false;
  *fx = kFactors[subsampling][0];
  *fy = kFactors[subsampling][1];
  return true;
}

// Plane roles: 0 luma, 1 chroma, 2 alpha, -1 none; and the channels each plane needs.
struct Structure {
  int32_t planes;
  int32_t role[4];
  int32_t channels[4];
};
// Neighbouring configurations differ only in channel order, so each pair shares an entry; the
// order itself is in the table of ComputeYuvaChannelLocations. Configuration 9, for example, has
// three planes: one-channel luma, two-channel chroma and one-channel alpha. On false, `s` is left
// unset and must not be read.
bool StructureOf(uint32_t c, Structure* s) {
  switch (c) {
    case 1: case 2: *s = {3, {0, 1, 1, -1}, {1, 1, 1, 0}}; return true;
    case 3: case 4: *s = {2, {0, 1, -1, -1}, {1, 2, 0, 0}}; return true;
    case 5: case 6: *s = {1, {0, -1, -1, -1}, {3, 0, 0, 0}}; return true;
    case 7: case 8: *s = {4, {0, 1, 1, 2}, {1, 1, 1, 1}}; return true;
    case 9: case 10: *s = {3, {0, 1, 2, -1}, {1, 2, 1, 0}}; return true;
    case 11: case 12: *s = {1, {0, -1, -1, -1}, {4, 0, 0, 0}}; return true;
    default: return false;
  }
}

bool Acceptable(uint32_t configuration, int32_t subsampling) {
  if (configuration == 0 || subsampling == 0) return false;
  // Interleaved channels share the same pixels, so a single plane goes only with subsampling 1.
  // This tests the pairing alone; StructureOf and Factors do the range checks.
  return !(SinglePlane(configuration) && subsampling != 1);
}

void Validate(PlanarYuvLayout* layout) {
  // The whole layout is reset rather than the bad field alone, so that valid(), which looks only
  // at the configuration, turns false.
  if (layout->width <= 0 || layout->height <= 0 || !Acceptable(layout->configuration, layout->subsampling))
    *layout = kDefaultLayout;
}

// Each colour type's data type and channel count, -1 when it cannot hold a plane.
void TypeInfo(int32_t color_type, int32_t* data_type, int32_t* channels) {
  *data_type = -1;
  *channels = 0;
  switch (color_type) {
    case kAlpha8ColorType: case kR8UnormColorType: case kGray8ColorType: *data_type = 0, *channels = 1; break;
    case kR8g8UnormColorType: *data_type = 0, *channels = 2; break;
    case kRgb888xColorType: *data_type = 0, *channels = 3; break;
    case kRgba8888ColorType: case kBgra8888ColorType: *data_type = 0, *channels = 4; break;
    case kA16FloatColorType: *data_type = 1, *channels = 1; break;
    case kR16g16FloatColorType: *data_type = 1, *channels = 2; break;
    case kRgbaF16ColorType: *data_type = 1, *channels = 4; break;
    case kA16UnormColorType: *data_type = 2, *channels = 1; break;
    case kR16g16UnormColorType: *data_type = 2, *channels = 2; break;
    case kR16g16b16a16UnormColorType: *data_type = 2, *channels = 4; break;
    // The 2-bit alpha is not counted as a channel, so this type can hold the three channels of
    // configurations 5 and 6 but not the four of 11 and 12.
    case kRgba1010102ColorType: *data_type = 3, *channels = 3; break;
    default: break;
  }
}

}  // namespace

void MakePlanarYuvLayout(PlanarYuvLayout* out, IntSize size, uint32_t configuration, int32_t subsampling,
                         int32_t color_space, int32_t origin, int32_t siting_x, int32_t siting_y) {
  *out = {size.width, size.height, configuration, subsampling, color_space, origin, siting_x, siting_y};
  Validate(out);
}

void MakePlanarYuvLayoutWithSubsampling(const PlanarYuvLayout& layout, PlanarYuvLayout* out, int32_t subsampling) {
  *out = layout;
  out->subsampling = subsampling;
  // A new subsampling can spoil a good layout: configuration 5 changed to subsampling 3 comes out
  // as the default layout.
  Validate(out);
}

void MakePlanarYuvLayoutWithSize(const PlanarYuvLayout& layout, PlanarYuvLayout* out, IntSize size) {
  *out = layout;
  out->width = size.width;
  out->height = size.height;
  Validate(out);
}

int32_t YuvPlaneCount(uint32_t configuration) {
  Structure s;
  return StructureOf(configuration, &s) ? s.planes : 0;
}

void ComputePlaneSubsamplingFactors(int32_t out[2], uint32_t configuration, int32_t subsampling, int32_t plane) {
  out[0] = out[1] = 0;
  Structure s;
  int32_t fx, fy;
  if (!Acceptable(configuration, subsampling) || !StructureOf(configuration, &s) || !Factors(subsampling, &fx, &fy))
    return;
  if (plane < 0 || plane > s.planes) return;
  // Only chroma planes are reduced; luma and alpha keep full resolution. With configuration 9 and
  // subsampling 2, plane 1 gives {2, 1} and the alpha plane 2 gives {1, 1}.
  const bool chroma = plane < s.planes && s.role[plane] == 1;
  out[0] = chroma ? fx : 1;
  out[1] = chroma ? fy : 1;
}

int32_t ComputePlaneDimensions(IntSize size, uint32_t configuration, int32_t subsampling, int32_t origin, IntSize out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = {0, 0};
  Structure s;
  int32_t fx, fy;
  if (!Acceptable(configuration, subsampling) || !StructureOf(configuration, &s) || !Factors(subsampling, &fx, &fy))
    return 0;
  int32_t w = size.width, h = size.height;
  // Origins from 5 up exchange the axes, so this must come before the chroma division: with
  // factors {2, 1}, halving the other axis would give different planes.
  if (origin >= 5) std::swap(w, h);
  // Rounds up so that an odd last column or row still has a chroma sample. A 5x3 image with
  // factors {2, 2} gets chroma planes of 3x2.
  const IntSize chroma{(w + fx - 1) / fx, (h + fy - 1) / fy};
  for (int32_t i = 0; i < s.planes; ++i) out[i] = s.role[i] == 1 ? chroma : IntSize{w, h};
  return s.planes;
}

uint64_t ComputeYuvTotalBytes(const PlanarYuvLayout& layout, const uint64_t strides[4], uint64_t plane_sizes[4]) {
  if (!layout.valid()) return 0;
  IntSize sizes[4];
  const int32_t n = ComputePlaneDimensions({layout.width, layout.height}, layout.configuration, layout.subsampling,
                                           layout.origin, sizes);
  if (n == 0) {
    if (plane_sizes)
      for (int i = 0; i < 4; ++i) plane_sizes[i] = 0;
    return 0;
  }
  uint64_t total = 0;
  bool overflow = false;
  for (int32_t i = 0; i < n; ++i) {
    uint64_t size = 0;
    // Once a step overflows, the short circuit skips all later arithmetic and the flag stays set.
    // Without overflow, a 5x3 image in three planes with subsampling 3 and strides 5, 3, 3 adds up
    // to 15 + 6 + 6 = 27 bytes.
    overflow = overflow || __builtin_mul_overflow(strides[i], uint64_t(sizes[i].height), &size);
    if (plane_sizes) plane_sizes[i] = size;
    overflow = overflow || __builtin_add_overflow(total, size, &total);
  }
  if (overflow) {
    // Sizes already stored for earlier planes are overwritten too, so a caller can't mistake part
    // of an overflowed result for usable sizes.
    if (plane_sizes)
      for (int i = 0; i < 4; ++i) plane_sizes[i] = kYuvSizeOverflow;
    return kYuvSizeOverflow;
  }
  if (plane_sizes)
    for (int32_t i = n; i < 4; ++i) plane_sizes[i] = 0;
  return total;
}

uint32_t ChannelFlagsForColorType(int32_t color_type) {
  switch (color_type) {
    case kAlpha8ColorType: case kA16UnormColorType: case kA16FloatColorType: return kChannelAlpha;
    case kR8UnormColorType: return kChannelRed;
    case kGray8ColorType: return kChannelGray;
    case kR8g8UnormColorType: case kR16g16UnormColorType: case kR16g16FloatColorType: return kChannelRed | kChannelGreen;
    case kRgb888xColorType: case kRgba1010102ColorType: return kChannelRed | kChannelGreen | kChannelBlue;
    // Any type not listed above is reported as having all four colour channels, which lets
    // ComputeYuvaChannelLocations use a position as the channel number directly.
    default: return 15;
  }
}

bool ComputeYuvaChannelLocations(YuvaChannelLocation out[4], uint32_t configuration, const uint32_t flags[4]) {
  // {plane, position} of Y, U, V, A per configuration.
  static constexpr int32_t kTable[13][4][2] = {
      {},
      {{0, 0}, {1, 0}, {2, 0}, {-1, 0}}, {{0, 0}, {2, 0}, {1, 0}, {-1, 0}},
      {{0, 0}, {1, 0}, {1, 1}, {-1, 0}}, {{0, 0}, {1, 1}, {1, 0}, {-1, 0}},
      {{0, 0}, {0, 1}, {0, 2}, {-1, 0}}, {{0, 1}, {0, 0}, {0, 2}, {-1, 0}},
      {{0, 0}, {1, 0}, {2, 0}, {3, 0}},  {{0, 0}, {2, 0}, {1, 0}, {3, 0}},
      {{0, 0}, {1, 0}, {1, 1}, {2, 0}},  {{0, 0}, {1, 1}, {1, 0}, {2, 0}},
      {{0, 0}, {0, 1}, {0, 2}, {0, 3}},  {{0, 1}, {0, 0}, {0, 2}, {0, 3}},
  };
  for (int i = 0; i < 4; ++i) out[i] = {};
  if (configuration < 1 || configuration > 12) return false;
  // Results gather here and reach `out` only when every channel is placed, so a failure halfway
  // leaves all four locations invalid.
  YuvaChannelLocation result[4];
  for (int i = 0; i < 4; ++i) {
    const int32_t plane = kTable[configuration][i][0], position = kTable[configuration][i][1];
    // A configuration without alpha has plane -1 here; its location stays at the default and does
    // not count as a failure.
    if (plane < 0) continue;
    const uint32_t f = flags[plane];
    int32_t channel = -1;
    if (f == 15) {
      if (position < 4) channel = position;
    } else if (f == kChannelGray) {
      if (position == 0) channel = 0;
    } else if (f == (kChannelGray | kChannelAlpha)) {
      // With gray and alpha, the second value of the plane sits in the alpha channel, hence
      // position 1 maps to channel 3.
      channel = position == 0 ? 0 : position == 1 ? 3 : -1;
    } else if (f >= 1 && f <= 8) {
      // One channel (red, green, blue or alpha), or red and green, or red, green and blue.
      static constexpr int32_t kSingle[9] = {-1, 0, 1, -1, 2, -1, -1, -1, 3};
      // Position 0 of a one-channel plane goes to the channel that its flag names, so an
      // alpha-only plane (8) gives 3. For configuration 3 with flags {1, 3}, Y is {0, 0}, U is {1,
      // 0} and V is {1, 1}; with flags {1, 1}, V finds no channel and the call fails.
      if (f == 3 && position < 2) channel = position;
      else if (f == 7 && position < 3) channel = position;
      else if (position == 0) channel = kSingle[f];
    }
    if (channel < 0) return false;
    result[i] = {plane, channel};
  }
  for (int i = 0; i < 4; ++i) out[i] = result[i];
  return true;
}

void EnableYuvDataType(uint64_t* supported, int32_t data_type, int32_t channel_count) {
  // The set has 16 bits, four data types for each channel count. Type 2 with three channels is bit
  // 2 + 4 * 2 = 10; values out of range leave the set as it was.
  if (channel_count < 1 || channel_count > 4 || data_type < 0 || data_type > 3) return;
  *supported |= uint64_t{1} << (data_type + 4 * (channel_count - 1));
}

void InitPlanarYuvMemoryInfo(PlanarYuvMemoryInfo* info, const PlanarYuvLayout& layout, const int32_t color_types[4],
                             const uint64_t* strides) {
  *info = PlanarYuvMemoryInfo{};
  if (!layout.valid()) return;
  info->layout = layout;
  IntSize sizes[4];
  const int32_t n = ComputePlaneDimensions({layout.width, layout.height}, layout.configuration, layout.subsampling,
                                           layout.origin, sizes);
  Structure s;
  StructureOf(layout.configuration, &s);
  bool ok = n > 0;
  // Fields are filled before they are checked, and the loop stops at the first plane that fails;
  // the reset after the loop then discards the partial result.
  for (int32_t i = 0; i < n && ok; ++i) {
    int32_t data_type, channels;
    TypeInfo(color_types[i], &data_type, &channels);
    const uint64_t bytes = uint64_t(BytesPerPixelForColorType(color_types[i]));
    // Without given strides the rows are packed tightly, with no padding after the last pixel.
    const uint64_t stride = strides ? strides[i] : bytes * uint64_t(sizes[i].width);
    info->strides[i] = stride;
    info->planes[i] = MakeImageDescriptionForSize(sizes[i], color_types[i], kUnpremulAlphaType);
    // Plane 0 sets the data type that later planes must match. A type may have more channels than
    // its plane needs, so a four-channel type can hold the three channels of configuration 5.
    if (data_type < 0 || (i > 0 && data_type != info->data_type) || channels < s.channels[i]) ok = false;
    // The zero test comes first because it guards the remainder. A row of 10 four-byte pixels
    // needs a stride of at least 40 that is a multiple of 4, so 42 is refused.
    if (bytes == 0 || stride < bytes * uint64_t(sizes[i].width) || stride % bytes != 0) ok = false;
    if (i == 0) info->data_type = data_type;
  }
  if (!ok) *info = PlanarYuvMemoryInfo{};
}

void InitPlanarYuvMemoryInfoForDataType(PlanarYuvMemoryInfo* info, const PlanarYuvLayout& layout, int32_t data_type,
                                        const uint64_t* strides) {
  int32_t types[4] = {};
  static constexpr int32_t kOne[4] = {kR8UnormColorType, kA16FloatColorType, kA16UnormColorType, kUnknownColorType};
  static constexpr int32_t kTwo[4] = {kR8g8UnormColorType, kR16g16FloatColorType, kR16g16UnormColorType, kUnknownColorType};
  // Three-channel planes also use these types. Data type 3 has no entry for one or two channels,
  // so only layouts that keep everything in one plane can get a usable type from it.
  static constexpr int32_t kMany[4] = {kRgba8888ColorType, kRgbaF16ColorType, kR16g16b16a16UnormColorType,
                                       kRgba1010102ColorType};
  Structure s;
  // When this fails the types stay zero, and the call below decides whether the info is valid.
  if (data_type >= 0 && data_type <= 3 && StructureOf(layout.configuration, &s)) {
    for (int32_t i = 0; i < s.planes; ++i) {
      const int32_t c = s.channels[i];
      types[i] = c == 1 ? kOne[data_type] : c == 2 ? kTwo[data_type] : kMany[data_type];
    }
  }
  InitPlanarYuvMemoryInfo(info, layout, types, strides);
}

uint64_t ComputePixmapInfoTotalBytes(const PlanarYuvMemoryInfo& info, uint64_t plane_sizes[4]) {
  if (!info.valid()) {
    if (plane_sizes)
      for (int i = 0; i < 4; ++i) plane_sizes[i] = 0;
    return 0;
  }
  return ComputeYuvTotalBytes(info.layout, info.strides, plane_sizes);
}

bool InitYuvPlaneViews(const PlanarYuvMemoryInfo& info, void* memory, PixelView out[4]) {
  if (!info.valid()) return false;
  auto* at = static_cast<uint8_t*>(memory);
  const int32_t n = YuvPlaneCount(info.layout.configuration);
  for (int32_t i = 0; i < 4; ++i) {
    if (i >= n) {
      ResetPixelView(&out[i]);
      continue;
    }
    out[i].pixels = at;
    out[i].row_bytes = info.strides[i];
    out[i].info = info.planes[i];
    // Planes follow each other without gaps, so `memory` must hold at least the total from
    // ComputePixmapInfoTotalBytes. With strides 5, 3, 3 and heights 3, 2, 2 they start at bytes 0,
    // 15 and 21.
    at += info.strides[i] * uint64_t(info.planes[i].height);
  }
  return true;
}

void InitYuvPlaneSet(YuvPlaneSet* out, const PlanarYuvLayout& layout, int32_t data_type, const PixelView views[4]) {
  *out = YuvPlaneSet{};
  out->layout = layout;
  out->data_type = data_type;
  const int32_t n = YuvPlaneCount(layout.configuration);
  for (int32_t i = 0; i < n; ++i) out->planes[i] = views[i];
}

// The views point into `memory` and `backing` stays null, so the caller must keep the block alive
// as long as the set is used. An invalid info gives an empty set, for which CountYuvPlaneSetPlanes
// returns 0.
YuvPlaneSet MakeYuvPlaneSetFromMemory(const PlanarYuvMemoryInfo& info, void* memory) {
  YuvPlaneSet set;
  PixelView views[4];
  if (!InitYuvPlaneViews(info, memory, views)) return set;
  InitYuvPlaneSet(&set, info.layout, info.data_type, views);
  return set;
}

int32_t CountYuvPlaneSetPlanes(const YuvPlaneSet& set) {
  if (set.layout.width <= 0 || set.layout.height <= 0) return 0;
  return YuvPlaneCount(set.layout.configuration);
}

int32_t GetYuvPlaneChannelCount(uint32_t configuration, int32_t plane) {
  Structure s;
  if (!StructureOf(configuration, &s) || plane < 0 || plane >= s.planes) return 0;
  return s.channels[plane];
}

void GetYuvToRgbMatrix(int32_t space, float out[20]) {
  std::memset(out, 0, 20 * sizeof(float));
  // (Kr, Kb) of each family; even spaces full range, odd ones limited (16-235, 16-240 of 255).
  static constexpr double kCoefficients[5][2] = {
      {0.299, 0.114}, {0.2126, 0.0722}, {0.2627, 0.0593}, {0.212, 0.087}, {0.30, 0.11}};
  if (space < 0 || space > 9) {
    out[0] = out[6] = out[12] = out[18] = 1;
    return;
  }
  // Each pair of space values shares one row of coefficients: space 3 selects row 1 and, being
  // odd, limited range. Kg follows because the three weights sum to 1.
  const double kr = kCoefficients[space / 2][0], kb = kCoefficients[space / 2][1], kg = 1 - kr - kb;
  const bool limited = space % 2 == 1;
  // Limited range is stretched to the full 0 to 1 span: luma covers 219 steps and chroma 224.
  const double ys = limited ? 255.0 / 219 : 1, cs = limited ? 255.0 / 224 : 1;
  const double yo = limited ? 16.0 / 255 : 0, co = 128.0 / 255;
  // R = Y + 2(1 - Kr) V; B = Y + 2(1 - Kb) U; G = Y - (2 Kb (1 - Kb) U + 2 Kr (1 - Kr) V) / Kg.
  const double rv = 2 * (1 - kr), bu = 2 * (1 - kb);
  // Solving the luma equation for G gives these weights. For space 0 they are about -0.344 for U
  // and -0.714 for V.
  const double gu = -2 * kb * (1 - kb) / kg, gv = -2 * kr * (1 - kr) / kg;
  const double rows[3][3] = {{ys, 0, rv * cs}, {ys, gu * cs, gv * cs}, {ys, bu * cs, 0}};
  for (int r = 0; r < 3; ++r) {
    out[5 * r + 0] = float(rows[r][0]);
    out[5 * r + 1] = float(rows[r][1]);
    out[5 * r + 2] = float(rows[r][2]);
    // The offsets belong before the scaling, so they are multiplied through and folded into the
    // translation column. For red in space 0 this is -(1.402 * 128 / 255), about -0.704. Column 3
    // keeps the zero from the memset, so alpha does not affect colour.
    out[5 * r + 4] = float(-(rows[r][0] * yo + (rows[r][1] + rows[r][2]) * co));
  }
  out[18] = 1;
}

}  // namespace graphics
