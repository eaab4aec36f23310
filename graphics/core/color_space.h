// ColorSpace: an RGB colour space given by a seven-parameter transfer function and a matrix from
// linear RGB to XYZ (D50). Immutable and shared by reference counting, without virtual functions.
// This holds the record, its two hashes and its equality; construction with snapping to the
// reference curves, gamut transforms and the serialised form build on it.
#ifndef BRONTILE_GRAPHICS_CORE_COLOR_SPACE_H_
#define BRONTILE_GRAPHICS_CORE_COLOR_SPACE_H_

#include <atomic>
#include <cstdint>

#include "graphics/core/ref_counted.h"

namespace graphics {

// The parametric curve (a*x + b)^g + e for x >= d, c*x + f below d; fields in the order g..f.
struct TransferFunction {
  float g = 1, a = 1, b = 0, c = 0, d = 0, e = 0, f = 0;
};

// Row-major 3x3 matrix.
struct Matrix3x3 {
  float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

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

 private:
  ~ColorSpace() = default;

  mutable std::atomic<int32_t> ref_count_{1};
  uint32_t transfer_function_hash_;
  uint32_t matrix_hash_;
  TransferFunction transfer_function_;
  Matrix3x3 to_xyz_d50_;
};

// A new colour space over exactly these values (no snapping to reference curves).
RefPtr<ColorSpace> MakeColorSpaceFromValues(const TransferFunction& transfer_function,
                                            const Matrix3x3& to_xyz_d50);

// Equality of colour spaces: both null, the same object, or equal hashes and equal values. A null
// colour space equals only another null one.
bool ColorSpaceEquals(const ColorSpace* a, const ColorSpace* b);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_COLOR_SPACE_H_
