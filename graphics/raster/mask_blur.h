// Coverage-mask sizes and allocation, and the Gaussian blur of a mask by a pair of sigmas: an exact
// separable kernel in 16-bit fixed point for small sigmas, three box passes per axis for large ones.
// The destination of a blur is always an 8-bit alpha mask grown by the blur's margins.
#ifndef BRONTILE_GRAPHICS_RASTER_MASK_BLUR_H_
#define BRONTILE_GRAPHICS_RASTER_MASK_BLUR_H_

#include <cstdint>

#include "graphics/raster/coverage_mask.h"

namespace graphics {

// Both sigmas below this take the exact kernel (at most five distinct taps).
inline constexpr double kSmallBlurSigma = 1.6;
// Sigmas are clamped to this.
inline constexpr double kMaxBlurSigma = 500;
// A sigma with sigma x this at most 1 changes no 8-bit coverage value.
inline constexpr double kBlurNegligibleFactor = 20;
// Taps are 16-bit fractions of this; the centre tap takes what the sides leave of 65535.
inline constexpr double kBlurTapScale = 65536;
// Added when a fixed-point sum starts: half of the output byte.
inline constexpr uint16_t kBlurRoundingBias = 128;

struct BlurSigmas {
  double x = 0;
  double y = 0;
};

struct BlurMargins {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const BlurMargins&, const BlurMargins&) = default;
};

// Row bytes x height as a signed 64-bit product; 0 unless it lies in [1, 2^31 - 1].
uint64_t ComputeMaskImageSize(const CoverageMask& mask);
// The same, three times for the three-plane format.
uint64_t ComputeMaskTotalImageSize(const CoverageMask& mask);
// (size + 3) rounded down to a multiple of 4 bytes; failure ends the process.
uint8_t* AllocMaskImage(uint64_t size, bool zero_fill);
void FreeMaskImage(uint8_t* image);

// An 8-bit mask over the source's bounds outset by the radii, with an image (not cleared) when the
// source has one; empty (zero bounds and row bytes) for negative radii or sizes past 2^31.
void PrepareBlurDestinationMask(CoverageMask* destination, int32_t radius_x, int32_t radius_y,
                                const CoverageMask& source);

BlurSigmas ClampBlurSigmas(BlurSigmas sigmas);
bool AreBlurSigmasNegligible(BlurSigmas sigmas);

// Blurs `source` (one-bit, 8-bit alpha, 32-bit colour or 16-bit LCD) into `destination`, which it
// prepares; returns by how many pixels the blur extends beyond the source on each side. A source
// without an image only gets the margins. The destination's image is the caller's to free.
BlurMargins BlurCoverageMask(BlurSigmas sigmas, const CoverageMask& source, CoverageMask* destination);
// The same blur kept to `part` (device pixels): the destination is the whole blur's bounds
// intersected with `part`, with the same bytes there. Its cost follows the source and the part, not
// the whole blur, whose margins reach three sigmas out: a small part of a large blur stays cheap.
// `samples`, when given, receives the number of values the passes computed.
BlurMargins BlurCoverageMaskPart(BlurSigmas sigmas, const CoverageMask& source, const IntRect& part,
                                 CoverageMask* destination, uint64_t* samples = nullptr);

// The box pass applied three times for a large sigma: a window of 2 x radius + 1 inputs plus one
// more at each end weighted `end_weight` (0 to 1), so that the three passes can match any variance.
// Each pass reaches span() pixels to either side.
struct BoxBlurPlan {
  int32_t radius = 0;
  double end_weight = 0;
  int32_t span() const { return radius + (end_weight > 0 ? 1 : 0); }
  int32_t border() const { return 3 * span(); }
};
// Three passes of the plan make a Gaussian of 0.985 sigma: slightly narrower than sigma is what
// brings three boxes closest to the Gaussian's shape, over a step edge and a corner alike.
BoxBlurPlan PlanBoxBlur(double sigma);

// One pass over `count` bytes `stride` apart into count + 2 x span bytes, zero outside, rounded.
void BoxBlurLine(const uint8_t* source, int64_t source_stride, int32_t count, uint8_t* destination,
                 int64_t destination_stride, const BoxBlurPlan& plan);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_MASK_BLUR_H_
