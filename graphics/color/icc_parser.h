// Reading ICC profiles (versions 2 to 4) into IccProfile records: the header facts, the tone
// curves and to-XYZ-D50 matrix of matrix/curve and gray profiles, the lookup-table transforms of
// the A2B and B2A tags, and the coding-independent code points tag. Nothing is copied: sampled
// curves and lookup-table grids point into the caller's bytes.
#ifndef BRONTILE_GRAPHICS_COLOR_ICC_PARSER_H_
#define BRONTILE_GRAPHICS_COLOR_ICC_PARSER_H_

#include <cstddef>
#include <cstdint>

#include "graphics/color/color_math.h"
#include "graphics/color/icc_profile.h"

namespace graphics {

inline constexpr uint32_t kIccLabSignature = 0x4C616220;   // "Lab "
inline constexpr uint32_t kIccGraySignature = 0x47524159;  // "GRAY"

// The largest distance of each component of the header's illuminant from D50.
inline constexpr float kIccHeaderWhiteTolerance = 0.001f;

// Parses `length` bytes of a profile. `priorities` lists the rendering-intent variants (0, 1 or 2)
// of the A2B and B2A tags in the order to try them; any other number met on the walk refuses the
// profile. True when the profile has a device-to-connection table, or else curves and a matrix.
// On false the record may be partly filled and must not be used.
//
// The record points into `bytes` (its buffer, sampled curves and grids): it must not outlive them.
bool ParseIccProfile(const uint8_t* bytes, size_t length, const uint8_t* priorities, int priority_count,
                     IccProfile* out);

// Reads one "curv" or "para" tag of `size` bytes. `bytes_used`, when given, receives the length the
// curve occupies (the lookup-table readers step over packed curves with it). `out` points into
// `bytes` for a sampled curve.
bool ReadIccCurve(const uint8_t* bytes, uint64_t size, IccCurve* out, uint32_t* bytes_used);

// One tag of the tag table as the lookup-table readers see it.
struct IccTagView {
  uint32_t signature = 0;
  uint32_t type = 0;  // the first four bytes of the tag data
  uint32_t size = 0;
  const uint8_t* data = nullptr;
};

// The lookup-table readers accept the four table types of ICC.1: "mft1" (8-bit), "mft2" (16-bit),
// "mAB " and "mBA ". A2B goes from 1 to 4 device channels to 3 connection channels, B2A the other
// way. `connection_is_xyz` tells whether the "mft1"/"mft2" matrix applies to the B2A input.
bool ReadA2bTag(const IccTagView& tag, IccLutTransform* out, bool connection_is_xyz);
bool ReadB2aTag(const IccTagView& tag, IccLutTransform* out, bool connection_is_xyz);

// The encoding curve of sRGB (the inverse of kSrgbTransferFunction) and, right after it in the
// same constant data, the identity curve the transform uses where no curve applies.
const TransferFunction* GetSrgbEncodingTransferFunction();
const TransferFunction* GetConstantTransferFunction();

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_COLOR_ICC_PARSER_H_
