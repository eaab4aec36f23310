/*
 * Builds colour spaces, hands out the two process-wide shared ones, and converts spaces to and
 * from ICC records and a flat byte form. Importing a record and reading bytes both lead to
 * MakeColorSpace, except that a record close to sRGB gets the shared space at once. Curves near a
 * reference therefore end up with identical bytes, which the bitwise comparisons here rely on. The
 * curve and matrix are fixed at construction; the inverses are filled in later under an atomic
 * state, for instance when ComputeGamutTransform asks for the destination's inverse matrix.
 */
#include "graphics/core/color_space.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "graphics/core/hash.h"

namespace graphics {
namespace {

static_assert(std::endian::native == std::endian::little, "the serialised form is the memory layout");
// The sizes fix the byte offsets used below: the curve sits at 4, the matrix at 4 + 28 = 32, and
// the form ends at 32 + 36 = 68.
static_assert(sizeof(TransferFunction) == 28 && sizeof(Matrix3x3) == 36);

std::atomic<uint64_t> g_inverse_computations{0};

// The comparison is strict and is false when either value is NaN, so a NaN never counts as close.
bool Close(float x, float y, float tolerance) { return std::fabs(x - y) < tolerance; }

bool MatrixCloseToSrgb(const Matrix3x3& m) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (!Close(m.m[r][c], kSrgbToXyzD50.m[r][c], kColorSpaceMatrixTolerance)) return false;
  return true;
}

ColorSpace* SharedSrgb() {
  // Created once, even when threads race for the first call. The reference it is born with is
  // never given up here, so balanced Ref and Unref calls cannot destroy it.
  static ColorSpace* space = new ColorSpace(kSrgbTransferFunction, kSrgbToXyzD50);
  return space;
}

ColorSpace* SharedLinearSrgb() {
  static ColorSpace* space = new ColorSpace(kLinearTransferFunction, kSrgbToXyzD50);
  return space;
}

RefPtr<ColorSpace> Retained(ColorSpace* space) {
  // The shared object keeps its own first reference; the one added here belongs to the returned
  // pointer.
  space->Ref();
  return RefPtr<ColorSpace>(space);
}

}  // namespace

// The hashes are taken from the arguments, not the members, because they are declared first and so
// initialised before the copies exist. They cover raw bytes, so 0.0 and -0.0 hash as different
// input.
ColorSpace::ColorSpace(const TransferFunction& transfer_function, const Matrix3x3& to_xyz_d50)
    : transfer_function_hash_(HashBytes32(&transfer_function, sizeof(TransferFunction), 0)),
      matrix_hash_(HashBytes32(&to_xyz_d50, sizeof(Matrix3x3), 0)),
      transfer_function_(transfer_function),
      to_xyz_d50_(to_xyz_d50) {}

// Moves the state from kNotComputed through kComputing to kReady. One thread wins the exchange and
// computes; others spin until it is done, so no caller returns before both inverses are filled in.
void ColorSpace::EnsureInverses() const {
  // This acquire pairs with the release store below: a thread that sees kReady also sees the
  // finished inverse fields, which are not atomic themselves.
  if (inverse_state_.load(std::memory_order_acquire) == kReady) return;
  uint8_t expected = kNotComputed;
  if (inverse_state_.compare_exchange_strong(expected, kComputing, std::memory_order_acq_rel)) {
    // A matrix that does not invert gets the sRGB inverse instead. The curve below falls back
    // separately, so one may be the space's own and the other the fallback.
    if (!InvertMatrix3x3(to_xyz_d50_, &inverse_matrix_))
      InvertMatrix3x3(GetSrgbIccRecord()->to_xyz_d50, &inverse_matrix_);
    if (!InvertTransferFunction(transfer_function_, &inverse_transfer_function_))
      InvertTransferFunction(kSrgbTransferFunction, &inverse_transfer_function_);
    g_inverse_computations.fetch_add(1, std::memory_order_relaxed);
    // Must come after both inverses are written, since readers use them without further checks
    // once they see kReady.
    inverse_state_.store(kReady, std::memory_order_release);
    return;
  }
  // Another thread is computing them.
  while (inverse_state_.load(std::memory_order_acquire) != kReady) {
  }
}

