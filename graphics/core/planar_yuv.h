// Planar YUV data: the layout of luma, chroma and alpha over up to four planes (size, plane
// configuration, chroma subsampling, YUV colour space, origin, chroma siting), the per-plane sizes
// and channel locations, and the memory side: plane formats for a data type, plane views carved
// from one block, and the YUV-to-RGB matrices.
#ifndef BRONTILE_GRAPHICS_CORE_PLANAR_YUV_H_
#define BRONTILE_GRAPHICS_CORE_PLANAR_YUV_H_

#include <cstdint>

#include "graphics/core/geometry.h"
#include "graphics/core/image_description.h"
#include "graphics/core/pixel_view.h"
#include "graphics/core/shared_bytes.h"

namespace graphics {

// Configurations 1 to 12 (0 unknown): Y_U_V, Y_V_U, Y_UV, Y_VU, YUV, UYV, Y_U_V_A, Y_V_U_A, Y_UV_A,
// Y_VU_A, YUVA, UYVA (planes separated by _).
// Subsampling: 0 unknown, 1 none (1, 1), 2 (2, 1), 3 (2, 2), 4 (1, 2), 5 (4, 1), 6 (4, 2).
struct PlanarYuvLayout {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t configuration = 0;
  int32_t subsampling = 0;
  int32_t color_space = 0;
  int32_t origin = 1;
  int32_t siting_x = 0;
  int32_t siting_y = 0;
  bool valid() const { return configuration != 0; }
};

inline constexpr uint64_t kYuvSizeOverflow = ~uint64_t{0};

void MakePlanarYuvLayout(PlanarYuvLayout* out, IntSize size, uint32_t configuration, int32_t subsampling,
                         int32_t color_space, int32_t origin, int32_t siting_x, int32_t siting_y);
void MakePlanarYuvLayoutWithSubsampling(const PlanarYuvLayout& layout, PlanarYuvLayout* out, int32_t subsampling);
void MakePlanarYuvLayoutWithSize(const PlanarYuvLayout& layout, PlanarYuvLayout* out, IntSize size);
int32_t YuvPlaneCount(uint32_t configuration);
void ComputePlaneSubsamplingFactors(int32_t out[2], uint32_t configuration, int32_t subsampling, int32_t plane);
int32_t ComputePlaneDimensions(IntSize size, uint32_t configuration, int32_t subsampling, int32_t origin, IntSize out[4]);
// The bytes of every plane (stride x height); all ones for every plane and the total on overflow.
uint64_t ComputeYuvTotalBytes(const PlanarYuvLayout& layout, const uint64_t strides[4], uint64_t plane_sizes[4]);

// Channel flags of a plane's colour type.
enum YuvChannelFlags : uint32_t { kChannelRed = 1, kChannelGreen = 2, kChannelBlue = 4, kChannelAlpha = 8, kChannelGray = 16 };
uint32_t ChannelFlagsForColorType(int32_t color_type);
struct YuvaChannelLocation {
  int32_t plane = -1;
  int32_t channel = -1;
};
// Y, U, V and A; alpha's plane is -1 without an alpha plane; all invalid on failure.
bool ComputeYuvaChannelLocations(YuvaChannelLocation out[4], uint32_t configuration, const uint32_t flags[4]);

// Data types: 0 8-bit unorm, 1 half float, 2 16-bit unorm, 3 10-bit unorm with 2-bit alpha.
void EnableYuvDataType(uint64_t* supported, int32_t data_type, int32_t channel_count);

struct PlanarYuvMemoryInfo {
  PlanarYuvLayout layout;
  ImageDescription planes[4];
  uint64_t strides[4] = {};
  int32_t data_type = 0;
  bool valid() const { return layout.valid(); }
};
// The default (invalid) info unless every plane's colour type shares plane 0's data type, has the
// channels its plane needs, and its stride holds a row.
void InitPlanarYuvMemoryInfo(PlanarYuvMemoryInfo* info, const PlanarYuvLayout& layout, const int32_t color_types[4],
                             const uint64_t* strides);
void InitPlanarYuvMemoryInfoForDataType(PlanarYuvMemoryInfo* info, const PlanarYuvLayout& layout, int32_t data_type,
                                        const uint64_t* strides);
uint64_t ComputePixmapInfoTotalBytes(const PlanarYuvMemoryInfo& info, uint64_t plane_sizes[4]);
bool InitYuvPlaneViews(const PlanarYuvMemoryInfo& info, void* memory, PixelView out[4]);

struct YuvPlaneSet {
  PixelView planes[4];
  RefPtr<SharedBytes> backing;
  PlanarYuvLayout layout;
  int32_t data_type = 0;
};
YuvPlaneSet MakeYuvPlaneSetFromMemory(const PlanarYuvMemoryInfo& info, void* memory);
void InitYuvPlaneSet(YuvPlaneSet* out, const PlanarYuvLayout& layout, int32_t data_type, const PixelView views[4]);
int32_t CountYuvPlaneSetPlanes(const YuvPlaneSet& set);
int32_t GetYuvPlaneChannelCount(uint32_t configuration, int32_t plane);

// A 4x5 colour matrix from (Y, U, V, A) to (R, G, B, A). Colour spaces 0 to 9: full-range BT.601
// (JPEG), limited BT.601, full and limited BT.709, full and limited BT.2020, full and limited
// SMPTE 240M, full and limited FCC; any other value the identity.
void GetYuvToRgbMatrix(int32_t yuv_color_space, float out[20]);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_PLANAR_YUV_H_
