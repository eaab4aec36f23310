#include "graphics/core/color_space.h"

#include <cstring>

#include "graphics/core/hash.h"

namespace graphics {

ColorSpace::ColorSpace(const TransferFunction& transfer_function, const Matrix3x3& to_xyz_d50)
    : transfer_function_hash_(HashBytes32(&transfer_function, sizeof(TransferFunction), 0)),
      matrix_hash_(HashBytes32(&to_xyz_d50, sizeof(Matrix3x3), 0)),
      transfer_function_(transfer_function),
      to_xyz_d50_(to_xyz_d50) {}

RefPtr<ColorSpace> MakeColorSpaceFromValues(const TransferFunction& transfer_function,
                                            const Matrix3x3& to_xyz_d50) {
  return RefPtr<ColorSpace>(new ColorSpace(transfer_function, to_xyz_d50));
}

bool ColorSpaceEquals(const ColorSpace* a, const ColorSpace* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->transfer_function_hash() == b->transfer_function_hash() &&
         a->matrix_hash() == b->matrix_hash() &&
         std::memcmp(&a->transfer_function(), &b->transfer_function(), sizeof(TransferFunction)) == 0 &&
         std::memcmp(&a->to_xyz_d50(), &b->to_xyz_d50(), sizeof(Matrix3x3)) == 0;
}

}  // namespace graphics