const TransferFunction& ColorSpace::inverse_transfer_function() const {
  EnsureInverses();
  return inverse_transfer_function_;
}

const Matrix3x3& ColorSpace::inverse_matrix() const {
  EnsureInverses();
  return inverse_matrix_;
}

RefPtr<ColorSpace> MakeColorSpaceFromValues(const TransferFunction& transfer_function,
                                            const Matrix3x3& to_xyz_d50) {
  return RefPtr<ColorSpace>(new ColorSpace(transfer_function, to_xyz_d50));
}

RefPtr<ColorSpace> MakeColorSpace(const TransferFunction& transfer_function, const Matrix3x3& to_xyz_d50) {
  if (ClassifyTransferFunction(transfer_function) == TransferFunctionKind::kInvalid) return nullptr;
  TransferFunction tf = transfer_function;
  const float t = kColorSpaceCurveTolerance;
  const TransferFunction& srgb = kSrgbTransferFunction;
  if (Close(tf.a, srgb.a, t) && Close(tf.b, srgb.b, t) && Close(tf.c, srgb.c, t) &&
      Close(tf.d, srgb.d, t) && Close(tf.e, 0, t) && Close(tf.f, 0, t) && Close(tf.g, srgb.g, t)) {
    if (MatrixCloseToSrgb(to_xyz_d50)) return Retained(SharedSrgb());
    tf = srgb;
  } else if (Close(tf.a, 1, t) && Close(tf.b, 0, t) && Close(tf.e, 0, t) &&
             Close(tf.g, kPurePowerExponent, t) && tf.d <= 0) {
    tf = kPurePowerTransferFunction;
  } else if ((Close(tf.a, 1, t) && Close(tf.b, 0, t) && Close(tf.e, 0, t) && Close(tf.g, 1, t) && tf.d <= 0) ||
             (Close(tf.c, 1, t) && Close(tf.f, 0, t) && tf.d >= 1)) {
    if (MatrixCloseToSrgb(to_xyz_d50)) return Retained(SharedLinearSrgb());
    tf = kLinearTransferFunction;
  }
  return RefPtr<ColorSpace>(new ColorSpace(tf, to_xyz_d50));
}

RefPtr<ColorSpace> GetSharedSrgbColorSpace() { return Retained(SharedSrgb()); }
RefPtr<ColorSpace> GetSharedLinearSrgbColorSpace() { return Retained(SharedLinearSrgb()); }

// The curve is copied out even when the answer is false.
bool GetColorSpaceTransferFunction(const ColorSpace* space, TransferFunction* out) {
  *out = space->transfer_function();
  return ClassifyTransferFunction(*out) == TransferFunctionKind::kOrdinary;
}

bool GetColorSpaceToXyzD50(const ColorSpace* space, Matrix3x3* out) {
  *out = space->to_xyz_d50();
  return true;
}

// Takes linear source RGB to XYZ and on to linear destination RGB. The first call for a
// destination computes its inverses, and a destination matrix that does not invert is replaced by
// sRGB's.
void ComputeGamutTransform(const ColorSpace* source, const ColorSpace* destination, Matrix3x3* out) {
  *out = MultiplyMatrix3x3(destination->inverse_matrix(), source->to_xyz_d50());
}

bool ColorSpaceHasReferenceCurve(const ColorSpace* space) {
  return std::memcmp(&space->transfer_function(), &kSrgbTransferFunction, sizeof(TransferFunction)) == 0;
}

