// ColorSpace: an RGB colour space given by a seven-parameter transfer function and a matrix from
// linear RGB to XYZ (D50). Immutable and shared by reference counting, without virtual functions;
// compared by two hashes. Construction snaps curves near sRGB, a pure 2.2 power and linear to those
// reference curves, and gives out the shared sRGB and linear-sRGB spaces for them with the sRGB
// matrix. The inverse curve and matrix (for gamut transforms) are computed once, on first need, by
// whichever thread needs them first.
#ifndef BRONTILE_GRAPHICS_CORE_COLOR_SPACE_H_
#define BRONTILE_GRAPHICS_CORE_COLOR_SPACE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "graphics/color/color_math.h"
#include "graphics/color/icc_profile.h"
#include "graphics/core/ref_counted.h"

namespace graphics {

class ColorSpace {
 public:
  ColorSpace(const TransferFunction& transfer_function, const Matrix3x3& to_xyz_d50);
  ColorSpace(const ColorSpace&) = delete;
  ColorSpace& operator=(const ColorSpace&) = delete;

  void Ref() const { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  void Unref() const {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t RefCountForTesting() const { return ref_count_.load(std::memory_order_relaxed); }

  uint32_t transfer_function_hash() const { return transfer_function_hash_; }
  uint32_t matrix_hash() const { return matrix_hash_; }
  const TransferFunction& transfer_function() const { return transfer_function_; }
  const Matrix3x3& to_xyz_d50() const { return to_xyz_d50_; }

  // The inverse curve and matrix, computed on first use (with the sRGB fallbacks when the space's
  // own do not invert). Safe from any thread.
  const TransferFunction& inverse_transfer_function() const;
  const Matrix3x3& inverse_matrix() const;

 private:
  enum InverseState : uint8_t { kNotComputed = 0, kComputing = 1, kReady = 2 };
  ~ColorSpace() = default;
  void EnsureInverses() const;

  mutable std::atomic<int32_t> ref_count_{1};
  uint32_t transfer_function_hash_;
  uint32_t matrix_hash_;
  TransferFunction transfer_function_;
  Matrix3x3 to_xyz_d50_;
  mutable TransferFunction inverse_transfer_function_;
  mutable Matrix3x3 inverse_matrix_;
  mutable std::atomic<uint8_t> inverse_state_{kNotComputed};
};

// Tolerances of the snapping to reference curves (each curve parameter) and matrices (each
// entry), and the exponent of the pure-power reference curve.
inline constexpr float kColorSpaceCurveTolerance = 0.001f;
inline constexpr float kColorSpaceMatrixTolerance = 0.001f;
inline constexpr float kPurePowerExponent = 2.2f;
inline constexpr TransferFunction kPurePowerTransferFunction = {kPurePowerExponent, 1, 0, 0, 0, 0, 0};
inline constexpr TransferFunction kLinearTransferFunction = {1, 1, 0, 0, 0, 0, 0};

// A new colour space over exactly these values (no snapping to reference curves).
RefPtr<ColorSpace> MakeColorSpaceFromValues(const TransferFunction& transfer_function,
                                            const Matrix3x3& to_xyz_d50);
// The colour space of the curve and matrix, snapped to the reference curves; the shared sRGB or
// linear-sRGB space when both match; null for an invalid curve.
RefPtr<ColorSpace> MakeColorSpace(const TransferFunction& transfer_function, const Matrix3x3& to_xyz_d50);
// The shared spaces, one more reference each.
RefPtr<ColorSpace> GetSharedSrgbColorSpace();
RefPtr<ColorSpace> GetSharedLinearSrgbColorSpace();

// Copies the curve out; true only for an ordinary power curve.
bool GetColorSpaceTransferFunction(const ColorSpace* space, TransferFunction* out);
bool GetColorSpaceToXyzD50(const ColorSpace* space, Matrix3x3* out);
// inverse(destination matrix) x source matrix.
void ComputeGamutTransform(const ColorSpace* source, const ColorSpace* destination, Matrix3x3* out);
// True when the curve is bit for bit the sRGB reference curve.
bool ColorSpaceHasReferenceCurve(const ColorSpace* space);

void ExportColorSpaceAsIccRecord(const ColorSpace* space, IccProfile* out);
RefPtr<ColorSpace> MakeColorSpaceFromIccRecord(const IccProfile& record);

// The 68-byte form: version 1, three zero bytes, the seven curve floats, the nine matrix floats,
// little-endian. Writes only when `buffer` is given; always answers 68.
inline constexpr size_t kSerializedColorSpaceSize = 68;
size_t WriteColorSpaceToMemory(const ColorSpace* space, void* buffer);
RefPtr<ColorSpace> ReadColorSpaceFromMemory(const void* bytes, size_t length);

// Red, green, blue and white chromaticities (x, y each).
struct ColorPrimaries {
  float red_x, red_y, green_x, green_y, blue_x, blue_y, white_x, white_y;
};
bool ColorPrimariesToXyzD50(const ColorPrimaries& primaries, Matrix3x3* out);

// Equality of colour spaces: both null, the same object, or equal hashes and equal values. A null
// colour space equals only another null one.
bool ColorSpaceEquals(const ColorSpace* a, const ColorSpace* b);

// How many times any colour space has computed its inverses, for tests.
uint64_t ColorSpaceInverseComputationsForTesting();

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_COLOR_SPACE_H_