void ExportColorSpaceAsIccRecord(const ColorSpace* space, IccProfile* out) {
  *out = IccProfile();
  out->data_color_space = kIccRgbSignature;
  out->connection_space = kIccXyzSignature;
  out->has_curves = true;
  for (IccCurve& curve : out->curves) {
    // Zero table entries mark a curve as parametric, and all channels get the same bytes; the
    // import below tests for both.
    curve.table_entries = 0;
    curve.parametric = space->transfer_function();
  }
  out->has_matrix = true;
  out->to_xyz_d50 = space->to_xyz_d50();
}

RefPtr<ColorSpace> MakeColorSpaceFromIccRecord(const IccProfile& record) {
  if (!record.has_matrix || !record.has_curves) return nullptr;
  if (AreProfilesApproximatelyEqual(record, *GetSrgbIccRecord())) return Retained(SharedSrgb());
  Matrix3x3 inverse;
  // Only whether the matrix inverts matters here; the inverse itself is dropped.
  if (!InvertMatrix3x3(record.to_xyz_d50, &inverse)) return nullptr;
  const IccCurve* curves = record.curves;
  if (curves[0].table_entries == 0 && curves[1].table_entries == 0 && curves[2].table_entries == 0 &&
      std::memcmp(&curves[1].parametric, &curves[0].parametric, sizeof(TransferFunction)) == 0 &&
      std::memcmp(&curves[2].parametric, &curves[0].parametric, sizeof(TransferFunction)) == 0)
    return MakeColorSpace(curves[0].parametric, record.to_xyz_d50);
  // Tables, or channels whose parameters differ, are accepted only if they approximate the sRGB
  // curve, which then replaces them. Anything else gives null.
  TransferFunction srgb_inverse;
  if (InvertTransferFunction(kSrgbTransferFunction, &srgb_inverse) &&
      AreCurvesApproximately(curves, srgb_inverse))
    return MakeColorSpace(kSrgbTransferFunction, record.to_xyz_d50);
  return nullptr;
}

size_t WriteColorSpaceToMemory(const ColorSpace* space, void* buffer) {
  if (buffer) {
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, 4);
    out[0] = 1;
    std::memcpy(out + 4, &space->transfer_function(), sizeof(TransferFunction));
    std::memcpy(out + 32, &space->to_xyz_d50(), sizeof(Matrix3x3));
  }
  return kSerializedColorSpaceSize;
}

// Bytes past the first 68 are ignored, as are the three after the version.
RefPtr<ColorSpace> ReadColorSpaceFromMemory(const void* bytes, size_t length) {
  if (!bytes || length < kSerializedColorSpaceSize) return nullptr;
  const auto* in = static_cast<const uint8_t*>(bytes);
  if (in[0] != 1) return nullptr;
  TransferFunction tf;
  Matrix3x3 matrix;
  // Copied rather than cast, since the input need not be aligned for floats.
  std::memcpy(&tf, in + 4, sizeof(tf));
  std::memcpy(&matrix, in + 32, sizeof(matrix));
  // Goes through the snapping again, so the written form of the shared sRGB space reads back as
  // that same object.
  return MakeColorSpace(tf, matrix);
}

bool ColorPrimariesToXyzD50(const ColorPrimaries& p, Matrix3x3* out) {
  return PrimariesToXyzD50Matrix(p.red_x, p.red_y, p.green_x, p.green_y, p.blue_x, p.blue_y, p.white_x,
                                 p.white_y, out);
}

bool ColorSpaceEquals(const ColorSpace* a, const ColorSpace* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  // Differing hashes settle most unequal pairs cheaply; the byte comparison guards against
  // collisions.
  return a->transfer_function_hash() == b->transfer_function_hash() &&
         a->matrix_hash() == b->matrix_hash() &&
         std::memcmp(&a->transfer_function(), &b->transfer_function(), sizeof(TransferFunction)) == 0 &&
         std::memcmp(&a->to_xyz_d50(), &b->to_xyz_d50(), sizeof(Matrix3x3)) == 0;
}

uint64_t ColorSpaceInverseComputationsForTesting() {
  return g_inverse_computations.load(std::memory_order_relaxed);
}

}  // namespace graphics
